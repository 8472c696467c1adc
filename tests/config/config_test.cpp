// The site and language configuration: lookups by site and by language,
// refused ids and item paths, documents that cannot be used, the site list,
// the site section, web-service requests, the bundle's own document and the
// configuration requests from other processes.
#include "config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/config_items.h"
#include "config/site_table.h"
#include "config_test_support.h"
#include "core/timed_callback.h"
#include "ipc/client_services.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_test_messenger.h"
#include "net/web_service_request.h"
#include "storage/site_constants.h"
#include "support/system_log_capture.h"
#include "support/wide_text.h"

namespace qor {
namespace {

using test::Wide;

// Each element tests one rule of the lookup. Sites 4 and 18 have language ids that differ from
// their site ids, so mixing the two up shows. Site "01" equals 1 as a number but not as text, and
// site 20 is present here without being paired with a language. The Escaped text is escaped twice:
// the XML parser turns "&amp;lt;" into "&lt;", and the lookup has to undo the second layer to give
// "<".
constexpr char kDocument[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<qorconfig>
  <site id="1" langId="1">
    <Urls><Store>us-store</Store><Empty></Empty><Escaped>a &amp;lt;b&amp;gt; &amp;amp; c</Escaped></Urls>
    <Webservices><GameService>http://127.0.0.1:9/xmlrpc</GameService></Webservices>
  </site>
  <site id="4" langId="3"><Urls><Store>es-store</Store></Urls></site>
  <site id="18" langId="7"><Urls><Store>it-store</Store></Urls></site>
  <site id="01" langId="1"><Urls><Store>zero-one</Store></Urls></site>
  <site id="20" langId="1"><Urls><Store>unpaired-site</Store></Urls></site>
</qorconfig>
)";

class ConfigLookupTest : public test::ConfigTest {
 protected:
  // The current site is 4 and the current language 3, so a lookup without an id should find
  // "es-store". EXPECT_EQ is used because the fatal assertions cannot be used in a constructor.
  ConfigLookupTest() {
    StartPreferences(SITE_KELDRIN_ES, LANGUAGE_SPANISH);
    EXPECT_EQ(StartConfig(kDocument), S_OK);
  }
};

enum class By { kSite, kLanguage };

// One lookup with its id, item path and expected outcome. A null or empty id asks for the current
// site or language.
struct LookupCase {
  const char* what;
  By by;
  const wchar_t* id;
  const wchar_t* item;
  HRESULT expected;
  const wchar_t* value;  // the output afterwards ("previous" when unchanged)
};

TEST_F(ConfigLookupTest, ItemsAreFoundBySiteAndByLanguage) {
  // A site lookup first finds the language paired with the site, then the element that carries
  // both ids: "4" leads to language 3 and so to "es-store". For "01" the pairing goes by number
  // and gives language 1, but the element is matched by text, so the answer is "zero-one" and not
  // "us-store". An id without a pair, a pair without an element and a missing item all give
  // E_INVALIDARG, while an item that is there but empty succeeds with an empty value.
  const LookupCase cases[] = {
      {"site 4 reads the element of language 3", By::kSite, L"4", L"Urls/Store", S_OK, L"es-store"},
      {"language 7 reads the element of site 18", By::kLanguage, L"7", L"Urls/Store", S_OK,
       L"it-store"},
      {"site 1", By::kSite, L"1", L"Urls/Store", S_OK, L"us-store"},
      {"language 1", By::kLanguage, L"1", L"Urls/Store", S_OK, L"us-store"},
      {"nested item", By::kSite, L"1", L"Webservices/GameService", S_OK,
       L"http://127.0.0.1:9/xmlrpc"},
      {"escapes are undone", By::kSite, L"1", L"Urls/Escaped", S_OK, L"a <b> & c"},
      {"an empty item text is an empty value", By::kSite, L"1", L"Urls/Empty", S_OK, L""},
      {"null site: the current site", By::kSite, nullptr, L"Urls/Store", S_OK, L"es-store"},
      {"empty site: the current site", By::kSite, L"", L"Urls/Store", S_OK, L"es-store"},
      {"null language: the current language", By::kLanguage, nullptr, L"Urls/Store", S_OK,
       L"es-store"},
      {"empty language: the current language", By::kLanguage, L"", L"Urls/Store", S_OK,
       L"es-store"},
      {"01 maps to language 1 but matches only id 01", By::kSite, L"01", L"Urls/Store", S_OK,
       L"zero-one"},
      {"site without a language", By::kSite, L"3", L"Urls/Store", E_INVALIDARG, L"previous"},
      {"site 20 has no language though the document has it", By::kSite, L"20", L"Urls/Store",
       E_INVALIDARG, L"previous"},
      {"language without a site", By::kLanguage, L"9", L"Urls/Store", E_INVALIDARG, L"previous"},
      {"paired site missing from the document", By::kSite, L"2", L"Urls/Store", E_INVALIDARG,
       L"previous"},
      {"missing item", By::kSite, L"1", L"Urls/Missing", E_INVALIDARG, L"previous"},
      {"empty item", By::kSite, L"1", L"", E_INVALIDARG, L"previous"},
      {"a number too large for any site", By::kSite, L"99999999999999999999", L"Urls/Store",
       E_INVALIDARG, L"previous"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The output starts with a known text, so a failed lookup that clears or changes it is
    // noticed.
    CStringW value(L"previous");
    const HRESULT result = c.by == By::kSite ? Config().GetConfigItemBySite(c.item, value, c.id)
                                             : Config().GetConfigItemByLang(c.item, value, c.id);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(Wide(value), c.value);
  }
}

// Ids and item paths become part of an XPath query, so an id may hold only plain ASCII digits and
// a path only simple element names joined by single slashes. Some of these inputs are valid XPath
// that would find a value, such as "Urls/Store[1]" or "Urls/../Urls/Store", so they are refused
// for their form and not for lack of a match.
TEST_F(ConfigLookupTest, OutsideTextNeverShapesTheQuery) {
  const struct {
    By by;
    const wchar_t* id;
    const wchar_t* item;
  } cases[] = {
      {By::kSite, L"1\"][@langId=\"1\"] | //site[@id=\"4", L"Urls/Store"},
      {By::kSite, L"4\"]/Urls/Store | //*[\"", L"Urls/Store"},
      {By::kSite, L"1 ", L"Urls/Store"},
      {By::kSite, L"-1", L"Urls/Store"},
      {By::kSite, L"+4", L"Urls/Store"},
      {By::kSite, L"\u0664", L"Urls/Store"},  // an Arabic-Indic four
      {By::kLanguage, L"7\"] | //site[@id=\"4", L"Urls/Store"},
      {By::kLanguage, L"0x7", L"Urls/Store"},
      {By::kSite, L"1", L"Urls/Store | //Store"},
      {By::kSite, L"1", L"Urls/Store[1]"},
      {By::kSite, L"1", L"Urls/../Urls/Store"},
      {By::kSite, L"1", L"Urls//Store"},
      {By::kSite, L"1", L"/Urls/Store"},
      {By::kSite, L"1", L"Urls/"},
      {By::kSite, L"1", L"1Urls/Store"},
      {By::kSite, L"1", L"*"},
      {By::kSite, L"1", L"Urls/@x"},
      {By::kSite, L"1", L"Urls/St\u00f6re"},
      {By::kSite, L"1", L"Urls/Store\"]"},
      {By::kSite, L"1", L"Urls/Store)))))))((((((("},
      {By::kSite, L"1", L"count(//*)"},
  };
  for (const auto& c : cases) {
    // PrintToString writes characters outside ASCII as escapes, so a failing case can be told
    // apart in the test output.
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.id)) + " " +
                 ::testing::PrintToString(std::wstring(c.item)));
    CStringW value(L"previous");
    const HRESULT result = c.by == By::kSite ? Config().GetConfigItemBySite(c.item, value, c.id)
                                             : Config().GetConfigItemByLang(c.item, value, c.id);
    EXPECT_EQ(result, E_INVALIDARG);
    EXPECT_EQ(Wide(value), L"previous");
  }
}

TEST_F(ConfigLookupTest, ARefusedCurrentSiteIsRefusedLikeAnArgument) {
  // The ids stored in the preferences pass the same checks as an argument: the first one carries a
  // query fragment, the second a trailing space.
  StartPreferences(L"4\"] | //site[@id=\"1", L"3 ");
  CStringW value(L"previous");
  // One call passes null and the other an empty string, since both fall back to the current id.
  EXPECT_EQ(Config().GetConfigItemBySite(kStoreUrlConfigItem, value, nullptr), E_INVALIDARG);
  EXPECT_EQ(Config().GetConfigItemByLang(kStoreUrlConfigItem, value, L""), E_INVALIDARG);
  EXPECT_EQ(Wide(value), L"previous");
  // The current ids are read afresh at each lookup.
  StartPreferences(SITE_KELDRIN_IT, LANGUAGE_ITALIAN);
  // The configuration is not loaded again here, so the new site takes effect through the
  // preferences alone.
  EXPECT_EQ(Config().GetConfigItemBySite(kStoreUrlConfigItem, value, nullptr), S_OK);
  EXPECT_EQ(Wide(value), L"it-store");
}

TEST_F(ConfigLookupTest, TheSiteSectionIsTheWholeSiteElement) {
  CStringW xml(L"previous");
  EXPECT_EQ(Config().LoadSiteXMLSection(L"4", L"3", xml), S_OK);
  // The section comes back with each element on a line of its own and without indentation,
  // although the document has this site on a single line.
  EXPECT_EQ(Wide(xml),
            L"<site id=\"4\" langId=\"3\">\n<Urls>\n<Store>es-store</Store>\n</Urls>\n</site>");

  // An empty id is refused here. Unlike the item lookups, this call takes both ids as given and
  // does not fall back to the current ones.
  for (const auto& [site, language] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
           {L"4\"] | //site[@id=\"1", L"3"}, {L"4", L"3\"] | /*[\""}, {L"", L"3"}, {L"4", L""}}) {
    CStringW refused(L"previous");
    EXPECT_EQ(Config().LoadSiteXMLSection(site, language, refused), E_INVALIDARG);
    EXPECT_EQ(Wide(refused), L"previous");
  }
  CStringW missing(L"previous");
  // Both ids are well formed, but no element carries this pair, and that gives E_FAIL rather than
  // the E_INVALIDARG of a malformed id.
  EXPECT_EQ(Config().LoadSiteXMLSection(L"4", L"1", missing), E_FAIL);
  EXPECT_EQ(Wide(missing), L"previous");
}

TEST_F(ConfigLookupTest, AWebServiceRequestIsPreparedWithTheItemsAddress) {
  CWebServiceRequest request;
  // Site 1 is the only one in the document with a Webservices section, so the same item succeeds
  // for it and fails for site 4 below.
  EXPECT_EQ(
      Config().InitWebserviceRequest(kGameServiceConfigItem, L"qxs.getGameInfo", request, L"1"),
      S_OK);
  CStringW body;
  ASSERT_EQ(request.GetRequestBody(body), S_OK);
  EXPECT_NE(Wide(body).find(L"<methodName>qxs.getGameInfo</methodName>"), std::wstring::npos);

  // A failed lookup returns its code and leaves the request as it was.
  CWebServiceRequest untouched;
  // The request is prepared with another method name first, so an overwrite by the failed call
  // would show in the body.
  ASSERT_EQ(untouched.Init(L"http://127.0.0.1:9/xmlrpc", L"before.call"), S_OK);
  EXPECT_EQ(Config().InitWebserviceRequest(kGameServiceConfigItem, L"after.call", untouched, L"4"),
            E_INVALIDARG);
  ASSERT_EQ(untouched.GetRequestBody(body), S_OK);
  EXPECT_NE(Wide(body).find(L"<methodName>before.call</methodName>"), std::wstring::npos);
}

// Four threads make 200 lookups each, 800 in all. Even threads ask for site 4 and odd ones for
// site 18, so a result that leaks from one thread into another shows up as the wrong store.
TEST_F(ConfigLookupTest, LookupsFromSeveralThreadsAtOnceAgree) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the threads are
    // running.
    threads.emplace_back([this, &wrong, t] {
      const wchar_t* site = t % 2 == 0 ? L"4" : L"18";
      const wchar_t* expected = t % 2 == 0 ? L"es-store" : L"it-store";
      for (int i = 0; i < 200; ++i) {
        CStringW value;
        if (Config().GetConfigItemBySite(kStoreUrlConfigItem, value, site) != S_OK ||
            Wide(value) != expected) {
          ++wrong;
        }
      }
    });
  }
  // The threads use this fixture and the counter by reference, so they have to be joined before
  // the count is read and the test ends.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- loading -----------------------------------------------------------------------

class ConfigLoadTest : public test::ConfigTest {
 protected:
  ConfigLoadTest() { StartPreferences(SITE_KELDRIN_US, LANGUAGE_ENGLISH); }

  static std::vector<int> Sites(const CConfig& config) {
    return std::vector<int>(config.get_sites().begin(), config.get_sites().end());
  }
  // The list is compared in order as well as in content. It holds site 2, which the test document
  // lacks, and not site 20, which the document has, so it does not come from the document.
  static inline const std::vector<int> kTenSites = {1, 2, 4, 5, 6, 15, 16, 17, 18, 19};
};

TEST_F(ConfigLoadTest, InitLoadsTheDocumentAndFillsTheSiteList) {
  // The capture has to exist before Init runs, or the "entered" line would be missed.
  test::SystemLogCapture log;
  EXPECT_EQ(StartConfig(kDocument), S_OK);
  EXPECT_TRUE(log.Contains("entered CConfig::Init()"));
  EXPECT_TRUE(log.Contains("exited CConfig::Init() - hr=0x0"));
  EXPECT_EQ(Sites(Config()), kTenSites);
  EXPECT_EQ(CConfig::GetInstance(), &Config());

  // A second configuration is refused, and still knows the sites.
  CConfig second;
  // The first configuration stays the instance, so the second is turned away with E_FAIL, which
  // the log shows as 0x80004005. It fills its site list all the same.
  EXPECT_EQ(second.Init(), E_FAIL);
  EXPECT_EQ(Sites(second), kTenSites);
  EXPECT_TRUE(log.Contains("exited CConfig::Init() - hr=0x80004005"));
  EXPECT_EQ(CConfig::GetInstance(), &Config());
}

TEST_F(ConfigLoadTest, ADocumentThatCannotServeFailsInitAndEveryLookup) {
  const struct {
    const char* what;
    std::string xml;  // empty: no file at all
  } cases[] = {
      {"no file", ""},
      {"malformed", "<qorconfig><site id=\"1\" langId=\"1\"><Urls><Store>x</Store></Urls>"},
      {"not XML", "site=1"},
      {"another root",
       "<config><site id=\"1\" langId=\"1\"><Urls><Store>x</Store></Urls>"
       "</site></config>"},
      {"a root that only contains qorconfig",
       "<wrapper><qorconfig><site id=\"1\" langId=\"1\"><Urls><Store>x</Store></Urls></site>"
       "</qorconfig></wrapper>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each document, ahead of the Init whose lines it has to hold.
    test::SystemLogCapture log;
    HRESULT result;
    if (c.xml.empty()) {
      testing::SetConfigFileForTesting(m_folders.Root() / "no-such-config.xml");
      result = StartConfigFromCurrentFile();
    } else {
      result = StartConfig(c.xml);
    }
    EXPECT_EQ(result, E_FAIL);
    EXPECT_TRUE(log.Contains("CConfig::Init - cannot find config.xml"));
    EXPECT_TRUE(log.Contains("exited CConfig::Init() - hr=0x80004005"));
    EXPECT_EQ(Sites(Config()), kTenSites);

    CStringW value(L"previous");
    // This code tells a configuration without a usable document apart from a missing item, which
    // gives E_INVALIDARG. The output stays unchanged in both cases.
    EXPECT_EQ(Config().GetConfigItemBySite(kStoreUrlConfigItem, value, L"1"),
              E_XML_NO_ROOT_ELEMENT);
    EXPECT_EQ(Config().GetConfigItemByLang(kStoreUrlConfigItem, value, L"1"),
              E_XML_NO_ROOT_ELEMENT);
    EXPECT_EQ(Wide(value), L"previous");
  }
}

// The document that ships with the program has every item for every site,
// reachable both by site and by language.
TEST_F(ConfigLoadTest, TheBundledDocumentHasEveryItemForEverySite) {
  // An empty path names no test file, so the bundled document is the one that gets loaded.
  testing::SetConfigFileForTesting({});
  ASSERT_EQ(StartConfigFromCurrentFile(), S_OK);
  const wchar_t* items[] = {
      kConfigGameService,
      c_WebserviceConfigItem,
      kActivationWebserviceConfigItem,
      kConfigAccountService,
      kStoreUrlConfigItem,
      kSusiUrlConfigItem,
      kWebSiteUrlConfigItem,
      kStreamingUrlConfigItem,
      kExtraUrlsConfigItem,
      kAdManifestUrlConfigItem,
      L"Urls/ShoppingCart",
      L"Urls/AssetManifest",
      kEcommerceLanguageIdConfigItem,
      kEcommercePlatformIdConfigItem,
  };
  // The sites come from the configuration's own list, so a site added there is checked here too
  // and needs all of these items in the bundled document. Reading by site and by language must
  // give the same text, which requires that a site's language leads back to that same site.
  for (const eSiteID site : Config().get_sites()) {
    const CStringW siteId(std::to_wstring(site).c_str());
    const CStringW langId(LanguageIdForSite(siteId));
    for (const wchar_t* item : items) {
      SCOPED_TRACE(Wide(siteId) + L" " + item);
      CStringW bySite;
      CStringW byLanguage;
      EXPECT_EQ(Config().GetConfigItemBySite(item, bySite, siteId), S_OK);
      EXPECT_EQ(Config().GetConfigItemByLang(item, byLanguage, langId), S_OK);
      EXPECT_FALSE(bySite.IsEmpty());
      EXPECT_EQ(Wide(bySite), Wide(byLanguage));
    }
  }
  CStringW address;
  // A null id means the current site, which the fixture set to the US one.
  ASSERT_EQ(Config().GetConfigItemBySite(kWebSiteUrlConfigItem, address, nullptr), S_OK);
  EXPECT_EQ(Wide(address), L"http://127.0.0.1:8765");
}

// ---- requests from other processes ---------------------------------------------------

// A client without a messenger yet.
class ClientWithoutMessenger : public IClientServices {
 public:
  // Being registered without a messenger is a different state from no client at all, and the test
  // below covers both.
  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return false; }
};

TEST_F(ConfigLookupTest, AConfigurationRequestNeedsARequestAndAMessenger) {
  // The missing request is reported before the client matters, as no client is registered at this
  // point.
  EXPECT_EQ(Config().HandleClientConfigItemRequest(nullptr), E_INVALIDARG);

  CClientConfigItemRequestMessage found;
  ASSERT_EQ(found.Init(kStoreUrlConfigItem), S_OK);
  CClientConfigItemRequestMessage missing;
  ASSERT_EQ(missing.Init(L"Urls/Missing"), S_OK);
  CClientConfigItemRequestMessage hostile;
  ASSERT_EQ(hostile.Init(L"Urls/Store | //*"), S_OK);
  CClientConfigItemRequestMessage noItem;
  // The qualified call runs the base class's Init, which takes no item, so this request is valid
  // as a message but names nothing to look up.
  ASSERT_EQ(noItem.CIPCMessage::Init(), S_OK);

  // With no client, or a client without a messenger, no reply can be sent.
  ASSERT_EQ(GetClientServices(), nullptr);
  ClientWithoutMessenger client;
  for (IClientServices* registered :
       {static_cast<IClientServices*>(nullptr), static_cast<IClientServices*>(&client)}) {
    SetClientServices(registered);
    for (CClientConfigItemRequestMessage* request : {&found, &missing, &hostile, &noItem}) {
      // Even the item that exists gives E_FAIL, because the result tells that no reply could be
      // sent and not whether the lookup worked.
      EXPECT_EQ(Config().HandleClientConfigItemRequest(request), E_FAIL);
    }
  }
  // The client is a local object, so its pointer has to be withdrawn before the test returns.
  SetClientServices(nullptr);
}

// The client's messenger answers with the configuration; a second messenger
// in this process asks it over the socket channels, as another process would.
class ConfigRequestTest : public ConfigLookupTest, public IClientServices {
 protected:
  // The timers start before the messengers are created and run. The fixture registers itself as
  // the client last, when GetMessenger() has a running messenger to hand out.
  ConfigRequestTest() {
    EXPECT_EQ(m_timers.Init(), 1);
    m_clientHandler.onMessage = [this](CIPCMessage& message) {
      // The cast gives null for a message of any other type, and the handler turns null away with
      // E_INVALIDARG.
      Config().HandleClientConfigItemRequest(
          dynamic_cast<CClientConfigItemRequestMessage*>(&message));
    };
    m_client = CIPCFactory::CreateMessenger(IPCID_Client, &m_clientHandler);
    m_asker = CIPCFactory::CreateMessenger(IPCID_QorProcess, &m_answers);
    for (IIPCMessenger* messenger : {m_client.get(), m_asker.get()}) {
      EXPECT_TRUE(messenger != nullptr && messenger->Run() == S_OK);
    }
    SetClientServices(this);
  }
  // Takes everything down in reverse. The client is withdrawn first, so the configuration can no
  // longer reach a messenger that is being stopped. Both messengers are stopped before either is
  // destroyed, and the timers go last. The null check covers a messenger that could not be
  // created.
  ~ConfigRequestTest() override {
    SetClientServices(nullptr);
    for (IIPCMessenger* messenger : {m_asker.get(), m_client.get()}) {
      if (messenger) messenger->Stop();
    }
    m_asker.reset();
    m_client.reset();
    m_timers.Shutdown();
  }

  IIPCMessenger* GetMessenger() override { return m_client.get(); }
  bool IsNetworkConnected() override { return false; }

  // Asks for the item; the answer arrives inside the send.
  const CIPCMessage* Ask(const wchar_t* item) {
    // Answers to earlier questions are dropped, so the count below covers this request alone. It
    // also ends the life of the message the previous call returned, so a caller must finish with
    // one answer before asking again.
    m_answers.received.clear();
    CClientConfigItemRequestMessage request;
    EXPECT_EQ(request.Init(item), S_OK);
    request.SetReceivers({message_receiver(IPCID_Client, false, 0)});
    transaction_id open;
    EXPECT_EQ(m_asker->Execute(&request, true, &open, 5000), S_OK);
    EXPECT_EQ(m_asker->FindTransaction(open), nullptr) << "the answer closes the request";
    // Null stands for no answer as well as for more than one, so a doubled reply fails the
    // caller's check too.
    return m_answers.received.size() == 1 ? m_answers.received[0].get() : nullptr;
  }

  static std::wstring Param(const CIPCMessage& message, const wchar_t* name) {
    CStringW value;
    // The marker keeps a parameter that is absent apart from one that is present but empty.
    if (FAILED(message.GetParam(name, value, 1))) return L"<missing>";
    return value.GetString();
  }

  // Members are destroyed in reverse order, so this one outlives m_timers. The two handlers
  // likewise stand before the messengers that hold pointers to them.
  testing::ScopedSingletonReset<CTimedCallbackManager> m_resetTimers;
  CTimedCallbackManager m_timers;
  test::RecordingHandler m_clientHandler;
  test::RecordingHandler m_answers;
  std::unique_ptr<IIPCMessenger> m_client;
  std::unique_ptr<IIPCMessenger> m_asker;
};

TEST_F(ConfigRequestTest, ARequestIsAnsweredWithTheItemOrWithError720) {
  // The current site is "4" (Spanish).
  const CIPCMessage* answer = Ask(kStoreUrlConfigItem);
  ASSERT_NE(answer, nullptr);
  CStringW context;
  answer->GetContext(context);
  EXPECT_EQ(context, c_IPC_ClientConfigItemResponse);
  EXPECT_EQ(Param(*answer, L"Item"), kStoreUrlConfigItem);
  EXPECT_EQ(Param(*answer, L"Value"), L"es-store");

  // A missing item and a hostile path get the error reply, never a value.
  for (const wchar_t* item : {L"Urls/Missing", L"Urls/Store | //*"}) {
    answer = Ask(item);
    ASSERT_NE(answer, nullptr) << Wide(item);
    answer->GetContext(context);
    EXPECT_EQ(context, c_IPC_Error) << Wide(item);
    EXPECT_EQ(Param(*answer, L"ErrorCode"), L"720") << Wide(item);
  }
}

}  // namespace
}  // namespace qor
