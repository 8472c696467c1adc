#include "core/utf_convert.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace qor::utf {
namespace {

constexpr bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Reads one UTF-8 sequence at bytes[i]; returns its scalar value and advances
// i, or returns a value above U+10FFFF when the sequence is not valid.
constexpr char32_t kInvalid = 0x110000;

char32_t DecodeOne(std::string_view bytes, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return kInvalid;
  }
  if (bytes.size() - i < length) return kInvalid;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[i + k]);
    if (!IsContinuation(byte)) return kInvalid;
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < minimum || !IsScalarValue(value)) return kInvalid;
  i += length;
  return value;
}

}  // namespace

// The conversions size their output once and write through a pointer: a
// character at a time through push_back costs a capacity check per unit.

bool AppendUtf8(std::string_view bytes, std::u16string& out) {
  const std::size_t original = out.size();
  // Every sequence gives at most as many UTF-16 units as it has bytes.
  out.resize(original + bytes.size());
  char16_t* const first = out.data() + original;
  char16_t* write = first;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case: copy them without decoding.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      *write++ = byte;
      ++i;
      continue;
    }
    char32_t value = DecodeOne(bytes, i);
    if (value == kInvalid) {
      out.resize(original);
      return false;
    }
    if (value < 0x10000) {
      *write++ = static_cast<char16_t>(value);
    } else {
      value -= 0x10000;
      *write++ = static_cast<char16_t>(0xD800 + (value >> 10));
      *write++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    }
  }
  out.resize(original + static_cast<std::size_t>(write - first));
  return true;
}

bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: the common case of long texts.
    std::uint64_t word = 0;
    if (bytes.size() - i >= sizeof(word)) {
      std::memcpy(&word, bytes.data() + i, sizeof(word));
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof(word);
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
    } else if (DecodeOne(bytes, i) == kInvalid) {
      return false;
    }
  }
  return true;
}

void AppendLatin1(std::string_view bytes, std::u16string& out) {
  const std::size_t original = out.size();
  out.resize(original + bytes.size());
  char16_t* write = out.data() + original;
  for (const char byte : bytes) *write++ = static_cast<unsigned char>(byte);
}

namespace {

// The general conversion: one pass checks every element and counts those
// that take two units, one writes them.
bool AppendWideChecked(const wchar_t* text, std::size_t length, std::u16string& out) {
  std::uint32_t invalid = 0;
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // wchar_t is signed: a negative element is no scalar value either, and
    // reads as a large unsigned value.
    const auto value = static_cast<std::uint32_t>(text[i]);
    invalid |= static_cast<std::uint32_t>(value > 0x10FFFF) |
               static_cast<std::uint32_t>((value & 0xFFFFF800) == 0xD800);
    pairs += static_cast<std::size_t>(value >= 0x10000);
  }
  if (invalid != 0) return false;
  const std::size_t original = out.size();
  out.resize(original + length + pairs);
  char16_t* write = out.data() + original;
  for (std::size_t i = 0; i < length; ++i) {
    char32_t value = static_cast<char32_t>(text[i]);
    if (value < 0x10000) {
      *write++ = static_cast<char16_t>(value);
    } else {
      value -= 0x10000;
      *write++ = static_cast<char16_t>(0xD800 + (value >> 10));
      *write++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    }
  }
  return true;
}

// The loops below are built twice, for the wider vector units and for every
// processor, and the loader picks one. ThreadSanitizer cannot run that choice
// (it is made before the sanitizer starts), so its build keeps one loop.
#if defined(__SANITIZE_THREAD__)
#define QOR_VECTOR_CLONES
#else
#define QOR_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

// The loop, built for the wider vector units where the processor has them.
QOR_VECTOR_CLONES std::uint32_t NarrowBasicPlane(const wchar_t* text, std::size_t length,
                                                 char16_t* write) {
  std::uint32_t unusual = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto value = static_cast<std::uint32_t>(text[i]);
    unusual |= static_cast<std::uint32_t>(value >= 0x10000) |
               static_cast<std::uint32_t>((value & 0xFFFFF800) == 0xD800);
    write[i] = static_cast<char16_t>(value);
  }
  return unusual;
}

}  // namespace

bool AppendWide(const wchar_t* text, std::u16string& out) {
  if (text == nullptr) return true;
  const std::size_t length = std::wcslen(text);
  // Texts of the basic plane alone are the common case: one pass writes
  // every element as one unit and notes, without a branch per element,
  // whether any was outside that plane or a surrogate. Only then is the
  // text converted again by the general pass.
  const std::size_t original = out.size();
  out.resize(original + length);
  if (NarrowBasicPlane(text, length, out.data() + original) == 0) return true;
  out.resize(original);
  return AppendWideChecked(text, length, out);
}

void AppendCodePoint(char32_t value, std::u16string& out) {
  if (value < 0x10000) {
    out.push_back(static_cast<char16_t>(value));
    return;
  }
  value -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

char32_t CodePointAt(std::u16string_view text, std::size_t position, std::size_t* units) {
  const char32_t unit = text[position];
  *units = 1;
  if (!IsSurrogate(unit)) return unit;
  if (unit <= 0xDBFF && position + 1 < text.size()) {
    const char32_t low = text[position + 1];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *units = 2;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return kReplacementCharacter;
}

std::string ToUtf8(std::u16string_view text) {
  // One pass counts the bytes, one writes them.
  std::size_t bytes = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); i += units) {
    const char16_t unit = text[i];
    units = 1;
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (!IsSurrogate(unit)) {
      bytes += 3;
    } else {
      bytes += CodePointAt(text, i, &units) >= 0x10000 ? 4 : 3;
    }
  }
  std::string out(bytes, '\0');
  char* write = out.data();
  if (bytes == text.size()) {
    // Nothing but ASCII.
    for (std::size_t i = 0; i < bytes; ++i) write[i] = static_cast<char>(text[i]);
    return out;
  }
  for (std::size_t i = 0; i < text.size(); i += units) {
    const char16_t unit = text[i];
    units = 1;
    if (unit < 0x80) {
      *write++ = static_cast<char>(unit);
      continue;
    }
    const char32_t value = IsSurrogate(unit) ? CodePointAt(text, i, &units) : unit;
    if (value < 0x800) {
      *write++ = static_cast<char>(0xC0 | (value >> 6));
      *write++ = static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      *write++ = static_cast<char>(0xE0 | (value >> 12));
      *write++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      *write++ = static_cast<char>(0x80 | (value & 0x3F));
    } else {
      *write++ = static_cast<char>(0xF0 | (value >> 18));
      *write++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      *write++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      *write++ = static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return out;
}

namespace {

// Widens every unit and tells whether any was a surrogate, without a branch
// per unit; built for the wider vector units where the processor has them.
QOR_VECTOR_CLONES std::uint32_t WidenBasicPlane(const char16_t* text, std::size_t length,
                                                wchar_t* out) {
  std::uint32_t surrogates = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint32_t unit = text[i];
    surrogates |= static_cast<std::uint32_t>((unit & 0xF800) == 0xD800);
    out[i] = static_cast<wchar_t>(unit);
  }
  return surrogates;
}

}  // namespace

std::size_t ToWide(std::u16string_view text, wchar_t* out) {
  // A text without surrogates, the common case, is widened unit by unit in
  // one pass; only a text with one is read again code point by code point.
  if (WidenBasicPlane(text.data(), text.size(), out) == 0) {
    out[text.size()] = 0;
    return text.size();
  }
  std::size_t count = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); i += units) {
    units = 1;
    const char16_t unit = text[i];
    out[count++] =
        static_cast<wchar_t>(IsSurrogate(unit) ? CodePointAt(text, i, &units) : char32_t{unit});
  }
  out[count] = 0;
  return count;
}

}  // namespace qor::utf
