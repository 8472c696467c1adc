// Plug-in bundles for tests: the test plug-ins the build makes
// (tests/ui/plugins), laid into the plug-ins folder as "<name>.bundle" and
// signed with a key made for the test process, which the plug-in manager is
// told to trust. A loaded plug-in appends its tag to the marker file, so a
// test can tell whether any of its code ran.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/source_folder.h"
#include "support/test_home.h"
#include "support/text_files.h"
#include "ui/qx_plugin_manager_mac.h"
#include "ui/qx_plugin_test_hooks.h"

namespace qor::test {

class TestPlugins {
 public:
  TestPlugins() {
    const std::filesystem::path keys = TestHome() / "plugin-keys";
    if (!std::filesystem::exists(keys / "approved.pem")) {
      std::filesystem::create_directories(keys);
      EXPECT_TRUE(RunSignScript("keygen " + (keys / "approved.key").string() + " " +
                                (keys / "approved.pem").string()));
      EXPECT_TRUE(RunSignScript("keygen " + (keys / "stranger.key").string() + " " +
                                (keys / "stranger.pem").string()));
    }
    m_keys = keys;
    testing::SetPluginSignersFileForTesting(keys / "approved.pem");
    setenv("QX_TEST_PLUGIN_MARKER", Marker().c_str(), 1);
    Clear();
  }
  ~TestPlugins() {
    testing::SetPluginSignersFileForTesting({});
    testing::SetPluginVerifiedHookForTesting({});
    unsetenv("QX_TEST_PLUGIN_MARKER");
  }
  TestPlugins(const TestPlugins&) = delete;
  TestPlugins& operator=(const TestPlugins&) = delete;

  static std::filesystem::path Folder() { return GetPluginFolderPath(); }
  static std::filesystem::path Bundle(const std::string& name) {
    return Folder() / (name + ".bundle");
  }
  static std::filesystem::path Code(const std::string& name) {
    return Bundle(name) / "Contents/MacOS" / (name + ".so");
  }
  // The shared object the build made for a form ("echo", "noparent", ...).
  static std::filesystem::path Built(const std::string& form) {
    return BesideTestProgram("../test-plugins/qxtest_" + form + ".so");
  }

  // Empties the plug-ins folder and the marker file.
  void Clear() {
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    std::filesystem::remove(Marker());
  }

  // Lays out bundle `name` with the code of `form`, signed by `signer` (none
  // when null), and metadata when given.
  void Install(const std::string& name, const std::string& form = "echo",
               const std::optional<std::string>& metadata = std::nullopt,
               const char* signer = "approved") {
    std::filesystem::create_directories(Code(name).parent_path());
    std::filesystem::copy_file(Built(form), Code(name),
                               std::filesystem::copy_options::overwrite_existing);
    if (signer != nullptr) SignFile(Code(name), signer);
    if (metadata) WriteText(Bundle(name) / "Contents/Resources/metadata.json", *metadata);
  }

  void SignFile(const std::filesystem::path& file, const char* signer = "approved") {
    EXPECT_TRUE(RunSignScript("sign " + (m_keys / signer).string() + ".key " + file.string()));
  }

  // What loaded plug-ins wrote, one tag a line.
  static std::string Marks() { return ReadText(Marker()); }
  static std::filesystem::path Marker() { return TestHome() / "plugin-marker.txt"; }

 private:
  std::filesystem::path m_keys;
};

}  // namespace qor::test
