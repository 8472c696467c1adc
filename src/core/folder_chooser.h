// The modal folder chooser the page's handlers open to pick a folder (an
// install folder, for one). Folders may be created in it; files cannot be
// chosen. Without a display it answers as if the user had cancelled. Main
// thread only.
#pragma once

#include "core/cstring.h"

namespace qor {

// Opens the chooser with the title at the start path. True with the chosen
// folder's path in `chosen`; false, `chosen` untouched, when the user
// cancels.
bool BrowseForDirectory(const CStringW& title, CStringW& chosen, const CStringW& startPath);

}  // namespace qor
