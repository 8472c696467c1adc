#include "core/utf_convert.h"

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

void AppendUtf8Bytes(char32_t value, std::string& out) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

}  // namespace

bool AppendUtf8(std::string_view bytes, std::u16string& out) {
  const std::size_t original = out.size();
  out.reserve(original + bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case: copy them without decoding.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++i;
      continue;
    }
    const char32_t value = DecodeOne(bytes, i);
    if (value == kInvalid) {
      out.resize(original);
      return false;
    }
    AppendCodePoint(value, out);
  }
  return true;
}

void AppendLatin1(std::string_view bytes, std::u16string& out) {
  out.reserve(out.size() + bytes.size());
  for (const char byte : bytes) out.push_back(static_cast<unsigned char>(byte));
}

bool AppendWide(const wchar_t* text, std::u16string& out) {
  if (text == nullptr) return true;
  const std::size_t original = out.size();
  out.reserve(original + std::wcslen(text));
  for (const wchar_t* p = text; *p != 0; ++p) {
    // wchar_t is signed: a negative element is not a scalar value either.
    if (*p < 0 || !IsScalarValue(static_cast<char32_t>(*p))) {
      out.resize(original);
      return false;
    }
    AppendCodePoint(static_cast<char32_t>(*p), out);
  }
  return true;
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
  std::string out;
  out.reserve(text.size());
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); i += units) {
    if (text[i] < 0x80) {
      out.push_back(static_cast<char>(text[i]));
      units = 1;
      continue;
    }
    AppendUtf8Bytes(CodePointAt(text, i, &units), out);
  }
  return out;
}

std::size_t ToWide(std::u16string_view text, wchar_t* out) {
  std::size_t count = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); i += units) {
    out[count++] = static_cast<wchar_t>(CodePointAt(text, i, &units));
  }
  out[count] = 0;
  return count;
}

}  // namespace qor::utf
