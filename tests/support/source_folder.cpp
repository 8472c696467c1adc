#include "support/source_folder.h"

#include "source_tree.h"

namespace qor::test {

std::filesystem::path SourceDir() {
  return build::kSourceDir;
}

}  // namespace qor::test
