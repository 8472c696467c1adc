/*
 * Signs small files with freshly made keys and expects S_OK for unaltered files from a listed
 * signer and E_FAIL for the rest, by path and by open descriptor. The keys and signers files are
 * made once for the suite in s_dir, which the tests share, so each installer has a file name of
 * its own. A test writes and signs a file with SignedInstaller, may then damage it or its
 * signature, and passes it to Check, which builds a CCrypto over the chosen signers file.
 */
#include "net/signature_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/source_folder.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Keys and signatures are made with the project's own signing script, so the
// check is tested against exactly what the store's build tools produce.
class SignatureCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = test::TestHome() / "signing";
    fs::create_directories(s_dir);
    // The stranger gets a key pair too, but its public key goes into neither signers file.
    for (const char* name : {"approved", "other", "stranger"}) {
      RunScript("keygen " + (s_dir / name).string() + ".key " + (s_dir / name).string() + ".pub");
    }
    // The signers file lists an unrelated signer first: every listed key counts.
    WriteFile(s_dir / "signers.pem",
              ReadFile(s_dir / "other.pub") + ReadFile(s_dir / "approved.pub"));
    WriteFile(s_dir / "only-other.pem", ReadFile(s_dir / "other.pub"));
  }

  // ASSERT_TRUE needs a function that returns void and leaves only this helper, so the caller runs
  // on after the failure is recorded.
  static void RunScript(const std::string& arguments) {
    ASSERT_TRUE(test::RunSignScript(arguments)) << "scripts/sign " << arguments;
  }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the script or the check opens it.
  static void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Writes an installer with the given bytes and signs it with `signer`.
  static fs::path SignedInstaller(const std::string& name, const std::string& bytes,
                                  const char* signer = "approved") {
    const fs::path path = s_dir / name;
    WriteFile(path, bytes);
    RunScript("sign " + (s_dir / signer).string() + ".key " + path.string());
    return path;
  }

  static HRESULT Check(const fs::path& installer, const char* signers = "signers.pem") {
    return CCrypto(s_dir / signers).CheckSignature(installer.wstring().c_str());
  }

  static inline fs::path s_dir;
};

TEST_F(SignatureCheckTest, ApprovedSignatureOfUnalteredFilePasses) {
  const std::string bytes = "#!/bin/sh\necho install\n";
  const fs::path installer = SignedInstaller("setup.sh", bytes);
  EXPECT_EQ(Check(installer), S_OK);
  EXPECT_EQ(ReadFile(installer), bytes) << "the check leaves the file as it was";
  EXPECT_TRUE(fs::exists(installer.string() + ".sig"));

  // The explicit length 3 keeps the leading zero byte; without it the string would end there and
  // be empty.
  EXPECT_EQ(Check(SignedInstaller("binary", std::string("\0\xff\x01", 3))), S_OK);
}

TEST_F(SignatureCheckTest, RefusalsAllGiveTheSameFailure) {
  const fs::path altered = SignedInstaller("altered", "original bytes");
  // The new text is as long as the signed one and differs only in its last byte, so comparing
  // sizes would not reveal it.
  WriteFile(altered, "original bytez");

  const fs::path unknownSigner = SignedInstaller("by-stranger", "payload", "stranger");

  const fs::path unsigned_ = s_dir / "unsigned";
  WriteFile(unsigned_, "payload");

  const fs::path shortSignature = SignedInstaller("short-sig", "payload");
  WriteFile(shortSignature.string() + ".sig", ReadFile(shortSignature.string() + ".sig").substr(1));

  const fs::path longSignature = SignedInstaller("long-sig", "payload");
  WriteFile(longSignature.string() + ".sig", ReadFile(longSignature.string() + ".sig") + "x");

  // The folder gets a .sig beside it, so its refusal is not just that of a missing signature.
  const fs::path folder = s_dir / "folder";
  fs::create_directories(folder);
  WriteFile(folder.string() + ".sig", std::string(64, 'x'));

  const struct {
    const char* name;
    fs::path installer;
    const char* signers;
  } cases[] = {
      {"missing file", s_dir / "no-such-file", "signers.pem"},
      {"altered after signing", altered, "signers.pem"},
      {"signer not approved", unknownSigner, "signers.pem"},
      {"approved signer not listed", SignedInstaller("approved", "payload"), "only-other.pem"},
      {"no signature", unsigned_, "signers.pem"},
      {"signature one byte short", shortSignature, "signers.pem"},
      {"signature one byte long", longSignature, "signers.pem"},
      {"a folder", folder, "signers.pem"},
      {"no signers file", SignedInstaller("fine", "payload"), "no-such-signers.pem"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.installer, c.signers), E_FAIL) << c.name;

  EXPECT_EQ(CCrypto(s_dir / "signers.pem").CheckSignature(nullptr), E_FAIL);
  EXPECT_EQ(CCrypto(s_dir / "signers.pem").CheckSignature(L""), E_FAIL);
}

TEST_F(SignatureCheckTest, SymbolicLinkToASignedFileIsCheckedByItsContent) {
  const fs::path target = SignedInstaller("target", "payload");
  const fs::path link = s_dir / "link";
  fs::create_symlink(target, link);
  // Gives the link a signature under its own name, link.sig, next to target.sig.
  fs::copy_file(target.string() + ".sig", link.string() + ".sig");
  EXPECT_EQ(Check(link), S_OK);
}

// The descriptor form checks the bytes of the open file, whatever the path
// names by then; reading the signature moves neither descriptor.
TEST_F(SignatureCheckTest, DescriptorFormChecksTheOpenFile) {
  const fs::path code = SignedInstaller("code.so", "signed bytes");
  const fs::path other = SignedInstaller("other.so", "other bytes");
  const CCrypto crypto(s_dir / "signers.pem");
  const int fd = open(code.c_str(), O_RDONLY | O_CLOEXEC);
  const int signature = open((code.string() + ".sig").c_str(), O_RDONLY | O_CLOEXEC);
  const int otherSignature = open((other.string() + ".sig").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::rename(other, code);  // the path now names other signed bytes
  EXPECT_EQ(crypto.CheckSignature(fd, signature), S_OK);
  EXPECT_EQ(crypto.CheckSignature(fd, signature), S_OK);
  // Seeking by 0 from the current position only reports the offset, which is still the start after
  // two checks.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  // This signature is by the approved key, but over the bytes the path now names; a pass would
  // mean the path was read instead of fd.
  EXPECT_EQ(crypto.CheckSignature(fd, otherSignature), E_FAIL);
  EXPECT_EQ(crypto.CheckSignature(-1, signature), E_FAIL);
  EXPECT_EQ(crypto.CheckSignature(fd, -1), E_FAIL);
  // The check leaves the descriptors open, so the test closes them; the loop variable hides the
  // open function here.
  for (const int open : {fd, signature, otherSignature}) close(open);
}

}  // namespace
}  // namespace qor
