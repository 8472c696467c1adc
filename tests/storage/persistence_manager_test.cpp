// The manager: the counted write rule, deleting handles and nodes while
// callers still hold them, and use from several threads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "persistence_fixture.h"
#include "support/text_files.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::ScopedWriteCounter;

using ManagerTest = test::PersistenceTest;

// ---- the counted write rule ---------------------------------------------

TEST_F(ManagerTest, AHandleOpenedTwiceWritesAtItsSecondRelease) {
  auto handle = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  ScopedWriteCounter writes;
  EXPECT_EQ(handle->Release(), 1);
  EXPECT_EQ(writes.Shared(), 0);
  EXPECT_EQ(handle->Release(), 0);
  EXPECT_EQ(writes.Shared(), 1);
  // Releasing a closed handle closes it again and, being free, writes again:
  // the file is brought to what the store holds. It already holds exactly
  // that, so the same bytes are not put in place a second time...
  const std::string written = test::ReadText(SharedFile());
  EXPECT_EQ(handle->Release(), 0);
  EXPECT_EQ(writes.Shared(), 1);
  EXPECT_EQ(test::ReadText(SharedFile()), written);
  // ... but a file that is no longer the one written is written again.
  fs::remove(SharedFile());
  EXPECT_EQ(handle->Release(), 0);
  EXPECT_EQ(writes.Shared(), 2);
  EXPECT_EQ(test::ReadText(SharedFile()), written);
}

// A free close writes the store file only when the file would change: when
// something changed in memory since this store last wrote it, or the file is
// no longer the one it wrote. The bytes on disk are always what the store
// holds.
TEST_F(ManagerTest, AFreeCloseWritesOnlyWhenTheFileWouldChange) {
  const auto sharedValue = [](const CStringW& value) {
    auto handle =
        CPersistenceManager::GetInstance()->OpenDataHandle(ePersistentDataType_ClientData, false);
    handle->SetStringValue(CStringW(L"SiteID"), value);
    handle->Release();
  };
  const auto userValue = [](const CStringW& value) {
    auto handle =
        CPersistenceManager::GetInstance()->OpenDataHandle(ePersistentDataType_UserData, false);
    handle->SetStringValue(CStringW(L"SortOrder"), value);
    handle->Release();
  };
  sharedValue(L"1");
  userValue(L"name");
  const std::string shared = test::ReadText(SharedFile());
  const std::string user = test::ReadText(UserFile());
  {
    ScopedWriteCounter writes;
    sharedValue(L"1");  // the value it already holds
    userValue(L"name");
    Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false)->Release();  // no root
    EXPECT_EQ(writes.Shared(), 0);
    EXPECT_EQ(writes.User(), 0);
    EXPECT_EQ(test::ReadText(SharedFile()), shared);
    EXPECT_EQ(test::ReadText(UserFile()), user);
  }
  {
    ScopedWriteCounter writes;
    sharedValue(L"2");
    userValue(L"recent");
    EXPECT_EQ(writes.Shared(), 1);
    EXPECT_EQ(writes.User(), 1);
  }
  // Another writer's file, or a file gone, is replaced by what the store holds.
  const std::string mine = test::ReadText(SharedFile());
  const struct {
    const char* name;
    std::function<void()> touch;
  } cases[] = {
      {"replaced", [] { test::WriteText(SharedFile(), "<plist version=\"1.0\"><dict/></plist>"); }},
      {"removed", [] { fs::remove(SharedFile()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.touch();
    ScopedWriteCounter writes;
    sharedValue(L"2");
    EXPECT_EQ(writes.Shared(), 1);
    EXPECT_EQ(test::ReadText(SharedFile()), mine);
  }
}

// Right after loading, the file may hold what the store would not write
// (another form, keys of no type): the first free close writes it.
TEST_F(ManagerTest, TheFirstFreeCloseAfterLoadingWrites) {
  test::WriteText(SharedFile(),
                  "<plist version=\"1.0\"><dict><key>qor_ClientData</key><dict/>"
                  "<key>Stray</key><string>x</string></dict></plist>");
  Restart();
  ScopedWriteCounter writes;
  Manager().OpenDataHandle(ePersistentDataType_ClientData, false)->Release();
  EXPECT_EQ(writes.Shared(), 1);
  EXPECT_FALSE(OnDisk(SharedFile())->Find("Stray"));
}

// Changes made through several shared types reach the file together when the
// last counted reference goes.
TEST_F(ManagerTest, SharedChangesAreWrittenOnceWhenTheLastCountedReferenceGoes) {
  auto games = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  games->SetBooleanValue(L"DBConverted", true);
  game->SetNumericValue(L"PlayCount", 3);
  client->SetStringValue(CStringW(L"SiteID"), CStringW(L"1"));
  ScopedWriteCounter writes;
  games->Release();
  client->Release();
  EXPECT_EQ(writes.Shared(), 0);
  EXPECT_FALSE(fs::exists(SharedFile()));
  game->Release();
  EXPECT_EQ(writes.Shared(), 1);
  ASSERT_TRUE(TreeOnDisk(SharedFile(), ePersistentDataType_ClientData));
  const auto games_ = TreeOnDisk(SharedFile(), ePersistentDataType_GameData);
  ASSERT_TRUE(games_);
  EXPECT_TRUE(games_->Find("DBConverted"));
  EXPECT_TRUE(games_->Find("wrap1"));
}

// Types 1, 6 and 10 write at every close, whatever else is open; the
// per-user type writes only its own store.
TEST_F(ManagerTest, UncountedTypesWriteAtEveryClose) {
  auto open = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  const struct {
    ePersistentDataType type;
    int shared;
    int user;
  } cases[] = {
      {ePersistentDataType_UserData, 0, 1},
      {ePersistentDataType_ClassData, 1, 0},
      {ePersistentDataType_QATestData, 1, 0},
      {ePersistentDataType_ClientData, 0, 0},  // counted: the open handle holds the write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ScopedWriteCounter writes;
    auto handle = Manager().OpenDataHandle(c.type, false);
    handle->SetStringValue(CStringW(L"k"), CStringW(L"v"));
    handle->Release();
    EXPECT_EQ(writes.Shared(), c.shared);
    EXPECT_EQ(writes.User(), c.user);
  }
  open->Release();
}

TEST_F(ManagerTest, ChildHandlesNeverWriteAndKeepTheirParentOpen) {
  auto parent = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  ASSERT_TRUE(parent);
  Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();  // make the root
  parent->Release();
  parent = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  auto child = Manager().OpenChildHandle(parent, L"Segments", false);
  auto grandchild = Manager().OpenChildHandle(child, L"1", false);
  ScopedWriteCounter writes;
  EXPECT_EQ(parent->Release(), 1);  // the child's reference keeps it open
  EXPECT_TRUE(parent->IsOpen());
  EXPECT_EQ(grandchild->Release(), 0);
  EXPECT_EQ(writes.Shared(), 0);
  EXPECT_TRUE(child->IsOpen());
  EXPECT_EQ(child->Release(), 0);
  EXPECT_FALSE(parent->IsOpen());
  EXPECT_EQ(writes.Shared(), 1);  // the parent's close, once free
}

// A child released again after it closed must not give back a parent
// reference it no longer holds: that would close the parent under its other
// holder.
TEST_F(ManagerTest, ReleasingAClosedChildAgainLeavesItsParentAlone) {
  auto parent = Manager().OpenDataHandle(ePersistentDataType_InstallData, false);
  auto child = Manager().OpenChildHandle(parent, L"wrap1", false);
  EXPECT_EQ(child->Release(), 0);
  EXPECT_EQ(child->Release(), 0);
  EXPECT_TRUE(parent->IsOpen());
  EXPECT_TRUE(parent->SetStringValue(CStringW(L"GamePath00"), CStringW(L"/games")));
  ScopedWriteCounter writes;
  EXPECT_EQ(parent->Release(), 0);
  EXPECT_EQ(writes.Shared(), 1);
}

// A keyed handle's child opened before any top-level handle of its type (the
// game catalogue loading its records first) must never be handed out as the
// type's root, or the caller's values would land in the child's dictionary.
TEST_F(ManagerTest, OpeningATypeNeverReturnsAChildHandle) {
  Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
  Restart();
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  auto segments = Manager().OpenChildHandle(game, L"Segments", false);
  auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  EXPECT_NE(root, segments);
  EXPECT_EQ(root->GetParentHandle(), nullptr);
  EXPECT_TRUE(root->HasChildHandle(L"wrap1"));
  for (const auto& handle : {root, segments, game}) handle->Release();
}

// ---- deleting handles that callers still hold ----------------------------

TEST_F(ManagerTest, ADeletedTypesHandleStaysUsableForItsHolderAndNoLongerCounts) {
  auto held = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  held->SetStringValue(CStringW(L"Old"), CStringW(L"value"));
  auto child = Manager().OpenChildHandle(held, L"child", false);

  EXPECT_TRUE(Manager().DeleteDataHandle(ePersistentDataType_GameData));
  EXPECT_TRUE(held->IsDetached());
  EXPECT_TRUE(child->IsDetached());
  CStringW text;
  EXPECT_FALSE(held->GetStringValue(CStringW(L"Old"), text, false));
  EXPECT_FALSE(held->SetStringValue(CStringW(L"New"), CStringW(L"x")));
  const auto tree = TreeOnDisk(SharedFile(), ePersistentDataType_GameData);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Size(), 0u);

  // Its references no longer hold back the writes of other handles.
  ScopedWriteCounter writes;
  auto other = Manager().OpenDataHandle(ePersistentDataType_EventData, false);
  other->Release();
  EXPECT_EQ(writes.Shared(), 1);
  EXPECT_EQ(child->Release(), 0);
  EXPECT_EQ(held->Release(), 0);
  EXPECT_EQ(writes.Shared(), 1);  // a detached handle writes nothing

  // Opening it again reaches nothing: the emptied type stays empty.
  EXPECT_EQ(held->AddRef(), 1);
  EXPECT_FALSE(held->SetNumericValue(L"N", 1));
  EXPECT_EQ(held->Release(), 0);
  auto fresh = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  EXPECT_NE(fresh, held);
  std::vector<CStringW> names;
  fresh->GetValueNames(names);
  EXPECT_TRUE(names.empty());
  fresh->Release();
  child.reset();
  held.reset();  // the last holder frees it (checked by the sanitizers)
}

TEST_F(ManagerTest, ADeletedChildReleasesTheReferenceItHeldOnItsParent) {
  Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  auto segments = Manager().OpenChildHandle(game, L"Segments", false);
  segments->SetStringValue(CStringW(L"1"), CStringW(L"url"));
  std::vector<CStringW> before;
  game->GetChildHandleNames(before);
  ASSERT_EQ(before, std::vector<CStringW>{L"Segments"});

  EXPECT_TRUE(Manager().DeleteChildHandle(game, L"Segments"));
  EXPECT_TRUE(segments->IsDetached());
  EXPECT_FALSE(game->HasChildHandle(L"Segments"));
  CStringW url;
  EXPECT_FALSE(segments->GetStringValue(CStringW(L"1"), url, false));

  ScopedWriteCounter writes;
  EXPECT_EQ(game->Release(), 0);  // the deleted child's reference is gone
  EXPECT_EQ(writes.Shared(), 1);
  EXPECT_EQ(segments->Release(), 0);
  EXPECT_FALSE(game->IsOpen());
}

TEST_F(ManagerTest, DeletingAMissingChildSucceedsAndDestroysItsHandles) {
  auto parent = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  auto child = Manager().OpenChildHandle(parent, L"gone", false);
  ASSERT_TRUE(child->Delete());
  EXPECT_TRUE(Manager().DeleteChildHandle(parent, L"gone"));
  EXPECT_TRUE(child->IsDetached());
  child->Release();
  parent->Release();
  EXPECT_FALSE(parent->IsOpen());
}

TEST_F(ManagerTest, DeletingAGameRecordRemovesItFromTheFile) {
  auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  for (const wchar_t* id : {L"wrap1", L"wrap2"}) {
    auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, id, false);
    game->SetStringValue(CStringW(L"Name"), CStringW(id));
    game->Release();
  }
  root->Release();
  ASSERT_TRUE(TreeOnDisk(SharedFile(), ePersistentDataType_GameData)->Find("wrap1"));

  EXPECT_TRUE(Manager().DeleteDataHandle(ePersistentDataType_GameData, L"wrap1"));
  const auto tree = TreeOnDisk(SharedFile(), ePersistentDataType_GameData);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Find("wrap1"), nullptr);
  EXPECT_TRUE(tree->Find("wrap2"));
  EXPECT_TRUE(root->IsDetached());
}

TEST_F(ManagerTest, ShutdownDetachesEveryHandleAndLaterReleasesAreHarmless) {
  auto parent = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
  auto child = Manager().OpenChildHandle(parent, L"c", false);
  Restart();  // the old manager is gone
  EXPECT_TRUE(parent->IsDetached());
  EXPECT_TRUE(child->IsDetached());
  EXPECT_EQ(child->Release(), 0);
  EXPECT_EQ(parent->Release(), 0);
  EXPECT_EQ(parent->AddRef(), 1);
  EXPECT_EQ(parent->Release(), 0);
}

// ---- several threads -----------------------------------------------------

// Worker threads open, change and release handles of their own records while
// the main thread does the same: every change arrives (the sanitizer builds
// also check the locking).
TEST_F(ManagerTest, HandlesMayBeUsedFromSeveralThreads) {
  Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      CStringW id;
      id.Format(L"game%d", t);
      for (int round = 0; round < kRounds; ++round) {
        auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, id, false);
        unsigned long count = 0;
        game->GetNumericValue(L"Count", count, false);
        game->SetNumericValue(L"Count", count + 1);
        auto child = Manager().OpenChildHandle(game, L"Segments", false);
        child->SetNumericValue(L"Last", static_cast<unsigned long>(round));
        child->Release();
        game->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Restart();
  for (int t = 0; t < kThreads; ++t) {
    CStringW id;
    id.Format(L"game%d", t);
    auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, id, false);
    unsigned long count = 0;
    EXPECT_TRUE(game->GetNumericValue(L"Count", count, true));
    EXPECT_EQ(count, static_cast<unsigned long>(kRounds));
    game->Release();
  }
}

}  // namespace
}  // namespace qor
