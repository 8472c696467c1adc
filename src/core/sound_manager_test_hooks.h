// Test-only hook of the sound manager. The program itself never calls this.
#pragma once

namespace qor::testing {

// Back to the state at the start of the process: sounds off, no device
// known, the device not yet probed.
void ResetSoundManagerForTesting();

}  // namespace qor::testing
