// The per-user store of credentials (the account's access and refresh
// tokens), which stands in for the user's keychain.
//
// A secret is a text kept under a plain name ([A-Za-z0-9]+). It goes to the
// desktop's Secret Service (the keyring, through libsecret) when one answers
// on the session bus, and otherwise to a file beside the per-user
// preferences: ConfigHome()/quaxel/<bundle id>.secrets, mode 0600 in a 0700
// folder, replaced as a whole through a temporary file and a rename, and never
// opened through a symbolic link. Reads look in the Secret Service first and
// then in the file, so a secret written while no service answered is still
// found later; a write to the service removes any copy left in the file. A
// file the store cannot use (a folder in its place, no right to read it,
// lines that are no secret) is kept beside as "<name>.corrupt" (set_aside.h)
// and logged by name; the secrets it still held go to a new file.
//
// Every call to the Secret Service is bounded: a service that does not answer
// within kSecretServiceTimeoutMs (no session bus, a bus that hangs, a keyring
// that waits for a prompt) is given up for the rest of the process and the
// file is used instead. Secret values are never logged.
//
// Main thread in the program; the file is guarded by a lock, so any thread
// may call these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::platform {

// How long one call to the Secret Service may take before the file is used.
inline constexpr int kSecretServiceTimeoutMs = 2000;

// True with the value when a secret of that name is stored; false when none
// is (or the name is no plain name).
bool ReadSecret(std::string_view name, std::string& value);
// Stores the value under the name, replacing any earlier one; false when it
// could be stored nowhere.
bool WriteSecret(std::string_view name, std::string_view value);
// Removes the secret from the Secret Service and from the file; true when no
// copy is known to remain.
bool DeleteSecret(std::string_view name);

// The file used while no Secret Service answers.
std::filesystem::path SecretFilePath();

}  // namespace qor::platform
