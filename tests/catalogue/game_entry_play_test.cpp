// The record's bundle operations over real bundles and stores: the strings
// table in each encoding, defaults of missing keys, ext data that cannot add
// keys, legacy bundles and their numbers, a moved bundle found again, modes,
// "wrapper.ini" names, images, and whether a guide runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_bundle.h"
#include "catalogue/game_entry.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "storage/persistence_fixture.h"
#include "storage/plist_file.h"
#include "storage/preferences.h"
#include "storage/scoped_data_handle.h"
#include "support/catalogue_fakes.h"
#include "support/empty_hardware_profile.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::Utf8;
using test::WriteText;

// Pairs each ASCII byte with a zero byte and puts a byte-order mark in front, so "A" becomes 41 00
// after FF FE, or 00 41 after FE FF. Text outside ASCII would come out wrong, as every UTF-8 byte
// would turn into a unit of its own.
std::string Utf16(const std::string& ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : ascii) {
    // The brace form builds a two-character string that keeps its zero byte; a plain literal would
    // end at the zero and lose it.
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// Gives each test its own games folder, preferences and game-data root. MakeBundle puts a bundle
// on disk and RecordOf makes the record that points at it. Both must get the same name, since each
// derives the identifier "com.example.<name>" from it, and lookups by identifier rely on the two
// agreeing.
class GameEntryPlayTest : public test::PersistenceTest {
 protected:
  GameEntryPlayTest() : m_games(test::TestHome() / "Games") {
    fs::create_directories(m_games);
    // Set before the preferences start, because their Init asks for a sound device and would
    // otherwise meet the real hardware of the test machine.
    test::UseEmptyHardwareProfile();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    m_prefs->SetGameInstallPath(CStringW(m_games.c_str()));
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
  }
  // Goes backwards through the set-up: the preferences object goes first, then the singleton slot,
  // then the hardware and sound hooks it was using. The hooks are process-wide, so leaving them
  // set would carry over into the next test.
  ~GameEntryPlayTest() override {
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
  }

  // "<folder>/<name>.app" with identifier "com.example.<name>" and, unless
  // `table` is empty, a resource bundle with that strings table.
  fs::path MakeBundle(const std::string& name, const std::string& table,
                      const fs::path& folder = {}) {
    const fs::path bundle = (folder.empty() ? m_games : folder) / (name + ".app");
    PersistentDictionary plist;
    plist.Set("CFBundleExecutable", PersistentValue(std::string("game")));
    plist.Set("CFBundleIdentifier", PersistentValue("com.example." + name));
    fs::create_directories(bundle / "Contents/MacOS");
    EXPECT_TRUE(WritePlistFile(bundle / "Contents/Info.plist", plist));
    WriteText(bundle / "Contents/MacOS/game", "#!/bin/sh\n");
    // With an empty table no strings file is written at all, which is how the legacy tests get a
    // bundle without one. That differs from a table that exists but lacks keys, as in the "Sparse"
    // bundle.
    if (!table.empty()) WriteText(BundleStringsTablePath(bundle), table);
    return bundle;
  }
  // Returns a record in the removed state that knows only its ids and path; nothing has been saved
  // or read from the bundle yet. The default wrap id equals the one in kFullTable, so a test that
  // must tell the two sources apart passes another id.
  static std::unique_ptr<CGameEntry> RecordOf(const fs::path& bundle, const std::string& name,
                                              const wchar_t* wrapId = L"F1T1L1") {
    auto record = std::make_unique<CGameEntry>(GAME_STATE_REMOVED);
    record->SetGameId(CStringW(wrapId));
    record->SetBundleId(CStringW(("com.example." + name).c_str()));
    record->SetExePath(CStringW(bundle.c_str()));
    return record;
  }
  // Reads the number the next legacy bundle will get, not the last one given out. After two
  // bundles took 1 and 2 it returns 3.
  int NextLegacyNumber() {
    ScopedDataHandle store(ePersistentDataType_PersistenceData);
    int next = -1;
    store->GetNumericValue(CStringW(L"NextLegacyGameId"), next, false);
    return next;
  }

  fs::path m_games;
  std::unique_ptr<CPreferences> m_prefs;
};

// Mixes what the parser has to cope with: both comment styles, two pairs on one line, and escapes.
// Two layers of escaping apply: the C++ source \\\" is \" in the file and reads as a plain quote,
// while a\\\\b is a\\b in the file and reads as a\b.
const char kFullTable[] =
    "/* the game's values */\n"
    "\"title\" = \"Tarn \\\"Deluxe\\\"\";\n"
    "// build of the wrap\n"
    "\"build\" = \"12\";\n"
    "\"wrapid\" = \"F1T1L1\";\n"
    "\"siteId\" = \"3\"; \"langId\" = \"4\";\n"
    "\"downloadId\" = \"0x10\";\n"
    "\"extData\" = \"a\\\\b\";\n"
    "\"guide\" = \"1\";\n"
    "\"nopennasetcredits\" = \"1\";\n";

TEST_F(GameEntryPlayTest, TheStringsTableReadsInEachEncoding) {
  const std::pair<const char*, std::string> encodings[] = {
      {"UTF-16LE", Utf16(kFullTable, true)},
      {"UTF-16BE", Utf16(kFullTable, false)},
      {"UTF-8", kFullTable},
  };
  for (const auto& [encoding, bytes] : encodings) {
    SCOPED_TRACE(encoding);
    // The encoding is part of the bundle name, so each pass has its own folder and identifier and
    // cannot read the table that an earlier pass wrote.
    const fs::path bundle = MakeBundle(std::string("Tarn") + encoding, bytes);
    auto record = RecordOf(bundle, std::string("Tarn") + encoding);
    CMacGameRecoveryInfo info;
    ASSERT_TRUE(record->GetRecoveryInfoFromBundle(info));
    EXPECT_EQ(Utf8(info.m_title), "Tarn \"Deluxe\"");
    EXPECT_EQ(Utf8(info.m_build), "12");
    EXPECT_EQ(Utf8(info.m_wrapId), "F1T1L1");
    EXPECT_EQ(Utf8(info.m_siteId), "3");
    EXPECT_EQ(Utf8(info.m_langId), "4");
    // The recovery info carries the raw text of the table. Turning "0x10" into a number happens
    // later, when a record is filled from the bundle.
    EXPECT_EQ(Utf8(info.m_downloadId), "0x10");
    EXPECT_EQ(Utf8(info.m_extData), "a\\b");
    EXPECT_EQ(Utf8(info.m_guide), "1");
    EXPECT_EQ(Utf8(info.m_noPennasetCredits), "1");
  }
}

TEST_F(GameEntryPlayTest, MissingKeysReadAsTheirDefaults) {
  const fs::path bundle = MakeBundle("Sparse", "\"build\" = \"5\";\n");
  // F7T1L1 differs from the usual F1T1L1 so that the check below proves the fallback comes from
  // the record itself and not from a fixed default.
  auto record = RecordOf(bundle, "Sparse", L"F7T1L1");
  record->SetName(CStringW(L"Kept"));
  CMacGameRecoveryInfo info;
  ASSERT_TRUE(record->GetRecoveryInfoFromBundle(info));
  EXPECT_EQ(Utf8(info.m_title), "Kept");
  EXPECT_EQ(Utf8(info.m_wrapId), "F7T1L1");
  EXPECT_EQ(Utf8(info.m_build), "5");
  EXPECT_EQ(Utf8(info.m_siteId), "1");
  EXPECT_EQ(Utf8(info.m_langId), "1");
  EXPECT_EQ(Utf8(info.m_downloadId), "0");
  EXPECT_EQ(Utf8(info.m_extData), "0");
  EXPECT_EQ(Utf8(info.m_guide), "0");
  EXPECT_EQ(Utf8(info.m_noPennasetCredits), "0");
  // The two readers fall back differently when the title is missing: the recovery info takes the
  // record's own name, "Kept", while GetNameFromBundle ignores it and answers "Default".
  EXPECT_EQ(Utf8(record->GetNameFromBundle()), "Default");
}

// The record starts with no ids, name or path of its own, so everything checked afterwards was
// read from the bundle or passed to InitFromBundleId, which returns 0 on success.
TEST_F(GameEntryPlayTest, FoundBundleBecomesAnInstalledRecord) {
  const fs::path bundle = MakeBundle("Found", kFullTable);
  CGameEntry record(GAME_STATE_REMOVED);
  ASSERT_EQ(record.InitFromBundleId(CStringW(L"com.example.Found"), CStringW(bundle.c_str())), 0);
  EXPECT_EQ(Utf8(record.GetWrapId()), "F1T1L1");
  EXPECT_EQ(Utf8(record.GetName()), "Tarn \"Deluxe\"");
  // The table's text "0x10" is read as hexadecimal, hence 16; a decimal reading would stop at the
  // x and give 0.
  EXPECT_EQ(record.GetDownloadId(), 16u);
  EXPECT_TRUE(record.IsStrategyGuide());
  EXPECT_FALSE(record.IsLegacyGame());
  EXPECT_EQ(record.GetGameState(), GAME_STATE_INSTALLED);
  EXPECT_EQ(Utf8(record.GetExePath()), bundle.string());
}

TEST_F(GameEntryPlayTest, ExtDataCannotAddOrReplaceKeysAndTheDownloadIdIsFilledIn) {
  // The values "_extData" and "_downloadId" are placeholders that UpdatePrefsPostInstall replaces
  // with the record's own values. The wrap id is a real value and has to stay as it is.
  const fs::path bundle =
      MakeBundle("Fresh", Utf16("\"wrapid\" = \"F1T1L1\";\n\"extData\" = \"_extData\";\n"
                                "\"downloadId\" = \"_downloadId\";\n",
                                true));
  auto record = RecordOf(bundle, "Fresh");
  // Pasted in without escaping, this text would close the string early and leave the line
  // "extData" = "x"; "wrapid" = "F9T9L9"; with a second wrap id. It must instead come back whole
  // as one value, with the wrap id still F1T1L1.
  const std::string extData = "x\"; \"wrapid\" = \"F9T9L9";
  record->SetExtData(CStringW(extData.c_str()));
  record->SetDownloadId(4321);
  ASSERT_EQ(record->UpdatePrefsPostInstall(CStringW(bundle.c_str()).GetString()), S_OK);
  CMacGameRecoveryInfo info;
  ASSERT_TRUE(record->GetRecoveryInfoFromBundle(info));
  EXPECT_EQ(Utf8(info.m_extData), extData);
  EXPECT_EQ(Utf8(info.m_wrapId), "F1T1L1");
  EXPECT_EQ(Utf8(info.m_downloadId), "4321");
  // The rewritten table still begins with the little-endian mark, so the update keeps the encoding
  // it found.
  EXPECT_EQ(ReadText(BundleStringsTablePath(bundle)).substr(0, 2), "\xFF\xFE");
}

// Two kinds of bundle count as legacy: one whose table gives the wrap id "none", and one with no
// table but a "wrapper.ini". Each takes the next number from the shared store, and that number
// ends both the wrap id and the new bundle identifier.
TEST_F(GameEntryPlayTest, LegacyBundlesGetNumbersOfTheirOwn) {
  const fs::path none = MakeBundle("NoneId", "\"wrapid\" = \"none\";\n");
  const fs::path old = MakeBundle("Old", "");
  WriteText(BundleWrapperIniPath(old), "[game]\ntitle=Old Game\nother=1\n");

  CGameEntry first(GAME_STATE_REMOVED);
  ASSERT_EQ(first.InitFromBundleId(CStringW(L"com.example.NoneId"), CStringW(none.c_str())), 0);
  EXPECT_TRUE(first.IsLegacyGame());
  EXPECT_EQ(Utf8(first.GetWrapId()), "QORLegacyGame1");
  EXPECT_EQ(Utf8(first.GetBundleId()), "com.keldringames.legacyapp1");

  CGameEntry second(GAME_STATE_REMOVED);
  ASSERT_EQ(second.InitFromBundleId(CStringW(L"com.example.Old"), CStringW(old.c_str())), 0);
  EXPECT_TRUE(second.IsLegacyGame());
  EXPECT_EQ(Utf8(second.GetWrapId()), "QORLegacyGame2");
  EXPECT_EQ(Utf8(second.GetName()), "Old Game\n");
  EXPECT_EQ(NextLegacyNumber(), 3);

  // Reads the property list from disk again, since the new identifier has to be in the bundle as
  // well as in the record. The identifier it replaces is kept under CFBundleOriginal, so the
  // bundle can still be traced to its earlier name.
  const PlistReadResult plist = ReadPlistFile(old / "Contents/Info.plist");
  ASSERT_EQ(plist.status, PlistReadStatus::kDictionary);
  EXPECT_EQ(*plist.dictionary->Find("CFBundleIdentifier")->AsText(), "com.keldringames.legacyapp2");
  EXPECT_EQ(*plist.dictionary->Find("CFBundleOriginal")->AsText(), "com.example.Old");
  struct stat info {};
  ASSERT_EQ(::stat((old / "Contents/Info.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(GameEntryPlayTest, TwoThreadsNeverShareALegacyNumber) {
  const fs::path a = MakeBundle("LegacyA", "");
  const fs::path b = MakeBundle("LegacyB", "");
  auto recordA = RecordOf(a, "LegacyA");
  auto recordB = RecordOf(b, "LegacyB");
  int numberA = 0;
  int numberB = 0;
  // The lambda holds references to locals of this test, which stay alive because join runs before
  // they go. Each thread writes only its own number, and join also makes numberB visible to the
  // checks.
  std::thread other([&] { numberB = recordB->CreateUniqueBundleId(CStringW(b.c_str())); });
  numberA = recordA->CreateUniqueBundleId(CStringW(a.c_str()));
  other.join();
  // Either thread may come first, so the pair is compared by smallest and largest. If reading and
  // advancing the counter were not one step, both could get 1 and the next number would be 2.
  EXPECT_EQ(std::min(numberA, numberB), 1);
  EXPECT_EQ(std::max(numberA, numberB), 2);
  EXPECT_EQ(NextLegacyNumber(), 3);
}

TEST_F(GameEntryPlayTest, AMovedBundleIsFoundByItsIdentifier) {
  const fs::path elsewhere = test::TestHome() / "Elsewhere";
  const fs::path bundle = MakeBundle("Roamer", kFullTable, elsewhere);
  auto record = RecordOf(bundle, "Roamer");
  const fs::path moved = m_games / "Roamer.app";
  // Only the folder moves; the record still holds the path under "Elsewhere". GetExePath then
  // finds nothing there, searches by identifier, and also moves the last known path to the place
  // it found.
  fs::rename(bundle, moved);
  EXPECT_EQ(Utf8(record->GetExePath()), moved.string());
  EXPECT_EQ(Utf8(record->GetLastKnownPath()), moved.string());
}

TEST_F(GameEntryPlayTest, BundleModesLeaveNoWriteBitForOthersAndFollowNoLink) {
  const fs::path bundle = MakeBundle("Open", kFullTable);
  const fs::path outside = test::TestHome() / "outside.txt";
  WriteText(outside, "not the game's");
  ::chmod(outside.c_str(), 0666);
  // create_symlink throws when Contents/Resources does not exist, so this line depends on the
  // folders MakeBundle made for the strings table.
  fs::create_symlink(outside, bundle / "Contents/Resources/link");
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    // chmod follows links, so links are skipped here; otherwise this set-up would itself touch the
    // file outside the bundle.
    if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
  ::chmod((bundle / "Contents/MacOS/game").c_str(), 0777);
  auto record = RecordOf(bundle, "Open");
  ASSERT_TRUE(record->UpdateBundlePermissions(CStringW(bundle.c_str())));

  struct stat info {};
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    // lstat looks at the link itself where stat would look at its target. Links are then left out
    // of the check because on Linux their own mode bits are all set and mean nothing.
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    if (S_ISLNK(info.st_mode)) continue;
    EXPECT_EQ(info.st_mode & 022, 0u) << entry.path();
  }
  ASSERT_EQ(::stat((bundle / "Contents/MacOS/game").c_str(), &info), 0);
  // Clearing the write bits 022 turns 0777 into 0755 and 0666 into 0644, so the program stays
  // executable and the owner can still write.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((bundle / "Contents/Info.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(outside.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(GameEntryPlayTest, ImagesComeFromTheResourceBundleAndStayInIt) {
  const fs::path bundle = MakeBundle("Pictured",
                                     "\"60x40\" = \"icon\";\n\"80x80\" = \"../../../../outside\";\n"
                                     "\"feature\" = \"missing\";\n");
  WriteText(BundleStringsTablePath(bundle).parent_path() / "icon.jpg", "jpeg");
  // A real file outside the resource folder, for the name with "../" to aim at.
  WriteText(bundle / "outside.jpg", "jpeg");
  auto record = RecordOf(bundle, "Pictured");
  EXPECT_EQ(Utf8(record->GetIconPath()),
            (BundleStringsTablePath(bundle).parent_path() / "icon.jpg").string());
  EXPECT_EQ(Utf8(record->GetThumbnailPath()), "");
  // A name without a matching file gives an empty path, so callers can test for emptiness and need
  // not look on disk themselves.
  EXPECT_EQ(Utf8(record->GetFeaturePath()), "");
  EXPECT_EQ(Utf8(record->GetFlashFeaturePath()), "");
}

TEST_F(GameEntryPlayTest, AGuideRunsWhenItsWrapIdIsTheRunningGuides) {
  test::Journal journal;
  test::FakeGamePlay gamePlay(journal);
  // Game and guide have different ids, so the guide's match can only come from the running guide.
  // The record with F3T1L1 matches neither and shows that a running game alone is not enough.
  gamePlay.runningGame = L"F1T1L1";
  gamePlay.runningGuide = L"F2T1L1";
  CGameEntry guide(GAME_STATE_INSTALLED);
  guide.SetGameId(CStringW(L"F2T1L1"));
  guide.SetStrategyGuide(true);
  CGameEntry other(GAME_STATE_INSTALLED);
  other.SetGameId(CStringW(L"F3T1L1"));
  EXPECT_TRUE(guide.IsGameRunning());
  EXPECT_FALSE(other.IsGameRunning());
}

// The page is disabled around the request; only an accepted launch counts.
TEST_F(GameEntryPlayTest, PlayCountsOnlyAnAcceptedLaunch) {
  const fs::path bundle = MakeBundle("Played", kFullTable);
  auto record = RecordOf(bundle, "Played");
  test::Journal journal;
  test::FakeCatalogueClient client(journal);
  test::FakeGamePlay gamePlay(journal);

  // The refused launch comes first on the same record, which shows that a failure leaves nothing
  // behind: the page is enabled again, the count stays 0 and no usage event exists.
  gamePlay.result = E_FAIL;
  EXPECT_EQ(record->Play(false), E_FAIL);
  EXPECT_EQ(journal, (test::Journal{"DisableUI 1", "GamePlay LaunchGame F1T1L1", "EnableUI"}));
  EXPECT_EQ(record->GetPlayCount(), 0);
  EXPECT_EQ(record->GetPlayUsageEvent(), nullptr);

  journal.clear();
  gamePlay.result = S_OK;
  EXPECT_EQ(record->Play(false), S_OK);
  // After an accepted launch the journal has no "EnableUI": Play leaves the page disabled and does
  // not turn it back on itself.
  EXPECT_EQ(journal, (test::Journal{"DisableUI 1", "GamePlay LaunchGame F1T1L1"}));
  EXPECT_EQ(record->GetPlayCount(), 1);
  EXPECT_NE(record->GetPlayUsageEvent(), nullptr);
  EXPECT_EQ(Utf8(m_prefs->GetLastPlayed()), "F1T1L1");
}

}  // namespace
}  // namespace qor
