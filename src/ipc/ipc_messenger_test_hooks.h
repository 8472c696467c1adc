// Test-only hooks of the socket messenger: the program started to bring the
// client up, and the reply limit of its calls. The program itself never
// calls these.
#pragma once

#include <string>
#include <vector>

namespace qor::testing {

// Replaces the client's start command (program, then its arguments); an empty
// command restores the installed "quaxel".
void SetClientStartCommandForTesting(std::vector<std::string> command);

// Replaces the 5 s reply limit of every call; 0 restores it.
void SetIPCReplyLimitForTesting(unsigned int milliseconds);

}  // namespace qor::testing
