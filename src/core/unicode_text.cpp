#include "core/unicode_text.h"

#include <glib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/utf_convert.h"

namespace qor::unicode {
namespace {

// Texts made only of these units are their own canonical decomposition and
// every unit is a sequence of its own, so they need no Unicode tables.
constexpr char16_t kFirstComposedUnit = 0xC0;

bool IsSimple(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char16_t unit) { return unit < kFirstComposedUnit; });
}

int CombiningClass(char32_t character) {
  return g_unichar_combining_class(static_cast<gunichar>(character));
}

// Puts each run of combining marks into canonical order (stable by class).
void ReorderMarks(std::u32string& codePoints, std::size_t from) {
  std::size_t i = from;
  while (i < codePoints.size()) {
    if (CombiningClass(codePoints[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < codePoints.size() && CombiningClass(codePoints[end]) != 0) ++end;
    std::stable_sort(codePoints.begin() + static_cast<std::ptrdiff_t>(i),
                     codePoints.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return CombiningClass(a) < CombiningClass(b); });
    i = end;
  }
}

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

std::u16string FromGLib(const GText& text) {
  std::u16string out;
  if (text) utf::AppendUtf8(text.get(), out);
  return out;
}

// GLib tailors case mapping to the process's locale for Turkish, Azeri and
// Lithuanian (see its get_locale_type), which would turn "I" into a dotless
// "ı". Under such a locale the letters it tailors are mapped here one by one.
bool LocaleTailorsCase() {
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  if (name == nullptr || name[0] == '\0') return false;
  return (name[0] == 'a' && name[1] == 'z') || (name[0] == 'l' && name[1] == 't') ||
         (name[0] == 't' && name[1] == 'r');
}

bool IsTailoredLetter(char16_t unit) {
  switch (unit) {
    case u'I':
    case u'i':
    case u'J':
    case 0x00CC:
    case 0x00CD:
    case 0x0128:
    case 0x012E:
    case 0x0130:
    case 0x0307:
      return true;
    default:
      return false;
  }
}

void AppendMappedLetter(char16_t unit, bool upper, std::u16string& out) {
  if (upper) {
    out.push_back(static_cast<char16_t>(g_unichar_toupper(unit)));
  } else if (unit == 0x0130) {
    out += u"i\u0307";  // capital I with dot above: its full lower-case mapping
  } else {
    out.push_back(static_cast<char16_t>(g_unichar_tolower(unit)));
  }
}

std::u16string MapRun(std::u16string_view text, bool upper) {
  const std::string utf8 = utf::ToUtf8(text);
  const auto length = static_cast<gssize>(utf8.size());
  return FromGLib(
      GText(upper ? g_utf8_strup(utf8.c_str(), length) : g_utf8_strdown(utf8.c_str(), length)));
}

std::u16string MapCase(std::u16string_view text, bool upper) {
  if (!LocaleTailorsCase()) return MapRun(text, upper);
  std::u16string out;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsTailoredLetter(text[i])) continue;
    if (i > runStart) out += MapRun(text.substr(runStart, i - runStart), upper);
    if (i < text.size()) AppendMappedLetter(text[i], upper, out);
    runStart = i + 1;
  }
  return out;
}

// The position of the first unit where the texts differ, or the shorter
// length. Compares four units at a time: keys of maps often share long prefixes.
std::size_t FirstDifference(std::u16string_view a, std::u16string_view b) {
  const std::size_t length = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    std::uint64_t wordA = 0;
    std::uint64_t wordB = 0;
    std::memcpy(&wordA, a.data() + i, sizeof wordA);
    std::memcpy(&wordB, b.data() + i, sizeof wordB);
    if (wordA != wordB) break;
  }
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// The first combining class of a character's canonical decomposition: 0 when
// the character begins a composed character sequence.
int LeadingCombiningClass(char32_t character) {
  if (character < 0x300) return 0;
  gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  g_unichar_fully_decompose(static_cast<gunichar>(character), FALSE, parts,
                            G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
  return CombiningClass(parts[0]);
}

// Whether a composed character sequence begins at position (or the text ends
// there).
bool IsSequenceStart(std::u16string_view text, std::size_t position) {
  if (position >= text.size()) return true;
  if (utf::IsSurrogate(text[position]) && text[position] >= 0xDC00 && position > 0 &&
      text[position - 1] >= 0xD800 && text[position - 1] <= 0xDBFF) {
    return false;  // the second half of a surrogate pair
  }
  std::size_t units = 0;
  return LeadingCombiningClass(utf::CodePointAt(text, position, &units)) == 0;
}

// The characters whose canonical decomposition is made of simple units only
// (GREEK QUESTION MARK is ";", KELVIN SIGN is "K"...): a simple needle can
// match them without matching literally.
bool IsSimpleSingleton(char16_t unit) {
  return unit == 0x037E || unit == 0x0387 || unit == 0x1FEF || unit == 0x1FFD || unit == 0x212A;
}

// Texts are searched eight units at a time where the processor's vector
// unit allows: the scans below run for every search and are most of its cost.
constexpr std::size_t kBlock = 8;

#if defined(__SSE2__)
__m128i LoadBlock(const char16_t* units) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}
#endif

// The start of each block of a text that is at least a block long: every
// block after the other, the last one ending with the text (it may overlap
// the one before).
template <class Visit>
bool AnyBlock(std::size_t from, std::size_t end, Visit visit) {
  for (; from + kBlock < end; from += kBlock) {
    if (visit(from)) return true;
  }
  return visit(end - kBlock);
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline bool BlockHasSimpleSingleton(__m128i units) {
  // Most blocks have no unit as high as the lowest singleton.
  const __m128i aboveLowest = _mm_subs_epu16(units, _mm_set1_epi16(0x037E - 1));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(aboveLowest, _mm_setzero_si128())) == 0xFFFF) {
    return false;
  }
  const __m128i found =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(0x037E)),
                                             _mm_cmpeq_epi16(units, _mm_set1_epi16(0x0387))),
                                _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(0x1FEF)),
                                             _mm_cmpeq_epi16(units, _mm_set1_epi16(0x1FFD)))),
                   _mm_cmpeq_epi16(units, _mm_set1_epi16(0x212A)));
  return _mm_movemask_epi8(found) != 0;
}
#endif

bool HasSimpleSingleton(std::u16string_view text) {
#if defined(__SSE2__)
  if (text.size() >= kBlock) {
    return AnyBlock(0, text.size(), [&](std::size_t at) {
      return BlockHasSimpleSingleton(LoadBlock(text.data() + at));
    });
  }
#endif
  return std::any_of(text.begin(), text.end(),
                     [](char16_t unit) { return IsSimpleSingleton(unit); });
}

// What a literal search looked at besides the needle: the units before
// `clear` hold no simple singleton, and `singleton` tells that the search
// stopped at one.
struct SingletonScan {
  std::size_t clear = 0;
  bool singleton = false;
};

// The first literal occurrence of the (non-empty) needle at or after `from`
// (`from` at most scan.clear), npos when there is none or the search stopped
// at a simple singleton. A block of positions is compared at once with the
// needle's first and last units, and tested for singletons; only positions
// where both units agree are compared in full. Positions of an overlapping
// last block that were looked at before hold no occurrence.
std::size_t FindLiteral(std::u16string_view text, std::u16string_view needle, std::size_t from,
                        SingletonScan& scan) {
#if defined(__SSE2__)
  const std::size_t lastUnit = needle.size() - 1;
  if (from + kBlock + lastUnit <= text.size()) {
    const __m128i firsts = _mm_set1_epi16(static_cast<short>(needle.front()));
    const __m128i lasts = _mm_set1_epi16(static_cast<short>(needle.back()));
    std::size_t found = std::u16string_view::npos;
    AnyBlock(from, text.size() - lastUnit, [&](std::size_t block) {
      const __m128i units = LoadBlock(text.data() + block);
      if (block + kBlock > scan.clear) {
        if (BlockHasSimpleSingleton(units)) {
          scan.singleton = true;
          return true;
        }
        scan.clear = block + kBlock;
      }
      const __m128i both =
          _mm_and_si128(_mm_cmpeq_epi16(units, firsts),
                        _mm_cmpeq_epi16(LoadBlock(text.data() + block + lastUnit), lasts));
      // Two bits for each unit of the block.
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0;
           mask &= mask - 1) {
        const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(mask)) / 2;
        mask &= mask - 1;
        if (std::memcmp(text.data() + at, needle.data(), needle.size() * sizeof(char16_t)) == 0) {
          found = at;
          return true;
        }
      }
      return false;
    });
    return found;
  }
#endif
  return text.find(needle, from);
}

// A needle of simple units matches canonically exactly where it matches
// literally and no combining mark follows (the mark would belong to the
// needle's last character), unless a simple singleton comes before the end
// of that match: then nothing, and the general search decides.
std::optional<int> FindSimpleForward(std::u16string_view text, std::u16string_view needle) {
  SingletonScan scan;
  for (std::size_t from = 0;;) {
    const std::size_t found = FindLiteral(text, needle, from, scan);
    if (scan.singleton) return std::nullopt;
    const std::size_t end =
        found == std::u16string_view::npos ? text.size() : found + needle.size();
    if (end > scan.clear && HasSimpleSingleton(text.substr(scan.clear, end - scan.clear))) {
      return std::nullopt;
    }
    scan.clear = std::max(scan.clear, end);
    if (found == std::u16string_view::npos) return -1;
    if (IsSequenceStart(text, end)) return static_cast<int>(found);
    from = found + 1;
  }
}

// The same backwards, in a text without simple singletons.
int FindSimpleBackward(std::u16string_view text, std::u16string_view needle) {
  for (std::size_t found = text.rfind(needle); found != std::u16string_view::npos;
       found = text.rfind(needle, found - 1)) {
    if (IsSequenceStart(text, found + needle.size())) return static_cast<int>(found);
    if (found == 0) break;
  }
  return -1;
}

bool MatchesAt(const CanonicalForm& text, const std::u32string& needle, std::size_t index) {
  const std::u32string& points = text.CodePoints();
  return text.PositionAt(index) >= 0 && text.PositionAt(index + needle.size()) >= 0 &&
         std::equal(needle.begin(), needle.end(),
                    points.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

CanonicalForm::CanonicalForm(std::u16string_view text) {
  m_codePoints.reserve(text.size());
  m_positions.reserve(text.size() + 1);
  std::size_t sequenceStart = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); i += units) {
    const char32_t character = utf::CodePointAt(text, i, &units);
    gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
    const gsize count = g_unichar_fully_decompose(static_cast<gunichar>(character), FALSE, parts,
                                                  G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
    // A character whose decomposition starts with a base character begins a
    // new sequence; combining marks belong to the sequence before them.
    const bool startsSequence = m_codePoints.empty() || CombiningClass(parts[0]) == 0;
    if (startsSequence) {
      ReorderMarks(m_codePoints, sequenceStart);
      sequenceStart = m_codePoints.size();
    }
    for (gsize k = 0; k < count; ++k) {
      m_codePoints.push_back(parts[k]);
      m_positions.push_back(k == 0 && startsSequence ? static_cast<int>(i) : -1);
    }
  }
  ReorderMarks(m_codePoints, sequenceStart);
  m_positions.push_back(static_cast<int>(text.size()));
}

int FindCanonical(std::u16string_view text, std::u16string_view needle, std::size_t start,
                  bool last) {
  if (needle.empty() || start > text.size()) return -1;
  const std::u16string_view range = text.substr(start);
  if (IsSimple(needle)) {
    std::optional<int> found;
    if (!last) {
      found = FindSimpleForward(range, needle);
    } else if (!HasSimpleSingleton(range)) {
      found = FindSimpleBackward(range, needle);
    }
    if (found.has_value()) return *found < 0 ? -1 : static_cast<int>(start) + *found;
  }
  const CanonicalForm haystack(range);
  const std::u32string wanted = CanonicalForm(needle).CodePoints();
  const std::size_t size = haystack.CodePoints().size();
  if (wanted.size() > size) return -1;
  int found = -1;
  for (std::size_t index = 0; index + wanted.size() <= size; ++index) {
    if (!MatchesAt(haystack, wanted, index)) continue;
    found = static_cast<int>(start) + haystack.PositionAt(index);
    if (!last) break;
  }
  return found;
}

int CompareCanonical(std::u16string_view a, std::u16string_view b) {
  // Texts that agree up to a point order by what follows it; only the
  // composed character sequences from there on need decomposing.
  std::size_t i = FirstDifference(a, b);
  if (i == a.size() && i == b.size()) return 0;
  while (i > 0 && (!IsSequenceStart(a, i) || !IsSequenceStart(b, i))) --i;
  const std::u16string_view tailA = a.substr(i);
  const std::u16string_view tailB = b.substr(i);
  // Two different simple characters (or the end of a text) decide at once.
  const bool simpleA = tailA.empty() || tailA[0] < kFirstComposedUnit;
  const bool simpleB = tailB.empty() || tailB[0] < kFirstComposedUnit;
  if (simpleA && simpleB && (tailA.empty() || tailB.empty() || tailA[0] != tailB[0])) {
    return tailA.compare(tailB);
  }
  return CanonicalForm(tailA).CodePoints().compare(CanonicalForm(tailB).CodePoints());
}

bool IsWhiteSpaceOrLineBreak(char32_t character) {
  if ((character >= 0x09 && character <= 0x0D) || character == 0x85) return true;
  switch (g_unichar_type(static_cast<gunichar>(character))) {
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

std::u16string ToUpper(std::u16string_view text) {
  return MapCase(text, true);
}

std::u16string ToLower(std::u16string_view text) {
  return MapCase(text, false);
}

}  // namespace qor::unicode
