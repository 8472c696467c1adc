// The preferences: a first start, how stored values are read and normalised,
// the installation id kept in two places, the history of install folders,
// billboards, language ids, the event-logging switch, and what survives a new
// run of the program.
#include "storage/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fixed_clock.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "core/text_utils.h"
#include "persistence_fixture.h"
#include "storage/event_log_sink.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using test::SystemLogCapture;
using json = nlohmann::json;

// Gives text as a std::wstring, so that gtest compares contents with wide literals and can print
// both sides of a failed check. The copy is made from a null-terminated pointer, so text after an
// embedded null would be lost.
std::wstring W(const CStringW& text) {
  return text.GetString();
}

// Records what the preferences tell the event log.
class FakeEventLogSink : public IEventLogSink {
 public:
  // Keeps the timestamps in the order they arrive, so one comparison with a vector checks both how
  // many resumptions were reported and the time given with them.
  void SaveLoggingResumption(std::int64_t timestamp) override { resumptions.push_back(timestamp); }
  void ReportEventLoggingSuspended() override { ++suspensions; }

  std::vector<std::int64_t> resumptions;
  int suspensions = 0;
};

// A sound card for the sound manager to find, or none.
void UseSoundDevice(bool present) {
  // The lambda takes present by value because the installed source is called after this function
  // has returned. It answers whatever data type it is asked for and echoes that type back in the
  // profile.
  testing::SetHardwareProfileSourceForTesting(
      [present](std::string_view dataType) -> std::optional<platform::HardwareProfile> {
        platform::ProfileDictionary card;
        card.texts["_name"] = "Test Card";
        platform::ProfileDictionary profile;
        profile.texts["_dataType"] = std::string(dataType);
        // Without a card the profile is still returned, only with no "_items" array. The search
        // therefore gets an answer that lists nothing, which differs from std::nullopt, the answer
        // for no profile at all.
        if (present) profile.arrays["_items"] = {card};
        return platform::HardwareProfile{profile};
      });
  // The reset comes after the new source is in place, so a sound manager that looks for a card
  // again asks the new source and not the previous one.
  testing::ResetSoundManagerForTesting();
}

// Holds at most one started preferences object, a recording event-log sink and the means to
// restart over the same stores. The global hooks it changes in the constructor are put back in the
// destructor, so tests do not affect one another.
class PreferencesTest : public test::PersistenceTest {
 protected:
  PreferencesTest() {
    // Starts from a machine without sound, whatever hardware the tests run on. A test that needs a
    // card calls UseSoundDevice(true) before Start.
    UseSoundDevice(false);
    // The call hands back the sink that was registered before, which the destructor needs to
    // restore. A raw pointer to a member is registered here, so it must be withdrawn before the
    // fixture goes.
    m_previousSink = SetEventLogSink(&m_sink);
  }
  ~PreferencesTest() override {
    // This body runs before the members and the base class are destroyed. The preferences
    // therefore go while the fixture's stores still exist and before the event-log sink is swapped
    // back.
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    SetEventLogSink(m_previousSink);
    // An empty source replaces the fake one. As in UseSoundDevice, the source changes first and
    // the sound manager is reset after it.
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
  }

  // New preferences over the stores as they are now, as at a start.
  CPreferences& Start() {
    // The old object is destroyed and the singleton record reset before a new one is made, because
    // Init fails for a second object while the first is in place. There is no Shutdown here: the
    // stores stay as they are in memory, so values set just before a Start are seen without going
    // through a file.
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    // The reference is good only until the next Start or RestartEverything, which destroys the
    // object behind it. Tests therefore bind a new reference, often called next, after a restart
    // and leave the old one alone.
    return *m_prefs;
  }

  // Shuts the preferences down, restarts the stores from their files and
  // starts new preferences: a new run of the program.
  CPreferences& RestartEverything() {
    // Needs an earlier Start, since m_prefs is dereferenced. Shutdown comes first so that it works
    // on the stores of the old run; only then is the object dropped and are the stores restarted,
    // and the new preferences see what came back from the files.
    EXPECT_EQ(m_prefs->Shutdown(), S_OK);
    m_prefs.reset();
    Restart();
    return Start();
  }

  // Values put into (or taken out of) the stores before a start.
  void SetText(ePersistentDataType type, const wchar_t* key, const CStringW& value) {
    // Like the helpers below, this opens a handle, uses it for a single call and releases it, so
    // no handle stays open when a test restarts the stores.
    auto handle = Manager().OpenDataHandle(type, false);
    handle->SetStringValue(CStringW(key), value);
    handle->Release();
  }
  void SetNumber(ePersistentDataType type, const wchar_t* key, int value) {
    auto handle = Manager().OpenDataHandle(type, false);
    handle->SetNumericValue(key, value);
    handle->Release();
  }
  void Delete(ePersistentDataType type, const wchar_t* key) {
    auto handle = Manager().OpenDataHandle(type, false);
    // The result is not checked, because callers also use this to make sure that a key is absent,
    // whether or not an earlier case had stored it.
    handle->DeleteValue(CStringW(key));
    handle->Release();
  }

  // What a store holds in memory now.
  std::optional<std::wstring> StoredText(ePersistentDataType type, const wchar_t* key) {
    auto handle = Manager().OpenDataHandle(type, false);
    CStringW out;
    // The result of the read, not the text, decides between a value and std::nullopt. A key stored
    // with empty text gives an empty string, and only a failed read counts as missing.
    const bool found = handle->GetStringValue(CStringW(key), out, false);
    handle->Release();
    return found ? std::optional(W(out)) : std::nullopt;
  }
  // Keeps "nothing stored" apart from "stored as 0". The tests of switches that write only on a
  // change depend on this: std::nullopt means no write, 0u means the switch was written as off.
  std::optional<unsigned long> StoredNumber(ePersistentDataType type, const wchar_t* key) {
    auto handle = Manager().OpenDataHandle(type, false);
    unsigned long out = 0;
    const bool found = handle->GetNumericValue(key, out, false);
    handle->Release();
    return found ? std::optional(out) : std::nullopt;
  }

  // What a store file holds on disk now.
  static std::optional<std::string> TextOnDisk(const std::filesystem::path& file,
                                               ePersistentDataType type, const char* key) {
    // Reads the file and not the manager's memory, so a value found here has really been written
    // out. A missing tree, a missing key and a value that is not text all end as std::nullopt. The
    // text is copied into the result while tree still keeps the dictionary alive.
    const PersistentDictionaryPtr tree = TreeOnDisk(file, type);
    const PersistentValue* value = tree ? tree->Find(key) : nullptr;
    const std::string* text = value ? value->AsText() : nullptr;
    return text ? std::optional(*text) : std::nullopt;
  }
  // The result is 64 bits wide, unlike the unsigned long of StoredNumber, so numbers above
  // 4294967295 such as 5000000000 can be compared on any platform.
  static std::optional<std::uint64_t> NumberOnDisk(const std::filesystem::path& file,
                                                   ePersistentDataType type, const char* key) {
    const PersistentDictionaryPtr tree = TreeOnDisk(file, type);
    const PersistentValue* value = tree ? tree->Find(key) : nullptr;
    return value ? value->AsNumber() : std::nullopt;
  }

  // Lies inside the home folder made for the test, so the expected path has to be worked out at
  // run time and cannot be a literal.
  static std::wstring DefaultFolder() { return (test::TestHome() / "Applications").wstring(); }

  std::unique_ptr<CPreferences> m_prefs;
  // Members are destroyed in reverse order, so this sink would go before m_prefs if nothing were
  // done. The destructor body avoids that by resetting m_prefs and restoring the earlier sink
  // first.
  FakeEventLogSink m_sink;

 private:
  IEventLogSink* m_previousSink = nullptr;
};

// Checks only the shape: 32 hex digits, 4 dashes and 2 braces make 38 characters. The groups of 8,
// 4, 4, 4 and 12 digits put the dashes at 9, 14, 19 and 24, counted with the opening brace at 0.
// Upper and lower case digits both pass, and no digit has to have a particular value.
bool IsInstallationId(const std::wstring& id) {
  if (id.size() != 38 || id.front() != L'{' || id.back() != L'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? id[i] != L'-' : !std::iswxdigit(id[i])) return false;
  }
  return true;
}

// ---- first start -----------------------------------------------------------------

TEST_F(PreferencesTest, FirstStartGivesTheDefaultsAndWritesVersionFolderAndId) {
  // Capturing begins before Start, because the messages looked for are written during Init itself.
  SystemLogCapture log;
  CPreferences& prefs = Start();
  EXPECT_TRUE(log.Contains("entered CPreferences::Init()"));
  EXPECT_TRUE(log.Contains("exited CPrefernces::Init() - hr=0x0"));

  // The getters run once, while the table is built, and the loop then reports a wrong value by its
  // name and goes on to the next. SoundEnabled is expected to be true although the fixture offers
  // no sound card: the option is kept apart from whether a device exists.
  const struct {
    const char* name;
    bool value;
    bool expected;
  } flags[] = {
      {"ShowUpsell", prefs.GetShowUpsell(), true},
      {"SkipDownloadProgress", prefs.GetSkipDownloadProgress(), false},
      {"SkipInstallerDelete", prefs.GetSkipInstallerDelete(), false},
      {"SkipGameUpdateVersionCheck", prefs.GetSkipGameUpdateVersionCheck(), false},
      {"NoCDNSegmentFallback", prefs.GetNoCDNSegmentFallbackFlag(), false},
      {"SkipAssetCheck", prefs.GetSkipAssetCheck(), false},
      {"SkipStubDelete", prefs.GetSkipStubDelete(), false},
      {"UILoggingActive", prefs.GetUILoggingActive(), false},
      {"ForceAutoUpdate", prefs.GetForceAutoUpdate(), false},
      {"IgnoreAutoUpdate", prefs.GetIgnoreAutoUpdate(), false},
      {"SkipConnectionCheck", prefs.GetSkipConnectionCheck(), false},
      {"ForceMD5Failure", prefs.GetForceMD5Failure(), false},
      {"SkipMD5Check", prefs.GetSkipMD5CheckFlag(), false},
      {"SoundEnabled", prefs.GetSoundEnabled(), true},
      {"NoPostActivatedLaunch", prefs.GetNoPostActivatedLaunch(), false},
      {"ShowGameVideos", prefs.GetShowGameVideos(), true},
      {"AutoGameUpdates", prefs.GetAutoGameUpdates(), true},
      {"EventLoggingActive", prefs.GetEventLoggingActive(), true},
      {"EmailOptOut", prefs.GetEmailOptOut(), false},
      {"GameDBConverted", prefs.GetGameDBConverted(), false},
      {"OptOutReported 1", prefs.GetEmailOptOutReported(L"1"), false},
      {"OptOutReported 13", prefs.GetEmailOptOutReported(L"13"), false},
      {"ToolbarEverInstalled", prefs.GetToolbarEverInstalled(), false},
      {"PastFirstRun", prefs.GetPastFirstRun(), false},
      {"IsPennasetMember", prefs.GetIsPennasetMember(), false},
      {"QXInstallationHasOccurred", prefs.QXInstallationHasOccurred(), false},
      {"AutoupdateRestart", prefs.GetAutoupdateRestart(), false},
      {"OSMeetsMinimumRequirement", prefs.OSMeetsMinimumRequirement(), false},
      {"EnableDeveloperTools", prefs.GetEnableDeveloperTools(), false},
      {"UserHasSeenToolbarUpsell", prefs.GetUserHasSeenToolbarUpsell(), false},
      {"EventInfoFailed", prefs.GetEventInfoFailed(), false},
      {"ToolbarLanguageEnabled", prefs.GetToolbarLanguageEnabled(L"English"), false},
  };
  for (const auto& flag : flags) EXPECT_EQ(flag.value, flag.expected) << flag.name;

  // The getters return numbers of different types, so the table widens them to long long.
  // CurrentAdUpsell is the one that starts at 1 and not at 0.
  const struct {
    const char* name;
    long long value;
    long long expected;
  } numbers[] = {
      {"CurlDebugLevel", prefs.GetCurlDebugLevel(), 0},
      {"DownloaderDebugLevel", prefs.GetDownloaderDebugLevel(), 0},
      {"MaxDownloadTries", prefs.GetMaxDownloadTries(), 0},
      {"AssetLastModified", prefs.GetAssetLastModified(), 0},
      {"CurrentAdUpsell", prefs.GetCurrentAdUpsell(), 1},
      {"BrandingCode", prefs.GetBrandingCode(), 0},
  };
  for (const auto& number : numbers) EXPECT_EQ(number.value, number.expected) << number.name;

  // The expected version comes from the same function the program has at hand, so the test does
  // not need changing when the version does. The check further down that it is not empty keeps two
  // empty strings from passing as a match.
  CStringW version;
  GetClientVersion(version);
  const struct {
    const char* name;
    std::wstring value;
    std::wstring expected;
  } texts[] = {
      {"CurrentSiteId", W(prefs.GetCurrentSiteId()), L"1"},
      {"CurrentLangId", W(prefs.GetCurrentLangId()), L"1"},
      {"AssetBrand", W(prefs.GetAssetBrand()), L"default"},
      {"AssetVersion", W(prefs.GetAssetVersion()), L""},
      {"LastPlayed", W(prefs.GetLastPlayed()), L""},
      {"LatestAvailableVersion", W(prefs.GetLatestAvailableVersion()), L""},
      {"InstallVersion", W(prefs.GetInstallVersion()), W(version)},
      {"GameInstallPath", W(prefs.GetGameInstallPath()), DefaultFolder()},
  };
  for (const auto& text : texts) EXPECT_EQ(text.value, text.expected) << text.name;
  EXPECT_FALSE(version.IsEmpty());
  EXPECT_EQ(prefs.GetSortOrder(), "");
  EXPECT_TRUE(prefs.GetGameInstallPathHistory().empty());
  CStringW locale;
  prefs.GetCurrentLocale(locale);
  EXPECT_EQ(W(locale), L"en_US");
  // The variables start at 1 so that the zeros expected below prove something: a call that finds
  // no stored position returns false and still sets its four outputs to 0.
  int x = 1, y = 1;
  unsigned width = 1, height = 1;
  EXPECT_FALSE(prefs.GetWindowPosition(x, y, width, height));
  // Signed and unsigned values go into one vector of long long, so a single check covers all four.
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces.
  EXPECT_EQ((std::vector<long long>{x, y, width, height}), (std::vector<long long>{0, 0, 0, 0}));

  // Written at the start, and already on disk.
  const std::string id = CStringA(prefs.GetCLSID()).GetString();
  EXPECT_TRUE(IsInstallationId(W(prefs.GetCLSID()))) << id;
  // No Shutdown has happened yet, so finding these values in the file shows that the start itself
  // writes them out and does not leave them for the end of the run.
  EXPECT_EQ(TextOnDisk(SharedFile(), ePersistentDataType_ClientData, "InstallationVersion"),
            std::string(CStringA(version).GetString()));
  EXPECT_EQ(TextOnDisk(SharedFile(), ePersistentDataType_ConfigData, "GameBasePath"),
            (test::TestHome() / "Applications").string());
  EXPECT_EQ(TextOnDisk(SharedFile(), ePersistentDataType_InstallData, ""), id);
  EXPECT_EQ(TextOnDisk(SharedFile(), ePersistentDataType_ClassData, ""), id);
}

TEST_F(PreferencesTest, ASecondInitFailsAndLoadsNothing) {
  Start();
  CPreferences second;
  // The value is changed after the first object has loaded and before the second tries to. If the
  // failing Init read anything, the second object would report "2"; it must still give the default
  // "1", and its installation id must stay empty.
  SetText(ePersistentDataType_ClientData, L"SiteID", L"2");
  EXPECT_EQ(second.Init(), E_FAIL);
  EXPECT_EQ(W(second.GetCurrentSiteId()), L"1");
  EXPECT_TRUE(second.GetCLSID().IsEmpty());
}

// ---- stored values and how they are read ----------------------------------------

TEST_F(PreferencesTest, StoredValuesAreNormalisedAsTheyLoad) {
  // The accepted range is 0 to 9. A value outside it is not clamped to the nearest limit but
  // becomes 0: 10 gives 0, not 9, and -1 gives 0 as well.
  const struct {
    int stored;
    int expected;
  } tries[] = {{0, 0}, {1, 1}, {9, 9}, {10, 0}, {-1, 0}};
  for (const auto& c : tries) {
    SCOPED_TRACE(c.stored);
    SetNumber(ePersistentDataType_ClientData, L"MaxDownloadTries", c.stored);
    // A new start for each case, since the subject here is what happens to a stored value as it
    // loads.
    EXPECT_EQ(Start().GetMaxDownloadTries(), c.expected);
  }

  // The option is stored as text, and the results are those of reading a leading number: "1x"
  // counts as 1 and is on, while "true" has no digits and is off. Code that stores the word "true"
  // would therefore not switch it on.
  const struct {
    const wchar_t* stored;
    bool expected;
  } optOuts[] = {{L"0", false}, {L"true", false}, {L"", false}, {L"1", true}, {L"1x", true}};
  for (const auto& c : optOuts) {
    SCOPED_TRACE(CStringA(c.stored).GetString());
    SetText(ePersistentDataType_ClientData, L"OptOut", c.stored);
    EXPECT_EQ(Start().GetEmailOptOut(), c.expected);
  }

  // A frame is taken only whole.
  const wchar_t* const kFrameKeys[] = {L"WindowX", L"WindowY", L"WindowWidth", L"WindowHeight"};
  const struct {
    const char* name;
    bool stored[4];
    bool known;
  } frames[] = {
      {"complete", {true, true, true, true}, true},
      {"no width", {true, true, false, true}, false},
      {"no height", {true, true, true, false}, false},
      {"no x", {false, true, true, true}, false},
      {"position only", {true, true, false, false}, false},
  };
  // The negative x is deliberate input: it has to come back as -20, so the signed coordinate must
  // survive being stored.
  const int kFrame[] = {-20, 30, 800, 600};
  for (const auto& c : frames) {
    SCOPED_TRACE(c.name);
    // The stores live on from case to case, so all four keys are either set or deleted each time.
    // A key left over from the case "complete" would otherwise make an incomplete frame look
    // whole.
    for (int i = 0; i < 4; ++i) {
      if (c.stored[i]) {
        SetNumber(ePersistentDataType_UserData, kFrameKeys[i], kFrame[i]);
      } else {
        Delete(ePersistentDataType_UserData, kFrameKeys[i]);
      }
    }
    int x = 1, y = 1;
    unsigned width = 1, height = 1;
    EXPECT_EQ(Start().GetWindowPosition(x, y, width, height), c.known);
    // An incomplete frame gives four zeros, including for the parts that were stored. With x, y
    // and height present but no width, for example, the stored -20, 30 and 600 are not handed out.
    const std::vector<long long> expected =
        c.known ? std::vector<long long>{-20, 30, 800, 600} : std::vector<long long>{0, 0, 0, 0};
    EXPECT_EQ((std::vector<long long>{x, y, width, height}), expected);
  }
}

TEST_F(PreferencesTest, AnEmptyStoredBrandKeepsTheDefault) {
  // Empty text is treated like a missing brand, so it cannot blank out the default. The second
  // half shows that the same key does replace the default once it holds a real value.
  SetText(ePersistentDataType_ClientData, L"AssetBrand", L"");
  EXPECT_EQ(W(Start().GetAssetBrand()), L"default");
  SetText(ePersistentDataType_ClientData, L"AssetBrand", L"acme");
  EXPECT_EQ(W(Start().GetAssetBrand()), L"acme");
}

// The switches that skip a safety check or force its outcome are read from
// the per-user store only: the same key in the machine-wide data is ignored.
TEST_F(PreferencesTest, SafetySwitchesAreReadFromThePerUserStoreOnly) {
  // Pairs the stored key with its getter, since the two names do not always match, as with
  // Dbg_ForceAutoUpdate. The lambdas capture nothing, which is what lets them convert to plain
  // function pointers.
  const struct {
    const wchar_t* key;
    bool (*get)(CPreferences&);
  } switches[] = {
      {L"SkipMD5Check", [](CPreferences& p) { return p.GetSkipMD5CheckFlag(); }},
      {L"ForceMD5Failure", [](CPreferences& p) { return p.GetForceMD5Failure(); }},
      {L"SkipConnectionCheck", [](CPreferences& p) { return p.GetSkipConnectionCheck(); }},
      {L"Dbg_ForceAutoUpdate", [](CPreferences& p) { return p.GetForceAutoUpdate(); }},
      {L"Dbg_IgnoreAutoUpdate", [](CPreferences& p) { return p.GetIgnoreAutoUpdate(); }},
      {L"EnableDeveloperTools", [](CPreferences& p) { return p.GetEnableDeveloperTools(); }},
  };
  for (const auto& s : switches) {
    SetNumber(ePersistentDataType_ClientData, s.key, 1);
  }
  // Goes through the files before reading, so the machine-wide values are ignored after a real
  // reload too, not just while they sit in memory.
  Restart();
  for (const auto& s : switches) {
    EXPECT_FALSE(s.get(Start())) << CStringA(s.key).GetString();
  }

  // The machine-wide values from the first half are still set. What turns the getters from false
  // to true is only the same number being added to the per-user store.
  for (const auto& s : switches) {
    SetNumber(ePersistentDataType_UserData, s.key, 1);
  }
  Restart();  // read back from the per-user file
  for (const auto& s : switches) {
    const std::string key = CStringA(s.key).GetString();
    EXPECT_TRUE(s.get(Start())) << key;
    EXPECT_EQ(NumberOnDisk(UserFile(), ePersistentDataType_UserData, key.c_str()), 1u) << key;
  }
  // The modes are octal: 0600 lets only the owner read and write the file, and 0700 lets only the
  // owner list or enter its folder. Other ordinary accounts can thus not change the switches
  // tested above.
  EXPECT_EQ(test::ModeOf(UserFile()), 0600u);
  EXPECT_EQ(test::ModeOf(UserFile().parent_path()), 0700u);
}

// ---- the installation id ----------------------------------------------------------

TEST_F(PreferencesTest, TheInstallationIdIsReconciledBetweenItsTwoPlaces) {
  const wchar_t* kA = L"{AAAAAAAA-0000-4000-8000-000000000001}";
  const wchar_t* kB = L"{BBBBBBBB-0000-4000-8000-000000000002}";
  // The copy in the class data wins whenever it holds text, so "A and B" gives B. If the copy is
  // missing or empty, the id in the install data is used, so "A and empty" gives A. Only when
  // neither place has one is a new id made.
  const struct {
    const char* name;
    const wchar_t* install;  // null: missing
    const wchar_t* copy;
    const wchar_t* expected;  // null: a new id
  } cases[] = {
      {"A and B", kA, kB, kB},         {"A and none", kA, nullptr, kA},
      {"none and B", nullptr, kB, kB}, {"A and A", kA, kA, kA},
      {"A and empty", kA, L"", kA},    {"none and none", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case sets or deletes both places below, so what the previous case left in the stores
    // does not reach the next one.
    Restart();
    for (const auto& [type, id] : {std::pair{ePersistentDataType_InstallData, c.install},
                                   std::pair{ePersistentDataType_ClassData, c.copy}}) {
      // A null pointer deletes the value and empty text stores an empty one. The cases "A and
      // none" and "A and empty" differ only in this, and both must lead to the same id.
      if (id != nullptr) {
        SetText(type, L"", id);
      } else {
        Delete(type, L"");
      }
    }
    const std::wstring id = W(Start().GetCLSID());
    if (c.expected != nullptr) {
      EXPECT_EQ(id, c.expected);
    } else {
      EXPECT_TRUE(IsInstallationId(id));
    }
    // Whichever id was chosen must be in both places on disk right after the start. That is what
    // makes later runs agree: the restart below finds two equal ids and has nothing left to
    // decide.
    const std::string narrow = CStringA(id.c_str()).GetString();
    EXPECT_EQ(TextOnDisk(SharedFile(), ePersistentDataType_InstallData, ""), narrow);
    EXPECT_EQ(TextOnDisk(SharedFile(), ePersistentDataType_ClassData, ""), narrow);
    // Kept from run to run.
    EXPECT_EQ(W(RestartEverything().GetCLSID()), id);
  }
}

// ---- install folder and history ---------------------------------------------------

TEST_F(PreferencesTest, ChangingTheInstallFolderRewritesTheHistory) {
  // A stored history with a duplicate, an empty entry and an entry beyond a
  // gap, which is neither read nor touched.
  const wchar_t* stored[] = {L"/games/b", L"/games/a", L"/games/b", L"/new", L""};
  // Fills GamePath00 to GamePath04, and the entry set after the loop is GamePath06. With
  // GamePath05 absent, reading ends at the gap and "/beyond-gap" stays out of the history.
  for (int i = 0; i < 5; ++i) {
    SetText(ePersistentDataType_InstallData, (L"GamePath0" + std::to_wstring(i)).c_str(),
            stored[i]);
  }
  SetText(ePersistentDataType_InstallData, L"GamePath06", L"/beyond-gap");
  CPreferences& prefs = Start();
  // Five stored entries give three paths: the second "/games/b" is a duplicate and the empty entry
  // is dropped.
  EXPECT_EQ(prefs.GetGameInstallPathHistory(),
            (std::set<CStringW>{L"/games/a", L"/games/b", L"/new"}));

  prefs.SetGameInstallPath(L"/new");
  // The new current folder leaves the history and the one it replaces joins it: "/games/a",
  // "/games/b", "/new" loses "/new" and gains the default folder, so the size stays at three.
  const std::set<CStringW> expected{L"/games/a", L"/games/b", DefaultFolder().c_str()};
  EXPECT_EQ(W(prefs.GetGameInstallPath()), L"/new");
  EXPECT_EQ(prefs.GetGameInstallPathHistory(), expected);
  EXPECT_EQ(StoredText(ePersistentDataType_ConfigData, L"GameBasePath"), L"/new");
  // The entries are renumbered from 0 in the order of the set. The place of the default folder in
  // that order depends on the path of the test home, so the keys are derived by walking the
  // expected set and not written out.
  int index = 0;
  for (const CStringW& path : expected) {
    const std::wstring key = L"GamePath0" + std::to_wstring(index++);
    EXPECT_EQ(StoredText(ePersistentDataType_InstallData, key.c_str()), W(path)) << index;
  }
  // Three paths now fill 00 to 02, so the old entries 03 and 04 must be deleted. If they stayed,
  // the next start would read them as a continuation of the list and bring "/new" back into the
  // history.
  EXPECT_EQ(StoredText(ePersistentDataType_InstallData, L"GamePath03"), std::nullopt);
  EXPECT_EQ(StoredText(ePersistentDataType_InstallData, L"GamePath04"), std::nullopt);
  EXPECT_EQ(StoredText(ePersistentDataType_InstallData, L"GamePath06"), L"/beyond-gap");

  // From here on prefs refers to a destroyed object; only next may be used.
  CPreferences& next = RestartEverything();
  EXPECT_EQ(W(next.GetGameInstallPath()), L"/new");
  EXPECT_EQ(next.GetGameInstallPathHistory(), expected);

  // Back to the default folder: it leaves the history, "/new" joins it.
  next.SetGameInstallPath(DefaultFolder().c_str());
  EXPECT_EQ(next.GetGameInstallPathHistory(),
            (std::set<CStringW>{L"/games/a", L"/games/b", L"/new"}));
  EXPECT_EQ(StoredText(ePersistentDataType_InstallData, L"GamePath03"), std::nullopt);
}

// The drive search reads the folder and the history on its own thread while
// the main thread changes them; it always gets a whole copy.
TEST_F(PreferencesTest, TheInstallFolderMayBeReadWhileItChanges) {
  CPreferences& prefs = Start();
  std::atomic<bool> done{false};
  // The reader holds a reference to prefs, so it has to be joined before the fixture destroys the
  // preferences. It checks that no path is empty, which a half-changed string or set could break,
  // and leaves open which folder it sees.
  std::thread reader([&] {
    while (!done.load()) {
      const CStringW folder = prefs.GetGameInstallPath();
      for (const CStringW& path : prefs.GetGameInstallPathHistory()) {
        EXPECT_FALSE(path.IsEmpty());
      }
      EXPECT_FALSE(folder.IsEmpty());
    }
  });
  // The index modulo 7 gives seven folders that come round again and again, so the history both
  // gains and loses entries while it is read. The last step is 49, and 49 % 7 is 0, so "/games/0"
  // ends as the current folder and "/games/1" to "/games/6" are in the history.
  for (int i = 0; i < 50; ++i)
    prefs.SetGameInstallPath(CStringW(("/games/" + std::to_string(i % 7)).c_str()));
  // The flag is what ends the reader's loop, so it must be set before join; the other way round
  // the test would wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(prefs.GetGameInstallPathHistory().size(), 7u);  // six others and the default
}

// ---- billboards -----------------------------------------------------------------------

TEST_F(PreferencesTest, MarkingABillboardSeen) {
  // The text after the call is compared character by character. In "already there" the spaces
  // survive, which shows that a known id leaves the stored text alone, while an appended id gives
  // compact JSON.
  const struct {
    const char* name;
    const wchar_t* stored;  // null: missing
    std::string id;
    std::string after;
    const char* logged;  // null: nothing
  } cases[] = {
      {"missing", nullptr, "a", R"(["a"])", nullptr},
      {"already there", LR"([ "a", "b" ])", "a", R"([ "a", "b" ])", nullptr},
      {"appended", LR"(["b"])", "a", R"(["b","a"])", nullptr},
      {"not JSON", L"a,b", "a", R"(["a"])", nullptr},
      {"an object", LR"({"a":1})", "a", R"(["a"])",
       "CPreferences::SetBillboardShown - type must be array, but is object"},
      {"a number before the match", LR"([1,"a"])", "a", R"(["a"])",
       "CPreferences::SetBillboardShown - type must be string, but is number"},
      {"a number after the match", LR"(["a",1])", "a", R"(["a",1])", nullptr},
      {"text quoted for JSON", nullptr, "say \"hi\"\n", R"(["say \"hi\"\n"])", nullptr},
  };
  // One object serves all the cases although the stored list is replaced each time, so the call
  // has to read the list from the store and cannot rely on what was loaded at the start.
  CPreferences& prefs = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != nullptr) {
      // In the table, entries are compared one by one until the id is found. In [1,"a"] the number
      // comes first, fails as a string and the whole list is replaced by ["a"]; in ["a",1] the
      // search ends at "a", so the number is neither noticed nor removed.
      SetText(ePersistentDataType_UserData, L"BillboardsShown", c.stored);
    } else {
      Delete(ePersistentDataType_UserData, L"BillboardsShown");
    }
    // Starts after the store has been prepared, so only messages from the call under test are
    // captured. Text that is not JSON is replaced without a message, whereas valid JSON of the
    // wrong type is logged before the list starts anew.
    SystemLogCapture log;
    prefs.SetBillboardShown(c.id);
    EXPECT_EQ(StoredText(ePersistentDataType_UserData, L"BillboardsShown"),
              W(CStringW(c.after.c_str())));
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    } else {
      EXPECT_FALSE(log.Contains("CPreferences::SetBillboardShown"));
    }
  }
}

// An id that is not valid UTF-8 is stored with a replacement character and
// recognised in that form the next time, instead of stopping the writer.
TEST_F(PreferencesTest, ABillboardIdThatIsNotUtf8IsStoredOnce) {
  CPreferences& prefs = Start();
  // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD in the expected
  // value. If the second call compared the raw id with the stored one, it would find no match and
  // add a second entry.
  prefs.SetBillboardShown("x\xff");
  prefs.SetBillboardShown("x\xff");
  std::vector<json> shown;
  prefs.GetBillboardsShown(shown);
  EXPECT_EQ(shown, (std::vector<json>{"x\xEF\xBF\xBD"}));
}

TEST_F(PreferencesTest, ReadingTheBillboardsSeen) {
  // Stands for what the caller already has in its vector. A readable array replaces it, even an
  // empty one, which clears it; a missing value, an object or broken JSON must leave it as it was.
  const std::vector<json> kBefore{"kept"};
  const struct {
    const char* name;
    const wchar_t* stored;
    std::vector<json> expected;
    const char* logged;
  } cases[] = {
      {"missing", nullptr, kBefore,
       "CPersistentDataHandle::GetStringValue() failed to read key BillboardsShown"},
      {"an array", LR"(["a","b"])", {"a", "b"}, nullptr},
      {"an empty array", L"[]", {}, nullptr},
      {"an object", LR"({"a":1})", kBefore,
       "CPreferences::GetBillboardsShown - type must be array, but is object"},
      {"not JSON", L"[\"a\"", kBefore, nullptr},
  };
  CPreferences& prefs = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != nullptr) {
      SetText(ePersistentDataType_UserData, L"BillboardsShown", c.stored);
    } else {
      Delete(ePersistentDataType_UserData, L"BillboardsShown");
    }
    // Created after the value is set or deleted, so messages from the helpers do not count. The
    // silent cases look for any mention of the key, which also rules out the message of the data
    // handle.
    SystemLogCapture log;
    std::vector<json> shown = kBefore;
    prefs.GetBillboardsShown(shown);
    EXPECT_EQ(shown, c.expected);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    } else {
      EXPECT_FALSE(log.Contains("BillboardsShown"));
    }
  }
}

// ---- language ids ---------------------------------------------------------------------

TEST_F(PreferencesTest, TheLocaleFollowsTheLanguageId) {
  // Ids are matched as exact text, not as numbers: "01" and "1 " are refused although both would
  // read as 1. The numbering has gaps as well, and 5 is refused although 4 and 7 are known.
  const struct {
    const wchar_t* langId;
    const wchar_t* locale;  // empty: logged as invalid
  } cases[] = {
      {L"1", L"en_US"}, {L"2", L"de_DE"},  {L"3", L"es_ES"},  {L"4", L"fr_FR"},  {L"7", L"it_IT"},
      {L"8", L"ja_JP"}, {L"10", L"nl_NL"}, {L"11", L"sv_SE"}, {L"12", L"da_DK"}, {L"13", L"pt_BR"},
      {L"5", L""},      {L"01", L""},      {L"", L""},        {L"1 ", L""},
  };
  for (const auto& c : cases) {
    const std::string langId = CStringA(c.langId).GetString();
    SCOPED_TRACE(langId);
    SetText(ePersistentDataType_ClientData, L"LangID", c.langId);
    CPreferences& prefs = Start();
    // The start is over before capturing begins, so a message found here comes from
    // GetCurrentLocale itself.
    SystemLogCapture log;
    // The text "before" makes it visible that an unknown id empties the output and does not leave
    // the old locale in place.
    CStringW locale = L"before";
    prefs.GetCurrentLocale(locale);
    EXPECT_EQ(W(locale), c.locale);
    // The right side is true exactly for the rows whose expected locale is empty. The check
    // therefore works both ways: a message must appear for an unknown id and must not appear for a
    // known one.
    EXPECT_EQ(log.Contains("Invalid language ID " + langId), *c.locale == L'\0');
  }
}

TEST_F(PreferencesTest, OptOutReportsPerLanguage) {
  // The endings are not the language codes of the locales: 8 is JP, 10 is DU, 11 is SW and 12 is
  // DN. Because they are the stored keys, changing one would make an installation forget that it
  // had already reported.
  const struct {
    const wchar_t* langId;
    const char* key;  // null: not a language with a flag
  } cases[] = {
      {L"1", "OptOutReportedEN"},
      {L"2", "OptOutReportedDE"},
      {L"3", "OptOutReportedES"},
      {L"4", "OptOutReportedFR"},
      {L"7", "OptOutReportedIT"},
      {L"8", "OptOutReportedJP"},
      {L"10", "OptOutReportedDU"},
      {L"11", "OptOutReportedSW"},
      {L"12", "OptOutReportedDN"},
      {L"13", "OptOutReportedPT"},
      {L"9", nullptr},
      {L"5", nullptr},
      {L"x", nullptr},
      {nullptr, nullptr},
  };
  CPreferences& prefs = Start();
  for (const auto& c : cases) {
    // A null id is a case of its own and is passed on as null below. It becomes empty text only
    // here, because building a std::string from a null pointer is undefined; the expected message
    // then ends right after "langId ".
    const std::string langId = c.langId != nullptr ? CStringA(c.langId).GetString() : "";
    SCOPED_TRACE(langId);
    SystemLogCapture log;
    const bool valid = c.key != nullptr;
    // An unknown language counts as reported.
    EXPECT_EQ(prefs.GetEmailOptOutReported(c.langId), !valid);
    EXPECT_EQ(log.Contains("CPreferences::GetOptOutReported invalid langId " + langId), !valid);
    // For an unknown language this only logs. The getter checked next gives true both ways: for a
    // known id because the flag was just set, for an unknown one because it counts as reported
    // from the beginning.
    prefs.SetEmailOptOutReported(c.langId);
    EXPECT_EQ(log.Contains("CPreferences::SetOptOutReported invalid langId " + langId), !valid);
    EXPECT_TRUE(prefs.GetEmailOptOutReported(c.langId));
    if (valid) {
      EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, CStringW(c.key).GetString()), 1u);
    }
  }
  // Only the ten flags were written.
  auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  std::vector<CStringW> names;
  client->GetValueNames(names);
  client->Release();
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const CStringW& name) { return name.Find(L"OptOutReported") == 0; }),
            10);

  CPreferences& next = RestartEverything();
  for (const auto& c : cases) {
    if (c.key != nullptr) {
      EXPECT_TRUE(next.GetEmailOptOutReported(c.langId));
    }
  }
}

// ---- switches that write when they change -----------------------------------------------

TEST_F(PreferencesTest, EventLoggingActsOnlyOnAChange) {
  // Stops the clock at a known second before anything runs, so the time reported when logging
  // resumes can be compared exactly.
  test::FixedClock clock(1700000000);
  CPreferences& prefs = Start();
  prefs.SetEventLoggingActive(true);  // the default: nothing happens
  EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, L"EventLoggingActive"), std::nullopt);

  prefs.SetEventLoggingActive(false);
  EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, L"EventLoggingActive"), 0u);
  EXPECT_EQ(m_sink.suspensions, 1);

  // Removing the stored value leaves the switch in memory at off. If the next call wrote anything
  // the key would reappear, so its absence proves that the call compares with memory and stops
  // there.
  Delete(ePersistentDataType_ClientData, L"EventLoggingActive");
  prefs.SetEventLoggingActive(false);  // unchanged: no write, no report
  EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, L"EventLoggingActive"), std::nullopt);
  EXPECT_EQ(m_sink.suspensions, 1);
  EXPECT_TRUE(m_sink.resumptions.empty());

  prefs.SetEventLoggingActive(true);
  EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, L"EventLoggingActive"), 1u);
  // Switching on reports a time, switching off reports none, so the two go through separate sink
  // methods. The number of suspensions must stay at 1 here.
  EXPECT_EQ(m_sink.resumptions, std::vector<std::int64_t>{1700000000});
  EXPECT_EQ(m_sink.suspensions, 1);

  // Without an event log the switch is only stored.
  SetEventLogSink(nullptr);
  prefs.SetEventLoggingActive(false);
  EXPECT_FALSE(RestartEverything().GetEventLoggingActive());
}

TEST_F(PreferencesTest, AutomaticGameUpdatesWriteOnlyOnAChange) {
  CPreferences& prefs = Start();
  prefs.SetAutoGameUpdates(true);
  // The switch is on by default, so setting it to true is no change and leaves no key behind. Only
  // the step to false below creates one, stored as 0.
  EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, L"AutoGameUpdates"), std::nullopt);
  prefs.SetAutoGameUpdates(false);
  EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, L"AutoGameUpdates"), 0u);
  EXPECT_FALSE(RestartEverything().GetAutoGameUpdates());
}

TEST_F(PreferencesTest, SoundFollowsTheSoundManager) {
  UseSoundDevice(true);
  CPreferences& prefs = Start();
  // The result tells whether sound is now on, not whether the call succeeded: switching off gives
  // false although it worked.
  EXPECT_TRUE(prefs.SetSoundEnabled(true));
  EXPECT_FALSE(prefs.SetSoundEnabled(false));
  EXPECT_FALSE(prefs.GetSoundEnabled());
  // The card disappears while the preferences keep running. Asking for sound then gives false, yet
  // the getter gives true, so the wish is remembered apart from what the hardware allows.
  UseSoundDevice(false);
  EXPECT_FALSE(prefs.SetSoundEnabled(true));  // no device: off, but the option is kept
  EXPECT_TRUE(prefs.GetSoundEnabled());
}

// ---- what survives a new run ------------------------------------------------------------

TEST_F(PreferencesTest, SettingsSurviveANewRun) {
  // The switches are set to the opposite of their defaults, and texts and numbers to values no
  // default has, so a setting that was lost on the way cannot pass by accident.
  CPreferences& prefs = Start();
  prefs.SetSoundEnabled(false);
  prefs.SetNoPostActivatedLaunch(true);
  prefs.SetShowGameVideos(false);
  prefs.SetSortOrder("na\xC3\xAFve \xE2\x86\x93");
  prefs.SetWindowPosition(-5, 7, 1024, 768);
  prefs.SetAssetBrand(L"");  // ignored
  // Does not fit into 32 bits, whose largest unsigned value is 4294967295. A cut to 32 bits
  // anywhere between the setter and the file would give 705032704.
  prefs.SetAssetLastModified(5000000000);
  prefs.SetAssetVersion(L"2.1");
  prefs.SetLastPlayed(L"wrap42");
  prefs.SetLatestAvailableVersion(L"9.9.9.9");
  prefs.SetEmailOptOut(true);
  prefs.SetGameDBConverted();
  prefs.SetProgramFilesSearched();
  prefs.SetToolbarEverInstalled();
  prefs.SetPastFirstRun();
  prefs.SetCurrentAdUpsell(4);
  prefs.SetIsPennasetMember(true);
  prefs.SetAutoupdateRestart(true);
  prefs.SetOSMeetsMinimumRequirement();
  prefs.SetUserHasSeenToolbarUpsell();
  prefs.SetEventInfoFailed(true);
  // The index becomes part of the key: 3 is stored as Games03 in the upsell data, as the table
  // further down expects.
  prefs.SetUpsellGameByIndex(L"wrap7", 3);
  prefs.SetBillboardShown("welcome");
  const std::wstring id = W(prefs.GetCLSID());

  CPreferences& next = RestartEverything();
  EXPECT_FALSE(next.GetSoundEnabled());
  EXPECT_TRUE(next.GetNoPostActivatedLaunch());
  EXPECT_FALSE(next.GetShowGameVideos());
  EXPECT_EQ(next.GetSortOrder(), "na\xC3\xAFve \xE2\x86\x93");
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  EXPECT_TRUE(next.GetWindowPosition(x, y, width, height));
  EXPECT_EQ((std::vector<long long>{x, y, width, height}),
            (std::vector<long long>{-5, 7, 1024, 768}));
  EXPECT_EQ(W(next.GetAssetBrand()), L"default");
  EXPECT_EQ(next.GetAssetLastModified(), 5000000000);
  EXPECT_EQ(W(next.GetAssetVersion()), L"2.1");
  EXPECT_EQ(W(next.GetLastPlayed()), L"wrap42");
  EXPECT_EQ(W(next.GetLatestAvailableVersion()), L"9.9.9.9");
  EXPECT_TRUE(next.GetEmailOptOut());
  EXPECT_TRUE(next.GetGameDBConverted());
  EXPECT_TRUE(next.GetToolbarEverInstalled());
  EXPECT_TRUE(next.GetPastFirstRun());
  EXPECT_EQ(next.GetCurrentAdUpsell(), 4);
  EXPECT_TRUE(next.GetIsPennasetMember());
  EXPECT_TRUE(next.GetAutoupdateRestart());
  EXPECT_TRUE(next.OSMeetsMinimumRequirement());
  EXPECT_TRUE(next.GetUserHasSeenToolbarUpsell());
  EXPECT_TRUE(next.GetEventInfoFailed());
  CStringW wrapId;
  EXPECT_TRUE(next.GetUpsellGameByIndex(wrapId, 3));
  EXPECT_EQ(W(wrapId), L"wrap7");
  std::vector<json> shown;
  next.GetBillboardsShown(shown);
  EXPECT_EQ(shown, std::vector<json>{"welcome"});
  EXPECT_EQ(W(next.GetCLSID()), id);

  // Each value in the store it belongs to.
  const struct {
    const char* key;
    ePersistentDataType type;
    bool perUser;
  } placed[] = {
      {"SoundEnabled", ePersistentDataType_UserData, true},
      {"NoPostActivatedLaunch", ePersistentDataType_UserData, true},
      {"ShowGameVideos", ePersistentDataType_UserData, true},
      {"SortOrder", ePersistentDataType_UserData, true},
      {"WindowX", ePersistentDataType_UserData, true},
      {"WindowHeight", ePersistentDataType_UserData, true},
      {"ToolbarUpsellShown", ePersistentDataType_UserData, true},
      {"BillboardsShown", ePersistentDataType_UserData, true},
      {"AssetBrand", ePersistentDataType_ClientData, false},
      {"AssetLastModified", ePersistentDataType_ClientData, false},
      {"SkipStubDelete", ePersistentDataType_ClientData, false},
      {"OptOut", ePersistentDataType_ClientData, false},
      {"DBConverted", ePersistentDataType_GameData, false},
      {"ProgramFilesSearched", ePersistentDataType_GameData, false},
      {"Games03", ePersistentDataType_UpsellData, false},
      {"EventInfoFailed", ePersistentDataType_PersistenceData, false},
  };
  for (const auto& p : placed) {
    const PersistentDictionaryPtr tree = TreeOnDisk(p.perUser ? UserFile() : SharedFile(), p.type);
    EXPECT_TRUE(tree && tree->Find(p.key)) << p.key;
  }
  // The file must hold the same UTF-8 bytes that were set, so text beyond ASCII is neither
  // converted nor replaced on its way to disk.
  EXPECT_EQ(TextOnDisk(UserFile(), ePersistentDataType_UserData, "SortOrder"),
            "na\xC3\xAFve \xE2\x86\x93");
  EXPECT_EQ(NumberOnDisk(SharedFile(), ePersistentDataType_ClientData, "AssetLastModified"),
            5000000000u);
}

// A brand once stored stays, whatever the running program sets.
TEST_F(PreferencesTest, AStoredBrandIsNeverReplaced) {
  CPreferences& prefs = Start();
  prefs.SetAssetBrand(L"first");
  CPreferences& second = RestartEverything();
  EXPECT_EQ(W(second.GetAssetBrand()), L"first");
  // From here the running value and the stored one differ. The getter gives "second" for the rest
  // of the run, but the stored "first" is not overwritten, not even by the Shutdown inside
  // RestartEverything.
  second.SetAssetBrand(L"second");
  EXPECT_EQ(W(second.GetAssetBrand()), L"second");
  EXPECT_EQ(W(RestartEverything().GetAssetBrand()), L"first");
}

// ---- values read and written when asked ----------------------------------------------------

TEST_F(PreferencesTest, UpsellExtDataIsHandedOverOnce) {
  CPreferences& prefs = Start();
  prefs.WriteUpsellExtData(L"campaign=7");
  CStringW data = L"before";
  EXPECT_TRUE(prefs.GetUpsellExtData(data));
  EXPECT_EQ(W(data), L"campaign=7");
  // The first read also took the value out of the store. The second one finds nothing, returns
  // false and leaves the caller's text as it was, so the result has to be checked before the text
  // is used.
  EXPECT_FALSE(prefs.GetUpsellExtData(data));
  EXPECT_EQ(W(data), L"campaign=7");
}

TEST_F(PreferencesTest, TheInstallFlagIsReadAndCleared) {
  SetNumber(ePersistentDataType_ClientData, L"InstallFlag", 1);
  CPreferences& prefs = Start();
  EXPECT_TRUE(prefs.QXInstallationHasOccurred());
  // Clearing removes the key and does not store 0, as the std::nullopt below shows. The same
  // object reports the change at once, without a new start.
  prefs.ClearQXInstallationFlag();
  EXPECT_FALSE(prefs.QXInstallationHasOccurred());
  EXPECT_EQ(StoredNumber(ePersistentDataType_ClientData, L"InstallFlag"), std::nullopt);
}

// The restart flag is read from the store at every call; a missing value
// leaves the one in memory.
TEST_F(PreferencesTest, TheRestartFlagFollowsTheStore) {
  CPreferences& prefs = Start();
  // Sets the flag both in memory and in the store, which the two steps below then pull apart. With
  // the key deleted the value in memory still counts; with a stored 0 the store wins, although the
  // preferences were not started again.
  prefs.SetAutoupdateRestart(true);
  Delete(ePersistentDataType_ClientData, L"AutoupdateRestart");
  EXPECT_TRUE(prefs.GetAutoupdateRestart());
  SetNumber(ePersistentDataType_ClientData, L"AutoupdateRestart", 0);
  EXPECT_FALSE(prefs.GetAutoupdateRestart());
}

TEST_F(PreferencesTest, TimeStampsOfUpdatesAndUpsellsAreKeptApart) {
  CPreferences& prefs = Start();
  CQORTimeStamp stamp;
  // An arbitrary mark: if a failed read changed or cleared the time stamp, the 7 would be gone.
  stamp.nanoseconds = 7;
  EXPECT_FALSE(prefs.GetUpdatesTimeStamp(stamp));
  EXPECT_FALSE(prefs.GetUpsellTimeStamp(stamp));
  EXPECT_EQ(stamp.nanoseconds, 7);

  // Two clearly different times, so that a mix-up of the two keys would show as a wrong value
  // after the restart and not as an equal one.
  const CQORTimeStamp updates =
      CQORTime(std::chrono::system_clock::from_time_t(1600000000)).GetAsTimeStamp();
  const CQORTimeStamp upsells =
      CQORTime(std::chrono::system_clock::from_time_t(1700000000)).GetAsTimeStamp();
  EXPECT_TRUE(prefs.SetUpdatesTimeStamp(updates));
  EXPECT_TRUE(prefs.SetUpsellTimeStamp(upsells));
  CPreferences& next = RestartEverything();
  CQORTimeStamp read;
  EXPECT_TRUE(next.GetUpdatesTimeStamp(read));
  EXPECT_EQ(CQORTimeUtils::CompareTimestamps(read, updates), 0);
  EXPECT_TRUE(next.GetUpsellTimeStamp(read));
  EXPECT_EQ(CQORTimeUtils::CompareTimestamps(read, upsells), 0);
}

TEST_F(PreferencesTest, ValuesOtherPartsOfTheSystemStore) {
  // These values are put straight into the stores, as this test has no setter to go through, and
  // they are there before Start so that values loaded by Init are found as well.
  SetText(ePersistentDataType_ConfigData, L"DownloadUrl", L"https://example.test/dl");
  SetNumber(ePersistentDataType_PersistenceData, L"Branding", 12);
  SetText(ePersistentDataType_PersistenceData, L"BrandingAfCode", L"af");
  SetText(ePersistentDataType_PersistenceData, L"BrandingSubCode", L"sub");
  SetText(ePersistentDataType_QATestData, L"TestScript", L"script");
  SetNumber(ePersistentDataType_ToolbarData, L"German", 1);
  SetText(ePersistentDataType_UpsellData, L"Games01", L"");
  CPreferences& prefs = Start();
  // The four getters share one signature, so a table of member pointers can drive them. Each
  // returns whether a value was found and puts the text into its argument.
  const struct {
    const char* name;
    bool (CPreferences::*get)(CStringW&) const;
    const wchar_t* expected;
  } texts[] = {
      {"DownloadUrl", &CPreferences::GetConfigDownloadURL, L"https://example.test/dl"},
      {"BrandingAfCode", &CPreferences::GetBrandingAfCode, L"af"},
      {"BrandingSubCode", &CPreferences::GetBrandingSubCode, L"sub"},
      {"TestScript", &CPreferences::GetTestScript, L"script"},
  };
  for (const auto& t : texts) {
    CStringW out;
    // The inner parentheses are needed because a call binds more tightly than the member-pointer
    // operator; the outer pair only groups the macro argument.
    EXPECT_TRUE((prefs.*t.get)(out)) << t.name;
    EXPECT_EQ(W(out), t.expected) << t.name;
  }
  EXPECT_EQ(prefs.GetBrandingCode(), 12u);
  // The language name itself is the key in the toolbar data. A language without a stored value,
  // such as French here, counts as not enabled.
  EXPECT_TRUE(prefs.GetToolbarLanguageEnabled(L"German"));
  EXPECT_FALSE(prefs.GetToolbarLanguageEnabled(L"French"));
  // An entry with empty text and a missing entry are handled alike: both return false and leave
  // the caller's text untouched, as the last check confirms.
  CStringW wrapId = L"before";
  EXPECT_FALSE(prefs.GetUpsellGameByIndex(wrapId, 1));  // empty counts as none
  EXPECT_FALSE(prefs.GetUpsellGameByIndex(wrapId, 2));  // missing
  EXPECT_EQ(W(wrapId), L"before");
}

}  // namespace
}  // namespace qor
