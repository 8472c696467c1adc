/*
 * Checks the hardware reader against small made-up machines: each case writes a few proc and sys
 * files below a root of its own, and the reader takes that root in place of the real one. A
 * profile is a list with one dictionary, whose "_items" array holds the entries that the tests
 * look into. A missing main source gives no profile, while a missing detail only leaves out its
 * key.
 */
#include "platform/hardware_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using qor::platform::HardwareProfile;
using qor::platform::ProfileDictionary;
using qor::platform::ReadHardwareProfile;

// A fresh root per case, filled with the given files.
fs::path MakeRoot(const std::map<std::string, std::string>& files) {
  // The counter gives each call its own folder, so files of an earlier case cannot leak into a
  // later one.
  static int counter = 0;
  const fs::path root = qor::test::TestHome() / ("machine-" + std::to_string(++counter));
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, text] : files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << text;
  }
  return root;
}

const std::vector<ProfileDictionary>& Items(const HardwareProfile& profile) {
  // at() throws when the profile or its array is missing, which fails the test instead of reading
  // out of bounds.
  return profile.at(0).arrays.at("_items");
}

std::string TextOr(const ProfileDictionary& item, const std::string& key, const char* missing) {
  const auto found = item.texts.find(key);
  return found == item.texts.end() ? missing : found->second;
}

TEST(HardwareProfileTest, EachProfileNamesItsDataType) {
  // Both files are empty on purpose: the hardware profile needs cpuinfo to exist, and the display
  // profile needs the drm folder, which the second file brings into being.
  const fs::path root = MakeRoot({{"proc/cpuinfo", ""}, {"sys/class/drm/version", ""}});
  for (const char* type : {"SPHardwareDataType", "SPDisplaysDataType", "SPAudioDataType"}) {
    const std::optional<HardwareProfile> profile = ReadHardwareProfile(root, type);
    ASSERT_TRUE(profile) << type;
    // This must be fatal, because front() on an empty list is undefined.
    ASSERT_EQ(profile->size(), 1u);
    EXPECT_EQ(profile->front().texts.at("_dataType"), type);
    EXPECT_TRUE(profile->front().arrays.contains("_items"));
  }
  EXPECT_FALSE(ReadHardwareProfile(root, "SPNetworkDataType"));
}

TEST(HardwareProfileTest, InstalledMemoryIsRoundedUpToWholeGigabytes) {
  // One gigabyte is 1048576 kB here, rounded up. 16777216 kB is exactly 16, one kB more gives 17,
  // and 16311148 kB is about 15.6 and gives 16. Zero stays 0, and a value that is no number or a
  // missing MemTotal line leaves the key out.
  const struct {
    const char* meminfo;
    const char* memory;
  } cases[] = {
      {"MemTotal:       16777216 kB\n", "16 GB"},  // exactly 16 GiB
      {"MemTotal:       16777217 kB\n", "17 GB"},
      {"MemTotal:       16311148 kB\n", "16 GB"},  // what a 16 GB machine reports
      {"MemFree: 1 kB\nMemTotal: 1 kB\n", "1 GB"},
      {"MemTotal: 0 kB\n", "0 GB"},
      {"MemTotal: lots\n", "(none)"},
      {"MemFree: 1000 kB\n", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meminfo);
    const fs::path root = MakeRoot({{"proc/cpuinfo", ""}, {"proc/meminfo", c.meminfo}});
    const std::optional<HardwareProfile> profile = ReadHardwareProfile(root, "SPHardwareDataType");
    ASSERT_TRUE(profile);
    EXPECT_EQ(TextOr(Items(*profile).at(0), "physical_memory", "(none)"), c.memory);
  }
}

TEST(HardwareProfileTest, OutputsGiveTheirPreferredModeAndTheCardsDepth) {
  // The first mode line wins, and a trailing "i" is dropped: 1920x1080i reads as 1920 x 1080.
  // Depths 32 and 16 turn into names, while 24 passes through as plain text. An output with
  // unreadable modes is still listed, without a resolution. Only the status "connected" counts, so
  // "unknown" is treated like "disconnected".
  const struct {
    const char* status;
    const char* modes;
    const char* bitsPerPixel;
    size_t displays;
    const char* resolution;
    const char* depth;
  } cases[] = {
      {"connected\n", "1920x1080\n1280x720\n", "32\n", 1, "1920 x 1080", "CGSThirtytwoBitColor"},
      {"connected\n", "1920x1080i\n", "16\n", 1, "1920 x 1080", "CGSSixteenBitColor"},
      {"connected\n", "", "24\n", 1, "(none)", "24"},  // no modes read yet
      {"connected\n", "garbage\n", nullptr, 1, "(none)", "(none)"},
      {"disconnected\n", "1920x1080\n", "32\n", 0, "", ""},
      {"unknown\n", "1920x1080\n", "32\n", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + c.modes);
    // The driver and the depth belong to the card, the status and the modes to its connector
    // folder, so the reader has to join the two.
    std::map<std::string, std::string> files = {
        {"sys/class/drm/card0/device/uevent", "DRIVER=virtio-pci\n"},
        {"sys/class/drm/card0-Virtual-1/status", c.status},
        {"sys/class/drm/card0-Virtual-1/modes", c.modes},
    };
    // A null means that the file does not exist at all, which is a different case from an empty
    // file.
    if (c.bitsPerPixel)
      files["sys/class/drm/card0/device/graphics/fb0/bits_per_pixel"] = c.bitsPerPixel;
    const std::optional<HardwareProfile> profile =
        ReadHardwareProfile(MakeRoot(files), "SPDisplaysDataType");
    ASSERT_TRUE(profile);
    const ProfileDictionary& card = Items(*profile).at(0);
    EXPECT_EQ(TextOr(card, "sppci_model", "(none)"), "virtio-pci");
    const auto outputs = card.arrays.find("spdisplays_ndrvs");
    // Without a connected output the key is absent and not an empty array, though the card itself
    // is still listed.
    if (c.displays == 0) {
      EXPECT_EQ(outputs, card.arrays.end());
      continue;
    }
    ASSERT_NE(outputs, card.arrays.end());
    ASSERT_EQ(outputs->second.size(), c.displays);
    const ProfileDictionary& display = outputs->second.front();
    EXPECT_EQ(TextOr(display, "spdisplays_main", "(none)"), "spdisplays_yes");
    EXPECT_EQ(TextOr(display, "spdisplays_resolution", "(none)"), c.resolution);
    EXPECT_EQ(TextOr(display, "spdisplays_depth", "(none)"), c.depth);
  }
}

TEST(HardwareProfileTest, CardsAreTakenInNumberOrder) {
  std::map<std::string, std::string> files;
  // As text these would sort card1, card10, card2, so the expected order shows that the numbers
  // are compared.
  for (const char* card : {"card10", "card2", "card1"}) {
    files[std::string("sys/class/drm/") + card + "/device/uevent"] =
        std::string("DRIVER=") + card + "\n";
  }
  // Neither this name nor cardX is "card" followed by a number, so both must be passed over.
  files["sys/class/drm/renderD128/dev"] = "226:128\n";
  files["sys/class/drm/cardX/dev"] = "";
  const std::optional<HardwareProfile> profile =
      ReadHardwareProfile(MakeRoot(files), "SPDisplaysDataType");
  ASSERT_TRUE(profile);
  std::vector<std::string> models;
  for (const ProfileDictionary& card : Items(*profile))
    models.push_back(card.texts.at("sppci_model"));
  EXPECT_EQ(models, (std::vector<std::string>{"card1", "card2", "card10"}));
}

TEST(HardwareProfileTest, SoundCardLines) {
  // The name is what follows the first " - " with its spaces, so the hyphen in USB-Audio does not
  // split and "USB Audio Device - Rev 2" stays whole. Without that separator the whole text after
  // the colon is taken, as for Dummy. Lines without a leading number or a bracket are skipped,
  // which also drops the indented second lines.
  const struct {
    const char* cards;
    std::vector<std::string> names;
  } cases[] = {
      {" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
       "                      HDA Intel PCH at 0xf7f10000 irq 32\n",
       {"HDA Intel PCH"}},
      {" 0 [Dummy          ]: Dummy\n                      Dummy 1\n", {"Dummy"}},
      {"--- no soundcards ---\n", {}},
      {"", {}},
      {"12 [USB            ]: USB-Audio - USB Audio Device - Rev 2\n",
       {"USB Audio Device - Rev 2"}},
      {"x [bad]: not a card\n0 no bracket\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards);
    const std::optional<HardwareProfile> profile =
        ReadHardwareProfile(MakeRoot({{"proc/asound/cards", c.cards}}), "SPAudioDataType");
    ASSERT_TRUE(profile);
    std::vector<std::string> names;
    for (const ProfileDictionary& card : Items(*profile))
      names.push_back(TextOr(card, "_name", ""));
    EXPECT_EQ(names, c.names);
  }
}

TEST(HardwareProfileTest, MissingMainSourcesAndTheKernelRelease) {
  // With an empty root, hardware and displays have no main source and give no profile, which is
  // not the same as a profile without items.
  const fs::path empty = MakeRoot({});
  EXPECT_FALSE(ReadHardwareProfile(empty, "SPHardwareDataType"));
  EXPECT_FALSE(ReadHardwareProfile(empty, "SPDisplaysDataType"));
  // No proc/asound at all: the kernel has no sound support, so no cards.
  const std::optional<HardwareProfile> audio = ReadHardwareProfile(empty, "SPAudioDataType");
  ASSERT_TRUE(audio);
  EXPECT_TRUE(Items(*audio).empty());
  EXPECT_FALSE(qor::platform::ReadKernelRelease(empty));

  // The kernel ends the file with a newline, which must not be part of the result.
  EXPECT_EQ(qor::platform::ReadKernelRelease(
                MakeRoot({{"proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"}})),
            "6.1.0-18-amd64");
  int error = 0;
  // The name comes from the machine running the test, so no exact value can be expected, only that
  // there is one.
  EXPECT_FALSE(qor::platform::ReadMachineName(&error).value_or("").empty());
}

}  // namespace
