/*
 * Checks which folders the chooser offers. The delegate decides by current folder and item name;
 * the listing function applies it to a real folder on disk, and the chooser itself is run only
 * with the display variables removed, where it must return no choice.
 */
#include "platform/folder_chooser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderChooserTest, DelegateHidesTheSystemsFolders) {
  // "System" is hidden only directly under the root, "Library" in both folders tried. Case counts:
  // "system" under the root is shown.
  const struct {
    const char* folder;
    const char* item;
    bool shown;
  } cases[] = {
      {"/", "System", false},        {"/Users", "System", true},  {"/", "Library", false},
      {"/home/a", "Library", false}, {"/", "Applications", true}, {"/", "system", true},
      {"/home/a", "Games", true},
  };
  for (const auto& c : cases) {
    QorOpenPanelDelegate delegate(c.folder);
    EXPECT_EQ(delegate.ShouldShowItem(c.item), c.shown) << c.folder << " " << c.item;
  }
}

TEST(FolderChooserTest, ListsVisibleFoldersOnlyInNameOrder) {
  const fs::path folder = qor::test::TestHome() / "chooser";
  fs::remove_all(folder);
  // The last name creates Zeta with a Library inside it; Zeta itself must still be listed.
  for (const char* name : {"Games", "apps", "Library", ".hidden", "Zeta/Library"}) {
    fs::create_directories(folder / name);
  }
  std::ofstream(folder / "file.txt") << "a file";
  fs::create_directory_symlink(folder / "Games", folder / "Linked");
  fs::create_symlink(folder / "file.txt", folder / "LinkedFile");

  QorOpenPanelDelegate delegate("/");
  // The order ignores case, as byte order would put "Games" before "apps". A link to a folder
  // counts as a folder, a link to a file does not.
  EXPECT_EQ(qor::platform::ListChoosableFolders(folder, delegate),
            (std::vector<std::string>{"apps", "Games", "Linked", "Zeta"}));
  // The delegate began at the root, so the listing must have moved it to the folder being read.
  EXPECT_EQ(delegate.CurrentFolder(), folder.string());
  EXPECT_TRUE(qor::platform::ListChoosableFolders(folder / "missing", delegate).empty());
}

// Unsets an environment variable for the scope, restoring it after.
class Unset {
 public:
  explicit Unset(const char* name) : m_name(name) {
    // The value is copied before unsetenv, which may invalidate the pointer that getenv returned.
    if (const char* value = getenv(name)) m_value = value;
    unsetenv(name);
  }
  ~Unset() {
    if (m_value) setenv(m_name, m_value->c_str(), 1);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_value;
};

TEST(FolderChooserTest, WithoutADisplayTheChooserIsCancelled) {
  const Unset display("DISPLAY");
  const Unset wayland("WAYLAND_DISPLAY");
  QorOpenPanelDelegate delegate("/");
  EXPECT_EQ(qor::platform::RunFolderChooser("Choose", qor::test::TestHome(), delegate),
            std::nullopt);
}

}  // namespace
