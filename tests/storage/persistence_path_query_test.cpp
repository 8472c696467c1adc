// The page's persistence query: prefixes, the walk, each kind's text form and
// the refusal of paths outside the machine-wide trees.
#include "storage/persistence_path_query.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "persistence_fixture.h"

namespace qor {
namespace {

class PathQueryTest : public test::PersistenceTest {
 protected:
  PathQueryTest() {
    Top(ePersistentDataType_ClientData, [](CPersistentDataHandle& client) {
      client.SetStringValue(CStringW(L"SiteID"), CStringW(L"1"));
      client.SetBooleanValue(L"UpsellFlag", true);
      client.SetBooleanValue(L"SkipMD5Check", false);
      client.SetNumericValue(L"CurrentAdUpsell", -1);
    });
    // A key Config in the client data, which the configuration prefix must
    // not reach.
    auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
    auto config = Manager().OpenChildHandle(client, L"Config", false);
    config->SetStringValue(CStringW(L"GameBasePath"), CStringW(L"/wrong"));
    config->Release();
    client->Release();

    Top(ePersistentDataType_ConfigData, [](CPersistentDataHandle& handle) {
      handle.SetStringValue(CStringW(L"GameBasePath"), CStringW(L"/home/p/Applications"));
    });
    Top(ePersistentDataType_GameData, [](CPersistentDataHandle&) {});
    auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
    game->SetNumericValue(L"PlayCount", 42u);
    game->SetStringValue(CStringW(L"Name"), CStringW(L"Caf\u00e9 \u00c9clair"));
    game->Release();
    Top(ePersistentDataType_InstallData, [](CPersistentDataHandle& handle) {
      handle.SetStringValue(CStringW(L""), CStringW(L"{INSTALL-ID}"));
      const unsigned char blob[] = {0x00, 0xab, 0x7f, 0xff};
      handle.SetBinaryValue(L"Blob", blob, sizeof blob);
      const unsigned char none[] = {0};
      handle.SetBinaryValue(L"Empty", none, 0);
    });
    Top(ePersistentDataType_UpsellData, [](CPersistentDataHandle& handle) {
      handle.SetStringValue(CStringW(L"Slot"), CStringW(L"upsell"));
    });
    Top(ePersistentDataType_UpdateData, [](CPersistentDataHandle& handle) {
      handle.SetStringValue(CStringW(L"Slot"), CStringW(L"update"));
    });
    Top(ePersistentDataType_PersistenceData, [](CPersistentDataHandle& handle) {
      handle.SetStringValue(CStringW(L"BrandCode"), CStringW(L"brand"));
    });
    Top(ePersistentDataType_UserData, [](CPersistentDataHandle& handle) {
      handle.SetStringValue(CStringW(L"Email"), CStringW(L"player@example.com"));
    });
    // Dates straight into the tree, to control the fraction and the sign.
    Top(ePersistentDataType_EventData, [](CPersistentDataHandle&) {});
    std::lock_guard lock(*Manager().Lock());
    const PersistentDictionaryPtr events =
        Manager().Store().objectForKey("qor_EventData")->AsDictionary();
    events->Set("LastSent", PersistentDate{1234567890, 999999999});
    events->Set("Epoch", PersistentDate{0, 0});
    events->Set("BeforeEpoch", PersistentDate{-1, 500000000});
    events->Set("Far", PersistentDate{253402300799, 0});
  }

  // Opens the type's top-level handle (creating its root), lets `fill` write
  // through it and releases it.
  template <class Fill>
  void Top(ePersistentDataType type, Fill fill) {
    auto handle = Manager().OpenDataHandle(type, false);
    fill(*handle);
    handle->Release();
  }

  struct Answer {
    bool found;
    std::string value;
    std::string kind;
  };
  Answer Query(const std::string& path) {
    Answer answer{false, "stale", "stale"};
    answer.found = Manager().GetValueAtPathAsString(path, answer.value, answer.kind);
    return answer;
  }
};

TEST_F(PathQueryTest, ReadsEachKindThroughEachPrefix) {
  const struct {
    const char* path;
    const char* value;
    const char* kind;
  } cases[] = {
      {"/Machine/Client/SiteID", "1", "string"},
      // The configuration prefix is tried before the client prefix.
      {"/Machine/Client/Config/GameBasePath", "/home/p/Applications", "string"},
      {"/Machine/Persistence/GameDB/wrap1/PlayCount", "42", "number"},
      {"/Machine/Persistence/GameDB/wrap1/Name",
       "Caf\xc3\xa9 \xc3\x89"
       "clair",
       "string"},
      {"/Machine/Client/UpsellFlag", "1", "number"},
      {"/Machine/Client/SkipMD5Check", "0", "number"},
      {"/Machine/Client/CurrentAdUpsell", "18446744073709551615", "number"},
      // The fraction of a second is not shown.
      {"/Machine/Persistence/Events/LastSent", "2009-02-13 23:31:30 +0000", "date"},
      {"/Machine/Persistence/Events/Epoch", "1970-01-01 00:00:00 +0000", "date"},
      {"/Machine/Persistence/Events/BeforeEpoch", "1969-12-31 23:59:59 +0000", "date"},
      {"/Machine/Persistence/Events/Far", "9999-12-31 23:59:59 +0000", "date"},
      {"/Machine/Persistence/Install/Blob", "00 ab 7f ff ", "binary"},
      {"/Machine/Persistence/Install/Empty", "", "binary"},
      // The installation id lives under the empty key: a trailing slash names it.
      {"/Machine/Persistence/Install/", "{INSTALL-ID}", "string"},
      {"/Machine/Persistence/Upsells/Slot", "upsell", "string"},
      {"/Machine/Persistence/Updates/Slot", "update", "string"},
      {"/Machine/Persistence/BrandCode", "brand", "string"},
  };
  for (const auto& c : cases) {
    const Answer answer = Query(c.path);
    EXPECT_TRUE(answer.found) << c.path;
    EXPECT_EQ(answer.value, c.value) << c.path;
    EXPECT_EQ(answer.kind, c.kind) << c.path;
  }
}

TEST_F(PathQueryTest, PathsThatNameNoValueFindNothingAndClearTheOutputs) {
  const char* const paths[] = {
      "",
      "/Machine/Client",              // a whole tree is a dictionary
      "/Machine/Client/",             // the empty key is not in the client data
      "/Machine/Client//SiteID",      // empty components are kept, not skipped
      "/Machine/Client/SiteID/More",  // nothing lies below a text
      "/Machine/Persistence/GameDB/wrap1",
      "/Machine/Client/Missing",
      "/Machine/ClientX/SiteID",  // the prefix is matched by characters
      "/Machine/Persistence/Install//x",
  };
  for (const char* path : paths) {
    const Answer answer = Query(path);
    EXPECT_FALSE(answer.found) << path;
    EXPECT_EQ(answer.value, "") << path;
    EXPECT_EQ(answer.kind, "") << path;
  }
}

TEST_F(PathQueryTest, PathsWithoutAKnownPrefixAreRefused) {
  // Walked from the store's root these would reach the per-user tree and the
  // machine-wide trees by their top-level keys; the page may not name them so.
  const char* const paths[] = {
      "qor_UserData/Email",
      "qor_ClientData/SiteID",
      "/qor_ClientData/SiteID",
      "Machine/Client/SiteID",
      "/machine/client/SiteID",
      "/User/Email",
      "/",
  };
  for (const char* path : paths) {
    const Answer answer = Query(path);
    EXPECT_FALSE(answer.found) << path;
    EXPECT_EQ(answer.value, "") << path;
    EXPECT_EQ(answer.kind, "") << path;
  }
}

TEST_F(PathQueryTest, AQueryWritesNothingAndOpensNoHandle) {
  test::ScopedWriteCounter writes;
  const std::size_t handles = Manager().HandleCount();
  EXPECT_TRUE(Query("/Machine/Client/SiteID").found);
  EXPECT_FALSE(Query("/Machine/Persistence/Missing/Value").found);
  EXPECT_EQ(Manager().HandleCount(), handles);
  EXPECT_EQ(writes.Shared(), 0);
  EXPECT_EQ(writes.User(), 0);
}

}  // namespace
}  // namespace qor
