// The modal folder chooser: a GTK dialog that lists the folders of the folder
// it shows, lets the user go up and down the tree and create folders, and
// returns the one chosen (the selected folder, or the shown folder when none
// is selected). Files are never listed or chosen.
//
// What is listed is decided by a QorOpenPanelDelegate, which remembers the
// folder shown and hides the system's own folders: "System" at the top of
// the tree and every "Library". Hidden (dot) folders are not listed either.
//
// Without a display (no X or Wayland server to talk to) the chooser cannot
// open and the answer is "cancelled". Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Answers the chooser's questions about what to show.
class QorOpenPanelDelegate {
 public:
  explicit QorOpenPanelDelegate(std::string currentFolder);

  // The chooser now shows this folder.
  void DidChangeToDirectory(std::string folder);
  // Whether an item of the folder shown, by name, is listed.
  bool ShouldShowItem(const std::string& name) const;

  const std::string& CurrentFolder() const { return m_currentFolder; }

 private:
  std::string m_currentFolder;
};

namespace qor::platform {

// The names of the folders the chooser lists for `folder` (symbolic links to
// folders included), in the order shown; tells the delegate that the folder
// is the one shown.
std::vector<std::string> ListChoosableFolders(const std::filesystem::path& folder,
                                              QorOpenPanelDelegate& delegate);

// Runs the chooser with the title, starting at `startFolder` (or the nearest
// folder above it that exists). The chosen folder's path; nothing when the
// user cancels or no display can be had.
std::optional<std::string> RunFolderChooser(const std::string& title,
                                            const std::filesystem::path& startFolder,
                                            QorOpenPanelDelegate& delegate);

}  // namespace qor::platform
