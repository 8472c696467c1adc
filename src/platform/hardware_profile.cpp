/*
 * Turns the kernel's text tables into nested dictionaries, with one reader per data type, chosen
 * by the name the caller passes. A reader loads files into strings, picks values out with the line
 * and number helpers, and adds a key only for a value it found. An unreadable main source ends the
 * reader with nothing, except that a missing sound card table counts as no cards; a missing detail
 * only costs its key. The line helpers return views into the loaded text, so that text must
 * outlive them, and values are copied when stored.
 */
#include "platform/hardware_profile.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "platform/unique_fd.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

// The profiler's own limit on what it reads of one source.
constexpr std::size_t kMaxSourceBytes = 0x80000;

// The first kMaxSourceBytes of the file; nothing, with the errno value in
// *error, when it cannot be opened or read.
std::optional<std::string> ReadSource(const fs::path& path, int* error = nullptr) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (error) *error = errno;
    return std::nullopt;
  }
  // Files under proc and sys do not report their real length, so the buffer starts at the full
  // limit and is cut to what arrived.
  std::string text(kMaxSourceBytes, '\0');
  std::size_t filled = 0;
  // One read may return less than was asked for, so reading goes on to the end of the file or a
  // full buffer. A longer file is cut there without an error.
  while (filled < text.size()) {
    const ssize_t count = read(fd.Get(), text.data() + filled, text.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      if (error) *error = errno;
      return std::nullopt;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  text.resize(filled);
  return text;
}

std::string_view Trim(std::string_view text) {
  const std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For " ab " the first and last kept positions are 1 and 2, so the length is 2 - 1 + 1 = 2.
  // Blank-only text has returned already, so neither search can fail here.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The lines are views into text, without their line feeds. A final line feed adds no empty line:
// "a\nb\n" gives "a" and "b", while an empty line in the middle is kept.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The value of the first "key<sep>value" line whose trimmed key is `key`.
std::optional<std::string> FindValue(std::string_view text, std::string_view key, char separator) {
  for (const std::string_view line : Lines(text)) {
    // Only the first separator splits the line, so the value may contain more of them. The whole
    // trimmed key must match: "cpu" does not find "cpu family".
    const std::size_t at = line.find(separator);
    if (at == std::string_view::npos || Trim(line.substr(0, at)) != key) continue;
    return std::string(Trim(line.substr(at + 1)));
  }
  return std::nullopt;
}

// Reads the leading digits and ignores what follows, so "16314300 kB" gives 16314300. Blanks in
// front are not skipped, so the text must be trimmed first. No digits, or a number too large for
// the type, gives nothing.
template <class Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// An empty list still gets its "_items" key, which lets a caller tell "no devices" from a failed
// read.
ProfileDictionary DataTypeDictionary(std::string_view dataType,
                                     std::vector<ProfileDictionary> items) {
  ProfileDictionary dictionary;
  dictionary.texts.emplace("_dataType", dataType);
  dictionary.arrays.emplace("_items", std::move(items));
  return dictionary;
}

// Folder order is unspecified, so the names are sorted as text, which puts "card10" before
// "card2". A folder that cannot be opened gives an empty list, and an error midway ends the walk
// with the names read so far.
std::vector<std::string> SortedEntryNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Hardware --------------------------------------------------------------------------

// The processor's model under the names the kernel uses on different
// processors: x86 and newer ARM kernels say "model name", older ARM kernels
// "Processor", MIPS "cpu model" and PowerPC "cpu".
std::optional<std::string> ProcessorModel(std::string_view cpuinfo) {
  // Each key is looked for in the whole text before the next is tried. Case counts, so the
  // numbered "processor" lines on x86 are not taken for "Processor".
  for (const char* key : {"model name", "Processor", "cpu model", "cpu"}) {
    if (std::optional<std::string> value = FindValue(cpuinfo, key, ':')) return value;
  }
  return std::nullopt;
}

// MemTotal is what the kernel can use, a little less than what is installed;
// rounding up to whole gigabytes gives the size a user would name.
std::optional<std::string> InstalledMemory(std::string_view meminfo) {
  const std::optional<std::string> total = FindValue(meminfo, "MemTotal", ':');
  if (!total) return std::nullopt;
  const std::optional<std::uint64_t> kilobytes = ParseNumber<std::uint64_t>(*total);
  if (!kilobytes) return std::nullopt;
  constexpr std::uint64_t kKilobytesPerGigabyte = 1024 * 1024;
  // Adding one for a remainder rounds up: 16314300 kB is 15 whole gigabytes and a rest, so 16,
  // while exactly 16777216 kB stays 16.
  const std::uint64_t gigabytes =
      *kilobytes / kKilobytesPerGigabyte + (*kilobytes % kKilobytesPerGigabyte != 0 ? 1 : 0);
  return std::to_string(gigabytes) + " GB";
}

// Only cpuinfo is required. Once it is read, the single machine item is returned even if no key
// could be filled.
std::optional<HardwareProfile> ReadHardware(const fs::path& root) {
  const std::optional<std::string> cpuinfo = ReadSource(root / "proc/cpuinfo");
  if (!cpuinfo) return std::nullopt;
  ProfileDictionary machine;
  if (std::optional<std::string> model = ProcessorModel(*cpuinfo)) {
    machine.texts.emplace("cpu_type", std::move(*model));
  }
  if (const std::optional<std::string> meminfo = ReadSource(root / "proc/meminfo")) {
    if (std::optional<std::string> memory = InstalledMemory(*meminfo)) {
      machine.texts.emplace("physical_memory", std::move(*memory));
    }
  }
  if (const std::optional<std::string> product =
          ReadSource(root / "sys/class/dmi/id/product_name")) {
    if (!Trim(*product).empty()) machine.texts.emplace("machine_model", Trim(*product));
  }
  return HardwareProfile{DataTypeDictionary(kHardwareDataType, {std::move(machine)})};
}

// Displays --------------------------------------------------------------------------

// The card number of a name "card<digits>"; nothing for outputs ("card0-DP-1"),
// render nodes and anything else.
std::optional<unsigned> CardNumber(std::string_view name) {
  if (!name.starts_with("card")) return std::nullopt;
  name.remove_prefix(4);
  // The digits are checked first because the number parser stops at the first other character and
  // would read "0-DP-1" as card 0.
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return ParseNumber<unsigned>(name);
}

std::optional<std::string> ControllerModel(const fs::path& device) {
  const std::optional<std::string> uevent = ReadSource(device / "uevent");
  if (!uevent) return std::nullopt;
  std::string model;
  // The driver comes first and the PCI id second, with a space only between two found values; a
  // device without a PCI id is named by its driver alone.
  for (const char* key : {"DRIVER", "PCI_ID"}) {
    const std::optional<std::string> value = FindValue(*uevent, key, '=');
    if (!value || value->empty()) continue;
    if (!model.empty()) model += ' ';
    model += *value;
  }
  if (model.empty()) return std::nullopt;
  return model;
}

std::optional<std::string> VideoMemoryMegabytes(const fs::path& device) {
  const std::optional<std::string> total = ReadSource(device / "mem_info_vram_total");
  if (!total) return std::nullopt;
  const std::optional<std::uint64_t> bytes = ParseNumber<std::uint64_t>(Trim(*total));
  if (!bytes) return std::nullopt;
  // Division drops any part of a megabyte: 8589934592 bytes become "8192".
  return std::to_string(*bytes / (1024 * 1024));
}

// The depth of the card's first frame buffer, in the profiler's words where
// it has them.
std::optional<std::string> ColourDepth(const fs::path& device) {
  // The first frame buffer with a readable, non-blank depth decides. A depth without a word of its
  // own, such as "24", is passed on as the bare number.
  for (const std::string& name : SortedEntryNames(device / "graphics")) {
    if (!name.starts_with("fb")) continue;
    const std::optional<std::string> bits =
        ReadSource(device / "graphics" / name / "bits_per_pixel");
    if (!bits || Trim(*bits).empty()) continue;
    const std::string_view value = Trim(*bits);
    if (value == "8") return "CGSEightBitColor";
    if (value == "16") return "CGSSixteenBitColor";
    if (value == "32") return "CGSThirtytwoBitColor";
    if (value == "64") return "CGSSixtyfourBitColor";
    return std::string(value);
  }
  return std::nullopt;
}

// "1920x1080" (perhaps followed by "i" or other mode flags) as "1920 x 1080".
std::optional<std::string> Resolution(std::string_view mode) {
  const std::size_t x = mode.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  // The parser stops at the first non-digit, so flags after the height drop out. If either side
  // has no leading digits, there is no resolution.
  const std::optional<unsigned> width = ParseNumber<unsigned>(mode.substr(0, x));
  const std::optional<unsigned> height = ParseNumber<unsigned>(mode.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return std::to_string(*width) + " x " + std::to_string(*height);
}

std::vector<ProfileDictionary> ConnectedDisplays(const fs::path& drm, const std::string& card,
                                                 const std::optional<std::string>& depth) {
  std::vector<ProfileDictionary> displays;
  // The dash keeps "card1" from claiming the outputs of "card10".
  const std::string prefix = card + "-";
  for (const std::string& output : SortedEntryNames(drm)) {
    if (!output.starts_with(prefix)) continue;
    const std::optional<std::string> status = ReadSource(drm / output / "status");
    if (!status || Trim(*status) != "connected") continue;
    ProfileDictionary display;
    display.texts.emplace("spdisplays_main", "spdisplays_yes");
    if (const std::optional<std::string> modes = ReadSource(drm / output / "modes")) {
      const std::vector<std::string_view> lines = Lines(*modes);
      // The kernel lists the preferred mode first. A connected output with no modes is still
      // reported, just without a resolution.
      if (!lines.empty()) {
        if (std::optional<std::string> resolution = Resolution(Trim(lines.front()))) {
          display.texts.emplace("spdisplays_resolution", std::move(*resolution));
        }
      }
    }
    // The depth was read once for the card, so all its outputs carry the same one.
    if (depth) display.texts.emplace("spdisplays_depth", *depth);
    displays.push_back(std::move(display));
  }
  return displays;
}

std::optional<HardwareProfile> ReadDisplays(const fs::path& root) {
  const fs::path drm = root / "sys/class/drm";
  std::error_code error;
  if (!fs::is_directory(drm, error)) return std::nullopt;

  std::vector<std::pair<unsigned, std::string>> cards;
  for (const std::string& name : SortedEntryNames(drm)) {
    if (const std::optional<unsigned> number = CardNumber(name)) cards.emplace_back(*number, name);
  }
  // Pairs compare by number first, which puts card2 before card10, unlike the text order of the
  // names.
  std::sort(cards.begin(), cards.end());

  std::vector<ProfileDictionary> controllers;
  for (const auto& [number, card] : cards) {
    const fs::path device = drm / card / "device";
    ProfileDictionary controller;
    if (std::optional<std::string> model = ControllerModel(device)) {
      controller.texts.emplace("sppci_model", std::move(*model));
    }
    if (std::optional<std::string> vram = VideoMemoryMegabytes(device)) {
      controller.texts.emplace("spdisplays_vram", std::move(*vram));
    }
    std::vector<ProfileDictionary> displays = ConnectedDisplays(drm, card, ColourDepth(device));
    // A card with no connected output keeps its item but gets no display list.
    if (!displays.empty()) controller.arrays.emplace("spdisplays_ndrvs", std::move(displays));
    controllers.push_back(std::move(controller));
  }
  return HardwareProfile{DataTypeDictionary(kDisplaysDataType, std::move(controllers))};
}

// Audio -----------------------------------------------------------------------------

std::optional<std::string> FirstCodec(const fs::path& cardFolder) {
  // Codec files that are unreadable or name no codec are passed over, so the result may come from
  // a later one.
  for (const std::string& name : SortedEntryNames(cardFolder)) {
    if (!name.starts_with("codec#")) continue;
    const std::optional<std::string> text = ReadSource(cardFolder / name);
    if (!text) continue;
    if (std::optional<std::string> codec = FindValue(*text, "Codec", ':')) {
      if (!codec->empty()) return codec;
    }
  }
  return std::nullopt;
}

// One card in proc/asound/cards reads
//   " 0 [PCH            ]: HDA-Intel - HDA Intel PCH"
// followed by an indented line of details; "--- no soundcards ---" when there
// are none.
std::optional<HardwareProfile> ReadAudio(const fs::path& root) {
  int error = 0;
  const std::optional<std::string> cards = ReadSource(root / "proc/asound/cards", &error);
  // A missing table goes on with no lines and ends as an empty item list; any other error means
  // the cards are unknown.
  if (!cards && error != ENOENT) return std::nullopt;

  std::vector<ProfileDictionary> devices;
  for (const std::string_view line : cards ? Lines(*cards) : std::vector<std::string_view>{}) {
    const std::string_view text = Trim(line);
    const std::size_t digits = text.find_first_not_of("0123456789");
    // A card line starts with its number. Blank lines, the "no soundcards" notice and details that
    // start with other text stop here; the bracket test below turns away further lines that are
    // not cards.
    if (digits == 0 || digits == std::string_view::npos) continue;
    const std::string_view rest = Trim(text.substr(digits));
    const std::size_t close = rest.find("]:");
    if (!rest.starts_with('[') || close == std::string_view::npos) continue;
    std::string_view description = Trim(rest.substr(close + 2));
    // The spaces around the dash matter: "HDA-Intel - HDA Intel PCH" is split after "HDA-Intel",
    // leaving "HDA Intel PCH". Without such a dash the whole description is the name.
    if (const std::size_t dash = description.find(" - "); dash != std::string_view::npos) {
      description = Trim(description.substr(dash + 3));
    }
    ProfileDictionary device;
    if (!description.empty()) device.texts.emplace("_name", description);
    // The number's own text names the card's folder, so "0" leads to proc/asound/card0.
    const std::string card = "card" + std::string(text.substr(0, digits));
    if (std::optional<std::string> codec = FirstCodec(root / "proc/asound" / card)) {
      device.texts.emplace("hda_audio_codec_id", std::move(*codec));
    }
    devices.push_back(std::move(device));
  }
  return HardwareProfile{DataTypeDictionary(kAudioDataType, std::move(devices))};
}

}  // namespace

std::optional<HardwareProfile> ReadHardwareProfile(const fs::path& root,
                                                   std::string_view dataType) {
  if (dataType == kHardwareDataType) return ReadHardware(root);
  if (dataType == kDisplaysDataType) return ReadDisplays(root);
  if (dataType == kAudioDataType) return ReadAudio(root);
  return std::nullopt;
}

std::optional<std::string> ReadKernelRelease(const fs::path& root) {
  const std::optional<std::string> release = ReadSource(root / "proc/sys/kernel/osrelease");
  if (!release) return std::nullopt;
  // The trimmed view points into the local text, so it is copied before that text goes away.
  return std::string(Trim(*release));
}

std::optional<std::string> ReadMachineName(int* error) {
  utsname name{};
  if (uname(&name) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return std::string(name.machine);
}

}  // namespace qor::platform
