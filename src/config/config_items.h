// The paths of the configuration items the system asks for, and the XPath
// templates that find an item of a site and language in the configuration
// document.
//
// An item path names nested elements of a `site` element: "Urls/Store" is the
// element Store inside the element Urls. Plain constants: any thread may read
// them.
#pragma once

namespace qor {

// The store's game service (XML-RPC): game manifests, game updates, upsells
// and event uploads.
inline constexpr wchar_t kConfigGameService[] = L"Webservices/GameService";
inline constexpr wchar_t kGameServiceConfigItem[] = L"Webservices/GameService";
// The self-update version check (XML-RPC).
inline constexpr wchar_t c_WebserviceConfigItem[] = L"Webservices/AutoUpdate";
// The purchased-games list (XML-RPC).
inline constexpr wchar_t kActivationWebserviceConfigItem[] = L"Webservices/DRM1Activation";
// The base address of the price and deal lists (JSON over HTTP GET).
inline constexpr wchar_t kConfigAccountService[] = L"Webservices/Account";

// Addresses and identifiers sent to the page at start-up.
inline constexpr wchar_t kStoreUrlConfigItem[] = L"Urls/Store";
inline constexpr wchar_t kSusiUrlConfigItem[] = L"Urls/Susi";
inline constexpr wchar_t kWebSiteUrlConfigItem[] = L"Urls/WebSite";
inline constexpr wchar_t kStreamingUrlConfigItem[] = L"Urls/Streaming";
inline constexpr wchar_t kExtraUrlsConfigItem[] = L"Urls/ExtraUrls";
inline constexpr wchar_t kEcommerceLanguageIdConfigItem[] = L"Ecommerce/LanguageId";
inline constexpr wchar_t kEcommercePlatformIdConfigItem[] = L"Ecommerce/PlatformId";
// The advertisement manifest read at start-up.
inline constexpr wchar_t kAdManifestUrlConfigItem[] = L"Urls/AdManifest";

// Site id, language id and item path; the ids and the path are checked before
// they are put in (config.h).
inline constexpr wchar_t c_ConfigItemXPath[] = L"//qorconfig/site[@id=\"%s\"][@langId=\"%s\"]/%s";
// Site id and language id: the whole site element.
inline constexpr wchar_t c_ConfigVersionConfirmXPath[] =
    L"//qorconfig/site[@id=\"%s\"][@langId=\"%s\"]";

}  // namespace qor
