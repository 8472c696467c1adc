// The fixed pairing of store sites and languages, and the checks that the
// texts used to address the configuration document must pass.
//
// Each store site serves one language; the pairing is used in both
// directions (site_constants.h holds the id texts). Ids travel as decimal
// text; a lookup reads an id's number from its leading digits.
//
// Plain functions over constant tables: any thread may call them.
#pragma once

#include <cstdint>

namespace qor {

enum eSiteID : std::int32_t {
  eSiteID_KeldrinUS = 1,
  eSiteID_KeldrinDE = 2,
  eSiteID_KeldrinES = 4,
  eSiteID_KeldrinFR = 5,
  eSiteID_KeldrinJP = 6,
  eSiteID_KeldrinDU = 15,
  eSiteID_KeldrinSW = 16,
  eSiteID_KeldrinDN = 17,
  eSiteID_KeldrinIT = 18,
  eSiteID_KeldrinPT = 19,
};

// The known sites in their fixed order.
inline constexpr eSiteID kKnownSites[] = {
    eSiteID_KeldrinUS, eSiteID_KeldrinDE, eSiteID_KeldrinES, eSiteID_KeldrinFR, eSiteID_KeldrinJP,
    eSiteID_KeldrinDU, eSiteID_KeldrinSW, eSiteID_KeldrinDN, eSiteID_KeldrinIT, eSiteID_KeldrinPT,
};

// The number of an id text: its leading decimal digits, 0 when there are
// none; a number too large for 32 bits reads as -1, which no site or
// language has.
std::int32_t IdNumber(const wchar_t* text);

// The language id text of the site whose number the text holds, or "" when
// that site has no partner.
const wchar_t* LanguageIdForSite(const wchar_t* siteId);
// The site id text of the language whose number the text holds, or "".
const wchar_t* SiteIdForLanguage(const wchar_t* langId);

// Whether the text is a site or language id that may address the document:
// one or more ASCII decimal digits, nothing else.
bool IsDecimalId(const wchar_t* text);
// Whether the text is an item path: names of ASCII letters and digits, each
// starting with a letter, joined by single "/" ("Urls/Store").
bool IsConfigItemPath(const wchar_t* text);

}  // namespace qor
