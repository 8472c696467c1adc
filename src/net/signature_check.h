// Decides whether a downloaded installer may be run.
//
// An installer is accepted when the file "<installer>.sig" beside it holds an
// Ed25519 signature (64 raw bytes) of the installer's exact bytes, made by one
// of the approved signers. The approved signers' public keys are a setting: the
// PEM file "installer-signers.pem" among the program's resources. The bytes
// that are verified are those of the one descriptor the check opens, so a file
// swapped under the path mid-check cannot pass. Nothing is logged: the caller
// reports a refusal. Stateless; safe on any thread.
#pragma once

#include <filesystem>

#include "core/result_codes.h"

namespace qor {

class CCrypto {
 public:
  // Approved signers from the program's resources.
  CCrypto();
  // Approved signers from the given PEM file of public keys.
  explicit CCrypto(std::filesystem::path signersFile);

  // S_OK when the file is unaltered and signed by an approved signer; E_FAIL
  // for every other case (missing or unreadable file, no or malformed
  // signature, unknown signer, altered bytes).
  HRESULT CheckSignature(const wchar_t* installerPath) const;
  // The same check over descriptors the caller opened: the bytes verified are
  // those of `fileFd` as it is now, and the signature is read from
  // `signatureFd`. Neither descriptor's position matters or changes; the
  // caller keeps both open. Lets a caller run exactly the bytes it checked.
  HRESULT CheckSignature(int fileFd, int signatureFd) const;

 private:
  std::filesystem::path m_signersFile;
};

// The name of the approved signers' file among the resources.
inline constexpr char kInstallerSignersFile[] = "installer-signers.pem";

}  // namespace qor
