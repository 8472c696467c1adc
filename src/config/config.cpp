/*
 * Loads config.xml into one XML document and answers lookups by building an XPath from a site id,
 * a language id and an item path. The lookups by site and by language each derive the other id
 * from the fixed table and then meet in ReadItem. Web service set-up and requests from other
 * processes go through the lookup by site. The document has to be loaded before a lookup can
 * succeed.
 */
#include "config/config.h"

#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "config/config_items.h"
#include "config/config_test_hooks.h"
#include "core/log.h"
#include "ipc/client_services.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_messenger.h"
#include "net/web_service_request.h"
#include "platform/folders.h"
#include "storage/preferences.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

std::mutex g_testFileMutex;
fs::path g_testFile;

fs::path ConfigFile() {
  {
    // The lock ends with this block, so the search among the resources runs without it.
    std::lock_guard lock(g_testFileMutex);
    if (!g_testFile.empty()) return g_testFile;
  }
  return platform::FindBundleResource("config", "xml");
}

// The whole file as bytes; false when it cannot be read.
bool ReadWholeFile(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Sends the reply through the client's messenger.
HRESULT Respond(CIPCMessage& response, CIPCMessage* request) {
  IClientServices* client = GetClientServices();
  // The client and its messenger are both optional; without either the reply cannot be sent and
  // the caller gets E_FAIL.
  IIPCMessenger* messenger = client ? client->GetMessenger() : nullptr;
  if (messenger == nullptr) return E_FAIL;
  return messenger->ExecuteResponse(&response, request);
}

}  // namespace

CConfig::CConfig() = default;
CConfig::~CConfig() = default;

HRESULT CConfig::Init() {
  dprintfwFunc(L"entered CConfig::Init()\n");
  const HRESULT registered = ISingletonPattern<CConfig>::Init();
  // The list is assigned rather than appended to, so a repeated Init does not double the sites. It
  // is filled before the registration result is examined.
  m_sites.assign(std::begin(kKnownSites), std::end(kKnownSites));
  if (FAILED(registered)) {
    dprintfwFunc(L"exited CConfig::Init() - hr=0x%x\n", static_cast<unsigned>(registered));
    return registered;
  }
  const HRESULT loaded = LoadCachedFile();
  if (FAILED(loaded)) LogQorErrorString(L"CConfig::Init - cannot find config.xml");
  dprintfwFunc(L"exited CConfig::Init() - hr=0x%x\n", static_cast<unsigned>(loaded));
  return FAILED(loaded) ? loaded : S_OK;
}

HRESULT CConfig::LoadCachedFile() {
  const fs::path file = ConfigFile();
  if (file.empty()) return E_FAIL;
  std::string bytes;
  if (!ReadWholeFile(file, bytes)) return E_FAIL;

  // A text that does not parse leaves the helper without a root element; a
  // document of another kind is no configuration either. Neither is taken.
  CXMLHelper document;
  // The conversion stops at the first zero byte of the file. An empty file gets this far as well
  // and is refused below for lack of a root element.
  document.SetXML(CStringW(bytes.c_str()));
  const TiXmlElement* root = document.GetDocument()->RootElement();
  if (root == nullptr || root->ValueStr() != "qorconfig") return E_FAIL;
  // The document is replaced only after the root check, so a failed reload keeps the one in use.
  m_config = document;
  return S_OK;
}

HRESULT CConfig::GetConfigItemBySite(const CStringW& item, CStringW& value, const wchar_t* siteId) {
  // Null and empty both mean the current site. The id from the preferences passes the same digit
  // check as a given one, because either becomes part of the query.
  const CStringW site = siteId != nullptr && *siteId != L'\0'
                            ? CStringW(siteId)
                            : CPreferences::GetInstance()->GetCurrentSiteId();
  if (!IsDecimalId(site)) return E_INVALIDARG;
  return ReadItem(site, CStringW(LanguageIdForSite(site)), item, value);
}

HRESULT CConfig::GetConfigItemByLang(const CStringW& item, CStringW& value, const wchar_t* langId) {
  const CStringW language = langId != nullptr && *langId != L'\0'
                                ? CStringW(langId)
                                : CPreferences::GetInstance()->GetCurrentLangId();
  if (!IsDecimalId(language)) return E_INVALIDARG;
  return ReadItem(CStringW(SiteIdForLanguage(language)), language, item, value);
}

HRESULT CConfig::ReadItem(const CStringW& siteId, const CStringW& langId, const CStringW& item,
                          CStringW& value) const {
  // The item text is inserted into the XPath as it stands, so it is checked before the path is
  // built.
  if (!IsConfigItemPath(item)) return E_INVALIDARG;
  CStringW path;
  path.Format(c_ConfigItemXPath, siteId.GetString(), langId.GetString(), item.GetString());
  // Reading into a local keeps the caller's value unchanged when the node is missing.
  CStringW read;
  const HRESULT result = m_config.GetSingleNodeValue(path, read);
  if (SUCCEEDED(result)) value = read;
  return result;
}

HRESULT CConfig::InitWebserviceRequest(const CStringW& item, const CStringW& method,
                                       CWebServiceRequest& request, const wchar_t* siteId) {
  CStringW address;
  const HRESULT result = GetConfigItemBySite(item, address, siteId);
  if (FAILED(result)) return result;
  return request.Init(address, method);
}

HRESULT CConfig::LoadSiteXMLSection(const CStringW& siteId, const CStringW& langId, CStringW& xml) {
  // These ids come straight from the caller and are not paired through the table; a pair that
  // matches no site element fails in the query.
  if (!IsDecimalId(siteId) || !IsDecimalId(langId)) return E_INVALIDARG;
  CStringW path;
  path.Format(c_ConfigVersionConfirmXPath, siteId.GetString(), langId.GetString());
  return m_config.GetSingleNodeXML(path, xml);
}

HRESULT CConfig::HandleClientConfigItemRequest(CClientConfigItemRequestMessage* request) {
  if (request == nullptr) return E_INVALIDARG;
  CStringW item;
  CStringW value;
  HRESULT result = request->GetItem(item);
  // The null site id selects the current site.
  if (SUCCEEDED(result)) result = GetConfigItemBySite(item, value, nullptr);

  // An unreadable request and a failed lookup are both answered with an error message. From here
  // the result describes the reply, so the caller can get success although the item was not found.
  if (FAILED(result)) {
    CErrorMessage error;
    result = error.Init(L"", IPCERROR_CONFIG_ITEM_UNAVAILABLE, nullptr, nullptr, nullptr, false);
    if (SUCCEEDED(result)) result = Respond(error, request);
    return result;
  }
  CClientConfigItemResponseMessage response;
  result = response.Init(item, value);
  if (SUCCEEDED(result)) result = Respond(response, request);
  return result;
}

}  // namespace qor

namespace qor::testing {

void SetConfigFileForTesting(const std::filesystem::path& file) {
  std::lock_guard lock(g_testFileMutex);
  g_testFile = file;
}

}  // namespace qor::testing
