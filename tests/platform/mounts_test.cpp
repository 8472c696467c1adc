#include "platform/mounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mounts_test_hooks.h"

namespace {

using namespace qor::platform;
using Strings = std::vector<std::string>;

TEST(MountsTest, ParsesTheMountPointOfEachLineAndDecodesOctalEscapes) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "\n"
      "short line only\n"
      "90 22 8:17 / /media/alice/My\\040Stick rw,nosuid shared:50 - vfat /dev/sdb1 rw\n"
      "91 22 8:18 / /media/Tab\\011and\\012feed rw - vfat /dev/sdb2 rw\n"
      "92 22 8:19 / /media/back\\134slash rw - vfat /dev/sdb3 rw\n"
      // A backslash that starts no complete octal escape stays as it is.
      "93 22 8:20 / /media/odd\\9x\\04 rw - vfat /dev/sdb4 rw\n"
      "94 22 8:21 / /run/media/bob/DISC ro - iso9660 /dev/sr0 ro";  // no final line feed
  EXPECT_EQ(ParseMountInfo(text),
            (Strings{"/", "/media/alice/My Stick", "/media/Tab\tand\nfeed", "/media/back\\slash",
                     "/media/odd\\9x\\04", "/run/media/bob/DISC"}));
  EXPECT_TRUE(ParseMountInfo("").empty());
}

// The mount points the kernel lists for this process. Inside a chroot or a
// container "/" need not be one, but the list is read through /proc, so the
// file system mounted there always is.
Strings SystemMountPoints() {
  std::ifstream file("/proc/self/mountinfo");
  std::stringstream text;
  text << file.rdbuf();
  return ParseMountInfo(text.str());
}

TEST(MountsTest, ReadsTheSystemsListUnlessATestReplacesIt) {
  const Strings system = MountedVolumePaths();
  EXPECT_EQ(system, SystemMountPoints());
  EXPECT_NE(std::find(system.begin(), system.end(), "/proc"), system.end());

  qor::testing::SetMountListSourceForTesting([] { return Strings{"/media/alice/USB"}; });
  EXPECT_EQ(MountedVolumePaths(), Strings{"/media/alice/USB"});
  qor::testing::SetMountListSourceForTesting(nullptr);
  EXPECT_EQ(MountedVolumePaths(), SystemMountPoints());
}

TEST(MountsTest, LocatesTheVolumeFolderBelowEachRemovableMediaRoot) {
  const struct {
    const char* path;
    bool under;
    const char* root;
  } cases[] = {
      // The user's own folder below /media holds the volumes.
      {"/media/alice/USB/Games/Game.app", true, "/media/alice/USB"},
      {"/media/alice/USB", true, "/media/alice/USB"},
      {"/media/alice", true, ""},
      {"//media///alice//USB/", true, "/media/alice/USB"},
      // Any other name below /media is a volume itself.
      {"/media/USB/Games", true, "/media/USB"},
      {"/media/bob/USB", true, "/media/bob"},
      {"/run/media/alice/DISC/x", true, "/run/media/alice/DISC"},
      {"/run/media/bob/DISC", true, "/run/media/bob/DISC"},
      {"/run/media/alice", true, ""},
      // The folders themselves and everything else lie on the fixed disk.
      {"/media", false, ""},
      {"/run/media", false, ""},
      {"/run/user/1000", false, ""},
      {"/home/alice/media/USB", false, ""},
      {"/mediax/USB", false, ""},
      {"/Volumes/USB", false, ""},
      {"", false, ""},
      {"/", false, ""},
  };
  for (const auto& c : cases) {
    const RemovableMediaPlace place = LocateRemovableMedia(c.path, "alice");
    EXPECT_EQ(place.underRemovableMedia, c.under) << c.path;
    EXPECT_EQ(place.volumeRoot, c.root) << c.path;
  }
}

TEST(MountsTest, WithoutAUserNameEveryNameBelowMediaIsAVolume) {
  EXPECT_EQ(LocateRemovableMedia("/media/alice/USB", "").volumeRoot, "/media/alice");
}

TEST(MountsTest, TheCurrentUsersOwnFolderBelowMediaHoldsTheVolumes) {
  const std::string user = CurrentUserName();
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(LocateRemovableMedia("/media/" + user + "/USB/Games").volumeRoot,
            "/media/" + user + "/USB");
}

TEST(MountsTest, ATestsSystemRootMovesTheRemovableMediaFolders) {
  qor::testing::SetMediaSystemRootForTesting("/tmp/root");
  const RemovableMediaPlace moved = LocateRemovableMedia("/tmp/root/media/alice/USB/x", "alice");
  const RemovableMediaPlace machine = LocateRemovableMedia("/media/alice/USB/x", "alice");
  const RemovableMediaPlace rootItself = LocateRemovableMedia("/tmp/root", "alice");
  qor::testing::SetMediaSystemRootForTesting({});
  EXPECT_TRUE(moved.underRemovableMedia);
  EXPECT_EQ(moved.volumeRoot, "/tmp/root/media/alice/USB");
  EXPECT_FALSE(machine.underRemovableMedia);
  EXPECT_FALSE(rootItself.underRemovableMedia);
}

}  // namespace
