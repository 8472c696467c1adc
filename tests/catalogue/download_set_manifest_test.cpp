// The download set built from a manifest: addresses, required members, file
// names that would leave the download folder or share a file, and the
// selection of segments for a single-file or multi-segment download.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/download_set.h"
#include "segment_xml.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

using test::ManifestXml;
using test::SegmentMembers;

// Member structs become manifest text, which Build parses and hands to a fresh CDownloadSet; the
// tests then read the set back through its getters. A default SegmentMembers describes a valid
// segment named seg.bin, of size 10 and type 1, so a test changes only the members it is about.
// Clearing an optional member leaves it unset, which is not the same as an empty string. This
// helper narrows wide strings so that whole lists can be compared at once, order included.
std::vector<std::string> Texts(const std::vector<CStringW>& texts) {
  std::vector<std::string> out;
  for (const CStringW& text : texts) out.emplace_back(CStringA(text).GetString());
  return out;
}

// Returns the set's own result unchecked, so that failing manifests can be tested too. Every local
// path starts with the fixed folder /tmp/dl.
HRESULT Build(CDownloadSet& set, const std::vector<SegmentMembers>& segments,
              const std::string& base, const std::vector<std::string>& fallbacks) {
  CXMLHelper manifest;
  manifest.SetXML(CStringW(ManifestXml(segments).c_str()).GetString());
  CStringW baseUrl(base.c_str());
  std::vector<CStringW> fallbackUrls;
  for (const std::string& url : fallbacks) fallbackUrls.emplace_back(url.c_str());
  CStringW folder(L"/tmp/dl");
  return set.InitializeFromManifest(manifest, baseUrl, fallbackUrls, folder);
}

TEST(DownloadSetManifestTest, AddressesJoinBaseAndNameOnceEach) {
  struct Case {
    const char* label;
    std::string base;
    std::vector<std::string> fallbacks;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"base without slash", "http://h/b", {"http://h/b"}, {"http://h/b/seg.bin"}},
      {"base with slash", "http://h/b/", {"http://h/b/"}, {"http://h/b/seg.bin"}},
      {"fallback equal to base",
       "http://h/b",
       {"http://h/b", "http://h/b/"},
       {"http://h/b/seg.bin"}},
      {"three addresses",
       "http://a/x",
       {"http://a/x", "http://b/y/", "http://c/z"},
       {"http://a/x/seg.bin", "http://b/y/seg.bin", "http://c/z/seg.bin"}},
  };
  for (const Case& c : cases) {
    CDownloadSet set;
    ASSERT_EQ(Build(set, {SegmentMembers{}}, c.base, c.fallbacks), S_OK) << c.label;
    const CDownloadSegmentEntry* segment =
        set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY);
    ASSERT_NE(segment, nullptr) << c.label;
    EXPECT_EQ(Texts(segment->GetURLs()), c.expected) << c.label;
    EXPECT_EQ(CStringA(segment->GetLocalPath()).GetString(), std::string("/tmp/dl/seg.bin"));
    EXPECT_EQ(segment->GetSize(), 10u);
    EXPECT_EQ(segment->GetType(), 1);
  }
}

TEST(DownloadSetManifestTest, SegmentsAreAppendedInManifestOrderWithTheirSizes) {
  SegmentMembers a, b;
  // The names run against the alphabet, so a set that sorted its segments would fail the index
  // checks below.
  a.name = a.urlName = "zeta";
  a.size = "4294967295";  // the 32-bit pattern survives
  b.name = b.urlName = "alpha";
  b.size = "5";
  b.type = "3";
  CDownloadSet set;
  ASSERT_EQ(Build(set, {a, b}, "http://h", {"http://h"}), S_OK);
  EXPECT_EQ(set.GetSegmentCount(), 2);
  // The sum is 4294967300, which a 32-bit total would wrap to 4.
  EXPECT_EQ(set.GetTotalSize(), 4294967295ull + 5);
  EXPECT_EQ(set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->GetFileName(),
            CStringW(L"zeta"));
  // The index counts only segments of the requested type: alpha is second in the set but number 0
  // among the executables. Index 1 is then past the end and gives null.
  EXPECT_EQ(set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_EXECUTABLE)->GetFileName(),
            CStringW(L"alpha"));
  EXPECT_EQ(set.GetNthSegment(1, CDownloadSegmentEntry::SEGMENT_TYPE_EXECUTABLE), nullptr);
}

// Each of these fails the whole set, which is left empty, also after a good
// segment.
TEST(DownloadSetManifestTest, ABadSegmentFailsAndClearsTheSet) {
  // Each case spoils one member of an otherwise valid segment, so a failure can be put down to
  // that member.
  const auto with = [](auto change) {
    SegmentMembers members;
    change(members);
    return members;
  };
  struct Case {
    const char* label;
    SegmentMembers bad;
  };
  const std::vector<Case> cases = {
      {"no segmentTypeID", with([](auto& m) { m.type.reset(); })},
      {"no fileSegmentName", with([](auto& m) { m.name.reset(); })},
      {"no urlName", with([](auto& m) { m.urlName.reset(); })},
      {"no fileSegmentSize", with([](auto& m) { m.size.reset(); })},
      {"name ../x", with([](auto& m) { m.name = "../x"; })},
      {"name /etc/x", with([](auto& m) { m.name = "/etc/x"; })},
      {"name a/b", with([](auto& m) { m.name = "a/b"; })},
      {"name .", with([](auto& m) { m.name = "."; })},
      {"name ..", with([](auto& m) { m.name = ".."; })},
      {"empty name", with([](auto& m) { m.name = ""; })},
      {"name of the first segment again", with([](auto& m) { m.name = "first"; })},
  };
  for (const Case& c : cases) {
    SegmentMembers first;
    // This differs from the default name, so cases that leave the name alone do not fail as
    // duplicates. Only the last case repeats it on purpose.
    first.name = "first";
    CDownloadSet set;
    EXPECT_EQ(Build(set, {first, c.bad}, "http://h", {}), E_FAIL) << c.label;
    EXPECT_FALSE(set.HasSegments()) << c.label;
    EXPECT_EQ(set.GetTotalSize(), 0u) << c.label;
  }
}

TEST(DownloadSetManifestTest, ASegmentWithoutMD5PassesItsCheckWithoutAFile) {
  CDownloadSet set;
  ASSERT_EQ(Build(set, {SegmentMembers{}}, "http://h", {}), S_OK);
  EXPECT_TRUE(set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->GetMD5().IsEmpty());
  // The test writes no file at the local path, so success here rests on the empty digest alone.
  // Index 1 is past the single segment and fails.
  EXPECT_EQ(set.CheckSegmentMD5(0), S_OK);
  EXPECT_EQ(set.CheckSegmentMD5(1), E_FAIL);
}

TEST(DownloadSetManifestTest, SelectionKeepsEitherThePartsOrTheSingleInstaller) {
  struct Case {
    std::vector<const char*> types;
    bool multiSegment;
    std::vector<std::string> kept;  // names are the types
  };
  // Without multi-segment, a type 5 segment wins alone; if there is none, types 1 and 3 are kept.
  // With multi-segment, types 1 and 3 are kept and 5 is dropped even when nothing else remains.
  // Type 7 is dropped in both modes.
  const std::vector<Case> cases = {
      {{"1", "3", "5", "7"}, false, {"5"}},
      {{"1", "3", "5", "7"}, true, {"1", "3"}},
      {{"1", "1", "3"}, false, {"1", "1b", "3"}},
      {{"5", "1", "1", "3"}, false, {"5"}},
      {{"5", "1", "1", "3"}, true, {"1", "1b", "3"}},
      {{"5"}, true, {}},
      {{"7"}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<SegmentMembers> segments;
    for (const char* type : c.types) {
      SegmentMembers members;
      members.type = type;
      members.name = type;
      for (const SegmentMembers& earlier : segments) {
        // Two segments of one name would make Build fail, so a repeated type gets a suffix: types
        // 1, 1, 3 become names 1, 1b, 3.
        if (*earlier.name == *members.name) members.name = *members.name + "b";
      }
      segments.push_back(members);
    }
    CDownloadSet set;
    ASSERT_EQ(Build(set, segments, "http://h", {}), S_OK);
    // Selecting comes first, because the next call removes whatever the selection left unmarked.
    set.SelectSegments(c.multiSegment);
    set.RemoveUnmarkedSegments();
    std::vector<std::string> kept;
    for (int n = 0; n < set.GetSegmentCount(); ++n) {
      kept.emplace_back(
          CStringA(set.GetNthSegment(n, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->GetFileName())
              .GetString());
    }
    EXPECT_EQ(kept, c.kept) << c.types.size() << " multi " << c.multiSegment;
    // The total must shrink along with the removed segments: at the default size of 10, keeping 1,
    // 1b and 3 gives 30, and keeping none gives 0.
    EXPECT_EQ(set.GetTotalSize(), 10u * kept.size());
  }
}

}  // namespace
}  // namespace qor
