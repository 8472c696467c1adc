// The machine description of the application's install event, from
// hardware profiles given by the test: processor and memory, zero to three
// graphics controllers with "Unknown" sizes, sound devices, and the mark that
// skips the gathering after a run that died inside it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system_info.h"
#include "core/system_info_test_hooks.h"
#include "event_store_fixture.h"
#include "events/quaxel_install_event.h"

namespace qor {
namespace {

using platform::HardwareProfile;
using platform::ProfileDictionary;
using Items = std::vector<ProfileDictionary>;

// Checks what SetSystemInfo writes into an install event when the hardware profiles come from the
// test instead of the machine. Item and Controller build profile entries, UseProfiles installs
// them as the source, and each test then fills a new event and compares its values. The source
// must be in place before SetSystemInfo runs. Preferences must be started too, since the tests
// read and set there the mark that decides whether gathering happens.
ProfileDictionary Item(std::map<std::string, std::string, std::less<>> texts) {
  ProfileDictionary item;
  item.texts = std::move(texts);
  return item;
}

ProfileDictionary Controller(const std::string& model, const std::string& resolution) {
  ProfileDictionary controller = Item({{"sppci_model", model}, {"spdisplays_vram", "512"}});
  ProfileDictionary display =
      Item({{"spdisplays_main", "spdisplays_yes"}, {"spdisplays_depth", "CGSThirtytwoBitColor"}});
  // An empty resolution leaves the key out altogether, so the event meets a display without that
  // entry, not one with an empty text.
  if (!resolution.empty()) display.texts["spdisplays_resolution"] = resolution;
  controller.arrays["spdisplays_ndrvs"] = {display};
  return controller;
}

class InstallEventSystemInfoTest : public test::EventStoreTest {
 protected:
  // The base constructor has already run, so the client data and the database are ready when the
  // preferences start.
  InstallEventSystemInfoTest() { StartPreferences(); }

  // Serves these items per data type; a type left out cannot be read.
  static void UseProfiles(std::map<std::string, Items> profiles) {
    // Replaces the base fixture's source, which answers nothing for every type. The lambda holds
    // its own copy of the map, because it is called after this function has returned.
    testing::SetHardwareProfileSourceForTesting(
        [profiles](std::string_view type) -> std::optional<HardwareProfile> {
          const auto found = profiles.find(std::string(type));
          // A type missing from the map gives no profile at all, while a type with an empty list
          // gives a profile whose "_items" is empty. The display cases depend on this difference.
          if (found == profiles.end()) return std::nullopt;
          ProfileDictionary dictionary;
          dictionary.texts["_dataType"] = found->first;
          dictionary.arrays["_items"] = found->second;
          return HardwareProfile{dictionary};
        });
  }

  // Asks the same system call for the expected text, so the test holds on any machine: it pins the
  // order of the four parts and the "|" between them, not their values.
  static std::string OSInfo() {
    CStringW platform, name, version, bits;
    GetOSInformation(platform, name, version, bits);
    return std::string(CStringA(platform)) + "|" + std::string(CStringA(name)) + "|" +
           std::string(CStringA(version)) + "|" + std::string(CStringA(bits));
  }
};

TEST_F(InstallEventSystemInfoTest, DisplaysFromNoneToThreeControllers) {
  const Items hardware{Item({{"cpu_type", "Test CPU"}, {"physical_memory", "16 GB"}})};
  const struct {
    const char* name;
    std::optional<Items> displays;  // nothing: the video query fails
    // Sizes lose their blanks, so "1920 x 1080" becomes "1920x1080". The 800x600 expected for an
    // unknown first width stands in none of the profiles, whereas the second controller's unknown
    // height gives plain "Unknown". With three controllers, C shows up in the count alone.
    std::string card, resolution, card2, resolution2, monitors;
  } cases[] = {
      {"query fails", std::nullopt, "", "", "", "", ""},
      {"no controllers", Items{}, "", "", "", "", "Unknown"},
      {"one, known size", Items{Controller("A", "1920 x 1080")}, "A|512MB|32 bit", "1920x1080", "",
       "", "1"},
      {"first width unknown takes the main screen, second height unknown",
       Items{Controller("A", "Unknown x 1080"), Controller("B", "1024 x Unknown")},
       "A|512MB|32 bit", "800x600", "B|512MB|32 bit", "Unknown", "2"},
      {"empty sizes give a lone x", Items{Controller("A", "")}, "A|512MB|32 bit", "x", "", "", "1"},
      {"three controllers: two described, all counted",
       Items{Controller("A", "1 x 2"), Controller("B", "3 x 4"), Controller("C", "5 x 6")},
       "A|512MB|32 bit", "1x2", "B|512MB|32 bit", "3x4", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Items> profiles{{"SPHardwareDataType", hardware}};
    // Left out for the failing query, which expects an empty monitorCount; an empty list expects
    // "Unknown" instead.
    if (c.displays) profiles["SPDisplaysDataType"] = *c.displays;
    UseProfiles(profiles);
    CQuaxelInstallEvent event;
    event.SetSystemInfo();
    EXPECT_EQ(event.GetValue("graphicsCard"), c.card);
    EXPECT_EQ(event.GetValue("screenResolution"), c.resolution);
    EXPECT_EQ(event.GetValue("graphicsCard2"), c.card2);
    EXPECT_EQ(event.GetValue("screenResolution2"), c.resolution2);
    EXPECT_EQ(event.GetValue("monitorCount"), c.monitors);
    // The cpu_type text is expected in processorDetail, while processorType stays "Unknown" even
    // though the profile has a processor.
    EXPECT_EQ(event.GetValue("processorType"), "Unknown");
    EXPECT_EQ(event.GetValue("processorDetail"), "Test CPU");
    // 16 GB is given in megabytes: 16 * 1024 = 16384.
    EXPECT_EQ(event.GetValue("systemMemory"), "16384MB");
    EXPECT_EQ(event.GetValue("OSInfo"), OSInfo());
    // The preferences are shared by all cases, so a mark left set by one would make the next skip
    // its gathering.
    EXPECT_FALSE(m_prefs->GetEventInfoFailed());
  }
}

TEST_F(InstallEventSystemInfoTest, SoundDevicesAndUnknownMemory) {
  const struct {
    Items audio;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{Item({{"_name", "One"}}), Item({{"hda_audio_codec_id", "0x1"}, {"_name", "Two"}})},
       "One||0x1|Two|"},
  };
  // In the second row the codec id 0x1 comes before its device's name Two, and One, which has no
  // codec id, opens the text.
  for (const auto& c : cases) {
    // The hardware item is there but holds no texts, so the memory size is missing from a profile
    // that could be read.
    UseProfiles({{"SPAudioDataType", c.audio}, {"SPHardwareDataType", {Item({})}}});
    CQuaxelInstallEvent event;
    event.SetSystemInfo();
    EXPECT_EQ(event.GetValue("audioCard"), c.text);
    EXPECT_EQ(event.GetValue("systemMemory"), "Unknown");
  }
}

TEST_F(InstallEventSystemInfoTest, AMarkLeftByAnEarlierRunSkipsTheGathering) {
  // Readable hardware data is served on purpose: if the gathering ran, the processor text would
  // change the event and the comparison below would fail.
  UseProfiles({{"SPHardwareDataType", {Item({{"cpu_type", "Test CPU"}})}}});
  m_prefs->SetEventInfoFailed(true);
  CQuaxelInstallEvent event;
  const CEntity::Values before = event.GetValues();
  event.SetSystemInfo();
  EXPECT_EQ(event.GetValues(), before);
  // The skipped call leaves the mark set, so it does not clear what the earlier run left.
  EXPECT_TRUE(m_prefs->GetEventInfoFailed());
}

}  // namespace
}  // namespace qor
