/*
 * Checks what the system queries report about processor, memory, graphics, sound and operating
 * system, with their input replaced through test hooks. One group of tests points the system root
 * at fixture trees, one per machine; the other hands over dictionaries directly, which allows
 * shapes that are awkward to express as files. Both routes end in the same public functions, whose
 * outputs are converted to plain wide strings for comparison. Outputs are often preset to odd
 * values such as 77 or "kept", so that a test can tell a value left alone from one that was
 * written.
 */
#include "core/system_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/system_info_test_hooks.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "support/wide_text.h"

namespace {

using qor::test::Wide;

namespace fs = std::filesystem;
using qor::SVideoInfo;
using qor::platform::HardwareProfile;
using qor::platform::ProfileDictionary;

const fs::path kSystemInfoMachines = qor::test::BesideTestProgram("fixtures") / "machines";

// Holds the compared texts as std::wstring, so that whole lists of records can be checked with one
// EXPECT_EQ.
struct Video {
  std::wstring model, vram, depth, width, height;
  bool operator==(const Video&) const = default;
};

std::vector<Video> Describe(const std::vector<SVideoInfo>& records) {
  std::vector<Video> videos;
  for (const SVideoInfo& record : records) {
    videos.push_back({Wide(record.model), Wide(record.vram), Wide(record.depth), Wide(record.width),
                      Wide(record.height)});
  }
  return videos;
}

std::vector<std::wstring> Texts(const std::vector<CStringW>& strings) {
  std::vector<std::wstring> texts;
  for (const CStringW& text : strings) texts.push_back(Wide(text));
  return texts;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// Video's namespace. The detour through fs::path turns the wide text into narrow text for the
// stream.
void PrintTo(const Video& video, std::ostream* out) {
  *out << fs::path(video.model + L"|" + video.vram + L"|" + video.depth + L"|" + video.width +
                   L"|" + video.height);
}

class SystemInfoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both hooks hold state that outlasts the fixture; without this reset a later test would read
    // the machine or dictionaries of an earlier one.
    qor::testing::SetSystemRootForTesting({});
    qor::testing::SetHardwareProfileSourceForTesting({});
  }

  static void UseMachine(const std::string& name) {
    qor::testing::SetSystemRootForTesting(kSystemInfoMachines / name);
  }

  // Serves one dictionary of the given data type with these items.
  static void UseItems(const std::string& dataType, std::vector<ProfileDictionary> items) {
    // The lambda captures its data by value, because it is called after UseItems has returned.
    qor::testing::SetHardwareProfileSourceForTesting(
        [dataType, items](std::string_view asked) -> std::optional<HardwareProfile> {
          ProfileDictionary dictionary;
          // A request for another type still gets the items, but under the label "other", so only
          // a caller that compares _dataType will ignore them.
          dictionary.texts["_dataType"] = asked == dataType ? dataType : "other";
          dictionary.arrays["_items"] = items;
          return HardwareProfile{dictionary};
        });
  }
};

// Machines read from fixture trees of proc/ and sys/ ----------------------------------

TEST_F(SystemInfoTest, ProcessorAndMemoryOfEachMachine) {
  // Memory is in megabytes: 16 GB is 16 x 1024 = 16384. A text still "before" or a memory still 77
  // means that the query had nothing to write there.
  const struct {
    const char* machine;
    bool result;
    std::wstring processorType;
    std::wstring model;
    unsigned int memory;
  } cases[] = {
      {"workstation", true, L"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", L"OptiPlex 7060", 16384},
      // No processor model and no machine model; half a gigabyte reads as 1 GB.
      {"arm-board", true, L"before", L"before", 1024},
      // Stray lines are skipped; an old ARM kernel names the processor
      // "Processor"; without meminfo the memory stays as it was.
      {"odd", true, L"ARMv7 Processor rev 4 (v7l)", L"before", 77},
      // Without cpuinfo the machine cannot be described at all.
      {"no-cpuinfo", false, L"before", L"before", 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    UseMachine(c.machine);
    CStringW architecture(L"before"), processorType(L"before"), model(L"before");
    unsigned int memory = 77;
    EXPECT_EQ(qor::GetProcessorArchitecture(architecture, processorType, model, memory), c.result);
    EXPECT_EQ(Wide(architecture), L"Unknown");
    EXPECT_EQ(Wide(processorType), c.processorType);
    EXPECT_EQ(Wide(model), c.model);
    EXPECT_EQ(memory, c.memory);
  }
}

TEST_F(SystemInfoTest, GraphicsControllersOfEachMachine) {
  // Records and displays are counted separately: the workstation has two records, one for each
  // card in use, but 2 + 1 = 3 displays.
  const struct {
    const char* machine;
    HRESULT result;
    std::vector<Video> videos;
    int displays;
  } cases[] = {
      // card0 drives two screens and describes itself by the first; card1 has
      // one; card2 has nothing connected and adds no record.
      {"workstation",
       S_OK,
       {{L"i915 8086:3E92", L"", L"32", L"2560", L"1440"},
        {L"amdgpu 1002:73BF", L"16368", L"", L"3840", L"2160"}},
       3},
      {"arm-board", S_OK, {}, 0},
      {"odd", E_FAIL, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    UseMachine(c.machine);
    std::vector<SVideoInfo> records;
    // Has to be overwritten even when the call fails: odd returns E_FAIL and still sets 0.
    int displays = 99;
    EXPECT_EQ(qor::GetVideoControllers(records, displays), c.result);
    EXPECT_EQ(Describe(records), c.videos);
    EXPECT_EQ(displays, c.displays);
  }
}

TEST_F(SystemInfoTest, SoundDevicesOfEachMachine) {
  const struct {
    const char* machine;
    std::vector<std::wstring> devices;
  } cases[] = {
      {"workstation", {L"Realtek ALC892|HDA Intel PCH|", L"HDA NVidia|"}},
      {"arm-board", {}},  // "--- no soundcards ---"
      {"odd", {}},        // no proc/asound: a kernel without sound support
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    UseMachine(c.machine);
    // The entry already in the list must survive, since GetSoundDevices appends.
    std::vector<CStringW> devices{L"kept"};
    EXPECT_EQ(qor::GetSoundDevices(devices), S_OK);
    std::vector<std::wstring> expected{L"kept"};
    expected.insert(expected.end(), c.devices.begin(), c.devices.end());
    EXPECT_EQ(Texts(devices), expected);

    // Opened after the first call, so that the exact comparison below sees just what
    // IsSoundDeviceInstalled logs.
    qor::test::SystemLogCapture log;
    EXPECT_EQ(qor::IsSoundDeviceInstalled(), !c.devices.empty());
    std::vector<std::string> lines{"DEBUG: Sound Devices\n"};
    for (const std::wstring& device : c.devices) {
      lines.push_back("DEBUG: " + fs::path(device).string() + "\n");
    }
    EXPECT_EQ(log.Texts(), lines);
  }
}

TEST_F(SystemInfoTest, OperatingSystemOfEachMachine) {
  const struct {
    const char* machine;
    std::wstring version;
  } cases[] = {
      {"workstation", L"6.1.0"},  // "6.1.0-18-amd64"
      {"arm-board", L"5.15.0"},   // "5.15": the missing patch number stays 0
      {"odd", L"10.0.0"},         // no kernel release to read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    UseMachine(c.machine);
    CStringW version;
    qor::GetOSVersionString(version);
    EXPECT_EQ(Wide(version), c.version);

    CStringW platform, name, bits;
    qor::GetOSInformation(platform, name, version, bits);
    EXPECT_EQ(Wide(platform), L"mac");
    EXPECT_EQ(Wide(name), L"OSX");
    EXPECT_EQ(Wide(version), c.version);
    // Follows the pointer size of the build, not the fixture: 8-byte pointers give 64.
    EXPECT_EQ(Wide(bits), sizeof(void*) == 8 ? L"64" : L"32");
  }
}

TEST_F(SystemInfoTest, RequiredOSIsLeftAsItIs) {
  std::string required = "10.6";
  qor::DetermineRequiredOS(required);
  EXPECT_EQ(required, "10.6");
}

// The walks over profiles of any shape ---------------------------------------------

ProfileDictionary Display(std::map<std::string, std::string, std::less<>> texts) {
  ProfileDictionary display;
  display.texts = std::move(texts);
  return display;
}

// The displays hang below their controller under spdisplays_ndrvs, next to its model and a fixed
// memory text that should come back unchanged as vram.
ProfileDictionary Controller(const std::string& model, std::vector<ProfileDictionary> displays) {
  ProfileDictionary controller;
  controller.texts["sppci_model"] = model;
  controller.texts["spdisplays_vram"] = "1536";
  controller.arrays["spdisplays_ndrvs"] = std::move(displays);
  return controller;
}

TEST_F(SystemInfoTest, FirstDisplayGivesDepthAndResolution) {
  const struct {
    const char* depth;
    const char* resolution;
    std::wstring bits, width, height;
  } cases[] = {
      {"CGSEightBitColor", "1920 x 1080", L"8", L"1920", L"1080"},
      {"CGSSixteenBitColor", "1920 x 1080", L"16", L"1920", L"1080"},
      {"CGSThirtytwoBitColor", "2560 x 1440 @ 60 Hz", L"32", L"2560", L"1440 "},
      {"CGSSixtyfourBitColor", "1024 x 768", L"64", L"1024", L"768"},
      {"30", "800 x 600@75Hz", L"30", L"800", L"600"},  // any other depth unchanged
  };
  // The resolution splits at " x ", and an @ ends the height. In "2560 x 1440 @ 60 Hz" the blank
  // before the @ stays, so the height is "1440 "; "800 x 600@75Hz" has none there and gives "600".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    UseItems("SPDisplaysDataType",
             {Controller("GPU", {Display({{"spdisplays_main", "yes"},
                                          {"spdisplays_depth", c.depth},
                                          {"spdisplays_resolution", c.resolution}})})});
    std::vector<SVideoInfo> records;
    int displays = 0;
    ASSERT_EQ(qor::GetVideoControllers(records, displays), S_OK);
    EXPECT_EQ(Describe(records),
              (std::vector<Video>{{L"GPU", L"1536", c.bits, c.width, c.height}}));
    EXPECT_EQ(displays, 1);
  }
}

TEST_F(SystemInfoTest, DisplaysCountUpToTheFirstThatIsNotMain) {
  const ProfileDictionary main = Display({{"spdisplays_main", "spdisplays_yes"}});
  const ProfileDictionary other = Display({{"spdisplays_resolution", "640 x 480"}});
  ProfileDictionary noDisplays;
  noDisplays.texts["sppci_model"] = "headless";
  // A counts 2, B counts 1 and stops at other although a main display follows, C stops at once,
  // and D counts 1. A controller with a count of zero adds no record, so three records and 2 + 1 +
  // 1 = 4 displays remain.
  UseItems("SPDisplaysDataType", {
                                     Controller("A", {main, main}),         // two counted
                                     Controller("B", {main, other, main}),  // stops at other
                                     Controller("C", {other, main}),        // no record
                                     noDisplays,                            // no record
                                     Controller("D", {main}),
                                 });
  std::vector<SVideoInfo> records;
  int displays = 0;
  ASSERT_EQ(qor::GetVideoControllers(records, displays), S_OK);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Wide(records[0].model), L"A");
  EXPECT_EQ(Wide(records[1].model), L"B");
  EXPECT_EQ(Wide(records[2].model), L"D");
  EXPECT_EQ(displays, 4);
}

TEST_F(SystemInfoTest, AudioItemsBecomeCodecAndNameTexts) {
  // The codec comes before the name, and each part present ends in a bar. An item with neither
  // adds no device, so four items give three texts.
  UseItems("SPAudioDataType", {
                                  Display({{"_name", "Built-in Output"}}),
                                  Display({{"hda_audio_codec_id", "0x10ec0885"}}),
                                  Display({}),
                                  Display({{"_name", "USB Audio"}, {"hda_audio_codec_id", "c"}}),
                              });
  std::vector<CStringW> devices;
  ASSERT_EQ(qor::GetSoundDevices(devices), S_OK);
  EXPECT_EQ(Texts(devices),
            (std::vector<std::wstring>{L"Built-in Output|", L"0x10ec0885|", L"c|USB Audio|"}));
}

TEST_F(SystemInfoTest, LaterHardwareItemsOverwriteEarlierOnes) {
  // Items are merged value by value: cpu_type is in both and the second wins, machine_model comes
  // from the second alone, and physical_memory survives from the first. Of "16 GB" the part before
  // the blank counts, 16 x 1024 = 16384.
  UseItems("SPHardwareDataType", {Display({{"cpu_type", "first"}, {"physical_memory", "16 GB"}}),
                                  Display({{"cpu_type", "second"}, {"machine_model", "Model"}})});
  CStringW architecture, processorType, model;
  unsigned int memory = 0;
  ASSERT_TRUE(qor::GetProcessorArchitecture(architecture, processorType, model, memory));
  EXPECT_EQ(Wide(processorType), L"second");
  EXPECT_EQ(Wide(model), L"Model");
  EXPECT_EQ(memory, 16384u);

  // A memory text without a blank is read whole.
  UseItems("SPHardwareDataType", {Display({{"physical_memory", "8"}})});
  ASSERT_TRUE(qor::GetProcessorArchitecture(architecture, processorType, model, memory));
  EXPECT_EQ(memory, 8192u);
}

TEST_F(SystemInfoTest, ProfileWithoutItsDataTypeDescribesNothing) {
  // Each of the three queries asks for a type other than this one, so it gets the items labelled
  // "other" and skips them. Finding nothing counts as success, and the display count is still
  // reset from 3 to 0.
  UseItems("SPSomethingElse", {Display({{"cpu_type", "x"}, {"_name", "y"}})});
  CStringW architecture, processorType(L"kept"), model;
  unsigned int memory = 5;
  EXPECT_TRUE(qor::GetProcessorArchitecture(architecture, processorType, model, memory));
  EXPECT_EQ(Wide(processorType), L"kept");
  std::vector<SVideoInfo> records;
  int displays = 3;
  EXPECT_EQ(qor::GetVideoControllers(records, displays), S_OK);
  EXPECT_EQ(displays, 0);
  std::vector<CStringW> devices;
  EXPECT_EQ(qor::GetSoundDevices(devices), S_OK);
  EXPECT_TRUE(devices.empty());
}

TEST_F(SystemInfoTest, UnreadableProfileIsAFailure) {
  // An empty optional means that the profile could not be read at all, unlike the readable but
  // irrelevant one above, so the queries report failure.
  qor::testing::SetHardwareProfileSourceForTesting(
      [](std::string_view) { return std::optional<HardwareProfile>(); });
  CStringW architecture, processorType(L"kept"), model;
  unsigned int memory = 5;
  EXPECT_FALSE(qor::GetProcessorArchitecture(architecture, processorType, model, memory));
  // Written although the query fails, as is the display count below, which goes from 3 to 0.
  EXPECT_EQ(Wide(architecture), L"Unknown");
  std::vector<SVideoInfo> records;
  int displays = 3;
  EXPECT_EQ(qor::GetVideoControllers(records, displays), E_FAIL);
  EXPECT_EQ(displays, 0);
  std::vector<CStringW> devices;
  EXPECT_EQ(qor::GetSoundDevices(devices), E_FAIL);
  // The answer is a bool, so a failed read looks the same as having no device.
  EXPECT_FALSE(qor::IsSoundDeviceInstalled());
}

}  // namespace
