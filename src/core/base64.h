// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) of ASCII
// text held in wide strings. Stateless.
#pragma once

#include <string>

namespace qor {

// The encoding alphabet in its standard order.
extern const char c_Table[65];
// The 6-bit value of each character from "+" (43) to "z" (122); 127 marks a
// character of that span that is not in the alphabet.
extern const unsigned char c_Base64[80];

class Base64Util {
 public:
  // Empties `out`, then fills it with the Base64 form of `text`, one byte per
  // character. False (and `out` empty) when a character is not ASCII.
  static bool Encode(const wchar_t* text, std::wstring& out);

  // Empties `out`, then decodes `text` up to its first "=" into ASCII
  // characters, stopping at the first zero byte. False when the length is not a
  // multiple of 4, a character is not in the alphabet, or a decoded byte is not
  // ASCII.
  static bool Decode(const wchar_t* text, std::wstring& out);
};

}  // namespace qor
