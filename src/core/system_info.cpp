/*
 * Describes the machine by turning the kernel release, the machine name and hardware profiles into
 * texts and records. The hardware functions share one path: RunProfiler obtains the profile for a
 * data type, ItemsOf picks the items out of it, and CopyText moves single values. The state is the
 * root folder and the replaceable profile source; g_sourceLock guards both, and each is copied out
 * under the lock so that no profile is read while it is held.
 */
#include "core/system_info.h"

#include <cstring>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "core/system_info_test_hooks.h"
#include "core/win32_compat.h"
#include "platform/hardware_profile.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using platform::HardwareProfile;
using platform::ProfileDictionary;

std::mutex g_sourceLock;
fs::path g_root = "/";
testing::HardwareProfileSource g_profileSource;

fs::path SystemRoot() {
  std::lock_guard lock(g_sourceLock);
  return g_root;
}

std::optional<HardwareProfile> RunProfiler(std::string_view dataType) {
  // Copied so that the call happens after the lock is released. SystemRoot takes the same mutex,
  // which is not recursive, so holding it down to the last line would deadlock.
  testing::HardwareProfileSource source;
  {
    std::lock_guard lock(g_sourceLock);
    source = g_profileSource;
  }
  if (source) return source(dataType);
  return platform::ReadHardwareProfile(SystemRoot(), dataType);
}

// The result points into `profile` and is valid only as long as that lives. The first dictionary
// with a matching type wins; one without the type key is passed over.
const ProfileDictionary* FindDictionaryForDataType(const HardwareProfile& profile,
                                                   std::string_view dataType) {
  for (const ProfileDictionary& dictionary : profile) {
    const auto type = dictionary.texts.find("_dataType");
    if (type != dictionary.texts.end() && type->second == dataType) return &dictionary;
  }
  return nullptr;
}

// Accepts null so that a failed dictionary search can be passed straight in.
const std::vector<ProfileDictionary>* GetItemsArrayFromDictionary(
    const ProfileDictionary* dictionary) {
  if (dictionary == nullptr) return nullptr;
  const auto items = dictionary->arrays.find("_items");
  return items == dictionary->arrays.end() ? nullptr : &items->second;
}

// The items of the profile's dictionary for the data type; none when either
// is missing.
std::vector<ProfileDictionary> ItemsOf(const HardwareProfile& profile, std::string_view dataType) {
  const std::vector<ProfileDictionary>* items =
      GetItemsArrayFromDictionary(FindDictionaryForDataType(profile, dataType));
  // Hands out a copy, so the callers' loops hold no pointer into the profile.
  return items ? *items : std::vector<ProfileDictionary>{};
}

// Sets out to the item's text under key; a missing key leaves out as it was.
bool CopyText(const ProfileDictionary& item, std::string_view key, CStringW& out) {
  const auto value = item.texts.find(key);
  if (value == item.texts.end()) return false;
  out = value->second.c_str();
  return true;
}

std::wstring Wide(const CStringW& text) {
  return text.GetString();
}

// "16 GB": the text up to its first blank read as a number of gigabytes.
unsigned int MemoryInMegabytes(const CStringW& text) {
  // "16 GB" is cut at index 2 to "16", which gives 16 * 1024 = 16384. Without a blank, find
  // returns npos and the whole text is read; text that does not start with a number gives 0.
  std::wstring number = Wide(text);
  number = number.substr(0, number.find(L' '));
  return static_cast<unsigned int>(_wtoi(number.c_str())) * 1024u;
}

CStringW TranslateDepth(const CStringW& depth) {
  static constexpr struct {
    const wchar_t* profile;
    const wchar_t* bits;
  } kDepths[] = {
      {L"CGSEightBitColor", L"8"},
      {L"CGSSixteenBitColor", L"16"},
      {L"CGSThirtytwoBitColor", L"32"},
      {L"CGSSixtyfourBitColor", L"64"},
  };
  // A depth that is not in the table passes through unchanged.
  for (const auto& entry : kDepths) {
    if (depth == entry.profile) return entry.bits;
  }
  return depth;
}

// "1920 x 1080", or "2560 x 1440 @ 60 Hz": the width is the text before the
// first blank; the height starts two characters after the first "x" and ends
// at the first "@" (the blank before it stays), else at the end.
void SplitResolution(const CStringW& resolution, CStringW& width, CStringW& height) {
  const std::wstring text = Wide(resolution);
  width = text.substr(0, text.find(L' ')).c_str();
  const std::size_t x = text.find(L'x');
  // Guards substr, which throws when its start lies beyond the end. "1920 x" has its "x" at 5 and
  // size 6, so 7 > 6 leaves the height empty; with one more blank the start equals the size, which
  // substr accepts.
  if (x == std::wstring::npos || x + 2 > text.size()) {
    height.Empty();
    return;
  }
  const std::size_t start = x + 2;
  // In "2560 x 1440 @ 60 Hz" the start is 7 and the "@" is at 12, so five characters are taken:
  // "1440 ".
  const std::size_t at = text.find(L'@', start);
  height = text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start).c_str();
}

// Fills the record from the controller's first display.
void DescribeDisplay(const ProfileDictionary& display, SVideoInfo& record) {
  // Translated only when the profile gave a depth; otherwise the field stays empty.
  if (CopyText(display, "spdisplays_depth", record.depth)) {
    record.depth = TranslateDepth(record.depth);
  }
  CStringW resolution;
  if (CopyText(display, "spdisplays_resolution", resolution)) {
    SplitResolution(resolution, record.width, record.height);
  }
}

// Matches names such as "x86_64" and "aarch64"; s390x is a 64-bit machine whose name lacks the
// digits, hence its own test.
bool IsSixtyFourBitMachine(std::string_view machine) {
  return machine.find("64") != std::string_view::npos || machine == "s390x";
}

}  // namespace

namespace testing {

void SetSystemRootForTesting(const fs::path& root) {
  std::lock_guard lock(g_sourceLock);
  g_root = root.empty() ? fs::path("/") : root;
}

void SetHardwareProfileSourceForTesting(HardwareProfileSource source) {
  std::lock_guard lock(g_sourceLock);
  g_profileSource = std::move(source);
}

}  // namespace testing

void GetOSInformation(CStringW& platform, CStringW& name, CStringW& version, CStringW& bits) {
  platform = L"mac";
  GetOSVersionName(name);
  GetOSVersionString(version);
  bits = Is64BitProcessor() ? L"64" : L"32";
}

void GetOSVersionName(CStringW& name) {
  name = L"OSX";
}

void GetOSVersionString(CStringW& version) {
  // Numbers that the release does not supply keep these values: "5.15-rc1" fills the first two and
  // gives "5.15.0", and an unreadable release gives "10.0.0".
  int numbers[3] = {10, 0, 0};
  if (const std::optional<std::string> release = platform::ReadKernelRelease(SystemRoot())) {
    // "6.1.0-18-amd64": the leading numbers, separated by dots.
    const std::wstring text = Wide(CStringW(release->c_str()));
    std::size_t position = 0;
    for (int& number : numbers) {
      if (position >= text.size() || !iswdigit(text[position])) break;
      // The conversion stops at the first character that is not a digit, so the rest of the text
      // does no harm.
      number = _wtoi(text.c_str() + position);
      position = text.find_first_not_of(L"0123456789", position);
      // Only a dot leads on to the next number. In "6.1.0-18-amd64" the "-" after the third number
      // ends the reading, and npos means that the number was the last thing in the text.
      if (position == std::wstring::npos || text[position] != L'.') break;
      ++position;
    }
  }
  version.Format(L"%d.%d.%d", numbers[0], numbers[1], numbers[2]);
}

bool Is64BitProcessor() {
  int error = 0;
  const std::optional<std::string> machine = platform::ReadMachineName(&error);
  if (!machine) {
    const CStringW reason(std::strerror(error));
    LogQorErrorString(L"Is64BitProcessor:  sysctl failed:  %s", reason.GetString());
    return true;
  }
  return IsSixtyFourBitMachine(*machine);
}

bool GetProcessorArchitecture(CStringW& architecture, CStringW& processorType, CStringW& model,
                              unsigned int& memoryMB) {
  architecture = L"Unknown";
  const std::optional<HardwareProfile> profile = RunProfiler(platform::kHardwareDataType);
  if (!profile) return false;
  // With several items, a later one overwrites the values of an earlier one. Values that no item
  // supplies keep what the caller passed in.
  for (const ProfileDictionary& item : ItemsOf(*profile, platform::kHardwareDataType)) {
    CopyText(item, "cpu_type", processorType);
    CStringW memory;
    if (CopyText(item, "physical_memory", memory)) memoryMB = MemoryInMegabytes(memory);
    CopyText(item, "machine_model", model);
  }
  return true;
}

HRESULT GetVideoControllers(std::vector<SVideoInfo>& records, int& displayCount) {
  displayCount = 0;
  const std::optional<HardwareProfile> profile = RunProfiler(platform::kDisplaysDataType);
  if (!profile) return E_FAIL;
  for (const ProfileDictionary& controller : ItemsOf(*profile, platform::kDisplaysDataType)) {
    SVideoInfo record;
    CopyText(controller, "sppci_model", record.model);
    CopyText(controller, "spdisplays_vram", record.vram);
    const auto displays = controller.arrays.find("spdisplays_ndrvs");
    // A controller without a list of displays adds neither a record nor to the count.
    if (displays == controller.arrays.end()) continue;
    bool first = true;
    for (const ProfileDictionary& display : displays->second) {
      // The first display without this key ends the walk of its controller; when it is the first
      // in the list, the controller gets no record.
      if (!display.texts.contains("spdisplays_main")) break;
      ++displayCount;
      // Later displays only raise the count: a controller with three main displays yields one
      // record and adds 3.
      if (first) {
        DescribeDisplay(display, record);
        records.push_back(record);
      }
      first = false;
    }
  }
  return S_OK;
}

HRESULT GetSoundDevices(std::vector<CStringW>& devices) {
  const std::optional<HardwareProfile> profile = RunProfiler(platform::kAudioDataType);
  if (!profile) return E_FAIL;
  for (const ProfileDictionary& item : ItemsOf(*profile, platform::kAudioDataType)) {
    CStringW text;
    CStringW part;
    // Each part brings its own "|", so an item with only a name gives "<name>|" and one with
    // neither part stays empty and is left out below.
    if (CopyText(item, "hda_audio_codec_id", part)) text = part + L"|";
    if (CopyText(item, "_name", part)) text += part + L"|";
    if (!text.IsEmpty()) devices.push_back(text);
  }
  return S_OK;
}

bool IsSoundDeviceInstalled() {
  std::vector<CStringW> devices;
  // The result can be ignored: on failure the list stays empty, which counts as no device.
  GetSoundDevices(devices);
  dprintfwFunc(L"Sound Devices\n");
  for (const CStringW& device : devices) dprintfwFunc(L"%s\n", device.GetString());
  return !devices.empty();
}

void DetermineRequiredOS(std::string& /*requiredOS*/) {}

}  // namespace qor
