#include "storage/plist_file.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/xml_nesting.h"
#include "core/xml_safe_text.h"
#include "platform/atomic_file.h"
#include "platform/make_directories.h"
#include "platform/unique_fd.h"
#include "storage/plist_file_test_hooks.h"
#include "storage/plist_xml_reader.h"
#include "storage/plist_xml_writer.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Seconds from 1970-01-01 to 2001-01-01, the epoch of libplist's dates.
constexpr std::int64_t kPlistEpochOffset = 978307200;
// The dates the XML form can spell: 0001-01-01 to 9999-12-31T23:59:59 UTC.
constexpr std::int64_t kEarliestWrittenDate = -62135596800;
constexpr std::int64_t kLatestWrittenDate = 253402300799;

std::atomic<testing::PlistWriteHook> g_writeHook{nullptr};
std::atomic<bool> g_readDirectly{true};

bool HookFails(const fs::path& target, testing::PlistWriteStep step) {
  const testing::PlistWriteHook hook = g_writeHook.load(std::memory_order_acquire);
  return hook != nullptr && hook(target, step);
}

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// ---- reading --------------------------------------------------------------

// Parses "YYYY-MM-DDTHH:MM:SSZ" inside the XML form of a date node.
std::optional<std::int64_t> DateFromXmlText(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return std::nullopt;
  const std::string text(xml, length);
  plist_to_xml_free(xml);
  const std::size_t start = text.find("<date>");
  if (start == std::string::npos) return std::nullopt;
  std::tm fields{};
  if (std::sscanf(text.c_str() + start, "<date>%d-%d-%dT%d:%d:%dZ", &fields.tm_year, &fields.tm_mon,
                  &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6) {
    return std::nullopt;
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&fields));
}

PersistentDate ReadDate(plist_t node) {
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
  plist_get_date_val(node, &seconds, &microseconds);
  // libplist hands dates out as 32-bit seconds since 2001 and saturates the
  // ones outside 1901-2069; those are read back from their text instead.
  if (seconds == INT32_MIN || seconds == INT32_MAX) {
    if (const auto whole = DateFromXmlText(node)) return PersistentDate{*whole, 0};
  }
  // The fraction comes with the sign of the seconds dropped.
  std::int64_t nanoseconds = static_cast<std::int64_t>(std::abs(microseconds)) * 1000;
  if (seconds < 0) nanoseconds = -nanoseconds;
  std::int64_t whole = seconds + kPlistEpochOffset;
  if (nanoseconds < 0) {
    whole -= 1;
    nanoseconds += 1000000000;
  }
  return PersistentDate{whole, static_cast<std::int32_t>(nanoseconds)};
}

// What the platform's number type gives for a real read as an unsigned 64-bit
// number, without the undefined conversions of out-of-range values.
std::uint64_t RealAsNumber(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= 0) return value < 2 * kTwo63 ? static_cast<std::uint64_t>(value) : UINT64_MAX;
  if (value > -kTwo63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  return static_cast<std::uint64_t>(INT64_MIN);
}

ForeignValue MakeForeign(plist_t node) {
  ForeignValue foreign{PlistPtr(plist_copy(node)), std::nullopt};
  if (plist_get_node_type(node) == PLIST_BOOLEAN) {
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    foreign.number = value != 0 ? 1 : 0;
  } else if (plist_get_node_type(node) == PLIST_REAL) {
    double value = 0;
    plist_get_real_val(node, &value);
    foreign.number = RealAsNumber(value);
  }
  return foreign;
}

PersistentDictionaryPtr DictionaryFromPlist(plist_t node);

PersistentValue ValueFromPlist(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return std::string(text != nullptr ? text : "", text != nullptr ? length : 0);
    }
    case PLIST_UINT: {
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return number;
    }
    case PLIST_DATE:
      return ReadDate(node);
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      if (bytes == nullptr) return PersistentData();
      const auto* begin = reinterpret_cast<const unsigned char*>(bytes);
      return PersistentData(begin, begin + length);
    }
    case PLIST_DICT:
      return DictionaryFromPlist(node);
    default:
      return MakeForeign(node);
  }
}

PersistentDictionaryPtr DictionaryFromPlist(plist_t node) {
  auto dictionary = PersistentDictionary::Make();
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(node, &iterator);
  if (iterator == nullptr) return dictionary;
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, iterator, &key, &value);
    if (value == nullptr) {
      std::free(key);
      break;
    }
    dictionary->Set(key != nullptr ? key : "", ValueFromPlist(value));
    std::free(key);
  }
  std::free(iterator);
  return dictionary;
}

// ---- nesting --------------------------------------------------------------

// libplist reads the binary form by recursion, one level per nested array or
// dictionary, and the tree is then walked the same way here: a file nested
// some hundred thousand levels deep would end the process. The binary form is
// measured from its object table before it is parsed (a dictionary whose key
// is no string is refused there too: libplist would abort on reading it); the
// XML form as any outside XML text is.

// The big-endian number of `width` bytes (1 to 8) at `at`, or nothing when
// the bytes are not there.
std::optional<std::uint64_t> ReadBigEndian(std::string_view bytes, std::uint64_t at,
                                           std::uint64_t width) {
  if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width)
    return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

class BinaryPlistObjects {
 public:
  explicit BinaryPlistObjects(std::string_view bytes) : m_bytes(bytes) {
    if (bytes.size() < 40 || !bytes.starts_with("bplist")) return;
    const std::uint64_t trailer = bytes.size() - 32;
    m_offsetWidth = static_cast<unsigned char>(bytes[trailer + 6]);
    m_referenceWidth = static_cast<unsigned char>(bytes[trailer + 7]);
    m_count = ReadBigEndian(bytes, trailer + 8, 8).value_or(0);
    m_top = ReadBigEndian(bytes, trailer + 16, 8).value_or(0);
    m_table = ReadBigEndian(bytes, trailer + 24, 8).value_or(0);
    if (m_count > bytes.size() || m_table > bytes.size()) m_count = 0;
  }

  std::uint64_t Count() const { return m_count; }
  std::uint64_t Top() const { return m_top; }

  // Where a string object's characters lie: the size of its unit (1 for
  // ASCII, 2 for UTF-16), their count and first byte, and where the count is
  // written (in the marker's low bits when countWidth is 0, else in
  // countWidth bytes at countAt). Nothing for any other object or a string
  // that cannot be read whole.
  struct StringObject {
    std::uint64_t unit = 1;
    std::uint64_t count = 0;
    std::uint64_t position = 0;
    std::uint64_t countAt = 0;
    std::uint64_t countWidth = 0;
  };
  std::optional<StringObject> StringAt(std::uint64_t index) const {
    const auto at = ReadBigEndian(m_bytes, m_table + index * m_offsetWidth, m_offsetWidth);
    if (!at || *at >= m_bytes.size()) return std::nullopt;
    const auto marker = static_cast<unsigned char>(m_bytes[*at]);
    const unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6) return std::nullopt;
    StringObject string{type == 0x6 ? 2u : 1u, marker & 0xFu, *at + 1, *at, 0};
    if (string.count == 0xF) {
      const auto size = ReadBigEndian(m_bytes, string.position, 1);
      if (!size || (*size >> 4) != 1 || (*size & 0xF) > 3) return std::nullopt;
      const std::uint64_t width = std::uint64_t{1} << (*size & 0xF);
      const auto wide = ReadBigEndian(m_bytes, string.position + 1, width);
      if (!wide) return std::nullopt;
      string.count = *wide;
      string.countAt = string.position + 1;
      string.countWidth = width;
      string.position += 1 + width;
    }
    if (string.count > m_bytes.size() ||
        string.position + string.count * string.unit > m_bytes.size()) {
      return std::nullopt;
    }
    return string;
  }

  // The number of the string's units before its first NUL (its count when
  // it holds none).
  std::uint64_t UnitsBeforeNul(const StringObject& string) const {
    for (std::uint64_t i = 0; i < string.count; ++i) {
      if (ReadBigEndian(m_bytes, string.position + i * string.unit, string.unit) == 0u) return i;
    }
    return string.count;
  }

  // True when the object is a string libplist can take as a dictionary key:
  // ASCII or UTF-16, complete, and without a NUL (libplist aborts on a key
  // whose length disagrees with its C string).
  bool IsKey(std::uint64_t index) const {
    const std::optional<StringObject> string = StringAt(index);
    return string && UnitsBeforeNul(*string) == string->count;
  }

  // The objects an array, set or dictionary refers to (a dictionary's keys
  // too); nothing for any other object or one that cannot be read. Sets
  // `malformed` for a dictionary key that is no string: libplist takes such a
  // file and then ends the process (an assertion) when the dictionary is read.
  std::vector<std::uint64_t> Children(std::uint64_t index, bool& malformed) const {
    const auto at = ReadBigEndian(m_bytes, m_table + index * m_offsetWidth, m_offsetWidth);
    if (!at || *at >= m_bytes.size()) return {};
    const auto marker = static_cast<unsigned char>(m_bytes[*at]);
    const unsigned type = marker >> 4;
    // A string with a NUL keeps a length that disagrees with its C string in
    // libplist, which then reads past its copy when the tree is written: the
    // reader cuts such strings first, so one still here cannot be read whole.
    if ((type == 0x5 || type == 0x6) && !IsKey(index)) malformed = true;
    if (type != 0xA && type != 0xC && type != 0xD) return {};
    std::uint64_t count = marker & 0xF;
    std::uint64_t position = *at + 1;
    if (count == 0xF) {
      const auto size = ReadBigEndian(m_bytes, position, 1);
      if (!size || (*size >> 4) != 1 || (*size & 0xF) > 3) return {};
      const std::uint64_t width = std::uint64_t{1} << (*size & 0xF);
      const auto wide = ReadBigEndian(m_bytes, position + 1, width);
      if (!wide) return {};
      count = *wide;
      position += 1 + width;
    }
    const std::uint64_t keys = type == 0xD ? count : 0;
    if (type == 0xD) count *= 2;
    if (count > m_bytes.size()) return {};
    std::vector<std::uint64_t> children;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto child = ReadBigEndian(m_bytes, position + i * m_referenceWidth, m_referenceWidth);
      if (!child) break;
      if (i < keys && (*child >= m_count || !IsKey(*child))) malformed = true;
      if (*child < m_count) children.push_back(*child);
    }
    return children;
  }

 private:
  std::string_view m_bytes;
  std::uint64_t m_offsetWidth = 0;
  std::uint64_t m_referenceWidth = 0;
  std::uint64_t m_count = 0;
  std::uint64_t m_top = 0;
  std::uint64_t m_table = 0;
};

// True when no path from the top object passes more than `limit` containers
// (a cycle never does) and every dictionary key is a string. Depths found once
// are kept, so shared objects are measured once.
bool BinaryPlistNestsWithin(std::string_view bytes, int limit) {
  const BinaryPlistObjects objects(bytes);
  bool malformed = false;
  if (objects.Count() == 0 || objects.Top() >= objects.Count()) return true;
  constexpr int kVisiting = -1;
  std::vector<int> depths(objects.Count(), 0);  // 0: not yet measured
  struct Frame {
    std::uint64_t index;
    std::vector<std::uint64_t> children;
    std::size_t next = 0;
    int deepest = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({objects.Top(), objects.Children(objects.Top(), malformed)});
  if (malformed) return false;
  depths[objects.Top()] = kVisiting;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      const int depth = frame.deepest + 1;
      depths[frame.index] = depth;
      stack.pop_back();
      if (!stack.empty() && depth > stack.back().deepest) stack.back().deepest = depth;
      continue;
    }
    const std::uint64_t child = frame.children[frame.next++];
    const int known = depths[child];
    if (known == kVisiting) return false;
    if (known > 0) {
      if (static_cast<int>(stack.size()) + known > limit + 1) return false;
      if (known > frame.deepest) frame.deepest = known;
      continue;
    }
    if (static_cast<int>(stack.size()) >= limit + 1) return false;
    depths[child] = kVisiting;
    stack.push_back({child, objects.Children(child, malformed)});
    if (malformed) return false;
  }
  return !malformed;
}

// Another program may write a string with a NUL inside. libplist keeps such
// a string's whole length beside a C string that ends at the NUL (and reads
// past its copy when the tree is written), so the string is read as a reader
// of the text sees it: up to the NUL. The result is a copy of the binary form
// with each such string's count cut there; nothing when no string holds a NUL.
std::optional<std::string> CutStringsAtTheirNul(std::string_view bytes) {
  const BinaryPlistObjects objects(bytes);
  std::optional<std::string> cut;
  for (std::uint64_t index = 0; index < objects.Count(); ++index) {
    const auto string = objects.StringAt(index);
    if (!string) continue;
    const std::uint64_t units = objects.UnitsBeforeNul(*string);
    if (units == string->count) continue;
    if (!cut) cut.emplace(bytes);
    std::string& out = *cut;
    if (string->countWidth == 0) {
      // Fewer than 15 units: the new count fits the marker's low bits.
      out[string->countAt] = static_cast<char>((out[string->countAt] & 0xF0) | units);
      continue;
    }
    for (std::uint64_t byte = 0; byte < string->countWidth; ++byte) {
      const std::uint64_t shift = 8 * (string->countWidth - 1 - byte);
      out[string->countAt + byte] = static_cast<char>((units >> shift) & 0xFF);
    }
  }
  return cut;
}

bool PlistNestsWithin(std::string_view bytes) {
  if (bytes.starts_with("bplist")) return BinaryPlistNestsWithin(bytes, kMaxOutsideXmlDepth);
  return XmlNestsWithin(bytes);
}

// ---- writing --------------------------------------------------------------

// A scalar node built from its XML text, for the values the node constructors
// of libplist cannot express.
PlistPtr NodeFromXml(const std::string& element) {
  const std::string xml = "<plist version=\"1.0\">" + element + "</plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  return PlistPtr(node);
}

PlistPtr NumberNode(std::uint64_t number) {
  // libplist writes a number built from 64 bits as signed; a number above the
  // signed range is built from its text so that the file shows it unsigned.
  if (number <= static_cast<std::uint64_t>(INT64_MAX)) return PlistPtr(plist_new_uint(number));
  if (PlistPtr node = NodeFromXml("<integer>" + std::to_string(number) + "</integer>")) return node;
  return PlistPtr(plist_new_uint(number));
}

PlistPtr DateNode(const PersistentDate& date) {
  const std::int64_t sinceEpoch = date.seconds - kPlistEpochOffset;
  if (sinceEpoch > INT32_MIN && sinceEpoch < INT32_MAX) {
    return PlistPtr(plist_new_date(static_cast<std::int32_t>(sinceEpoch), 0));
  }
  // Outside the 32-bit range of libplist's date constructor: from its text.
  std::int64_t seconds = date.seconds;
  if (seconds < kEarliestWrittenDate) seconds = kEarliestWrittenDate;
  if (seconds > kLatestWrittenDate) seconds = kLatestWrittenDate;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&time, &fields);
  char text[64];
  std::snprintf(text, sizeof text, "<date>%04d-%02d-%02dT%02d:%02d:%02dZ</date>",
                fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                fields.tm_min, fields.tm_sec);
  return NodeFromXml(text);
}

PlistPtr DictionaryNode(const PersistentDictionary& dictionary);

// A value kept as read (an array, say) may hold texts the reader took with a
// NUL or characters XML cannot carry: libplist writes such a text past its
// end. Every text in the copy is set again from its readable part.
void MakeTextsWritable(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      // Up to the first NUL: what a reader of the text would see.
      const char* text = plist_get_string_ptr(node, nullptr);
      plist_set_string_val(node, ReplaceCharactersXmlCannotCarry(text ? text : "").c_str());
      break;
    }
    case PLIST_ARRAY:
      for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        MakeTextsWritable(plist_array_get_item(node, i));
      }
      break;
    case PLIST_DICT: {
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        std::free(key);
        if (item == nullptr) break;
        MakeTextsWritable(item);
      }
      std::free(iterator);
      break;
    }
    default:
      break;
  }
}

PlistPtr ValueNode(const PersistentValue& value) {
  struct Visitor {
    PlistPtr operator()(const std::string& text) {
      return PlistPtr(plist_new_string(ReplaceCharactersXmlCannotCarry(text).c_str()));
    }
    PlistPtr operator()(std::uint64_t number) { return NumberNode(number); }
    PlistPtr operator()(const PersistentDate& date) { return DateNode(date); }
    PlistPtr operator()(const PersistentData& data) {
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    PlistPtr operator()(const PersistentDictionaryPtr& dictionary) {
      return dictionary ? DictionaryNode(*dictionary) : PlistPtr(plist_new_dict());
    }
    PlistPtr operator()(const ForeignValue& foreign) {
      PlistPtr copy(plist_copy(static_cast<plist_t>(foreign.node.get())));
      if (copy) MakeTextsWritable(static_cast<plist_t>(copy.get()));
      return copy;
    }
  };
  return std::visit(Visitor{}, value.Get());
}

PlistPtr DictionaryNode(const PersistentDictionary& dictionary) {
  PlistPtr node(plist_new_dict());
  for (const auto& [key, value] : dictionary.Entries()) {
    PlistPtr child = ValueNode(value);
    if (!child) continue;
    plist_dict_set_item(static_cast<plist_t>(node.get()),
                        ReplaceCharactersXmlCannotCarry(key).c_str(), child.release());
  }
  return node;
}

}  // namespace

PersistentDictionaryPtr ParsePlistDictionary(std::string_view bytes, bool& parsed) {
  parsed = false;
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  if (g_readDirectly.load(std::memory_order_relaxed)) {
    if (PersistentDictionaryPtr root = ReadPlistXmlDirectly(bytes)) {
      parsed = true;
      return root;
    }
  }
  std::optional<std::string> cut;
  if (bytes.starts_with("bplist")) {
    cut = CutStringsAtTheirNul(bytes);
    if (cut) bytes = *cut;
  }
  // Nested too deeply to be parsed and walked: refused as no property list.
  if (!PlistNestsWithin(bytes)) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const PlistPtr owner(root);
  if (root == nullptr) return nullptr;
  parsed = true;
  if (plist_get_node_type(root) != PLIST_DICT) return nullptr;
  return DictionaryFromPlist(root);
}

PlistReadResult ReadPlistFile(const fs::path& path) {
  PlistReadResult result;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    result.status = (errno == ENOENT || errno == ENOTDIR) ? PlistReadStatus::kMissing
                                                          : PlistReadStatus::kUnreadable;
    return result;
  }
  result.status = PlistReadStatus::kUnreadable;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
  std::string bytes;
  // Room for the whole file at once: growing the text as it arrives copied
  // a large store several times.
  bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  if (!ReadAll(fd.Get(), bytes)) return result;
  bool parsed = false;
  result.dictionary = ParsePlistDictionary(bytes, parsed);
  result.bytes = std::move(bytes);
  result.status = !parsed             ? PlistReadStatus::kUnparsable
                  : result.dictionary ? PlistReadStatus::kDictionary
                                      : PlistReadStatus::kNotDictionary;
  return result;
}

std::string SerializePlistXml(const PersistentDictionary& root) {
  if (std::optional<std::string> text = WritePlistXmlDirectly(root)) return std::move(*text);
  return testing::SerializePlistXmlThroughTree(root);
}

namespace testing {

std::string SerializePlistXmlThroughTree(const PersistentDictionary& root) {
  const PlistPtr node = DictionaryNode(root);
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(node.get()), &xml, &length);
  if (xml == nullptr) return std::string();
  // Strings and keys hold no characters that XML cannot carry (see
  // ValueNode); a carriage return is kept by writing it as a reference, since
  // readers turn a written one into a line feed.
  std::string text =
      WithFourDigitYears(WriteCarriageReturnsAsReferences(std::string_view(xml, length)));
  plist_to_xml_free(xml);
  return text;
}

}  // namespace testing

bool WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path();
  if (path.filename().empty() || detail::MakeDirectories(folder, 0700) != 0) return false;
  return ReplaceFileContent(path, bytes, [&path](AtomicWriteStep step) {
    using testing::PlistWriteStep;
    switch (step) {
      case AtomicWriteStep::kWrite:
        return HookFails(path, PlistWriteStep::kWrite);
      case AtomicWriteStep::kSync:
        return HookFails(path, PlistWriteStep::kSync);
      case AtomicWriteStep::kRename:
        return HookFails(path, PlistWriteStep::kRename);
    }
    return false;
  });
}

bool WritePlistFile(const fs::path& path, const PersistentDictionary& root) {
  // Each thread keeps the room its last save's text took: a large store's
  // text is then written into memory in use, not into fresh pages (whose
  // first touch cost more than the writing) at every save.
  thread_local std::string xml;
  xml.clear();
  if (!AppendPlistXmlDirectly(root, xml)) xml = testing::SerializePlistXmlThroughTree(root);
  return !xml.empty() && WriteFileAtomically(path, xml);
}

}  // namespace qor

namespace qor::testing {

PlistWriteHook SetPlistWriteHookForTesting(PlistWriteHook hook) {
  return g_writeHook.exchange(hook, std::memory_order_acq_rel);
}

bool SetDirectPlistReadingForTesting(bool enabled) {
  return g_readDirectly.exchange(enabled);
}

}  // namespace qor::testing
