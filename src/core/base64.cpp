/*
 * Converts by shifting bits: Encode cuts groups of three characters into four 6-bit values, and
 * Decode collects such values until a whole byte is ready. Both empty `out` before reading `text`,
 * so the two must not share storage.
 */
#include "core/base64.h"

#include <cwchar>

namespace qor {

const char c_Table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by character code minus '+'.
const unsigned char c_Base64[80] = {
    62,  127, 127, 127, 63,                         // + , - . /
    52,  53,  54,  55,  56,  57,  58,  59, 60, 61,  // 0-9
    127, 127, 127, 127, 127, 127, 127,              // : ; < = > ? @
    0,   1,   2,   3,   4,   5,   6,   7,  8,  9,  10, 11, 12,
    13,  14,  15,  16,  17,  18,  19,  20, 21, 22, 23, 24, 25,  // A-Z
    127, 127, 127, 127, 127, 127,                               // [ \ ] ^ _ `
    26,  27,  28,  29,  30,  31,  32,  33, 34, 35, 36, 37, 38,
    39,  40,  41,  42,  43,  44,  45,  46, 47, 48, 49, 50, 51,  // a-z
};

namespace {

constexpr wchar_t kPad = L'=';

// The 6-bit value of a Base64 character, or -1 for any other character. A wide
// character is judged whole: one beyond the byte range is never taken by its
// low byte.
int SextetOf(wchar_t c) {
  // Keeps the index within the table's 80 entries: "z" minus "+" is 79.
  if (c < L'+' || c > L'z') return -1;
  const unsigned char value = c_Base64[c - L'+'];
  return value == 127 ? -1 : value;
}

}  // namespace

bool Base64Util::Encode(const wchar_t* text, std::wstring& out) {
  out.clear();
  if (text == nullptr) return true;
  const size_t length = std::wcslen(text);
  // The whole text is checked before anything is appended, so a failure leaves `out` empty. The
  // test below zero matters where wchar_t is signed.
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < 0 || text[i] >= 0x80) return false;
  }
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t count = length - i < 3 ? length - i : 3;
    // Missing characters count as zero bits: "Hi" gives 0x486900, whose first three values 18, 6
    // and 36 become "SGk", then one pad.
    unsigned group = static_cast<unsigned>(text[i]) << 16;
    if (count > 1) group |= static_cast<unsigned>(text[i + 1]) << 8;
    if (count > 2) group |= static_cast<unsigned>(text[i + 2]);
    out += static_cast<wchar_t>(c_Table[(group >> 18) & 63]);
    out += static_cast<wchar_t>(c_Table[(group >> 12) & 63]);
    out += count > 1 ? static_cast<wchar_t>(c_Table[(group >> 6) & 63]) : kPad;
    out += count > 2 ? static_cast<wchar_t>(c_Table[group & 63]) : kPad;
  }
  return true;
}

bool Base64Util::Decode(const wchar_t* text, std::wstring& out) {
  out.clear();
  if (text == nullptr) return true;
  const size_t length = std::wcslen(text);
  if (length % 4 != 0) return false;

  std::wstring decoded;
  decoded.reserve(length / 4 * 3);
  unsigned bits = 0;
  int bitCount = 0;
  for (size_t i = 0; i < length && text[i] != kPad; ++i) {
    const int sextet = SextetOf(text[i]);
    if (sextet < 0) return false;
    // Only the low bitCount bits are still pending; used ones are never cleared, just shifted up
    // and masked off. For "SGk=", the second value completes 0x48 with 4 bits left, the third
    // completes 0x69, and the last 2 bits are dropped.
    bits = (bits << 6) | static_cast<unsigned>(sextet);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      const unsigned byte = (bits >> bitCount) & 0xFF;
      if (byte >= 0x80) return false;
      decoded += static_cast<wchar_t>(byte);
    }
  }
  // The text ends at its first zero character.
  decoded.resize(std::wcslen(decoded.c_str()));
  // Handed over only on success, so an error midway leaves `out` empty rather than half filled.
  out = std::move(decoded);
  return true;
}

}  // namespace qor
