/*
 * Matches sites and languages by number rather than by text: an id is reduced to its leading
 * digits, then one table is scanned from either side. An id without a match gives an empty string,
 * not null. The lookups don't call the two stricter text checks, so "2abc" still finds a language
 * although IsDecimalId rejects it.
 */
#include "config/site_table.h"

#include <limits>

#include "storage/site_constants.h"

namespace qor {
namespace {

struct SiteLanguage {
  eSiteID site;
  const wchar_t* siteId;
  std::int32_t language;
  const wchar_t* langId;
};

// Sites and languages are numbered separately: 4 is the Spanish site but the French language. No
// number repeats within its column, so the first match is the only one.
constexpr SiteLanguage kPairs[] = {
    {eSiteID_KeldrinUS, SITE_KELDRIN_US, 1, LANGUAGE_ENGLISH},
    {eSiteID_KeldrinDE, SITE_KELDRIN_DE, 2, LANGUAGE_GERMAN},
    {eSiteID_KeldrinES, SITE_KELDRIN_ES, 3, LANGUAGE_SPANISH},
    {eSiteID_KeldrinFR, SITE_KELDRIN_FR, 4, LANGUAGE_FRENCH},
    {eSiteID_KeldrinJP, SITE_KELDRIN_JP, 8, LANGUAGE_JAPANESE},
    {eSiteID_KeldrinDU, SITE_KELDRIN_DU, 10, LANGUAGE_DUTCH},
    {eSiteID_KeldrinSW, SITE_KELDRIN_SW, 11, LANGUAGE_SWEDISH},
    {eSiteID_KeldrinDN, SITE_KELDRIN_DN, 12, LANGUAGE_DANISH},
    {eSiteID_KeldrinIT, SITE_KELDRIN_IT, 7, LANGUAGE_ITALIAN},
    {eSiteID_KeldrinPT, SITE_KELDRIN_PT, 13, LANGUAGE_PORTUGUESE},
};

bool IsAsciiDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

std::int32_t IdNumber(const wchar_t* text) {
  if (text == nullptr) return 0;
  std::int64_t number = 0;
  for (const wchar_t* c = text; IsAsciiDigit(*c); ++c) {
    number = number * 10 + (*c - L'0');
    // Testing after each digit stops the 64-bit number long before it can overflow; "2147483648"
    // already gives -1.
    if (number > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return static_cast<std::int32_t>(number);
}

const wchar_t* LanguageIdForSite(const wchar_t* siteId) {
  // Null or digitless text gives 0, which no row holds, so it ends at the empty string.
  const std::int32_t site = IdNumber(siteId);
  for (const SiteLanguage& pair : kPairs) {
    if (pair.site == site) return pair.langId;
  }
  return L"";
}

const wchar_t* SiteIdForLanguage(const wchar_t* langId) {
  const std::int32_t language = IdNumber(langId);
  for (const SiteLanguage& pair : kPairs) {
    if (pair.language == language) return pair.siteId;
  }
  return L"";
}

bool IsDecimalId(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return false;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (!IsAsciiDigit(*c)) return false;
  }
  return true;
}

bool IsConfigItemPath(const wchar_t* text) {
  if (text == nullptr) return false;
  bool atNameStart = true;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (atNameStart) {
      // A second slash in a row lands here and fails, as does a leading one.
      if (!IsAsciiLetter(*c)) return false;
      atNameStart = false;
    } else if (*c == L'/') {
      atNameStart = true;
    } else if (!IsAsciiLetter(*c) && !IsAsciiDigit(*c)) {
      return false;
    }
  }
  // Empty, or ending in "/": a name is missing.
  return !atNameStart;
}

}  // namespace qor
