// One offered update: the reply entry's rules and log lines, the stored line
// and its round trip, the page form.
#include "delivery/update_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/game_entry.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

// The expected texts are compared as UTF-8 bytes: é must come out as the two bytes C3 A9.
std::string Utf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// The value carries its own type tag, so a case can change a member's type as well as its text. It
// goes into the XML as it stands, so markup characters in it must already be escaped.
struct Member {
  std::string name;
  std::string value;  // the whole <value> content
};

// The description is escaped twice: the XML parser turns "&amp;#233;" into "&#233;", and the item
// still has to turn that into é. The build number has a trailing letter so that reading only its
// leading digits is covered as well.
std::vector<Member> GoodEntry() {
  return {{"wrappingID", "<string>F100T1L1</string>"},
          {"buildNumber", "<string>12b</string>"},
          {"publishDate", "<int>1767225600</int>"},
          {"description", "<string>Caf&amp;#233; fix</string>"},
          {"gameType", "<string>FULL</string>"},
          {"dataLossFlag", "<string>0</string>"}};
}

// Nothing is escaped or checked here, which lets the tests build replies with wrong types or
// missing members. The whole text is joined as bytes and widened once at the end.
CStringW Wrap(const std::vector<Member>& members) {
  std::string xml = "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>";
  for (const Member& member : members) {
    xml += "<member><name>" + member.name + "</name><value>" + member.value + "</value></member>";
  }
  xml += "</struct></value></param></params></methodResponse>";
  return CStringW(xml.c_str());
}

// A name that GoodEntry lacks changes nothing and reports nothing, so a misspelt name would leave
// the test running on the good entry.
std::vector<Member> With(const std::string& name, const std::string& value) {
  std::vector<Member> members = GoodEntry();
  for (Member& member : members) {
    if (member.name == name) member.value = value;
  }
  return members;
}

// As with With, an unknown name returns the complete good entry without any sign of it.
std::vector<Member> Without(const std::string& name) {
  std::vector<Member> members;
  for (const Member& member : GoodEntry()) {
    if (member.name != name) members.push_back(member);
  }
  return members;
}

TEST(UpdateItemTest, AGoodEntryIsReadAndSelectedWhenItKeepsTheSavedData) {
  CUpdateItem item;
  ASSERT_EQ(item.InitFromWebResponse(Wrap(GoodEntry())), S_OK);
  EXPECT_EQ(Utf8(item.GetWrapId()), "F100T1L1");
  EXPECT_EQ(item.GetVersion(), 12u);
  EXPECT_EQ(item.GetPublishDate(), 1767225600u);
  EXPECT_EQ(Utf8(item.GetDescription()), "Caf\xC3\xA9 fix");
  EXPECT_EQ(item.GetGameType(), 2);
  EXPECT_FALSE(item.GetWillLoseData());
  // The data loss flag decides the first state: 0 selects the update at once, while 1 leaves it
  // for the user to select.
  EXPECT_EQ(item.GetState(), CUpdateItem::kQueued);

  CUpdateItem losing;
  ASSERT_EQ(losing.InitFromWebResponse(Wrap(With("dataLossFlag", "<string>1</string>"))), S_OK);
  EXPECT_TRUE(losing.GetWillLoseData());
  EXPECT_EQ(losing.GetState(), CUpdateItem::kNotSelected);
}

TEST(UpdateItemTest, GameTypesAreReadByTheirNames) {
  for (const auto& [text, type] :
       std::vector<std::pair<std::string, int>>{{"TRIAL", 0}, {"DEMO", 1}, {"FULL", 2}}) {
    CUpdateItem item;
    ASSERT_EQ(item.InitFromWebResponse(Wrap(With("gameType", "<string>" + text + "</string>"))),
              S_OK);
    EXPECT_EQ(item.GetGameType(), type) << text;
  }
}

TEST(UpdateItemTest, EachBrokenMemberRejectsTheEntryWithItsLogLine) {
  const std::string prefix = "CUpdateItem::InitFromWebResponse rejected ";
  struct Case {
    CStringW xml;
    std::string line;
  };
  // A missing member and an empty one give the same line, which then ends after the space because
  // there is no value to print. 4294967296 is 2^32, one more than 32 bits hold. A publish date
  // that is a string, negative, too large or followed by other characters is logged as 0, not as
  // the text received. Game types are case-sensitive, so "full" fails where "FULL" passes.
  const std::vector<Case> cases = {
      {CStringW(L"<methodResponse><params>"), "invalid xml"},
      {Wrap(Without("wrappingID")), "invalid gameid "},
      {Wrap(With("wrappingID", "<string></string>")), "invalid gameid "},
      {Wrap(Without("buildNumber")), "invalid build number found "},
      {Wrap(With("buildNumber", "<string></string>")), "invalid build number found "},
      {Wrap(With("buildNumber", "<string>4294967296</string>")),
       "invalid build number found 4294967296"},
      {Wrap(Without("publishDate")), "invalid publish date 0"},
      {Wrap(With("publishDate", "<string>5</string>")), "invalid publish date 0"},
      {Wrap(With("publishDate", "<int>-1</int>")), "invalid publish date 0"},
      {Wrap(With("publishDate", "<int>4294967296</int>")), "invalid publish date 0"},
      {Wrap(With("publishDate", "<int>7\xF0\x9F\x98\x80\xF0\x9F\x98\x80</int>")),
       "invalid publish date 0"},
      {Wrap(Without("description")), "no description found"},
      {Wrap(Without("gameType")), "trial type not found"},
      {Wrap(With("gameType", "<string>full</string>")), "invalid trial type full"},
      {Wrap(Without("dataLossFlag")), "invalid data loss flag "},
      {Wrap(With("dataLossFlag", "<string>2</string>")), "invalid data loss flag 2"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps a line logged by an earlier one from satisfying this
    // check.
    test::SystemLogCapture log;
    CUpdateItem item;
    EXPECT_EQ(item.InitFromWebResponse(c.xml), E_FAIL) << c.line;
    EXPECT_TRUE(log.Contains(prefix + c.line)) << c.line;
    // In most cases the wrappingID itself was good, yet a rejected item must not keep it: an empty
    // id marks an item that holds no update.
    EXPECT_TRUE(item.GetWrapId().IsEmpty()) << c.line;
  }
}

// 4294967295 is 2^32 - 1, the largest version that fits. Text without leading digits counts as
// version 0 and is accepted, whereas an empty build number is rejected.
TEST(UpdateItemTest, NumbersAtTheEdgeOf32BitsAreKept) {
  CUpdateItem item;
  ASSERT_EQ(item.InitFromWebResponse(Wrap(With("buildNumber", "<string>4294967295</string>"))),
            S_OK);
  EXPECT_EQ(item.GetVersion(), 4294967295u);
  CUpdateItem noDigits;
  ASSERT_EQ(noDigits.InitFromWebResponse(Wrap(With("buildNumber", "<string>beta</string>"))), S_OK);
  EXPECT_EQ(noDigits.GetVersion(), 0u);
}

// The fields of the line are version, publish date, description, game type, data loss flag and
// state, parted by tabs. DEMO with flag 1 and a running download therefore ends in 1, 1, 2.
TEST(UpdateItemTest, TheStoredLineRoundTrips) {
  struct Case {
    std::string description;
    std::string line;
    std::string readBack;
  };
  // An empty description is stored as "..." because the reader skips runs of tabs: an empty field
  // would vanish and shift the later ones. The price is that a real "..." reads back as empty. A
  // tab inside the text becomes a space for the same reason, since it would otherwise split the
  // field.
  for (const Case& c : std::vector<Case>{
           {"Fixes", "4294967295\t7\tFixes\t1\t1\t2", "Fixes"},
           {"", "4294967295\t7\t...\t1\t1\t2", ""},
           {"...", "4294967295\t7\t...\t1\t1\t2", ""},
           {"a\tb", "4294967295\t7\ta b\t1\t1\t2", "a b"},
           {"\t", "4294967295\t7\t...\t1\t1\t2", ""},
           {"\xF0\x9F\x98\x80 fix \xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE",
            "4294967295\t7\t\xF0\x9F\x98\x80 fix \xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\t1\t1\t2",
            "\xF0\x9F\x98\x80 fix \xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE"},
       }) {
    // The description goes in through a reply, as in the program.
    const std::vector<Member> members = {{"wrappingID", "<string>F1</string>"},
                                         {"buildNumber", "<string>4294967295</string>"},
                                         {"publishDate", "<int>7</int>"},
                                         {"description", "<string>" + c.description + "</string>"},
                                         {"gameType", "<string>DEMO</string>"},
                                         {"dataLossFlag", "<string>1</string>"}};
    CUpdateItem item;
    ASSERT_EQ(item.InitFromWebResponse(Wrap(members)), S_OK) << c.description;
    // The flag of 1 left the item in state 0, so a stored 2 proves that the current state is
    // written.
    item.SetInProgress();
    CStringW line;
    item.GetDataForStorage(line);
    EXPECT_EQ(Utf8(line), c.line) << c.description;

    CUpdateItem back;
    // The id is not part of the line; the caller supplies it, as the store keeps each line under
    // the game's id.
    ASSERT_EQ(back.InitFromStorage(L"F1", line), S_OK);
    EXPECT_EQ(Utf8(back.GetWrapId()), "F1");
    EXPECT_EQ(back.GetVersion(), 4294967295u);
    EXPECT_EQ(back.GetPublishDate(), 7u);
    EXPECT_EQ(Utf8(back.GetDescription()), c.readBack);
    EXPECT_EQ(back.GetGameType(), 1);
    EXPECT_TRUE(back.GetWillLoseData());
    EXPECT_TRUE(back.IsInProgress());
  }
}

TEST(UpdateItemTest, StoredLinesFollowTheirRules) {
  struct Case {
    const wchar_t* line;
    HRESULT result;
    std::int32_t state;
  };
  // The limits follow from the cases: both numbers must fit 32 bits, the game type ends at 2, the
  // flag must be 0 or 1 and the state ends at 3. Numbers are read up to the first other character,
  // so a state of "2" followed by emoji is 2, and emoji alone give 0.
  for (const Case& c : std::vector<Case>{
           {L"5\t6\tText\t2\t0\t3", S_OK, 3},
           {L"5\t6\tText\t2\t0", S_OK, 0},         // five fields: state 0
           {L"5\t6\tText\t2", E_FAIL, 0},          // four: rejected
           {L"5\t\t\t6\tText\t2\t0\t1", S_OK, 1},  // runs of tabs are skipped
           {L"5\t6\tText\t3\t0\t1", E_FAIL, 0},
           {L"5\t6\tText\t2\tyes\t1", E_FAIL, 0},
           {L"5\t6\tText\t2\t0\t4", E_FAIL, 0},
           {L"4294967296\t6\tText\t2\t0\t1", E_FAIL, 0},
           {L"5\t4294967296\tText\t2\t0\t1", E_FAIL, 0},
           {L"x5\t6\tText\t2\t0\t1", S_OK, 1},  // no digits: version 0
           // Characters outside the Basic Multilingual Plane, last of all too.
           {L"5\t6\t\U0001F600\U0001F600\t2\t0\t3", S_OK, 3},
           {L"5\t6\tText\t2\t0\t2\U0001F600\U0001F600", S_OK, 2},
           {L"5\t6\tText\t2\t0\t\U0001F600\U0001F600", S_OK, 0},
       }) {
    CUpdateItem item;
    EXPECT_EQ(item.InitFromStorage(L"F9", c.line), c.result) << Utf8(CStringW(c.line));
    // The state is compared for accepted lines only; the state column of a rejected line has no
    // meaning.
    if (c.result == S_OK) {
      EXPECT_EQ(item.GetState(), c.state) << Utf8(CStringW(c.line));
    }
  }
  CUpdateItem empty;
  // A blank line is no error but fills nothing in, so a caller must look at the id as well as at
  // the result.
  EXPECT_EQ(empty.InitFromStorage(L"F9", L"  \t "), S_OK);
  EXPECT_TRUE(empty.GetWrapId().IsEmpty());
  EXPECT_EQ(empty.GetState(), 0);
}

TEST(UpdateItemTest, ThePageFormHasItsFiveMembers) {
  CUpdateItem item;
  ASSERT_EQ(item.InitFromWebResponse(Wrap(With("dataLossFlag", "<string>1</string>"))), S_OK);
  item.SetDisplayable(false);
  nlohmann::json page;
  item.GetJSONObject(page);
  // Version, publish date and game type stay out of the page form. The state is 0 because the flag
  // of 1 left the update unselected.
  EXPECT_EQ(page, nlohmann::json({{"wrappingID", "F100T1L1"},
                                  {"state", 0},
                                  {"willLoseData", true},
                                  {"displayable", false},
                                  {"description", "Caf\xC3\xA9 fix"}}));
}

// Both sides must agree: the game has to be in the database and installed, and the update must be
// neither downloading nor marked for deletion. A null game is a valid argument and means not
// displayable. Queueing the item for download again makes it displayable once more.
TEST(UpdateItemTest, OnlyAnInstalledGamesWaitingUpdateIsDisplayable) {
  CUpdateItem item;
  CGameEntry installed(GAME_STATE_INSTALLED);
  CGameEntry downloading(GAME_STATE_DOWNLOADING);
  EXPECT_TRUE(IsUpdateItemDisplayable(item, &installed));
  EXPECT_FALSE(IsUpdateItemDisplayable(item, nullptr));
  EXPECT_FALSE(IsUpdateItemDisplayable(item, &downloading));
  item.SetInProgress();
  EXPECT_FALSE(IsUpdateItemDisplayable(item, &installed));
  item.QueueForDeletion();
  EXPECT_FALSE(IsUpdateItemDisplayable(item, &installed));
  item.QueueForDownload();
  EXPECT_TRUE(IsUpdateItemDisplayable(item, &installed));
}

}  // namespace
}  // namespace qor
