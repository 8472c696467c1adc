// Event records: the upload text of each class, the number, string and
// boolean member writers, and events stored in and read back from a real
// versioned database file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_store_fixture.h"
#include "events/event.h"
#include "events/event_classes.h"
#include "events/quaxel_install_event.h"
#include "support/wide_text.h"

namespace qor {
namespace {

using test::Wide;

// The value is passed as text so that a test can spell out numbers beyond the signed range, such
// as 4294967295, exactly as they must appear.
std::wstring Int(const std::wstring& name, const std::wstring& value) {
  return L"<member><name>" + name + L"</name><value><int>" + value + L"</int></value></member>";
}
// The value is inserted as it stands, so callers give it already escaped: "t&amp;x" for a stored
// "t&x".
std::wstring Str(const std::wstring& name, const std::wstring& value) {
  return L"<member><name>" + name + L"</name><value><string>" + value +
         L"</string></value></member>";
}
// Puts nothing between the members, so a comparison with the result checks their order and the
// absence of stray text as well as the content.
std::wstring Join(const std::vector<std::wstring>& members) {
  std::wstring text;
  for (const std::wstring& member : members) text += member;
  return text;
}

class EventRecordsTest : public test::EventStoreTest {
 protected:
  // The output starts with a nine-character marker to show that LocalGetData appends to the text
  // it is given and doesn't replace it; substr(9) then removes the marker. A result of 1 means
  // that members were written.
  static std::wstring Upload(CEvent& event) {
    CStringW out(L"<before/>");
    EXPECT_EQ(event.LocalGetData(out), 1);
    const std::wstring text = Wide(out);
    EXPECT_EQ(text.rfind(L"<before/>", 0), 0u);
    return text.substr(9);
  }
};

TEST_F(EventRecordsTest, EachClassWritesItsMembersInUploadOrder) {
  // The version comes from the preferences the fixture sets up. It is the last member of every
  // case but the application install, where currentVersion is one of the event's own values and
  // stands among the others.
  const std::wstring version = Str(L"currentVersion", L"1.2.3");
  struct Case {
    const char* name;
    // A factory and not a finished event, so that each event is created only when its case runs,
    // after the trace has been set.
    std::function<std::unique_ptr<CEvent>()> make;
    std::vector<std::wstring> members;
  };
  const Case cases[] = {
      {"download",
       [] {
         auto e = std::make_unique<CGameDownloadEvent>();
         e->SetStartTime(100);
         e->SetEndTime(200);
         e->SetWrappingID(L"w1");
         // Set as a number but sent as a string member, unlike the error code next to it. That
         // code, -1, goes out as the unsigned 32-bit value 4294967295.
         e->SetDownloadID(5);
         e->SetErrorCode(-1);
         e->SetErrorCategory(L"net");
         e->SetTracking(L"t&x");
         return e;
       },
       {Int(L"eventTypeID", L"13"), Int(L"startTime", L"100"), Int(L"endTime", L"200"),
        Int(L"sessionID", L"42"), Str(L"wrapID", L"w1"),
        L"<member><name>downloadID</name><value><string>5</string></value></member>",
        Int(L"errorCode", L"4294967295"), Str(L"errorCategory", L"net"),
        Str(L"tracking", L"t&amp;x"), version}},
      {"install",
       [] {
         auto e = std::make_unique<CGameInstallEvent>();
         e->SetStartTime(1);
         e->SetEndTime(2);
         e->SetWrappingID(L"w2");
         e->SetDownloadID(7);
         e->SetErrorCode(0);
         e->SetErrorCategory(L"");
         e->SetEpochInstallFromCD(true);
         // SetNewInstallFromCD isn't called in this case, yet newFromCD is expected as 0: a flag
         // that was never set is still written.
         e->SetCurrentInstallFromCD(false);
         e->SetCDSrc(L"cd");
         e->SetMarketingCode(L"m");
         e->SetTracking(L"tr");
         return e;
       },
       {Int(L"eventTypeID", L"14"), Int(L"startTime", L"1"), Int(L"endTime", L"2"),
        Int(L"sessionID", L"42"), Str(L"wrapID", L"w2"),
        L"<member><name>downloadID</name><value><string>7</string></value></member>",
        Int(L"errorCode", L"0"), Str(L"errorCategory", L""), Int(L"epochFromCD", L"1"),
        Int(L"currentFromCD", L"0"), Int(L"newFromCD", L"0"), Str(L"cdSrc", L"cd"),
        Str(L"marketingCode", L"m"), Str(L"tracking", L"tr"), version}},
      {"usage",
       [] {
         auto e = std::make_unique<CQXUsageEvent>();
         e->SetStartTime(10);
         e->SetEndTime(20);
         return e;
       },
       {Int(L"eventTypeID", L"16"), Int(L"startTime", L"10"), Int(L"endTime", L"20"),
        Int(L"sessionID", L"42"), version}},
      {"play",
       [] {
         auto e = std::make_unique<CGamePlayUsageEvent>();
         // The start time is left out on purpose. A new play event already holds "0" for it, so
         // the member appears with that value.
         e->SetEndTime(30);
         e->SetWrappingID(L"w3");
         e->SetGameState(L"7");
         return e;
       },
       {Int(L"eventTypeID", L"17"), Int(L"startTime", L"0"), Int(L"endTime", L"30"),
        Int(L"sessionID", L"42"), Str(L"wrapID", L"w3"), Str(L"gameState", L"7"), version}},
      {"upsell",
       [] {
         auto e = std::make_unique<CUpsellRemovalEvent>();
         e->SetWrappingID(L"w4");
         e->SetTimestamp(40);
         return e;
       },
       {Int(L"eventTypeID", L"18"), Int(L"timestamp", L"40"), Int(L"sessionID", L"42"),
        Str(L"wrapID", L"w4"), version}},
      {"suspension",
       [] {
         auto e = std::make_unique<CLoggingSuspensionEvent>();
         e->SetTimestamp(50);
         return e;
       },
       {Int(L"eventTypeID", L"19"), Int(L"timestamp", L"50"), Int(L"sessionID", L"42"), version}},
      {"resumption",
       [] {
         auto e = std::make_unique<CLoggingResumptionEvent>();
         e->SetTimestamp(60);
         return e;
       },
       {Int(L"eventTypeID", L"20"), Int(L"timestamp", L"60"), Int(L"sessionID", L"42"), version}},
      {"application install",
       [] {
         auto e = std::make_unique<CQuaxelInstallEvent>();
         e->SetTimestamp(70);
         e->SetEpochInstallVersion(L"1.0");
         e->SetCurrentInstallVersion(L"1.1");
         e->SetNewInstallVersion(L"2.0");
         e->SetEpochInstallFromCD(true);
         e->SetCurrentInstallFromCD(true);
         e->SetNewInstallFromCD(false);
         e->SetProcessorType(L"Unknown");
         e->SetProcessorDetail(L"cpu");
         // Only the first card and resolution are set. The members for the second ones are still
         // sent, as empty strings, so the list keeps its shape.
         e->SetGraphicsCard(L"g|1MB|32 bit");
         e->SetScreenResolution(L"800x600");
         e->SetAudioCard(L"a|");
         e->SetSystemMemory(L"16384MB");
         e->SetMonitorCount(L"1");
         e->SetOSInfo(L"mac|OSX|6.1.0|64");
         e->SetQXInfo(L"{}");
         // Double quotes leave as the numeric reference &#34;, so JSON text can travel inside a
         // string member.
         e->SetMarketingCode(L"{\"campaign\":\"c\",\"wrappingID\":\"w\"}");
         // These two values can be stored with the event but have no member in the upload, which
         // the exact comparison confirms.
         e->SetEpochCDCode(L"never sent");
         e->SetEpochCDWrapId(L"never sent");
         return e;
       },
       {Int(L"eventTypeID", L"12"),
        Int(L"timestamp", L"70"),
        Int(L"sessionID", L"42"),
        Str(L"epochVersion", L"1.0"),
        Str(L"currentVersion", L"1.1"),
        Str(L"newVersion", L"2.0"),
        Int(L"epochFromCD", L"1"),
        Int(L"currentFromCD", L"1"),
        Int(L"newFromCD", L"0"),
        Str(L"processorType", L"Unknown"),
        Str(L"processorDetail", L"cpu"),
        Str(L"graphicsCard", L"g|1MB|32 bit"),
        Str(L"screenResolution", L"800x600"),
        Str(L"graphicsCard2", L""),
        Str(L"screenResolution2", L""),
        Str(L"audioCard", L"a|"),
        Str(L"systemMemory", L"16384MB"),
        Str(L"monitorCount", L"1"),
        Str(L"osInfo", L"mac|OSX|6.1.0|64"),
        Str(L"QXInfo", L"{}"),
        Str(L"marketingCode",
            L"{&#34;campaign&#34;:&#34;c&#34;,&#34;wrappingID&#34;:&#34;w&#34;}")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CEvent> event = c.make();
    // Replaces the session the constructor took from the running program, so the expected text can
    // be fixed. The times are compared as set, which holds only while CEvent::timestamp_offset_ is
    // 0.
    event->SetSessionID(42);
    EXPECT_EQ(Upload(*event), Join(c.members));
  }
}

TEST_F(EventRecordsTest, TheUploadKeepsTheInstalledVersionWithTheEvent) {
  CQXUsageEvent event;
  // Called for its side effect: writing the upload text also stores the installed version in the
  // event, so LocalGetData changes the object it is called on.
  Upload(event);
  EXPECT_EQ(event.GetValue(CEvent::c_CurrentInstallVersion), "1.2.3");
}

TEST_F(EventRecordsTest, NumberMembersAreUnsigned32BitWithTheOffsetOnTimeKeysOnly) {
  // The prefix picks the base, as in C: "0x10" is 16, "010" is octal 8, and "08" stops at the 8,
  // which is no octal digit, and gives 0. Negative results wrap by 4294967296: -2147467259 becomes
  // 2147500037, and 10 with an offset of -30 is -20 and becomes 4294967276. Missing, empty and
  // unreadable values all give 0.
  const struct {
    const char* key;
    const char* stored;  // null: never set
    int offset;
    std::wstring value;
  } cases[] = {
      {CEvent::c_ErrorCode, "-2147467259", 0, L"2147500037"},  // 0x80004005
      {CEvent::c_ErrorCode, "-1", 0, L"4294967295"},
      {CEvent::c_ErrorCode, "0x10", 0, L"16"},
      {CEvent::c_ErrorCode, "010", 0, L"8"},
      {CEvent::c_ErrorCode, "08", 0, L"0"},
      {CEvent::c_ErrorCode, "abc", 0, L"0"},
      {CEvent::c_ErrorCode, "", 0, L"0"},
      {CEvent::c_ErrorCode, nullptr, 0, L"0"},
      {CEvent::c_ErrorCode, "1000", 30, L"1000"},
      {CEvent::c_Timestamp, "1000", 30, L"1030"},
      {CEvent::c_StartTime, "1000", 30, L"1030"},
      {CEvent::c_EndTime, "1000", 30, L"1030"},
      {CEvent::c_EndTime, "10", -30, L"4294967276"},
      {CEvent::c_SessionID, "1000", 30, L"1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(none)"));
    // The offset is static and shared by all events, so every case sets it, including those that
    // need 0. It changes only the written text of the three time keys, not the stored value.
    CEvent::timestamp_offset_ = c.offset;
    CEvent event(std::string("1"));
    if (c.stored != nullptr) event.AddOrUpdateValue(c.key, c.stored);
    CStringW out;
    event.AddDWORDParameter(c.key, L"n", out);
    EXPECT_EQ(Wide(out), Int(L"n", c.value));
  }
  // An offset is left on for the download ids to show that it doesn't touch them: "1000" stays
  // 1000.
  CEvent::timestamp_offset_ = 30;
  const struct {
    const char* stored;
    std::wstring value;
  } downloads[] = {{"4294967301", L"5"}, {"1000", L"1000"}, {"4294967295", L"4294967295"}};
  // The same writer produces a string member for this key, but still keeps only the low 32 bits:
  // 4294967301 - 4294967296 = 5.
  for (const auto& d : downloads) {
    CEvent event(std::string("1"));
    event.AddOrUpdateValue(CEvent::c_DownloadID, d.stored);
    CStringW out;
    event.AddDWORDParameter(CEvent::c_DownloadID, L"downloadID", out);
    EXPECT_EQ(Wide(out), Str(L"downloadID", d.value)) << d.stored;
  }
}

TEST_F(EventRecordsTest, BooleanAndStringMembers) {
  // As a boolean only "1" counts as set; even "true" gives 0. As a string, a bare '&' is escaped
  // but one that already begins an entity isn't escaped again, so "a&b" and "a&amp;b" give the
  // same text. Angle brackets become the numeric references 60 and 62.
  const struct {
    const char* stored;
    std::wstring asBoolean;
    std::wstring asString;
  } cases[] = {
      {"1", L"1", L"1"},
      {"0", L"0", L"0"},
      {"true", L"0", L"true"},
      {"", L"0", L""},
      {"a&b", L"0", L"a&amp;b"},
      {"a&amp;b", L"0", L"a&amp;b"},
      {"<x>", L"0", L"&#60;x&#62;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    CEvent event(std::string("1"));
    event.AddOrUpdateValue("k", c.stored);
    CStringW boolean, text;
    event.AddBooleanParameter("k", L"b", boolean);
    event.AddStringParameter("k", L"s", text);
    EXPECT_EQ(Wide(boolean), Int(L"b", c.asBoolean));
    EXPECT_EQ(Wide(text), Str(L"s", c.asString));
  }
}

// Whole value maps are compared, so a constructor that began to store another default would fail
// here. Numbers are kept as text.
TEST_F(EventRecordsTest, NewEventsHoldTheirTypeAndSessionOnly) {
  CGameDownloadEvent download;
  EXPECT_EQ(
      download.GetValues(),
      (CEntity::Values{{"eventType", "13"}, {"sessionID", std::to_string(CEvent::session_id_)}}));
  CGamePlayUsageEvent play;
  EXPECT_EQ(play.GetValues(), (CEntity::Values{{"eventType", "17"},
                                               {"sessionID", std::to_string(CEvent::session_id_)},
                                               {"startTime", "0"}}));
  // An event made from a row key starts empty, without even a type or session, so that stored
  // values can fill it. The key is held apart from the values, and with no values LocalGetData
  // returns 0 and writes nothing.
  CEvent rebuilt(std::string("5"));
  EXPECT_TRUE(rebuilt.GetValues().empty());
  EXPECT_EQ(rebuilt.GetKey(), "5");
  CStringW out;
  EXPECT_EQ(rebuilt.LocalGetData(out), 0);
  EXPECT_TRUE(out.IsEmpty());
}

// Reading stops at the first character that isn't a digit, so "17abc" is 17. No digits, or no
// stored type at all, gives 0, a number for which CreateEventOfType has no class.
TEST_F(EventRecordsTest, TypeIsTheLeadingDigitsOfTheStoredType) {
  const struct {
    const char* stored;
    int type;
  } cases[] = {{nullptr, 0}, {"17", 17}, {"17abc", 17}, {"x", 0}, {"", 0}};
  for (const auto& c : cases) {
    CEvent event(std::string("1"));
    if (c.stored) event.AddOrUpdateValue(CEvent::c_EventType, c.stored);
    EXPECT_EQ(event.GetType(), c.type) << (c.stored ? c.stored : "(none)");
  }
}

TEST_F(EventRecordsTest, EveryClassIsNamedCEventAndInstantiatesItsOwnClass) {
  for (int type : {12, 13, 14, 16, 17, 18, 19, 20}) {
    std::unique_ptr<CEvent> event = CreateEventOfType(type);
    ASSERT_NE(event, nullptr) << type;
    // All classes share the base class's entity name. The storage test below depends on events
    // being read back that way: it saves upsell events and selects them with a plain CEvent.
    EXPECT_EQ(event->GetEntityName(), "CEvent");
    EXPECT_EQ(event->GetType(), type);
    std::unique_ptr<CEntity> rebuilt = event->InstantiateEntity("3");
    // typeid on a dereferenced pointer gives the dynamic type, so this tells a properly rebuilt
    // object from a plain CEvent that would carry the same name.
    EXPECT_EQ(typeid(*rebuilt), typeid(*event));
    EXPECT_EQ(static_cast<CEvent&>(*rebuilt).GetKey(), "3");
  }
  // Numbers just outside the range and the gap at 15 give a null pointer, so a caller has to check
  // the result before using it.
  for (int type : {0, 11, 15, 21}) EXPECT_EQ(CreateEventOfType(type), nullptr) << type;
  EXPECT_EQ(CEvent().GetEntityName(), "CEvent");
}

TEST_F(EventRecordsTest, EventsAreStoredAsJsonRowsAndReadBackInRowIdTextOrder) {
  std::vector<CEntity::Values> saved;
  for (int i = 1; i <= 10; ++i) {
    CUpsellRemovalEvent event;
    // A session that differs from the current one makes it possible to see, at the end of the
    // test, which of the two survives the rebuilding.
    event.SetSessionID(1000 + i);  // as if stored by an earlier run
    event.SetTimestamp(i);
    // One character outside ASCII and one double quote: the row must hold the first as the UTF-8
    // bytes C3 A9 and the second with a backslash.
    event.SetWrappingID(L"w\u00e9\"");
    ASSERT_EQ(m_database.Save(event), S_OK);
    saved.push_back(event.GetValues());
  }
  EXPECT_EQ(Rows().front(),
            "{\"eventType\":\"18\",\"sessionID\":\"1001\",\"timestamp\":\"1\",\"wrappingID\":"
            "\"w\xc3\xa9\\\"\"}");

  CEvent prototype;
  CEntity::EntityMap records = m_database.SelectAll(prototype);
  std::vector<std::string> keys;
  // The map is ordered by its text keys, which puts "10" straight after "1".
  for (const auto& [key, record] : records) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"}));
  for (const auto& [key, record] : records) {
    const auto& event = static_cast<const CEvent&>(*record);
    EXPECT_EQ(event.GetKey(), key);
    // The position comes from the key and not from the loop: the second record has key "10" and
    // belongs to saved[9]. This needs row ids that start at 1 and have no gaps.
    EXPECT_EQ(event.GetValues(), saved[std::stoi(key) - 1]);
    // Rebuilt as its class for the upload, the stored session stays.
    std::unique_ptr<CEvent> upload = CreateEventOfType(event.GetType());
    // The new object first holds the current session from its constructor; taking over the stored
    // values replaces it, so the row with key 10 is sent with session 1010.
    upload->SetValues(event.GetValues());
    EXPECT_EQ(upload->GetValue(CEvent::c_SessionID), std::to_string(1000 + std::stoi(key)));
  }
}

}  // namespace
}  // namespace qor
