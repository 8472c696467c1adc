// Process entry of the Quaxel application.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/folders.h"
#include "platform/secret_store.h"
#include "version.h"

namespace {

void PrintVersion() {
  namespace platform = qor::platform;
  std::printf("Quaxel %s (%s)\n", qor::build::kVersion, qor::build::kBundleId);
  // Each path is held by value, so the pointer from c_str() in the loop below stays valid while
  // its line is printed.
  const struct {
    const char* label;
    std::filesystem::path path;
  } folders[] = {
      {"shared data", platform::SharedRoot() / "KeldrinGamesCache"},
      {"preferences", platform::UserPreferencesFile()},
      {"tokens", platform::SecretFilePath()},
      {"resources", platform::ResourcesDir()},
      {"written resources", platform::WritableResourcesDir()},
      {"channels", platform::SocketDir()},
      {"games", platform::DefaultInstallDir()},
  };
  for (const auto& folder : folders) {
    // The label is padded to 18 columns; the longest, "written resources", has 17 characters, so
    // the paths all start in the same column.
    std::printf("  %-18s %s\n", folder.label, folder.path.c_str());
  }
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: quaxel [--version | --help]\n"
               "  --version  print the version and the folders Quaxel uses\n"
               "  --help     print this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--version") == 0)) {
    PrintVersion();
    return 0;
  }
  // Reached for an unknown option and for two or more arguments, even known ones: "--help
  // --version" makes argc 3, prints the usage to stderr and exits with 2.
  PrintUsage(stderr);
  return 2;
}
