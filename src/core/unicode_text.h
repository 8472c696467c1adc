// The Unicode rules the string classes apply to UTF-16 text: canonical
// equivalence (for searching and ordering), full case mapping and white space.
// Character data comes from GLib. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor::unicode {

// The canonical decomposition (NFD) of a text, split into composed character
// sequences (a character and the combining marks that follow it), with the
// UTF-16 position in the original text where each sequence starts.
class CanonicalForm {
 public:
  explicit CanonicalForm(std::u16string_view text);

  const std::u32string& CodePoints() const { return m_codePoints; }
  // The UTF-16 position of the sequence that starts at the code point index;
  // the text's length for the index one past the end; -1 for an index inside
  // a sequence.
  int PositionAt(std::size_t index) const { return m_positions[index]; }

 private:
  std::u32string m_codePoints;
  std::vector<int> m_positions;
};

// Position of the first (or, with last set, the last) occurrence of needle in
// text at or after start, matching canonically equivalent texts and whole
// composed character sequences only; -1 when there is none or needle is empty.
int FindCanonical(std::u16string_view text, std::u16string_view needle, std::size_t start,
                  bool last);

// Negative, 0 or positive: the order of two texts by Unicode values, with
// canonically equivalent texts equal.
int CompareCanonical(std::u16string_view a, std::u16string_view b);

// Unicode white space and line breaks (separators, tab, CR, LF, VT, FF, NEL).
bool IsWhiteSpaceOrLineBreak(char32_t character);

// Full upper-case and lower-case mappings ("ß" becomes "SS"), the same in every
// locale.
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

}  // namespace qor::unicode
