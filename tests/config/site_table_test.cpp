// The fixed pairing of sites and languages, in both directions.
#include "config/site_table.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/site_constants.h"

namespace qor {
namespace {

// A site and its language are looked up by text in both directions; an id without a partner yields
// an empty string, never a null pointer, which EXPECT_STREQ would tell apart.
TEST(SiteTableTest, EachSiteAndItsLanguageMapBothWays) {
  const struct {
    const wchar_t* site;
    const wchar_t* language;
  } pairs[] = {
      {SITE_KELDRIN_US, L"1"},  {SITE_KELDRIN_DE, L"2"},  {SITE_KELDRIN_ES, L"3"},
      {SITE_KELDRIN_FR, L"4"},  {SITE_KELDRIN_JP, L"8"},  {SITE_KELDRIN_DU, L"10"},
      {SITE_KELDRIN_SW, L"11"}, {SITE_KELDRIN_DN, L"12"}, {SITE_KELDRIN_IT, L"7"},
      {SITE_KELDRIN_PT, L"13"},
  };
  // The loop below uses one index for both arrays, so a differing count has to end the test before
  // an index leaves the shorter one.
  ASSERT_EQ(std::size(pairs), std::size(kKnownSites));
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    // The table holds numbers while the lookups take text. The comparison by index also fixes the
    // table's order, so a reordered table fails here.
    EXPECT_EQ(std::to_wstring(kKnownSites[i]), pairs[i].site);
    EXPECT_STREQ(LanguageIdForSite(pairs[i].site), pairs[i].language);
    EXPECT_STREQ(SiteIdForLanguage(pairs[i].language), pairs[i].site);
  }
  // "3" and "7" are language ids in the pairs above but not site ids, so a lookup in the wrong
  // direction would show.
  for (const wchar_t* unpaired : {L"0", L"3", L"7", L"14", L"20", L"", L"x"}) {
    EXPECT_STREQ(LanguageIdForSite(unpaired), L"") << unpaired;
  }
  for (const wchar_t* unpaired : {L"5", L"6", L"9", L"14"}) {
    EXPECT_STREQ(SiteIdForLanguage(unpaired), L"") << unpaired;
  }
}

TEST(SiteTableTest, IdNumbersReadTheLeadingDigitsWithoutOverflow) {
  EXPECT_EQ(IdNumber(L"18"), 18);
  EXPECT_EQ(IdNumber(L"018"), 18);
  EXPECT_EQ(IdNumber(L"4x"), 4);
  // Reading begins at the first character: a leading letter gives 0, as empty and null input do.
  EXPECT_EQ(IdNumber(L"x4"), 0);
  EXPECT_EQ(IdNumber(L""), 0);
  EXPECT_EQ(IdNumber(nullptr), 0);
  EXPECT_EQ(IdNumber(L"2147483647"), 2147483647);
  // The largest 32-bit int is still read exactly; one more gives -1.
  EXPECT_EQ(IdNumber(L"2147483648"), -1);
  EXPECT_EQ(IdNumber(L"4294967297"), -1);  // would wrap to 1 in 32 bits
}

TEST(SiteTableTest, IdsAndItemPathsMustHaveTheirPlainForm) {
  // Only the form counts, not the value: twenty digits pass although they exceed 64 bits.
  for (const wchar_t* id : {L"1", L"01", L"19", L"99999999999999999999"}) {
    EXPECT_TRUE(IsDecimalId(id)) << id;
  }
  // U+0661 is a digit in Unicode but not an ASCII one, so it is refused.
  for (const wchar_t* id : {L"", L" 1", L"1 ", L"-1", L"1a", L"\u0661", L"1\"]"}) {
    EXPECT_FALSE(IsDecimalId(id)) << id;
  }
  EXPECT_FALSE(IsDecimalId(nullptr));
  for (const wchar_t* path : {L"Urls", L"Urls/Store", L"a/b2/C3d", L"Webservices/DRM1Activation"}) {
    EXPECT_TRUE(IsConfigItemPath(path)) << path;
  }
  // Each step starts with an ASCII letter: "b2" passes above, "2" and "1Urls" do not.
  for (const wchar_t* path : {L"", L"/", L"Urls/", L"/Urls", L"Urls//Store", L"1Urls", L"Urls/2",
                              L"Urls/Sto re", L"Urls/Store[1]", L"Urls/*", L"..", L"Urls/\u00c4"}) {
    EXPECT_FALSE(IsConfigItemPath(path)) << path;
  }
  EXPECT_FALSE(IsConfigItemPath(nullptr));
}

}  // namespace
}  // namespace qor
