// The store's site ids and language ids.
//
// The store runs one site per market, and every site serves one language.
// Both ids travel through the system as decimal text (wide strings): the
// preferences keep the current pair, the configuration looks its items up by
// them, and the event log sends them with every upload. Each row below is one
// site and its language; the pairing is used in both directions. Site ids 3
// and 7-14 and language ids 5, 6 and 9 have no partner.
//
// Plain constants: any thread may read them.
#pragma once

namespace qor {

inline constexpr wchar_t SITE_KELDRIN_US[] = L"1";
inline constexpr wchar_t SITE_KELDRIN_DE[] = L"2";
inline constexpr wchar_t SITE_KELDRIN_ES[] = L"4";
inline constexpr wchar_t SITE_KELDRIN_FR[] = L"5";
inline constexpr wchar_t SITE_KELDRIN_JP[] = L"6";
inline constexpr wchar_t SITE_KELDRIN_DU[] = L"15";
inline constexpr wchar_t SITE_KELDRIN_SW[] = L"16";
inline constexpr wchar_t SITE_KELDRIN_DN[] = L"17";
inline constexpr wchar_t SITE_KELDRIN_IT[] = L"18";
inline constexpr wchar_t SITE_KELDRIN_PT[] = L"19";

inline constexpr wchar_t LANGUAGE_ENGLISH[] = L"1";
inline constexpr wchar_t LANGUAGE_GERMAN[] = L"2";
inline constexpr wchar_t LANGUAGE_SPANISH[] = L"3";
inline constexpr wchar_t LANGUAGE_FRENCH[] = L"4";
inline constexpr wchar_t LANGUAGE_JAPANESE[] = L"8";
inline constexpr wchar_t LANGUAGE_DUTCH[] = L"10";
inline constexpr wchar_t LANGUAGE_SWEDISH[] = L"11";
inline constexpr wchar_t LANGUAGE_DANISH[] = L"12";
inline constexpr wchar_t LANGUAGE_ITALIAN[] = L"7";
inline constexpr wchar_t LANGUAGE_PORTUGUESE[] = L"13";

}  // namespace qor
