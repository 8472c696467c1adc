/*
 * Joins the build's source path with scripts/sign and runs it through the shell; only exit status
 * 0 counts as success.
 */
#include "support/source_folder.h"

#include <cstdlib>

#include "source_tree.h"

namespace qor::test {

std::filesystem::path SourceDir() {
  return build::kSourceDir;
}

bool RunSignScript(const std::string& arguments) {
  const std::string command =
      (SourceDir() / "scripts/sign").string() + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace qor::test
