// The credential store without a Secret Service (as on a machine with no
// session bus, and with a bus that is gone or never answers): the private
// file, its modes, its atomic replacement and its refusal of symbolic links.
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/scoped_env.h"
#include "platform/secret_store_test_hooks.h"
#include "support/as_other_user.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

mode_t SecretModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

fs::path FreshFolder(const char* name) {
  const fs::path folder = test::TestHome() / "secrets" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  SecretStoreTest() { testing::ResetSecretServiceForTesting(); }
  ~SecretStoreTest() override { testing::ResetSecretServiceForTesting(); }

  const fs::path m_root =
      FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  ScopedEnv m_config{"XDG_CONFIG_HOME", (m_root / "config").c_str()};
  ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_root.c_str()};
  ScopedEnv m_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
};

TEST_F(SecretStoreTest, WithoutASessionBusSecretsLiveInAPrivateFile) {
  const fs::path file = testing::SecretFileForTesting();
  EXPECT_EQ(file, m_root / "config/quaxel/com.keldringames.qorclient.exe.secrets");
  std::string value = "untouched";
  EXPECT_FALSE(ReadSecret("AccessToken", value));
  EXPECT_EQ(value, "untouched");

  // Any bytes survive the round trip, each secret under its own name.
  const std::string awkward = std::string("line one\nname=other\0tail \xc3\xa9", 27);
  ASSERT_TRUE(WriteSecret("AccessToken", awkward));
  ASSERT_TRUE(WriteSecret("RefreshToken", "refresh-1"));
  EXPECT_TRUE(ReadSecret("AccessToken", value));
  EXPECT_EQ(value, awkward);
  EXPECT_TRUE(ReadSecret("RefreshToken", value));
  EXPECT_EQ(value, "refresh-1");
  EXPECT_EQ(SecretModeOf(file), 0600u);
  EXPECT_EQ(SecretModeOf(file.parent_path()), 0700u);
  // The value is not readable as it stands in the file.
  EXPECT_EQ(test::ReadText(file).find("refresh-1"), std::string::npos);

  ASSERT_TRUE(WriteSecret("RefreshToken", "refresh-2"));
  EXPECT_TRUE(ReadSecret("RefreshToken", value));
  EXPECT_EQ(value, "refresh-2");

  EXPECT_TRUE(DeleteSecret("AccessToken"));
  EXPECT_FALSE(ReadSecret("AccessToken", value));
  EXPECT_TRUE(DeleteSecret("AccessToken"));  // nothing left to delete
  EXPECT_TRUE(ReadSecret("RefreshToken", value));
  EXPECT_TRUE(DeleteSecret("RefreshToken"));
  EXPECT_FALSE(fs::exists(file));
  // No temporary file is left behind.
  EXPECT_TRUE(fs::is_empty(file.parent_path()));
}

TEST_F(SecretStoreTest, OnlyPlainNamesAreAccepted) {
  std::string value;
  for (const char* name : {"", "a/b", "../x", "a=b", "a\nb", "Access Token", "x.y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(WriteSecret(name, "v"));
    EXPECT_FALSE(ReadSecret(name, value));
    EXPECT_FALSE(DeleteSecret(name));
  }
  EXPECT_FALSE(fs::exists(m_root / "config"));
}

TEST_F(SecretStoreTest, ASymbolicLinkInPlaceOfTheFileIsNeverFollowed) {
  const fs::path file = testing::SecretFileForTesting();
  const fs::path victim = m_root / "victim.txt";
  test::WriteText(victim, "AccessToken=6869\n");
  fs::create_directories(file.parent_path());
  fs::create_symlink(victim, file);

  std::string value;
  EXPECT_FALSE(ReadSecret("AccessToken", value));
  ASSERT_TRUE(WriteSecret("AccessToken", "token"));
  // The link itself was replaced by a file of our own; its target is as it was.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(SecretModeOf(file), 0600u);
  EXPECT_EQ(test::ReadText(victim), "AccessToken=6869\n");
  EXPECT_TRUE(ReadSecret("AccessToken", value));
  EXPECT_EQ(value, "token");
}

// Every kind of damage the file meets: the store goes on working, keeps the
// damaged file beside it as "<name>.corrupt" and keeps what it could still
// read. An empty file simply holds no secret.
TEST_F(SecretStoreTest, ADamagedFileIsMovedAsideAndTheStoreWorksOn) {
  const fs::path file = testing::SecretFileForTesting();
  const std::string good = "RefreshToken=72656672657368\n";  // "refresh"
  const struct {
    const char* name;
    std::string text;      // written to the file, unless a folder is made
    bool folder;           // a folder in the file's place
    bool denied;           // mode 000 for a user that a mode can deny
    bool kept;             // moved aside as damaged
    const char* survives;  // the refresh token read afterwards, or null
  } kCases[] = {
      {"empty", "", false, false, false, nullptr},
      {"truncated inside a line", good + "AccessToken=686", false, false, true, "refresh"},
      {"random bytes", std::string("\x8f\x01=\xff\n\x7f\xe2\x82", 8), false, false, true, nullptr},
      {"folder", "", true, false, true, nullptr},
      {"unreadable", good, false, true, true, nullptr},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    if (test.folder) {
      fs::create_directories(file / "inner");
    } else {
      test::WriteText(file, test.text);
    }
    if (test.denied) fs::permissions(file, fs::perms::none);
    const int result = test::RunAsOtherUser([&] {
      std::string value;
      const bool found = ReadSecret("RefreshToken", value);
      if (found != (test.survives != nullptr) || (found && value != test.survives)) return 1;
      if (!WriteSecret("AccessToken", "new") || !ReadSecret("AccessToken", value) ||
          value != "new") {
        return 2;
      }
      // What survived is in the new file as well.
      if (test.survives != nullptr && (!ReadSecret("RefreshToken", value) || value != "refresh")) {
        return 3;
      }
      return 0;
    });
    EXPECT_EQ(result, 0);
    fs::path aside = file;
    aside += ".corrupt";
    EXPECT_EQ(fs::exists(fs::symlink_status(aside)), test.kept);
    if (test.kept && !test.folder) {
      fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(test::ReadText(aside), test.text);
    }
    EXPECT_EQ(SecretModeOf(file), 0600u);
  }
}

TEST_F(SecretStoreTest, ABusThatIsGoneFallsBackToTheFile) {
  const std::string address = "unix:path=" + (m_root / "no-such-bus").string();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  ASSERT_TRUE(WriteSecret("AccessToken", "token"));
  std::string value;
  EXPECT_TRUE(ReadSecret("AccessToken", value));
  EXPECT_EQ(value, "token");
  EXPECT_TRUE(fs::exists(testing::SecretFileForTesting()));
}

// A socket that takes connections into its backlog and never answers: the
// bus handshake would wait for ever without the bound.
class SilentSocket {
 public:
  explicit SilentSocket(const fs::path& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    m_listening = m_fd >= 0 &&
                  ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_fd, 16) == 0;
  }
  ~SilentSocket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  bool Listening() const { return m_listening; }

 private:
  int m_fd;
  bool m_listening = false;
};

TEST_F(SecretStoreTest, ABusThatNeverAnswersIsGivenUpAndTheFileServes) {
  const fs::path socket = m_root / "silent-bus";
  SilentSocket silent(socket);
  ASSERT_TRUE(silent.Listening());
  const std::string address = "unix:path=" + socket.string();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());

  // Returns (the bound cancels the call) and keeps the secret in the file.
  ASSERT_TRUE(WriteSecret("RefreshToken", "token"));
  EXPECT_TRUE(fs::exists(testing::SecretFileForTesting()));
  // The service has been given up: later calls go straight to the file.
  std::string value;
  EXPECT_TRUE(ReadSecret("RefreshToken", value));
  EXPECT_EQ(value, "token");
  EXPECT_TRUE(DeleteSecret("RefreshToken"));
  EXPECT_FALSE(ReadSecret("RefreshToken", value));
}

}  // namespace
}  // namespace qor::platform
