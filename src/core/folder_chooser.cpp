#include "core/folder_chooser.h"

#include <optional>
#include <string>

#include "core/file.h"
#include "platform/folder_chooser.h"

namespace qor {

bool BrowseForDirectory(const CStringW& title, CStringW& chosen, const CStringW& startPath) {
  // The delegate starts out in the folder that holds the start path.
  CStringW parent;
  CQORFile::QorPathRemoveFileSpec(startPath, parent);
  QorOpenPanelDelegate delegate{std::string(static_cast<const char*>(parent))};
  const std::optional<std::string> folder = platform::RunFolderChooser(
      static_cast<const char*>(title), static_cast<const char*>(startPath), delegate);
  if (!folder) return false;
  chosen = folder->c_str();
  return true;
}

}  // namespace qor
