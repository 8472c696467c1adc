// The machine's hardware described the way the core's system information
// reads it: a profile is an array of dictionaries, one per data type, each
// holding "_dataType" (the type's name) and "_items", an array with one
// dictionary per item (the machine, a graphics controller, a sound card).
//
// The keys are the ones the core's walks look for; on Linux the values come
// from the kernel's own tables under a root folder ("/" for the running
// machine, a fixture tree in tests):
//
//   "SPHardwareDataType"  one item:
//       "cpu_type"          the first processor's model (proc/cpuinfo)
//       "physical_memory"   installed memory in whole gigabytes, "16 GB"
//                           (proc/meminfo MemTotal, rounded up)
//       "machine_model"     sys/class/dmi/id/product_name
//   "SPDisplaysDataType"  one item per graphics device sys/class/drm/cardN,
//                         in card order:
//       "sppci_model"       its driver and PCI id, "amdgpu 1002:73BF"
//       "spdisplays_vram"   video memory in MB, a bare number
//       "spdisplays_ndrvs"  one dictionary per connected output, by name:
//           "spdisplays_main"        "spdisplays_yes": the kernel has no idea
//                                    of a main screen, so every connected
//                                    output counts as one
//           "spdisplays_resolution"  its preferred mode, "1920 x 1080"
//           "spdisplays_depth"       "CGSThirtytwoBitColor" and its siblings
//                                    from the card's frame buffer depth
//   "SPAudioDataType"     one item per sound card of proc/asound/cards:
//       "_name"               the card's long name
//       "hda_audio_codec_id"  the first codec of the card, when it has one
//
// A key is left out when its source is missing or unreadable. Each file is
// read up to 512 KiB. Plain POSIX and the standard library: any thread may
// call, nothing is cached.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::platform {

struct ProfileDictionary {
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::vector<ProfileDictionary>, std::less<>> arrays;
};

using HardwareProfile = std::vector<ProfileDictionary>;

inline constexpr char kHardwareDataType[] = "SPHardwareDataType";
inline constexpr char kDisplaysDataType[] = "SPDisplaysDataType";
inline constexpr char kAudioDataType[] = "SPAudioDataType";

// The profile of one data type. Nothing when the type is unknown or its main
// source cannot be read (proc/cpuinfo; sys/class/drm; proc/asound/cards other
// than missing, which means no sound cards).
std::optional<HardwareProfile> ReadHardwareProfile(const std::filesystem::path& root,
                                                   std::string_view dataType);

// The kernel's release text (proc/sys/kernel/osrelease, as uname gives it),
// without its line feed; nothing when it cannot be read.
std::optional<std::string> ReadKernelRelease(const std::filesystem::path& root);

// The machine's hardware name as uname gives it ("x86_64"); on failure,
// nothing with the errno value in *error.
std::optional<std::string> ReadMachineName(int* error);

}  // namespace qor::platform
