/*
 * Reads a property-list XML text in one forward pass and builds the store's dictionaries straight
 * from it. ReadPlistXmlDirectly makes a Reader over the text; Document checks the frame,
 * Dictionary and Value call each other for nested dictionaries, and Text, Integer and Date read
 * the leaves. They share one read position, m_p, which moves forward and is not put back after a
 * failure inside an element. A form the reader does not know therefore ends the whole read with
 * null, and no partial dictionary is returned.
 */
#include "storage/plist_xml_reader.h"

#include <plist/plist.h>

#include <cstring>
#include <optional>
#include <string>

namespace qor {
namespace {

constexpr std::string_view kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">";
// The root counts as level 1, so a dictionary at level 64 is read and one inside it is declined.
// The limit bounds the recursion between Dictionary and Value.
constexpr int kMaxDepth = 64;

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, so a leap day falls at its end: 1970-01-01 becomes day 306 of
  // year 1969, which is era 4, year 369, day 135080 of the era. 4 * 146097 + 135080 - 719468 gives
  // 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The length of the valid UTF-8 sequence at `p` (lead byte 0x80 or above),
// or 0: no overlong forms, surrogates or values past U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The range of the second byte is narrowed for four lead bytes: 0xE0 and 0xF0 would otherwise
    // allow overlong forms, 0xED the surrogates and 0xF4 values past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is checked before p[1] is read, so a sequence cut off by the end of the text gives
  // 0.
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : m_p(reinterpret_cast<const unsigned char*>(text.data())), m_end(m_p + text.size()) {}

  PersistentDictionaryPtr Document() {
    if (!Take(kProlog)) return nullptr;
    SkipSpace();
    if (!Take("<dict")) return nullptr;
    PersistentDictionaryPtr root = Dictionary(1);
    if (!root) return nullptr;
    SkipSpace();
    if (!Take("</plist>")) return nullptr;
    SkipSpace();
    return m_p == m_end ? root : nullptr;
  }

 private:
  // A token that does not match leaves m_p alone, which lets callers try one token after another.
  bool Take(std::string_view token) {
    if (static_cast<std::size_t>(m_end - m_p) < token.size() ||
        std::memcmp(m_p, token.data(), token.size()) != 0) {
      return false;
    }
    m_p += token.size();
    return true;
  }

  void SkipSpace() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n')) ++m_p;
  }

  // After "<dict": the entries up to and with the closing tag.
  PersistentDictionaryPtr Dictionary(int depth) {
    auto dictionary = PersistentDictionary::Make();
    if (Take("/>")) return dictionary;
    if (!Take(">")) return nullptr;
    std::string key;
    for (;;) {
      SkipSpace();
      if (Take("</dict>")) return dictionary;
      if (!Take("<key>") || !Text("</key>", key)) return nullptr;
      SkipSpace();
      std::optional<PersistentValue> value = Value(depth);
      if (!value || dictionary->Find(key) != nullptr) return nullptr;
      dictionary->Set(key, std::move(*value));
    }
  }

  std::optional<PersistentValue> Value(int depth) {
    if (Take("<string>")) {
      std::string text;
      if (!Text("</string>", text)) return std::nullopt;
      return PersistentValue(std::move(text));
    }
    if (Take("<string/>")) return PersistentValue(std::string());
    if (Take("<integer>")) return Integer();
    if (Take("<date>")) return Date();
    if (Take("<true/>")) return Boolean(true);
    if (Take("<false/>")) return Boolean(false);
    // The end of the tag is left for Dictionary, which tells the empty form from the open one.
    if (Take("<dict")) {
      if (depth >= kMaxDepth) return std::nullopt;
      PersistentDictionaryPtr dictionary = Dictionary(depth + 1);
      if (!dictionary) return std::nullopt;
      return PersistentValue(std::move(dictionary));
    }
    return std::nullopt;
  }

  // The text up to `closing`, which is taken too.
  bool Text(std::string_view closing, std::string& out) {
    out.clear();
    // run marks the first byte not yet copied: plain bytes are only stepped over and go into out
    // in one append. For a&amp;b the a is flushed at the ampersand, & is added and run restarts at
    // b.
    const unsigned char* run = m_p;
    const auto flush = [&] { out.append(reinterpret_cast<const char*>(run), m_p - run); };
    while (m_p < m_end) {
      const unsigned char c = *m_p;
      if (c >= 0x20 && c < 0x80 && c != '<' && c != '&') {
        ++m_p;
      } else if (c == '\t' || c == '\n') {
        ++m_p;
      } else if (c >= 0x80) {
        const std::size_t length = Utf8SequenceLength(m_p, m_end);
        if (length == 0) return false;
        m_p += length;
      } else if (c == '&') {
        flush();
        static constexpr struct {
          std::string_view name;
          char value;
        } kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool known = false;
        for (const auto& entity : kEntities) {
          if (Take(entity.name)) {
            out += entity.value;
            known = true;
            break;
          }
        }
        if (!known) return false;
        run = m_p;
      } else if (c == '<') {
        // A tag other than the closing one, such as a comment or CDATA, fails here and declines
        // the text.
        flush();
        return Take(closing);
      } else {
        return false;  // other control characters
      }
    }
    return false;
  }

  std::optional<PersistentValue> Integer() {
    std::uint64_t value = 0;
    const unsigned char* first = m_p;
    while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
      // A long run of digits may wrap the unsigned value, but more than 18 digits are declined
      // below, and 18 digits stay under 2^63. An empty number, a sign or a leading zero as in 007
      // is declined too, while 0 itself is read.
      value = value * 10 + static_cast<std::uint64_t>(*m_p - '0');
      ++m_p;
    }
    const std::ptrdiff_t digits = m_p - first;
    if (digits == 0 || digits > 18 || (digits > 1 && *first == '0')) return std::nullopt;
    if (!Take("</integer>")) return std::nullopt;
    return PersistentValue(value);
  }

  // "YYYY-MM-DDTHH:MM:SSZ".
  std::optional<PersistentValue> Date() {
    if (m_end - m_p < 20) return std::nullopt;
    const unsigned char* d = m_p;
    // Gives -1 for a non-digit, which lies below each lower bound tested further down.
    const auto number = [&](int at, int width) {
      int value = 0;
      for (int i = 0; i < width; ++i) {
        const unsigned char c = d[at + i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
      }
      return value;
    };
    if (d[4] != '-' || d[7] != '-' || d[10] != 'T' || d[13] != ':' || d[16] != ':' ||
        d[19] != 'Z') {
      return std::nullopt;
    }
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    // The month is tested before DaysInMonth uses it as an index; the chain stops at the first
    // failure.
    if (year < 1902 || year > 2068 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
      return std::nullopt;
    }
    m_p += 20;
    if (!Take("</date>")) return std::nullopt;
    // The 64-bit day count keeps the product from overflowing. 2001-01-01T00:00:00Z is day 11323
    // and gives 978307200.
    const std::int64_t seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    return PersistentValue(PersistentDate{seconds, 0});
  }

  static PersistentValue Boolean(bool value) {
    // A boolean is kept as a libplist node, which the shared pointer frees with plist_free when
    // its last copy goes. The writer meets it again as PLIST_BOOLEAN.
    ForeignValue foreign{
        std::shared_ptr<void>(plist_new_bool(value ? 1 : 0),
                              [](void* node) { plist_free(static_cast<plist_t>(node)); }),
        value ? 1 : 0};
    return PersistentValue(std::move(foreign));
  }

  // Both point into the caller's text, which must outlive the Reader. The bytes are unsigned so
  // that tests such as c >= 0x80 hold for UTF-8.
  const unsigned char* m_p;
  const unsigned char* m_end;
};

}  // namespace

PersistentDictionaryPtr ReadPlistXmlDirectly(std::string_view text) {
  return Reader(text).Document();
}

}  // namespace qor
