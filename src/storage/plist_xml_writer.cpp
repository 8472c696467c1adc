/*
 * Turns the store's dictionaries into property-list XML by appending to one string, and gives up
 * when the spelling of a value has to come from libplist's whole tree. AppendPlistXmlDirectly
 * writes the frame and StoreWriter walks the entries; it picks a form for each kind of value and
 * hands the text to XmlOut, which does tabs, escaping and base64. A false result travels straight
 * up through the levels. By then part of the text may have been appended, so
 * AppendPlistXmlDirectly cuts the string back to its old length.
 */
#include "storage/plist_xml_writer.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "core/xml_safe_text.h"

namespace qor {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of libplist's dates.
constexpr std::int64_t kWriterPlistEpochOffset = 978307200;

// LeafThroughLibplist strips exactly this text and kEpilog from libplist's own output. If either
// differed from what libplist writes, stores with such leaves would be declined. Unlike the
// reader's prolog it ends with a line feed.
constexpr std::string_view kWriterProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kEpilog = "</plist>\n";

// Bytes a text may hold without being made writable: printable ASCII, tab,
// line feed and carriage return. Anything else goes through the full check.
bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x80) || byte == '\t' || byte == '\n' || byte == '\r';
  });
}

class XmlOut {
 public:
  explicit XmlOut(std::string& out) : m_out(out) {}

  void Tabs(std::size_t depth) { m_out.append(depth, '\t'); }

  // The text between tags, escaped as libplist escapes it; a carriage return
  // as a reference so that readers keep it.
  void Escaped(std::string_view text) {
    // start is the first character not yet copied. For a<b the a and the reference go out at index
    // 1, start becomes 2, and the b follows after the loop. Quotes are left as they are.
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::string_view reference;
      switch (text[at]) {
        case '<':
          reference = "&lt;";
          break;
        case '>':
          reference = "&gt;";
          break;
        case '&':
          reference = "&amp;";
          break;
        // The reader in plist_xml_reader.cpp takes no numeric references, so it declines a text
        // that holds this one.
        case '\r':
          reference = "&#13;";
          break;
        default:
          continue;
      }
      m_out.append(text.substr(start, at - start));
      m_out.append(reference);
      start = at + 1;
    }
    m_out.append(text.substr(start));
  }

  // The text comes in unescaped and is escaped here once; a caller that escaped it first would
  // have its ampersands escaped a second time. The tag is written as given.
  void Element(std::size_t depth, std::string_view tag, std::string_view escapedText) {
    Tabs(depth);
    m_out += '<';
    m_out.append(tag);
    m_out += '>';
    Escaped(escapedText);
    m_out.append("</");
    m_out.append(tag);
    m_out.append(">\n");
  }

  void Line(std::size_t depth, std::string_view text) {
    Tabs(depth);
    m_out.append(text);
    m_out += '\n';
  }

  // A text made writable: the characters XML cannot carry replaced.
  void Text(std::size_t depth, std::string_view text) {
    if (IsPlainAscii(text)) {
      Element(depth, "string", text);
    } else {
      Element(depth, "string", ReplaceCharactersXmlCannotCarry(text));
    }
  }

  void Number(std::size_t depth, std::uint64_t number) {
    // The largest 64-bit number has 20 digits, so to_chars has room. No terminator is needed
    // because the text is appended by its two ends.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    Tabs(depth);
    m_out.append("<integer>");
    m_out.append(digits, end);
    m_out.append("</integer>\n");
  }

  void Date(std::size_t depth, std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    // gmtime_r gives UTC, with years counted from 1900 and months from 0. The range check in Value
    // keeps years at four digits, so the 33 characters fit the buffer.
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[48];
    const int length = std::snprintf(
        text, sizeof text, "<date>%04d-%02d-%02dT%02d:%02d:%02dZ</date>", fields.tm_year + 1900,
        fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    Line(depth, std::string_view(text, static_cast<std::size_t>(length)));
  }

  // Base64 in lines whose width shrinks with the indentation (at most eight
  // tabs), as libplist lays data out.
  void Data(std::size_t depth, const unsigned char* bytes, std::size_t length) {
    Line(depth, "<data>");
    // A line gets as many groups of 3 bytes as fit: at depth 1, 51 bytes or 68 characters; from
    // depth 8 on, 9 bytes or 12 characters. The cap also keeps the unsigned subtraction from going
    // below zero. Because perLine is a multiple of 3, padding can occur only at the end of the
    // last line.
    const std::size_t indent = std::min<std::size_t>(depth, 8);
    const std::size_t perLine = ((76 - indent * 8) >> 2) * 3;
    for (std::size_t at = 0; at < length; at += perLine) {
      Tabs(indent);
      Base64(bytes + at, std::min(perLine, length - at));
      m_out += '\n';
    }
    Line(depth, "</data>");
  }

 private:
  void Base64(const unsigned char* bytes, std::size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = 0;
    for (; at + 3 <= length; at += 3) {
      const std::uint32_t group = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
      const char quad[4] = {kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
                            kAlphabet[(group >> 6) & 63], kAlphabet[group & 63]};
      m_out.append(quad, 4);
    }
    if (at == length) return;
    // One or two bytes are left and padded to a full group: the byte M gives TQ==, and Ma gives
    // TWE=.
    const bool two = length - at == 2;
    const std::uint32_t group = (bytes[at] << 16) | (two ? bytes[at + 1] << 8 : 0);
    const char quad[4] = {kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
                          two ? kAlphabet[(group >> 6) & 63] : '=', '='};
    m_out.append(quad, 4);
  }

  std::string& m_out;
};

class StoreWriter {
 public:
  explicit StoreWriter(std::string& out) : m_xml(out) {}

  // Writes the dictionary at the given depth and its entries one level deeper. False means
  // declined, with the text written so far left in place.
  bool Dictionary(std::size_t depth, const PersistentDictionary& dictionary) {
    if (dictionary.Size() == 0) {
      m_xml.Line(depth, "<dict/>");
      return true;
    }
    m_xml.Line(depth, "<dict>");
    for (const auto& [key, value] : dictionary.Entries()) {
      // A key that changes on being made writable could meet another key;
      // libplist's tree settles which value then stays.
      if (!IsPlainAscii(key) && ReplaceCharactersXmlCannotCarry(key) != key) return false;
      // A value libplist would skip leaves its key out too: declined above.
      m_xml.Element(depth + 1, "key", key);
      if (!Value(depth + 1, value)) return false;
    }
    m_xml.Line(depth, "</dict>");
    return true;
  }

 private:
  bool Value(std::size_t depth, const PersistentValue& value) {
    // std::visit picks the overload for the kind held. A date, a nested dictionary and a foreign
    // value can be declined; the other kinds return true.
    struct Visitor {
      StoreWriter& writer;
      std::size_t depth;
      bool operator()(const std::string& text) {
        writer.m_xml.Text(depth, text);
        return true;
      }
      bool operator()(std::uint64_t number) {
        writer.m_xml.Number(depth, number);
        return true;
      }
      bool operator()(const PersistentDate& date) {
        // libplist counts its dates from 2001, and the count has to lie strictly inside 32 bits:
        // 978307200 gives 0 and is written, while 2069-01-19T03:14:07Z gives INT32_MAX and is
        // declined.
        const std::int64_t sinceEpoch = date.seconds - kWriterPlistEpochOffset;
        if (sinceEpoch <= INT32_MIN || sinceEpoch >= INT32_MAX) return false;
        writer.m_xml.Date(depth, date.seconds);
        return true;
      }
      bool operator()(const PersistentData& data) {
        writer.m_xml.Data(depth, data.data(), data.size());
        return true;
      }
      bool operator()(const PersistentDictionaryPtr& dictionary) {
        if (!dictionary) {
          writer.m_xml.Line(depth, "<dict/>");
          return true;
        }
        return writer.Dictionary(depth, *dictionary);
      }
      bool operator()(const ForeignValue& foreign) {
        // A foreign value without a node declines the store, unlike a null dictionary, which is
        // written as an empty one.
        return foreign.node != nullptr &&
               writer.Foreign(depth, static_cast<plist_t>(foreign.node.get()));
      }
    };
    return std::visit(Visitor{*this, depth}, value.Get());
  }

  // A value kept as read, written as libplist writes it after its texts are
  // made writable.
  bool Foreign(std::size_t depth, plist_t node) {
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        m_xml.Line(depth, value != 0 ? "<true/>" : "<false/>");
        return true;
      }
      case PLIST_STRING: {
        // Up to the first NUL: what a reader of the text would see.
        const char* text = plist_get_string_ptr(node, nullptr);
        m_xml.Text(depth, text != nullptr ? text : "");
        return true;
      }
      case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        // A null pointer gets length 0, so Data writes its two tags and reads no bytes.
        m_xml.Data(depth, reinterpret_cast<const unsigned char*>(bytes), bytes ? length : 0);
        return true;
      }
      case PLIST_ARRAY:
        return ForeignArray(depth, node);
      case PLIST_DICT:
        return ForeignDictionary(depth, node);
      case PLIST_UINT:
      case PLIST_REAL:
      case PLIST_DATE:
      case PLIST_UID:
        return LeafThroughLibplist(depth, node);
      default:
        return false;
    }
  }

  bool ForeignArray(std::size_t depth, plist_t node) {
    const std::uint32_t size = plist_array_get_size(node);
    if (size == 0) {
      m_xml.Line(depth, "<array/>");
      return true;
    }
    m_xml.Line(depth, "<array>");
    for (std::uint32_t i = 0; i < size; ++i) {
      // The item still belongs to the array and is not freed here.
      const plist_t item = plist_array_get_item(node, i);
      if (item == nullptr || !Foreign(depth + 1, item)) return false;
    }
    m_xml.Line(depth, "</array>");
    return true;
  }

  bool ForeignDictionary(std::size_t depth, plist_t node) {
    if (plist_dict_get_size(node) == 0) {
      m_xml.Line(depth, "<dict/>");
      return true;
    }
    m_xml.Line(depth, "<dict>");
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    bool written = iterator != nullptr;
    // plist_dict_next_item hands over a key to be freed and an item the dictionary goes on owning;
    // a null item marks the end. When an item is declined the loop stops and the closing tag is
    // left out, since AppendPlistXmlDirectly drops the text.
    while (written) {
      char* key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, iterator, &key, &item);
      if (item == nullptr) {
        std::free(key);
        break;
      }
      // Keys kept as read are written as they are.
      m_xml.Element(depth + 1, "key", key != nullptr ? key : "");
      std::free(key);
      written = Foreign(depth + 1, item);
    }
    std::free(iterator);
    if (written) m_xml.Line(depth, "</dict>");
    return written;
  }

  // The rare leaf kinds whose spelling is libplist's own (its reals, its
  // signed and unsigned integers, its dates, UIDs as dictionaries): the
  // node's XML from libplist, indented to its place.
  bool LeafThroughLibplist(std::size_t depth, plist_t node) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (xml == nullptr) return false;
    const std::string_view text(xml, length);
    bool written = text.starts_with(kWriterProlog) && text.ends_with(kEpilog);
    if (written) {
      std::string body(
          text.substr(kWriterProlog.size(), text.size() - kWriterProlog.size() - kEpilog.size()));
      if (plist_get_node_type(node) == PLIST_DATE) body = WithFourDigitYears(std::move(body));
      // The body may span several lines, as for a UID. Each line gets depth tabs in front of those
      // it already has, and a last line without a line feed ends at body.size().
      for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = std::min(body.find('\n', start), body.size());
        m_xml.Line(depth, std::string_view(body).substr(start, end - start));
        start = end + 1;
      }
    }
    plist_to_xml_free(xml);
    return written;
  }

  XmlOut m_xml;
};

}  // namespace

std::string WithFourDigitYears(std::string xml) {
  constexpr std::string_view kOpen = "<date>";
  // The search goes on from at + 1, so a date just padded is not found again. For 999-05-01 the
  // dash is 3 places after the tag and one 0 is inserted, giving 0999-05-01; years of four digits
  // or more stay as they are.
  for (std::size_t at = xml.find(kOpen); at != std::string::npos; at = xml.find(kOpen, at + 1)) {
    const std::size_t year = at + kOpen.size();
    const std::size_t dash = xml.find('-', year);
    if (dash == std::string::npos || dash - year >= 4) continue;
    xml.insert(year, 4 - (dash - year), '0');
  }
  return xml;
}

bool AppendPlistXmlDirectly(const PersistentDictionary& root, std::string& out) {
  // out may hold text already; its length is kept so that a declined store leaves that text alone.
  const std::size_t start = out.size();
  out.append(kWriterProlog);
  StoreWriter writer(out);
  if (!writer.Dictionary(0, root)) {
    out.resize(start);
    return false;
  }
  out.append(kEpilog);
  return true;
}

std::optional<std::string> WritePlistXmlDirectly(const PersistentDictionary& root) {
  std::string text;
  text.reserve(4096);
  if (!AppendPlistXmlDirectly(root, text)) return std::nullopt;
  return text;
}

}  // namespace qor
