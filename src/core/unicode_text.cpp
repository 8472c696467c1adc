#include "core/unicode_text.h"

#include <glib.h>

#include <algorithm>
#include <clocale>
#include <memory>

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
  if (IsSimple(range) && IsSimple(needle)) {
    const std::size_t found = last ? range.rfind(needle) : range.find(needle);
    return found == std::u16string_view::npos ? -1 : static_cast<int>(start + found);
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
  if (IsSimple(a) && IsSimple(b)) return a.compare(b);
  return CanonicalForm(a).CodePoints().compare(CanonicalForm(b).CodePoints());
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
