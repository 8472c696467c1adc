// The two stores: what survives a restart, where each type is kept, how the
// files are written, corrupt files, write failures and the migration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/time.h"
#include "persistence_fixture.h"
#include "support/as_other_user.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;
using test::ReadText;
using test::ScopedWriteCounter;
using test::SystemLogCapture;
using test::WriteText;

using StoreTest = test::PersistenceTest;

// Converts ordinary calendar numbers to the C library's tm conventions, where years count from
// 1900 and months from zero: Stamp(2024, 5, 1, ...) sets tm_year to 124 and tm_mon to 4. The
// result is passed through CQORTime rather than returned as filled in, so the written and the
// expected stamps have both gone through the same conversion.
CQORTimeStamp Stamp(int year, int month, int day, int hour, int minute, int second) {
  CQORTimeStamp stamp;
  stamp.time.tm_year = year - 1900;
  stamp.time.tm_mon = month - 1;
  stamp.time.tm_mday = day;
  stamp.time.tm_hour = hour;
  stamp.time.tm_min = minute;
  stamp.time.tm_sec = second;
  return CQORTime(stamp, false).GetAsTimeStamp();
}

// Nanoseconds are compared on their own beside CompareTimestamps, so two stamps that differ by
// less than a second do not pass as equal, whatever precision that comparison has.
bool SameInstant(const CQORTimeStamp& a, const CQORTimeStamp& b) {
  return CQORTimeUtils::CompareTimestamps(a, b) == 0 && a.nanoseconds == b.nanoseconds;
}

// One typed value: how it is written through a handle and checked after a
// restart.
struct TypedValue {
  // Printed with a failed expectation, since the same loop runs over all kinds and the line number
  // alone would not tell which one broke.
  const char* name;
  // Takes the handle interface, so one entry serves top-level, keyed, child and per-user handles
  // alike. The result is that of the setter.
  std::function<bool(IPersistentDataHandle&)> write;
  // Returns true when the getter succeeds and the value equals the one that write stored. The two
  // callbacks must therefore be changed together.
  std::function<bool(IPersistentDataHandle&)> readBack;
};

// The entries use different value names, so all of them can sit in one dictionary without
// overwriting each other. A new kind needs a name of its own.
std::vector<TypedValue> EveryKind() {
  // Static, so the lambdas can use it without a capture after this function has returned. It holds
  // a zero byte and bytes above 0x7F, which handling as text would cut short or alter.
  static const unsigned char kBlob[] = {0, 1, 2, 0xFE, 0xFF};
  return {
      {"wide text",
       [](auto& h) { return h.SetStringValue(CStringW(L"W"), CStringW(L"h\u00e9 \u20ac")); },
       [](auto& h) {
         CStringW out;
         return h.GetStringValue(CStringW(L"W"), out, true) && out == L"h\u00e9 \u20ac";
       }},
      {"narrow text", [](auto& h) { return h.SetStringValue(CStringA("A"), CStringA("narrow")); },
       [](auto& h) {
         CStringA out;
         return h.GetStringValue(CStringA("A"), out, true) && out == "narrow";
       }},
      {"unsigned long", [](auto& h) { return h.SetNumericValue(L"UL", 18000000000000000000UL); },
       [](auto& h) {
         // The stored number is above 9223372036854775807, the largest signed 64-bit value, so it
         // comes back right only if the full unsigned range survives the file.
         unsigned long out = 0;
         return h.GetNumericValue(L"UL", out, true) && out == 18000000000000000000UL;
       }},
      {"int", [](auto& h) { return h.SetNumericValue(L"I", -5); },
       [](auto& h) {
         int out = 0;
         return h.GetNumericValue(L"I", out, true) && out == -5;
       }},
      {"unsigned int", [](auto& h) { return h.SetNumericValue(L"U", 4000000000u); },
       [](auto& h) {
         // 4000000000 does not fit in a signed 32-bit int, whose limit is 2147483647, so a signed
         // detour in the conversion would have to keep the bits intact.
         unsigned int out = 0;
         return h.GetNumericValue(L"U", out, true) && out == 4000000000u;
       }},
      {"true", [](auto& h) { return h.SetBooleanValue(L"T", true); },
       [](auto& h) {
         // Starts as the opposite of the stored value, so a getter that reports success without
         // filling the output fails the check. The false case below does the same with true.
         bool out = false;
         return h.GetBooleanValue(L"T", out, true) && out;
       }},
      {"false", [](auto& h) { return h.SetBooleanValue(L"F", false); },
       [](auto& h) {
         bool out = true;
         return h.GetBooleanValue(L"F", out, true) && !out;
       }},
      {"binary", [](auto& h) { return h.SetBinaryValue(L"B", kBlob, sizeof kBlob); },
       [](auto& h) {
         // Larger than the five stored bytes, so the reported length has to be that of the value
         // and not that of the buffer.
         unsigned char out[16] = {};
         unsigned long copied = 0;
         return h.GetBinaryValue(L"B", out, sizeof out, &copied, true) && copied == sizeof kBlob &&
                std::equal(kBlob, kBlob + sizeof kBlob, out);
       }},
      {"time stamp", [](auto& h) { return h.SetTimeStamp(L"S", Stamp(2024, 5, 1, 12, 30, 15)); },
       [](auto& h) {
         CQORTimeStamp out;
         return h.GetTimeStamp(L"S", out, true) && SameInstant(out, Stamp(2024, 5, 1, 12, 30, 15));
       }},
      {"empty time stamp", [](auto& h) { return h.SetTimeStamp(L"E", CQORTimeStamp{}); },
       [](auto& h) {
         // Starts as a real date, so the check passes only when the read replaces it with the
         // empty stamp.
         CQORTimeStamp out = Stamp(2024, 1, 1, 0, 0, 0);
         return h.GetTimeStamp(L"E", out, true) && CQORTimeUtils::TimestampIsEmpty(out);
       }},
  };
}

// Every kind of value, written through top-level, keyed and child handles of
// a shared type and through the per-user type, reads back after a restart.
TEST_F(StoreTest, TypedValuesOfEveryKindSurviveARestart) {
  const auto write = [&](const PersistentDataHandlePtr& handle) {
    for (const TypedValue& value : EveryKind()) EXPECT_TRUE(value.write(*handle)) << value.name;
  };
  const auto check = [&](const PersistentDataHandlePtr& handle, const char* form) {
    for (const TypedValue& value : EveryKind()) {
      EXPECT_TRUE(value.readBack(*handle)) << form << ": " << value.name;
    }
  };
  {
    auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
    // No values are written through this handle. It is opened because a keyed handle creates its
    // dictionary only when the root of its type exists already.
    auto games = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
    auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
    auto segments = Manager().OpenChildHandle(game, L"Segments", false);
    auto user = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
    for (const auto& handle : {client, game, segments, user}) write(handle);
    // Children go before their parents, and all handles have to go: while another counted
    // reference is open, a release does not write the shared file.
    for (const auto& handle : {user, segments, game, games, client}) handle->Release();
  }
  // From here the values can come only from the files, because the handles are opened anew on a
  // fresh load.
  Restart();
  auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  // No GameData root is opened first this time. The root was loaded from the file, which is enough
  // for the keyed handle to find its dictionary.
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  auto segments = Manager().OpenChildHandle(game, L"Segments", false);
  auto user = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
  check(client, "top-level");
  check(game, "keyed");
  check(segments, "child");
  check(user, "per-user");
  // True means that opening found the dictionary instead of creating it, which tells a restored
  // node from a fresh empty one.
  EXPECT_TRUE(game->HandleAlreadyExisted());
  EXPECT_TRUE(segments->HandleAlreadyExisted());
  for (const auto& handle : {user, segments, game, client}) handle->Release();
}

TEST_F(StoreTest, PerUserDataGoesToTheUserStoreAndTheRestToTheSharedFile) {
  auto user = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
  EXPECT_TRUE(user->SetStringValue(CStringW(L"SortOrder"), CStringW(L"name")));
  user->Release();
  auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  EXPECT_TRUE(client->SetStringValue(CStringW(L"SiteID"), CStringW(L"1")));
  client->Release();

  // Both files are read from disk independently of the manager, after the releases that wrote
  // them.
  const PersistentDictionaryPtr userRoot = test::PersistenceTest::OnDisk(UserFile());
  const PersistentDictionaryPtr sharedRoot = test::PersistenceTest::OnDisk(SharedFile());
  ASSERT_TRUE(userRoot);
  ASSERT_TRUE(sharedRoot);
  // One top-level key is allowed in the user store. Client data that was written to both places
  // would raise the size to 2.
  ASSERT_EQ(userRoot->Size(), 1u);
  const auto userTree = TreeOnDisk(UserFile(), ePersistentDataType_UserData);
  ASSERT_TRUE(userTree);
  EXPECT_EQ(*userTree->Find("SortOrder")->AsText(), "name");
  EXPECT_EQ(sharedRoot->Find("qor_UserData"), nullptr);
  const auto clientTree = TreeOnDisk(SharedFile(), ePersistentDataType_ClientData);
  ASSERT_TRUE(clientTree);
  EXPECT_EQ(*clientTree->Find("SiteID")->AsText(), "1");

  // The full paths are spelled out because a changed folder or file name would leave data that is
  // already on disk unfound.
  EXPECT_EQ(SharedFile(), m_folders.Root() / "share/KeldrinGamesCache/Quaxel" /
                              "com.keldringames.qorclient.exe.plist");
  EXPECT_EQ(UserFile(), m_folders.Root() / "config/quaxel/com.keldringames.qorclient.exe.plist");
  for (const fs::path& file : {SharedFile(), UserFile()}) {
    SCOPED_TRACE(file.string());
    // Owner read and write for the file and owner access for its folder, with nothing for group or
    // others, since both hold a user's settings.
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(file.parent_path()), 0700u);
  }
  // The folder one level further up is created on the way and must be just as private.
  EXPECT_EQ(ModeOf(SharedFile().parent_path().parent_path()), 0700u);
}

TEST_F(StoreTest, AFirstStartCreatesTheRootAndTheSharedFileAtTheFirstWrite) {
  EXPECT_FALSE(fs::exists(SharedFile()));
  auto events = Manager().OpenDataHandle(ePersistentDataType_EventData, false);
  // The open call created the root in memory, so it did not exist before, although the handle is
  // usable at once.
  EXPECT_FALSE(events->HandleAlreadyExisted());
  std::vector<CStringW> names;
  events->GetValueNames(names);
  EXPECT_TRUE(names.empty());
  // Opening and listing leave the disk alone. The file appears with the release of the last
  // counted handle.
  EXPECT_FALSE(fs::exists(SharedFile()));
  events->Release();
  const auto tree = TreeOnDisk(SharedFile(), ePersistentDataType_EventData);
  ASSERT_TRUE(tree);
  // An empty root is still written as a dictionary, so the type's key is present with no entries.
  EXPECT_EQ(tree->Size(), 0u);
}

TEST_F(StoreTest, KeysThatAreNoSharedTypeAreDroppedByTheNextWrite) {
  // The file holds one unknown top-level key next to a real type, so the test can tell dropping
  // the stray key from losing the whole contents.
  WriteText(SharedFile(),
            "<plist version=\"1.0\"><dict><key>stray</key><string>x</string>"
            "<key>qor_ConfigData</key><dict><key>GameBasePath</key><string>/g</string></dict>"
            "</dict></plist>");
  Restart();
  // No value was changed, yet an explicit sync rewrites the file. The new contents are built from
  // the known types, which is how the stray key disappears.
  EXPECT_TRUE(Manager().SyncPrefs(ePersistentDataType_ConfigData));
  const PersistentDictionaryPtr root = test::PersistenceTest::OnDisk(SharedFile());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Find("stray"), nullptr);
  ASSERT_TRUE(root->Find("qor_ConfigData"));
}

TEST_F(StoreTest, ACorruptSharedFileIsMovedAsideAndNotOverwritten) {
  // Cut off in the middle of a key name, so it starts like a property list but cannot be parsed.
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>qor_Cl";
  WriteText(SharedFile(), garbage);
  // The capture must exist before the restart, because the parse error is logged while the stores
  // load.
  SystemLogCapture log;
  Restart();
  auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  EXPECT_TRUE(log.Contains("loadPrefs:  Failed to de-serialize plist from data.  Error: "));
  fs::path aside = SharedFile();
  aside += ".corrupt";
  EXPECT_EQ(ReadText(aside), garbage);
  // With the damaged contents out of the way, the type starts without a root and the open creates
  // one.
  EXPECT_FALSE(client->HandleAlreadyExisted());
  EXPECT_TRUE(client->SetStringValue(CStringW(L"SiteID"), CStringW(L"2")));
  client->Release();
  // Checked a second time after the write, which has to go to a new shared file and leave the
  // moved one as it was.
  EXPECT_EQ(ReadText(aside), garbage);
  EXPECT_TRUE(TreeOnDisk(SharedFile(), ePersistentDataType_ClientData));
}

TEST_F(StoreTest, UnusableStoreFilesAreMovedAsideWithoutAParseError) {
  const struct {
    const char* name;
    // A function, called once the loop runs, so each case names its store by the accessor that
    // yields the path.
    std::function<fs::path()> file;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"shared file with an array root", SharedFile,
       [](const fs::path& path) { WriteText(path, "<plist><array/></plist>"); }},
      {"shared file that is a folder", SharedFile,
       [](const fs::path& path) { fs::create_directories(path / "inside"); }},
      {"per-user store with a text root", UserFile,
       [](const fs::path& path) { WriteText(path, "<plist><string>x</string></plist>"); }},
      {"unparsable per-user store", UserFile,
       [](const fs::path& path) { WriteText(path, "junk"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.file();
    c.spoil(file);
    SystemLogCapture log;
    Restart();
    // Opening and releasing a counted shared type makes the fresh shared store write itself, so
    // the file is there again by the end of the case.
    Manager().OpenDataHandle(ePersistentDataType_ToolbarData, false)->Release();
    fs::path aside = file;
    aside += ".corrupt";
    EXPECT_TRUE(fs::exists(aside));
    // The de-serialize message belongs to a shared file that does not parse. A wrong root, a
    // folder or a broken user store is moved aside without it.
    EXPECT_FALSE(log.Contains("Failed to de-serialize"));
    // Both paths are removed recursively because a case may have put a folder there. Leftovers
    // would otherwise decide the next case.
    fs::remove_all(aside);
    fs::remove_all(file);
  }
}

// Every kind of damage either store file meets on disk: the stores load,
// the damaged file is kept beside as "<name>.corrupt" with a log line naming
// it, and the store is written afresh.
TEST_F(StoreTest, EveryKindOfDamageIsKeptAsideAndTheStoreStartsAfresh) {
  // A complete list from which cases derive their damage. Truncated keeps 90 characters, which end
  // inside the closing tag after the key en and leave both dictionaries open. Unreadable writes
  // all of it and takes away access.
  const std::string sound =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>qor_ToolbarData</key><dict>"
      "<key>en</key><integer>1</integer></dict></dict></plist>";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* problem;  // null: nothing to keep
    bool denied = false;  // needs a user that a file's mode can deny
  } cases[] = {
      {"missing", [](const fs::path&) {}, nullptr},
      {"empty", [](const fs::path& path) { WriteText(path, ""); }, "not a property list"},
      {"truncated", [&](const fs::path& path) { WriteText(path, sound.substr(0, 90)); },
       "not a property list"},
      {"random bytes",
       [](const fs::path& path) {
         // Starts with the signature of a binary property list, which must not be enough for the
         // file to be accepted as one.
         WriteText(path, std::string("bplist00\x8f\x01\xff\x7f\xe2", 13));
       },
       "not a property list"},
      {"folder", [](const fs::path& path) { fs::create_directories(path / "inside"); },
       "not a readable file"},
      {"unreadable",
       [&](const fs::path& path) {
         WriteText(path, sound);
         // The contents stay valid. Only the missing read permission makes the file unusable, so
         // it is reported as unreadable and not as a bad list.
         fs::permissions(path, fs::perms::none);
       },
       "not a readable file", true},
  };
  for (const auto& store : {SharedFile(), UserFile()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + store.filename().string());
      // Clears what the previous round wrote and keeps the folder, so the missing case differs
      // from the others in the file alone.
      fs::remove_all(store);
      fs::create_directories(store.parent_path());
      c.spoil(store);
      // Taken before the stores load, since the file moves then. It is empty for a missing file, a
      // folder and an empty file, and the comparison of contents further down is skipped for
      // those.
      const std::string before = fs::is_regular_file(store) ? ReadText(store) : std::string();
      fs::path aside = store;
      aside += ".corrupt";
      // The whole line is expected, with both paths and the reason. An empty string marks the case
      // where no damage may be logged.
      const std::string expected = c.problem == nullptr
                                       ? std::string()
                                       : "The damaged file " + store.string() + " (" + c.problem +
                                             ") was moved aside to " + aside.string() + "\n";
      // Runs as a user whom file modes can deny, without which the unreadable case would load
      // normally. The steps report by number: 1 is a refused write, 2 a store that was not written
      // and 3 a wrong log.
      const int result = test::RunAsOtherUser([&] {
        SystemLogCapture log;
        Restart();
        // Both types are written in each round, so whichever store was damaged receives a change.
        for (const auto type : {ePersistentDataType_ToolbarData, ePersistentDataType_UserData}) {
          auto handle = Manager().OpenDataHandle(type, false);
          const bool written = handle->SetBooleanValue(L"After", true);
          handle->Release();
          if (!written) return 1;
        }
        // Picks the type that lives in the store under test, because a type from the other store
        // would not be found in this file.
        if (!TreeOnDisk(store, store == SharedFile() ? ePersistentDataType_ToolbarData
                                                     : ePersistentDataType_UserData)) {
          return 2;
        }
        if (!(expected.empty() ? !log.Contains("damaged") : log.Contains(expected))) return 3;
        return 0;
      });
      EXPECT_EQ(result, 0);
      // Looks at the entry itself without following a link. It must exist exactly when there was
      // something to keep.
      EXPECT_EQ(fs::exists(fs::symlink_status(aside)), c.problem != nullptr);
      if (c.problem != nullptr && !before.empty()) {
        // A file moved aside may still deny reading, so its owner gets access back before the
        // contents are compared.
        fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadText(aside), before);
      }
      fs::remove_all(aside);
    }
  }
}

TEST_F(StoreTest, ASharedWriteFailureIsLoggedAndStopsBeforeTheUserStore) {
  auto user = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
  user->SetBooleanValue(L"SoundEnabled", true);
  auto games = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  games->SetBooleanValue(L"DBConverted", true);
  // A file where the shared file's folder belongs makes every shared write fail.
  fs::remove_all(SharedFile().parent_path());
  WriteText(SharedFile().parent_path(), "in the way");
  // Removed so that its presence after the sync shows whether the user store was reached.
  fs::remove(UserFile());

  SystemLogCapture log;
  // With -1 the sync covers both stores, the shared one first. Its failure ends the call, so the
  // pending per-user change is not written either.
  EXPECT_FALSE(Manager().Store().syncPrefs(-1));
  EXPECT_TRUE(log.Contains("syncPrefs:  Failed to write global plist.  Data type = 0"));
  EXPECT_FALSE(fs::exists(UserFile()));

  // The changes stay in memory and reach the disk with the next good write.
  fs::remove(SharedFile().parent_path());
  // The obstacle is gone and no value was set again, so success here depends on the failed attempt
  // having kept the changes.
  EXPECT_TRUE(Manager().Store().syncPrefs(-1));
  bool converted = false;
  games->Release();
  user->Release();
  // The value is read after a new load, so it has to come from the file and not from the tree that
  // was in memory all along.
  Restart();
  auto again = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  EXPECT_TRUE(again->GetBooleanValue(L"DBConverted", converted, true));
  EXPECT_TRUE(converted);
  again->Release();
}

TEST_F(StoreTest, AUserStoreWriteFailureIsLogged) {
  fs::remove_all(UserFile().parent_path());
  // A plain file in place of the folder, so the per-user store cannot be created there.
  WriteText(UserFile().parent_path(), "in the way");
  SystemLogCapture log;
  auto user = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
  user->SetNumericValue(L"WindowX", 10);
  // Release returns the remaining count and not the outcome of the write. The log is the only sign
  // of the failure in this test.
  EXPECT_EQ(user->Release(), 0);
  EXPECT_TRUE(log.Contains("syncPrefs:  CFPreferencesSynchronize failed.  Data type = 1"));
  // Clears the path again, so that a later write can create the folder.
  fs::remove(UserFile().parent_path());
}

TEST_F(StoreTest, EveryTypeSyncWritesTheSharedFileOnceAndTheUserStore) {
  // Creates the per-user root and writes it before counting starts, so that this first write does
  // not show up in the numbers below.
  Manager().OpenDataHandle(ePersistentDataType_UserData, false)->Release();
  ScopedWriteCounter writes;
  EXPECT_TRUE(Manager().SyncPrefs(ePersistentDataType_ToolbarData));
  EXPECT_EQ(writes.Shared(), 1);
  EXPECT_EQ(writes.User(), 0);
  // Changes in several shared types and the per-user one: one write each.
  for (const ePersistentDataType type :
       {ePersistentDataType_ClientData, ePersistentDataType_GameData,
        ePersistentDataType_UserData}) {
    // These handles stay open on purpose. A release could write by itself and spoil the count of
    // one write for all changes.
    auto handle = Manager().OpenDataHandle(type, false);
    handle->SetStringValue(CStringW(L"k"), CStringW(L"v"));
  }
  Manager().ReloadPreferences();
  // The counters run on: one shared write from the sync plus one for the two changed shared types
  // makes 2, and the user store goes from 0 to 1.
  EXPECT_EQ(writes.Shared(), 2);
  EXPECT_EQ(writes.User(), 1);
}

TEST_F(StoreTest, ReloadWritesPendingChangesAndLaterHandlesSeeTheReloadedTrees) {
  auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  // Holds the shared reference count above zero, so the release of the client handle leaves its
  // change pending.
  auto other = Manager().OpenDataHandle(ePersistentDataType_EventData, false);
  client->SetStringValue(CStringW(L"LangID"), CStringW(L"2"));
  client->Release();  // not written: another counted handle is open
  EXPECT_FALSE(fs::exists(SharedFile()));
  // The reload has to write before it reads. In the other order the pending LangID would be
  // replaced by the old state on disk.
  Manager().ReloadPreferences();
  const auto tree = TreeOnDisk(SharedFile(), ePersistentDataType_ClientData);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree->Find("LangID")->AsText(), "2");
  other->Release();
  auto reopened = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  CStringW language;
  EXPECT_TRUE(reopened->GetStringValue(CStringW(L"LangID"), language, true));
  EXPECT_TRUE(language == L"2");
  reopened->Release();
}

TEST_F(StoreTest, EmptyingATypeReplacesItsTreeAndWritesIt) {
  auto install = Manager().OpenDataHandle(ePersistentDataType_InstallData, false);
  install->SetStringValue(CStringW(L""), CStringW(L"{GUID}"));
  install->Release();
  // Confirms that the value reached the disk, so the empty tree found later must be the work of
  // the deletion.
  ASSERT_TRUE(TreeOnDisk(SharedFile(), ePersistentDataType_InstallData)->Find(""));
  EXPECT_TRUE(Manager().DeleteDataHandleImpl(ePersistentDataType_InstallData));
  const auto tree = TreeOnDisk(SharedFile(), ePersistentDataType_InstallData);
  // The type's key stays with an empty dictionary in its place. Emptying a type does not remove it
  // from the file.
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Size(), 0u);
}

// A reference that is never released keeps the count raised, so nothing is
// written at close; shutting down still writes the change.
TEST_F(StoreTest, ShutdownWritesPendingSharedChangesOnly) {
  {
    ScopedWriteCounter writes;
    // The per-user type has no part in the shared store, so the restart that follows finds no
    // shared change and must not touch that file.
    Manager().OpenDataHandle(ePersistentDataType_UserData, false)->Release();
    Restart();
    EXPECT_EQ(writes.Shared(), 0);
  }
  // Left unreleased across the restart, so the shutdown is what has to write the change.
  auto leaked = Manager().OpenDataHandle(ePersistentDataType_PersistenceData, false);
  leaked->SetStringValue(CStringW(L"Branding"), CStringW(L"abc"));
  EXPECT_FALSE(fs::exists(SharedFile()));
  Restart();
  auto reopened = Manager().OpenDataHandle(ePersistentDataType_PersistenceData, false);
  CStringW branding;
  EXPECT_TRUE(reopened->GetStringValue(CStringW(L"Branding"), branding, true));
  EXPECT_TRUE(branding == L"abc");
  reopened->Release();
  // A handle that outlives its manager is cut off from it. Releasing it late is allowed and
  // returns 0.
  EXPECT_TRUE(leaked->IsDetached());
  EXPECT_EQ(leaked->Release(), 0);
}

// ---- migration ------------------------------------------------------------

class MigrationTest : public StoreTest {
 protected:
  // The path is asked from the storage code, so the tests follow it if the older location changes.
  static fs::path Older() { return QXPersistence::legacyGlobalPlistFile(); }
  // The value becomes the SiteID text, which marks where contents came from: the tests use O for
  // the older file and S for the shared one.
  static std::string Plist(const char* value) {
    return std::string(
               "<plist version=\"1.0\"><dict><key>qor_ClientData</key><dict>"
               "<key>SiteID</key><string>") +
           value + "</string></dict></dict></plist>";
  }
};

// A usable shared file wins over the older one, which is then removed all the same. An unusable
// older file is left in place and creates no shared file.
TEST_F(MigrationTest, TheOlderFileMovesInOnceAndOnlyWhenUsable) {
  const struct {
    const char* name;
    const char* older;   // null: absent
    const char* shared;  // null: absent
    bool olderRemains;
    const char* sharedAfter;  // the shared file's contents afterwards (null: absent)
    bool sharedAside;         // the old shared contents moved aside
  } cases[] = {
      {"older only", "O", nullptr, false, "O", false},
      {"both", "O", "S", false, "S", false},
      {"neither", nullptr, nullptr, false, nullptr, false},
      {"shared only", nullptr, "S", false, "S", false},
      {"older unusable", "junk", nullptr, true, nullptr, false},
      {"shared corrupt", "O", "junk", false, "O", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the results of the previous case away, including a shared file that was moved aside.
    fs::remove_all(m_folders.Root() / "share");
    fs::remove_all(m_folders.Root() / "config");
    // The word junk is written as it stands and any other value is wrapped in a valid list, so the
    // table can name both kinds briefly.
    const auto contents = [](const char* value) {
      return std::string(value) == "junk" ? std::string("junk") : Plist(value);
    };
    if (c.older) WriteText(Older(), contents(c.older));
    if (c.shared) WriteText(SharedFile(), contents(c.shared));

    Restart();
    EXPECT_EQ(fs::exists(Older()), c.olderRemains);
    if (c.sharedAfter) {
      // Compared as text, so the older file has to arrive unchanged and not as a list written out
      // again.
      EXPECT_EQ(ReadText(SharedFile()), contents(c.sharedAfter));
      // True where the migration put the file there: no shared file existed, or a corrupt one was
      // moved aside. In the other cases the test wrote the file itself, and its mode says nothing
      // about the migration.
      const bool copied = c.shared == nullptr || c.sharedAside;
      if (copied) {
        EXPECT_EQ(ModeOf(SharedFile()), 0600u);
      }
    } else {
      EXPECT_FALSE(fs::exists(SharedFile()));
    }
    fs::path aside = SharedFile();
    aside += ".corrupt";
    EXPECT_EQ(fs::exists(aside), c.sharedAside);
  }
}

TEST_F(MigrationTest, AFailedCopyKeepsTheOlderFileForTheNextStart) {
  WriteText(Older(), Plist("O"));
  fs::remove_all(SharedFile().parent_path());
  WriteText(SharedFile().parent_path(), "in the way");
  Restart();
  // After a failed copy the older file is the one place that holds the data, so it may be removed
  // only once the copy has succeeded.
  EXPECT_TRUE(fs::exists(Older()));
  fs::remove(SharedFile().parent_path());
  // A second start tries again with the path free, moves the data in and then removes the older
  // file.
  Restart();
  EXPECT_FALSE(fs::exists(Older()));
  auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  CStringW site;
  EXPECT_TRUE(client->GetStringValue(CStringW(L"SiteID"), site, true));
  EXPECT_TRUE(site == L"O");
  client->Release();
}

}  // namespace
}  // namespace qor
