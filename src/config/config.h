// CConfig: the process-wide reader of the configuration document
// "config.xml", which ships read-only among the program's resources.
//
// The document gives, for each store site and language, the addresses of the
// store's web services and pages and a few store identifiers:
//
//   <qorconfig>
//     <site id="1" langId="1">
//       <Urls><Store>...</Store>...</Urls>
//       ...
//     </site>
//     ...
//   </qorconfig>
//
// Every other part asks for an item by its path (config_items.h) for a site
// or a language, by default the current site and language of the
// preferences; the other id of the pair comes from the fixed table of
// site_table.h. The object also knows the fixed list of store sites and
// answers other processes that ask for an item over the client's channel.
//
// Outside text never shapes the query: site and language ids must be decimal
// digits and item paths plain element names joined by "/"
// (site_table.h), else a lookup fails with E_INVALIDARG. Lookups leave their
// output untouched on failure.
//
// The application core owns the object, initialises it once during start-up
// (after the preferences) and never shuts it down. After Init the document
// and the site list are only read, so lookups may come from the main thread
// and from worker threads at once; they change no shared state.
#pragma once

#include <vector>

#include "config/site_table.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "xml/xml_helper.h"

namespace qor {

class CClientConfigItemRequestMessage;
class CWebServiceRequest;

class CConfig : public ISingletonPattern<CConfig> {
 public:
  CConfig();
  ~CConfig() override;

  // Registers the singleton (E_FAIL when one is registered already), fills
  // the site list (also then) and loads the document; a document that cannot
  // be loaded logs "CConfig::Init - cannot find config.xml" and fails Init.
  HRESULT Init();
  // Finds and parses "config.xml": E_FAIL when the file is missing or
  // unreadable, or does not hold a document whose root element is
  // `qorconfig` (the document then stays as it was); else S_OK.
  HRESULT LoadCachedFile();

  // The item of the site (the current site when siteId is null or empty) and
  // of the language paired with it. E_INVALIDARG for an id or path that is
  // refused, a site without a language, or no such element;
  // E_XML_NO_ROOT_ELEMENT while no document is loaded.
  HRESULT GetConfigItemBySite(const CStringW& item, CStringW& value, const wchar_t* siteId);
  // The same by language (the current language when langId is null or
  // empty) and the site paired with it.
  HRESULT GetConfigItemByLang(const CStringW& item, CStringW& value, const wchar_t* langId);
  // Looks the item up by site and initialises the request with that address
  // and the method name; a failed lookup returns its code and leaves the
  // request untouched.
  HRESULT InitWebserviceRequest(const CStringW& item, const CStringW& method,
                                CWebServiceRequest& request, const wchar_t* siteId);
  // The compact XML text of the site element of that site and language.
  HRESULT LoadSiteXMLSection(const CStringW& siteId, const CStringW& langId, CStringW& xml);

  // Answers another process's request for an item of the current site
  // through the client's messenger: the item and its value, or an Error 720
  // when the item cannot be read. E_INVALIDARG for a null request; E_FAIL
  // when there is no client messenger; else the result of building or
  // sending the reply.
  HRESULT HandleClientConfigItemRequest(CClientConfigItemRequestMessage* request);

  // The known sites in their fixed order, also when loading failed.
  const std::vector<eSiteID>& get_sites() const { return m_sites; }

 private:
  // Reads the item of the site element that the two ids name.
  HRESULT ReadItem(const CStringW& siteId, const CStringW& langId, const CStringW& item,
                   CStringW& value) const;

  CXMLHelper m_config;
  std::vector<eSiteID> m_sites;
};

}  // namespace qor
