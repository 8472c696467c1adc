// Test-only hooks of the credential store. The program itself never calls
// these.
#pragma once

#include <filesystem>

namespace qor::testing {

// Forgets that the Secret Service failed to answer, so the next call asks it
// again (as a new run of the program would).
void ResetSecretServiceForTesting();

// The file that holds the secrets while no Secret Service answers.
std::filesystem::path SecretFileForTesting();

}  // namespace qor::testing
