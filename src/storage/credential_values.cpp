/*
 * Moves credentials between the plain per-user data and the protected store so that the protected
 * copy wins. Reading also migrates: a clear-text value found on the way is handed over and then
 * deleted.
 */
#include "storage/credential_values.h"

#include <string>

#include "platform/main_loop.h"
#include "platform/secret_store.h"

namespace qor {
namespace {

std::string CredentialUtf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// Removes a clear-text copy from the plain data (when there is one).
void DropPlainCopy(CPersistentDataHandle& userData, const CStringW& key) {
  CStringW ignored;
  if (userData.GetStringValue(key, ignored, false)) userData.DeleteValue(key);
}

}  // namespace

bool ReadCredential(CPersistentDataHandle& userData, const wchar_t* key, CStringW& value) {
  QOR_ASSERT_MAIN_THREAD();
  const CStringW name(key);
  std::string secret;
  if (platform::ReadSecret(CredentialUtf8(name), secret)) {
    // A leftover plain value is dropped unread, since the protected one takes precedence.
    DropPlainCopy(userData, name);
    value = CStringW(secret.c_str());
    return true;
  }
  CStringW plain;
  if (!userData.GetStringValue(name, plain, false)) return false;
  // Kept in clear only while the protected store cannot take it.
  if (plain.IsEmpty() || platform::WriteSecret(CredentialUtf8(name), CredentialUtf8(plain))) {
    userData.DeleteValue(name);
  }
  // The caller gets the value even when the move failed; the plain copy then remains and the next
  // read tries again.
  value = plain;
  return true;
}

bool WriteCredential(CPersistentDataHandle& userData, const wchar_t* key, const CStringW& value) {
  QOR_ASSERT_MAIN_THREAD();
  const CStringW name(key);
  // Removed first, so no clear text stays behind even if the protected store refuses the change.
  DropPlainCopy(userData, name);
  return value.IsEmpty() ? platform::DeleteSecret(CredentialUtf8(name))
                         : platform::WriteSecret(CredentialUtf8(name), CredentialUtf8(value));
}

}  // namespace qor
