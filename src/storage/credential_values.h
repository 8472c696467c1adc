// Credentials of the per-user data (the account's tokens), kept in the
// protected per-user store (platform/secret_store.h) under their key names
// and never in clear text in the per-user preferences.
//
// Older per-user data may still hold a credential in clear text under the
// same key: it is read once, moved to the protected store and removed from
// the plain data. Values are never logged. Main thread only.
#pragma once

#include "core/cstring.h"
#include "storage/persistent_data_handle.h"

namespace qor {

// The credential `key`: from the protected store; when that holds none, from
// the plain per-user data, which then loses it (moved into the protected
// store). False when neither holds it.
bool ReadCredential(CPersistentDataHandle& userData, const wchar_t* key, CStringW& value);

// Stores a non-empty value in the protected store; an empty value removes the
// credential from it. Either way no copy is left in the plain per-user data.
// False when the protected store could not be changed.
bool WriteCredential(CPersistentDataHandle& userData, const wchar_t* key, const CStringW& value);

}  // namespace qor
