// A test profile that has been through the first-run wizard: the program's
// machine-wide store already says the first run is complete, so its page
// opens straight on the library. Tests of the first run itself leave it out.
#pragma once

#include <filesystem>

#include "support/text_files.h"

namespace qor::test {

// Writes the machine-wide store under `dataHome` (the profile's
// XDG_DATA_HOME) holding only the completed first run.
inline void MarkFirstRunComplete(const std::filesystem::path& dataHome) {
  WriteText(dataHome / "KeldrinGamesCache/Quaxel/com.keldringames.qorclient.exe.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<plist version=\"1.0\"><dict><key>qor_ClientData</key><dict>"
            "<key>PastFirstRun</key><true/></dict></dict></plist>\n");
}

}  // namespace qor::test
