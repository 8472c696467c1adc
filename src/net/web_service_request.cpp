/*
 * Builds an XML-RPC call as text, posts it with libcurl and reads values out of the reply by
 * XPath. The builders append escaped markup to m_parameters in the order they are called;
 * XmlRpcBody wraps it when Execute runs, and ReadReply loads the answer into m_response, which the
 * getters query. The order of use is Init with URL and method, the builders, Execute, then IsFault
 * and the getters. A running transfer ends when OnProgress sees m_cancel or the program-wide stop.
 * Values noted as secret are masked in traces and in the logged URL, body and reply.
 */
#include "net/web_service_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/text_utils.h"
#include "core/time.h"
#include "core/utf_convert.h"
#include "core/xml_safe_text.h"
#include "net/curl_performer.h"
#include "net/download.h"
#include "net/network_reachability.h"
#include "net/transfer_stop.h"
#include "platform/network_monitor.h"

// Struct and array values ---------------------------------------------------------

CWebArrayEntry::CWebArrayEntry(const CStringW& name, const CStringW& value, bool isArray)
    : m_name(name), m_isArray(isArray), m_stringValue(value) {}

// The text stays empty; the writers below test IsInt before they look at the text or the array
// flag.
CWebArrayEntry::CWebArrayEntry(const CStringW& name, int value)
    : m_name(name), m_isInt(true), m_intValue(value) {}

namespace qor {
namespace {

// Without this list libcurl would accept the other schemes it was built with, such as file.
constexpr char kWebServiceProtocols[] = "http,https";
// std::size of this array is 4, since it counts the terminator; the masking loops subtract for
// that when they step past a mask.
constexpr wchar_t kMask[] = L"***";
// Ends in a slash, so a member step or a leaf name can be appended directly.
constexpr wchar_t kResponseValue[] = L"//methodResponse/params/param/value/";

// Parameter and member names whose values are never traced.
constexpr const wchar_t* kSecretNameParts[] = {L"mail", L"token", L"password"};

// Deleters for unique_ptr, which does not call them for a null pointer. libcurl has a separate
// release function for each kind of object, and they must not be mixed up.
struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// Expects raw text. Text that is already escaped would have its ampersands escaped again;
// EscapedOnce handles that case.
CStringW Escaped(const CStringW& raw) {
  CStringW out;
  EscapeExtendedXMLCharacters(raw.GetString(), out);
  return out;
}

// Struct members: a text that is already escaped is not escaped twice.
CStringW EscapedOnce(const CStringW& text) {
  // "a &amp; b" is unescaped to "a & b" and escaped back to "a &amp; b"; escaping alone would give
  // "a &amp;amp; b".
  CStringW raw;
  UnescapeExtendedXMLCharacters(text.GetString(), raw);
  return Escaped(raw);
}

// Strictly decoded UTF-8; nothing when the bytes are not UTF-8.
std::optional<CStringW> DecodeUtf8(std::string_view bytes) {
  // Decodes through UTF-16. The wide buffer has one element per UTF-16 unit plus a terminator,
  // which is enough where wchar_t is 32 bits too, as a surrogate pair then shrinks to one element.
  std::u16string units;
  if (!utf::AppendUtf8(bytes, units)) return std::nullopt;
  std::vector<wchar_t> wide(units.size() + 1);
  utf::ToWide(units, wide.data());
  return CStringW(wide.data());
}

// The names stand in the numeric order of curl_infotype, from CURLINFO_TEXT = 0 to
// CURLINFO_SSL_DATA_OUT = 6. A larger value gives null, and so does a negative one, which the cast
// turns into a huge index.
const wchar_t* WebServiceInfoTypeName(curl_infotype type) {
  static constexpr const wchar_t* kNames[] = {
      L"CURLINFO_TEXT",     L"CURLINFO_HEADER_IN",   L"CURLINFO_HEADER_OUT",  L"CURLINFO_DATA_IN",
      L"CURLINFO_DATA_OUT", L"CURLINFO_SSL_DATA_IN", L"CURLINFO_SSL_DATA_OUT"};
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(kNames) ? kNames[index] : nullptr;
}

// isalnum is defined just for unsigned char values and EOF, so characters from 0x80 up are ruled
// out before it is called.
bool IsLocalPartChar(wchar_t c) {
  return (c < 0x80 && std::isalnum(static_cast<int>(c))) || c == L'.' || c == L'_' || c == L'%' ||
         c == L'+' || c == L'-';
}

bool IsDomainChar(wchar_t c) {
  return (c < 0x80 && std::isalnum(static_cast<int>(c))) || c == L'.' || c == L'-';
}

// Replaces every e-mail address (local part, "@", a domain with a dot) by the
// mask.
void MaskEmailAddresses(std::wstring& text) {
  // Works outwards from each "@": back over local-part characters, forward over domain characters.
  // The resume position is changed only when something was replaced.
  for (std::size_t at = text.find(L'@'); at != std::wstring::npos; at = text.find(L'@', at + 1)) {
    std::size_t start = at;
    while (start > 0 && IsLocalPartChar(text[start - 1])) --start;
    std::size_t end = at + 1;
    while (end < text.size() && IsDomainChar(text[end])) ++end;
    const std::wstring_view domain(text.data() + at + 1, end - at - 1);
    // No local part, or a domain without a dot, is not taken for an address; the search goes on
    // behind this "@".
    if (start == at || domain.find(L'.') == std::wstring_view::npos) continue;
    text.replace(start, end - start, kMask);
    // Leaves `at` on the mask's last character, so the loop's at + 1 is the first one behind it.
    // For an address starting at 5, at = 5 + 4 - 2 = 7 and the search resumes at 8. The old
    // position would be wrong, since the text's length has changed.
    at = start + std::size(kMask) - 2;
  }
}

// A part the URL does not have, such as a missing query, comes back as nothing. The text is
// allocated by libcurl, so it is copied and then released with curl_free.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlFree> text(raw);
  return std::string(text.get());
}

// One POST on its own libcurl handle, with every resource it holds.
class CurlCall {
 public:
  // curl_easy_init may return null, so valid() has to be asked before SetOptions or Perform.
  CurlCall() : m_handle(curl_easy_init()) {}
  bool valid() const { return m_handle != nullptr; }

  // The request and the write and progress records are passed to libcurl as bare pointers; they
  // must stay alive until Perform has returned.
  void SetOptions(const std::string& url, const CStringA& body, unsigned timeoutMs, int debugLevel,
                  CWebServiceRequest* request, CWriteData& write, CProgressData& progress) {
    CURL* handle = m_handle.get();
    m_url = url;
    // libcurl does not copy what CURLOPT_POSTFIELDS points to, so the body is held in a member for
    // the length of the transfer.
    m_body = body.GetString();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kWebServiceProtocols);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Keeps libcurl from using signals for its timeouts, which is not safe in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Milliseconds, so a limit under one second is still a limit.
    const unsigned limit = timeoutMs == 0 ? kDefaultRequestTimeoutMs : timeoutMs;
    // To libcurl a limit of 0 means no limit at all, which is why a zero argument has been
    // replaced by the default.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));
    if (debugLevel > 0) {
      curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
      curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &CWebServiceRequest::OnDebug);
      // At both levels, so the trace can mask the request's secrets.
      curl_easy_setopt(handle, CURLOPT_DEBUGDATA, request);
    }
    // With the length given, libcurl does not have to measure the body by its terminator.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, m_body.c_str());
    // Replaces the form content type libcurl gives a POST by default. The charset must agree with
    // the encoding named in XmlRpcBody's XML declaration.
    m_headers.reset(curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8"));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CWebServiceRequest::OnWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &write);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CWebServiceRequest::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
    // Progress reports are off by default; without this OnProgress would not be called and a
    // cancel would go unnoticed.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  // The transfer's result, given the result so far: a libcurl failure, then
  // an HTTP status other than 200, replace it. Such a status is also kept in
  // `httpStatus` as decimal text.
  HRESULT Perform(HRESULT result, CStringW& httpStatus) {
    const CURLcode code = m_performer.Perform(m_handle.get());
    // This code results when OnProgress returns non-zero, so the program-wide stop is reported as
    // E_ABORT too, just like a cancel of this request.
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      LogQorErrorString(L"CWebServiceRequest::Execute() curl_easy_perform aborted by user ");
      result = E_ABORT;
    } else if (code != CURLE_OK) {
      // The buffer stays empty when libcurl has no details; text that is not UTF-8 is treated the
      // same way, and the log then has the number alone.
      const CStringW errorText = DecodeUtf8(m_errorText).value_or(CStringW());
      if (errorText.IsEmpty()) {
        LogQorErrorString(L"CWebServiceRequest::Execute() curl_easy_perform failed error code %d",
                          static_cast<int>(code));
      } else {
        LogQorErrorString(
            L"CWebServiceRequest::Execute() curl_easy_perform failed error code %d %s",
            static_cast<int>(code), errorText.GetString());
      }
      result = E_FAIL;
    }
    long status = 0;
    // Also asked after a failed transfer, as the headers may have arrived before it broke off: a
    // cancel during the body of a 500 reply ends as E_FAIL, not E_ABORT. Status 0 means no reply
    // was received. Redirects are not followed, so a 302 counts as a failure.
    if (curl_easy_getinfo(m_handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        status != 0 && status != 200) {
      CStringW text;
      text.Format(L"%ld", status);
      SetHTTPErrorCode(text.GetString());
      httpStatus = text;
      LogQorErrorString(L"CWebServiceRequest::Execute HTTP error received %s", text.GetString());
      result = E_FAIL;
    }
    return result;
  }

 private:
  // libcurl may write here until the handle is cleaned up, so the buffer is declared before the
  // handle and destroyed after it.
  char m_errorText[CURL_ERROR_SIZE] = {};
  // Declared before the handle it runs, so it outlives it.
  CCurlPerformer m_performer;
  std::unique_ptr<CURL, CurlCleanup> m_handle;
  // libcurl keeps a pointer to this list and does not free it, so it has to last through the
  // transfer.
  std::unique_ptr<curl_slist, SlistCleanup> m_headers;
  std::string m_url;
  std::string m_body;
};

}  // namespace

// Setup and state -----------------------------------------------------------------

CWebServiceRequest::CWebServiceRequest() = default;

CWebServiceRequest::~CWebServiceRequest() = default;

// Parameters and noted secrets are kept. A request used for a second call needs ClearParameters
// first, or the old parameters are sent again.
HRESULT CWebServiceRequest::Init(const CStringW& url, const CStringW& method) {
  m_cancel = false;
  m_url = url;
  m_method = method;
  return S_OK;
}

// Loads a reply without making a call, so that the getters can read it; URL, method, parameters
// and cancel flag stay as they are.
HRESULT CWebServiceRequest::Init(const CStringW& xml) {
  return m_response.SetXML(xml.GetString());
}

// The noted secrets stay, so values from earlier parameters are still masked.
HRESULT CWebServiceRequest::ClearParameters() {
  m_parameters.Empty();
  return S_OK;
}

// Above 0 the next call is traced; at 2 the lines go to the debug log, at other levels to the
// error log. SetOptions reads the level when the call starts, so raising it from 0 later does not
// start a trace.
void CWebServiceRequest::SetDebugOutputLevel(int level) {
  m_debugLevel = level;
}

int CWebServiceRequest::GetDebugOutputLevel() const {
  return m_debugLevel;
}

void CWebServiceRequest::MaskInTraces(const CStringW& secret) {
  // A trace shows the body as sent, where the value is escaped, so the escaped forms are noted
  // beside the raw one. For "a&b" that gives "a&b" and "a&amp;b"; the third form equals the second
  // here and is dropped as a duplicate.
  for (const CStringW& form : {secret, Escaped(secret), EscapedOnce(secret)}) {
    // An empty form would match at every position, and the loop in Masked would insert masks
    // without end.
    if (form.IsEmpty()) continue;
    if (std::find(m_secrets.begin(), m_secrets.end(), form) == m_secrets.end()) {
      m_secrets.push_back(form);
    }
  }
  // Longer forms first, so a secret that holds another is masked whole.
  std::sort(m_secrets.begin(), m_secrets.end(),
            [](const CStringW& a, const CStringW& b) { return a.GetLength() > b.GetLength(); });
}

// The name is lowered because the parts are written in lower case and matched anywhere in it:
// "UserEMail" contains "mail", so its value is noted.
void CWebServiceRequest::NoteSecret(const CStringW& name, const CStringW& value) {
  CStringW lower(name);
  lower.MakeLower();
  for (const wchar_t* part : kSecretNameParts) {
    if (lower.Find(part) >= 0) {
      MaskInTraces(value);
      return;
    }
  }
}

// Reads m_secrets without a lock while OnDebug runs on the transfer's thread, so secrets and
// parameters must not be added during Execute.
CStringW CWebServiceRequest::Masked(const CStringW& text) const {
  std::wstring out = text.GetString();
  for (const CStringW& secret : m_secrets) {
    const std::wstring_view form = secret.GetString();
    // Resumes three characters on, behind the mask just written, so a secret that itself consists
    // of asterisks is not found in its own mask again.
    for (std::size_t at = out.find(form); at != std::wstring::npos;
         at = out.find(form, at + std::size(kMask) - 1)) {
      out.replace(at, form.size(), kMask);
    }
  }
  // Comes after the noted secrets, to catch addresses nobody noted, for example in a server's
  // reply.
  MaskEmailAddresses(out);
  return CStringW(out.c_str());
}

// Does not wait: the transfer goes on until its next progress report, and Execute returns after
// that.
HRESULT CWebServiceRequest::Shutdown() {
  return ShutdownCurl();
}

HRESULT CWebServiceRequest::ShutdownCurl() {
  m_cancel = true;
  return S_OK;
}

bool CWebServiceRequest::GetCancelFlag() const {
  return m_cancel;
}

// The method name is escaped here, but m_parameters is not: the builders have escaped its values
// already, and a second pass would destroy its tags.
void CWebServiceRequest::XmlRpcBody(CStringA& out) const {
  CStringW body;
  body.Format(
      L"<?xml version=\"1.0\" encoding=\"utf-8\"?><methodCall><methodName>%s</methodName>"
      L"<params>%s</params></methodCall>",
      Escaped(m_method).GetString(), m_parameters.GetString());
  // A server refuses the whole body when it holds a character XML cannot
  // carry, and reads a carriage return as a line feed unless it is a
  // reference: the markup holds neither, so the values are what changes.
  const std::wstring safe =
      WriteCarriageReturnsAsReferences(ReplaceCharactersXmlCannotCarry(body.View()));
  // The narrowing has to yield UTF-8, as the XML declaration and the request header both announce
  // it.
  out = CStringW(safe.c_str());
}

// Goes through the narrow body, so the caller sees the text after the same replacements and
// conversion as the one that is posted.
HRESULT CWebServiceRequest::GetRequestBody(CStringW& out) const {
  CStringA body;
  XmlRpcBody(body);
  out = body;
  return S_OK;
}

// Asks about the fixed store host and port, whatever URL this request was given; the argument is
// ignored.
bool CWebServiceRequest::CheckConnection(bool) {
  return IsReachableFromFlags(
      ::platform::NetworkReachabilityFlags(kStoreWebServiceHost, kStoreWebServicePort));
}

// Nothing is written to the outputs until the URL has parsed and a host and scheme are found, so
// on failure they keep their old values. `port` and `isSecure` may be null.
HRESULT CWebServiceRequest::CrackUrl(const CStringW& url, CStringW& host, CStringW& path,
                                     CStringW& file, int* port, bool* isSecure, CStringW& extra) {
  const std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  // With flags 0 libcurl guesses no scheme, so a bare host name is refused.
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, CStringA(url).GetString(), 0) != CURLUE_OK) {
    return E_FAIL;
  }
  const std::optional<std::string> hostPart = UrlPart(parsed.get(), CURLUPART_HOST);
  const std::optional<std::string> scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  if (!hostPart || !scheme) return E_FAIL;
  const std::string pathPart = UrlPart(parsed.get(), CURLUPART_PATH).value_or("/");
  // libcurl reports a port only when the URL spells one out; the scheme's default is not filled
  // in, so *port is then 0, for https too.
  const std::optional<std::string> portPart = UrlPart(parsed.get(), CURLUPART_PORT);
  const std::optional<std::string> query = UrlPart(parsed.get(), CURLUPART_QUERY);
  const std::optional<std::string> fragment = UrlPart(parsed.get(), CURLUPART_FRAGMENT);

  host = hostPart->c_str();
  path = pathPart.c_str();
  // For the path "/a/b.xml" the last slash is at 2 and the file is "b.xml". A path ending in a
  // slash gives an empty file name.
  file = pathPart.substr(pathPart.rfind('/') + 1).c_str();
  if (port != nullptr) *port = portPart ? std::stoi(*portPart) : 0;
  if (isSecure != nullptr) {
    std::string lower = *scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    *isSecure = lower == "https";
  }
  std::string extraPart;
  // The separators are put back, as libcurl returns both parts without them: query "x=1" and
  // fragment "top" give "?x=1#top".
  if (query) extraPart += "?" + *query;
  if (fragment) extraPart += "#" + *fragment;
  extra = extraPart.c_str();
  return S_OK;
}

// The call ----------------------------------------------------------------------------

HRESULT CWebServiceRequest::Execute(CStringW* responseText, unsigned timeoutMs) {
  // The cancel flag is not cleared on entry, so a cancel that comes between Init and this call
  // still ends the transfer at its first progress report.
  const HRESULT result = ExecuteCurl(responseText, timeoutMs);
  // The cancel belonged to this call; the next one starts afresh.
  m_cancel = false;
  return result;
}

// Result precedence: a URL that does not parse, then a libcurl failure, then an
// HTTP status other than 200; only a non-negative result reads the reply, so a
// failed call leaves the previous response in place.
HRESULT CWebServiceRequest::ExecuteCurl(CStringW* responseText, unsigned timeoutMs) {
  // Both records of the HTTP status are emptied first, so a status left by an earlier call cannot
  // be taken for this one's.
  SetHTTPErrorCode(L"");
  m_lastHTTPErrorCode.Empty();

  HRESULT result = S_OK;
  CStringW host, path, file, extra;
  // Serves as a check of the URL; the parts are not used. There is no early return: the call still
  // goes to libcurl, but even a successful transfer leaves this failure in place and the reply
  // unread.
  if (const HRESULT cracked = CrackUrl(m_url, host, path, file, nullptr, nullptr, extra);
      FAILED(cracked)) {
    LogQorErrorString(L"CWebServiceRequest::Execute crack url failed %ld",
                      static_cast<long>(cracked));
    result = cracked;
  }

  // libcurl gets pointers to both records. They are declared before `call`, so they are still
  // there when its handle is cleaned up.
  CWriteData write;
  CProgressData progress;
  progress.request = this;
  CStringA body;
  XmlRpcBody(body);

  CurlCall call;
  if (!call.valid()) return E_FAIL;  // nothing was sent, so there is no reply to read
  // `body` is passed on as a copy; this one is kept for ReadReply, which logs it when the reply
  // does not parse.
  call.SetOptions(CStringA(m_url).GetString(), body, timeoutMs, m_debugLevel, this, write,
                  progress);
  result = call.Perform(result, m_lastHTTPErrorCode);
  if (FAILED(result)) return result;
  return ReadReply(write.response, responseText, body);
}

HRESULT CWebServiceRequest::ReadReply(const std::string& reply, CStringW* responseText,
                                      const CStringA& body) {
  // Decoded once the reply is complete: libcurl delivers it in pieces that may split a multi-byte
  // character.
  const std::optional<CStringW> text = DecodeUtf8(reply);
  if (!text) {
    LogQorErrorString(L"CWebServiceRequest::Execute Utf8ToWideString error %ld",
                      static_cast<long>(E_FAIL));
    return E_FAIL;
  }
  // Parsed before *responseText is written, so a caller's text changes only for a reply that is
  // valid XML.
  if (const HRESULT loaded = m_response.SetXML(text->GetString()); FAILED(loaded)) {
    LogQorErrorString(L"CWebServiceRequest::Execute InternetReadFile setXML failed %ld",
                      static_cast<long>(loaded));
    dprintfwFunc(
        L"INVALID XML-RPC RESPONSE:\n    url: %s\n    function: %s\n    body: %s\n    response: "
        L"%s\n",
        Masked(m_url).GetString(), m_method.GetString(), Masked(CStringW(body)).GetString(),
        Masked(*text).GetString());
    return loaded;
  }
  if (responseText != nullptr) *responseText = *text;
  // A fault is a well-formed answer and still ends in S_OK, so callers have to ask IsFault before
  // they trust the getters.
  if (IsFault()) {
    int code = 0;
    CStringW faultText;
    // The result is not tested: GetFaultData writes both values or neither, so an incomplete fault
    // is logged with code 0.
    GetFaultData(&code, faultText);
    LogQorErrorString(L"CWebServiceRequest::ExecuteCurl - url: %s, function: %s, error code: %d",
                      Masked(m_url).GetString(), m_method.GetString(), code);
  }
  return S_OK;
}

// Parameter builders ---------------------------------------------------------------

HRESULT CWebServiceRequest::AddUnnamedStringParameter(const CStringW& value) {
  // There is no name to judge by, so nothing is noted as secret; a sensitive value passed this way
  // has to be given to MaskInTraces by the caller.
  CStringW param;
  param.Format(L"<param><value><string>%s</string></value></param>", Escaped(value).GetString());
  m_parameters += param;
  return S_OK;
}

HRESULT CWebServiceRequest::AddUnnamedIntParameter(int value) {
  CStringW param;
  param.Format(L"<param><value><int>%d</int></value></param>", value);
  m_parameters += param;
  return S_OK;
}

HRESULT CWebServiceRequest::AddNamedStringParameter(const CStringW& name, const CStringW& value) {
  // Noted before the value goes into the body, so a trace of the call can mask it.
  NoteSecret(name, value);
  CStringW param;
  param.Format(L"<param><name>%s</name><value><string>%s</string></value></param>",
               Escaped(name).GetString(), Escaped(value).GetString());
  m_parameters += param;
  return S_OK;
}

HRESULT CWebServiceRequest::AddNamedIntParameter(const CStringW& name, int value) {
  CStringW param;
  param.Format(L"<param><name>%s</name><value><int>%d</int></value></param>",
               Escaped(name).GetString(), value);
  m_parameters += param;
  return S_OK;
}

// An array element has no name in XML-RPC, so the entry's name is not written, and it is not
// checked for secrets. Whatever is not an integer goes out as an escaped string, entries flagged
// as arrays included.
HRESULT CWebServiceRequest::AddArrayEntry(const CWebArrayEntry& entry, CStringW& out) {
  CStringW value;
  if (entry.IsInt()) {
    value.Format(L"<value><int>%d</int></value>", entry.GetIntVal());
  } else {
    value.Format(L"<value><string>%s</string></value>", Escaped(entry.GetStringVal()).GetString());
  }
  out += value;
  return S_OK;
}

HRESULT CWebServiceRequest::AddUnnamedArrayParameter(std::vector<CWebArrayEntry>& entries) {
  // An empty list is refused before anything is appended, so m_parameters is unchanged. The
  // results of AddArrayEntry are not tested, since it has no failing path.
  if (entries.empty()) return E_INVALIDARG;
  CStringW values;
  for (const CWebArrayEntry& entry : entries) AddArrayEntry(entry, values);
  CStringW param;
  param.Format(L"<param><value><array><data>%s</data></array></value></param>", values.GetString());
  m_parameters += param;
  return S_OK;
}

HRESULT CWebServiceRequest::AddNamedArrayParameter(const CStringW& name,
                                                   std::vector<CWebArrayEntry>& entries) {
  if (entries.empty()) return E_INVALIDARG;
  CStringW values;
  for (const CWebArrayEntry& entry : entries) AddArrayEntry(entry, values);
  CStringW param;
  param.Format(L"<param><name>%s</name><value><array><data>%s</data></array></value></param>",
               Escaped(name).GetString(), values.GetString());
  m_parameters += param;
  return S_OK;
}

// `unescapeFirst` is for callers whose text may already be escaped; with false the text is taken
// as raw and an entity in it is sent literally.
void CWebServiceRequest::AppendStringMember(const CWebArrayEntry& entry, bool unescapeFirst,
                                            CStringW& out) {
  NoteSecret(entry.GetName(), entry.GetStringVal());
  const CStringW value =
      unescapeFirst ? EscapedOnce(entry.GetStringVal()) : Escaped(entry.GetStringVal());
  CStringW member;
  member.Format(L"<member><name>%s</name><value><string>%s</string></value></member>",
                Escaped(entry.GetName()).GetString(), value.GetString());
  out += member;
}

// The integer test comes first, then the array flag, then text. Where `allowArray` is false, an
// entry flagged as an array falls through to the text branch and its markup is sent as an escaped
// string.
void CWebServiceRequest::AppendMember(const CWebArrayEntry& entry, bool allowArray, CStringW& out) {
  CStringW member;
  if (entry.IsInt()) {
    member.Format(L"<member><name>%s</name><value><int>%d</int></value></member>",
                  Escaped(entry.GetName()).GetString(), entry.GetIntVal());
  } else if (entry.IsArray() && allowArray) {
    // The array's text is inserted as it is, because it has to be ready-made value elements, as
    // AddArrayEntry writes them. The caller answers for its being well formed and for escaping the
    // values inside.
    member.Format(L"<member><name>%s</name><value><array><data>%s</data></array></value></member>",
                  Escaped(entry.GetName()).GetString(), entry.GetStringVal().GetString());
  } else {
    AppendStringMember(entry, true, out);
    return;
  }
  out += member;
}

HRESULT CWebServiceRequest::AddUnnamedStructParameter(std::vector<CWebArrayEntry>& entries) {
  if (entries.empty()) return E_INVALIDARG;
  CStringW members;
  // Array members are allowed here, unlike in the named and the array-element forms below.
  for (const CWebArrayEntry& entry : entries) AppendMember(entry, true, members);
  CStringW param;
  param.Format(L"<param><value><struct>%s</struct></value></param>", members.GetString());
  m_parameters += param;
  return S_OK;
}

HRESULT CWebServiceRequest::AddNamedStructParameter(const CStringW& name,
                                                    std::vector<CWebArrayEntry>& entries) {
  if (entries.empty()) return E_INVALIDARG;
  CStringW members;
  for (const CWebArrayEntry& entry : entries) AppendMember(entry, false, members);
  CStringW param;
  param.Format(L"<param><name>%s</name><value><struct>%s</struct></value></param>",
               Escaped(name).GetString(), members.GetString());
  m_parameters += param;
  return S_OK;
}

// Writes a struct value without the param element around it, so it is meant to stand between
// OpenArray and CloseArray.
HRESULT CWebServiceRequest::AddUnnamedArrayStructParameter(std::vector<CWebArrayEntry>& entries) {
  if (entries.empty()) return E_INVALIDARG;
  CStringW members;
  for (const CWebArrayEntry& entry : entries) AppendMember(entry, false, members);
  CStringW value;
  value.Format(L"<value><struct>%s</struct></value>", members.GetString());
  m_parameters += value;
  return S_OK;
}

// Opens a parameter that CloseArray must end; AddStructure or AddUnnamedArrayStructParameter
// supply the elements between. The tags are plain text appended to m_parameters and nothing checks
// their balance, so a missing close makes the whole body malformed.
HRESULT CWebServiceRequest::OpenArray() {
  m_parameters += L"<param><value><array><data>";
  return S_OK;
}

HRESULT CWebServiceRequest::CloseArray() {
  m_parameters += L"</data></array></value></param>";
  return S_OK;
}

// Opens a struct as a bare value, without a param element, so it needs an open array around it.
// CloseStruct must follow.
HRESULT CWebServiceRequest::OpenStruct() {
  m_parameters += L"<value><struct>";
  return S_OK;
}

HRESULT CWebServiceRequest::CloseStruct() {
  m_parameters += L"</struct></value>";
  return S_OK;
}

// Its string members are raw text, escaped once (no unescaping first).
HRESULT CWebServiceRequest::AddStructure(std::vector<CWebArrayEntry>& entries) {
  // Tested before OpenStruct, so a refused call leaves no open tag behind.
  if (entries.empty()) return E_INVALIDARG;
  OpenStruct();
  for (const CWebArrayEntry& entry : entries) {
    if (entry.IsInt()) {
      // Members are written straight into m_parameters, between the tags of OpenStruct and
      // CloseStruct. The false has no effect here, as AppendMember takes its integer branch first.
      AppendMember(entry, false, m_parameters);
    } else {
      AppendStringMember(entry, false, m_parameters);
    }
  }
  return CloseStruct();
}

// Reply readers ----------------------------------------------------------------------

HRESULT CWebServiceRequest::GetFormedXPath(CStringW& out, const wchar_t* leaf, const wchar_t* m1,
                                           const wchar_t* m2, const wchar_t* m3, const wchar_t* m4,
                                           const wchar_t* m5, const wchar_t* m6) {
  // Each member name descends one struct level, and the leaf names the element to read there. For
  // m1 = "a", m2 = "b" and leaf "int", the path selects the int value of member b inside the
  // struct that is member a. With no names, the leaf is looked for directly in the parameter's
  // value.
  if (leaf == nullptr) return E_FAIL;
  CStringW path(kResponseValue);
  for (const wchar_t* member : {m1, m2, m3, m4, m5, m6}) {
    // The first null ends the path, so a name after a gap is ignored.
    if (member == nullptr) break;
    // An XPath literal has no escapes: a name holding a double quote goes
    // between single quotes, and one holding both cannot be asked for (it
    // would end the literal and change what the path selects).
    const bool hasDouble = std::wcschr(member, L'"') != nullptr;
    const bool hasSingle = std::wcschr(member, L'\'') != nullptr;
    if (hasDouble && hasSingle) return E_FAIL;
    CStringW step;
    if (hasDouble) {
      step.Format(L"struct/member/name[text() = '%s']/parent::*/value/", member);
    } else {
      step.Format(L"struct/member/name[text() = \"%s\"]/parent::*/value/", member);
    }
    path += step;
  }
  path += leaf;
  // Written at the end, so a name that cannot be quoted leaves the caller's string as it was.
  out = path;
  return S_OK;
}

// Static and given its document, so it can also read one other than this request's reply; GetDWORD
// calls it with m_response.
HRESULT CWebServiceRequest::GetDWORDFromXMLHelper(const CXMLHelper& xml, unsigned& out,
                                                  const wchar_t* m1, const wchar_t* m2,
                                                  const wchar_t* m3, const wchar_t* m4,
                                                  const wchar_t* m5, const wchar_t* m6) {
  CStringW path;
  if (const HRESULT formed = GetFormedXPath(path, L"int", m1, m2, m3, m4, m5, m6); FAILED(formed)) {
    return formed;
  }
  // Read into a local first, so the caller's value survives a missing or unreadable node and can
  // serve as a default.
  unsigned value = 0;
  const HRESULT hr = xml.GetSingleNodeValue(path.GetString(), value);
  if (SUCCEEDED(hr)) out = value;
  return hr;
}

HRESULT CWebServiceRequest::GetStringFromXMLHelper(const CXMLHelper& xml, CStringW& out,
                                                   const wchar_t* m1, const wchar_t* m2,
                                                   const wchar_t* m3, const wchar_t* m4,
                                                   const wchar_t* m5, const wchar_t* m6) {
  CStringW path;
  if (const HRESULT formed = GetFormedXPath(path, L"string", m1, m2, m3, m4, m5, m6);
      FAILED(formed)) {
    return formed;
  }
  CStringW value;
  const HRESULT hr = xml.GetSingleNodeValue(path.GetString(), value);
  if (SUCCEEDED(hr)) out = value;
  return hr;
}

HRESULT CWebServiceRequest::GetBoolFromXMLHelper(const CXMLHelper& xml, bool* out,
                                                 const wchar_t* m1, const wchar_t* m2,
                                                 const wchar_t* m3, const wchar_t* m4,
                                                 const wchar_t* m5, const wchar_t* m6) {
  if (out == nullptr) return E_INVALIDARG;
  CStringW path;
  if (const HRESULT formed = GetFormedXPath(path, L"boolean", m1, m2, m3, m4, m5, m6);
      FAILED(formed)) {
    return formed;
  }
  // XML-RPC writes a boolean as 0 or 1, so it is read as a number and any value but 0 is true.
  unsigned value = 0;
  const HRESULT hr = xml.GetSingleNodeValue(path.GetString(), value);
  if (SUCCEEDED(hr)) *out = value != 0;
  return hr;
}

HRESULT CWebServiceRequest::GetDWORD(unsigned& out, const wchar_t* m1, const wchar_t* m2,
                                     const wchar_t* m3, const wchar_t* m4, const wchar_t* m5,
                                     const wchar_t* m6) const {
  return GetDWORDFromXMLHelper(m_response, out, m1, m2, m3, m4, m5, m6);
}

HRESULT CWebServiceRequest::GetInt(int* out, const wchar_t* m1, const wchar_t* m2,
                                   const wchar_t* m3, const wchar_t* m4, const wchar_t* m5,
                                   const wchar_t* m6) const {
  // Refused before the path is built. GetInt reads the same int element as GetDWORD, but into a
  // signed value, so it is the one to use where negative numbers can occur.
  if (out == nullptr) return E_INVALIDARG;
  CStringW path;
  if (const HRESULT formed = GetFormedXPath(path, L"int", m1, m2, m3, m4, m5, m6); FAILED(formed)) {
    return formed;
  }
  int value = 0;
  const HRESULT hr = m_response.GetSingleNodeValue(path.GetString(), value);
  if (SUCCEEDED(hr)) *out = value;
  return hr;
}

HRESULT CWebServiceRequest::GetString(CStringW& out, const wchar_t* m1, const wchar_t* m2,
                                      const wchar_t* m3, const wchar_t* m4, const wchar_t* m5,
                                      const wchar_t* m6) const {
  return GetStringFromXMLHelper(m_response, out, m1, m2, m3, m4, m5, m6);
}

HRESULT CWebServiceRequest::GetBool(bool* out, const wchar_t* m1, const wchar_t* m2,
                                    const wchar_t* m3, const wchar_t* m4, const wchar_t* m5,
                                    const wchar_t* m6) const {
  return GetBoolFromXMLHelper(m_response, out, m1, m2, m3, m4, m5, m6);
}

HRESULT CWebServiceRequest::GetArray(std::vector<CStringW>& out, const wchar_t* m1,
                                     const wchar_t* m2, const wchar_t* m3, const wchar_t* m4,
                                     const wchar_t* m5, const wchar_t* m6) const {
  CStringW path;
  // The leaf selects the value elements of the array, one node per element, where the other
  // getters select a single typed node.
  if (const HRESULT formed = GetFormedXPath(path, L"array/data/value", m1, m2, m3, m4, m5, m6);
      FAILED(formed)) {
    return formed;
  }
  return GetArrayByXPath(out, path);
}

HRESULT CWebServiceRequest::GetArrayByXPath(std::vector<CStringW>& out,
                                            const CStringW& xpath) const {
  std::vector<CStringW> values;
  const HRESULT hr = m_response.GetNodesAsXML(xpath.GetString(), values);
  // Appends to what the vector already holds: two elements before and three found make five. A
  // caller that reuses a vector has to clear it first; on failure it is unchanged.
  if (SUCCEEDED(hr)) out.insert(out.end(), values.begin(), values.end());
  return hr;
}

bool CWebServiceRequest::DoesNodeExist(const CStringW& xpath) const {
  // Compared with S_OK and not tested with SUCCEEDED, so another success code such as S_FALSE
  // counts as absent.
  return m_response.DoesNodeExist(xpath.GetString()) == S_OK;
}

// An XML-RPC reply holds either a fault or params. The getters' paths go through params, so on a
// fault they find nothing.
bool CWebServiceRequest::IsFault() const {
  return DoesNodeExist(L"//methodResponse/fault");
}

HRESULT CWebServiceRequest::GetFaultData(int* code, CStringW& text) const {
  if (code == nullptr) return E_INVALIDARG;
  // Both values are read into locals and stored together at the end, so a fault that lacks one of
  // its members changes neither output.
  int faultCode = 0;
  HRESULT hr = m_response.GetSingleNodeValue(
      L"//methodResponse/fault/value/struct/member/name[text() = "
      L"\"faultCode\"]/parent::*/value/int",
      faultCode);
  if (FAILED(hr)) return hr;
  CStringW faultText;
  hr = m_response.GetSingleNodeValue(
      L"//methodResponse/fault/value/struct/member/name[text()= "
      L"\"faultString\"]/parent::*/value/string",
      faultText);
  if (FAILED(hr)) return hr;
  *code = faultCode;
  text = faultText;
  return S_OK;
}

HRESULT CWebServiceRequest::GetResponseXml(CStringW& out) const {
  return m_response.GetXML(out);
}

// libcurl callbacks --------------------------------------------------------------------

size_t CWebServiceRequest::OnWrite(char* data, size_t size, size_t count, void* writeRecord) {
  auto* record = static_cast<CWriteData*>(writeRecord);
  // A return value that differs from the number of bytes offered makes libcurl end the transfer
  // with a write error, which Perform turns into E_FAIL.
  if (data == nullptr || record == nullptr) return 0;
  const size_t bytes = size * count;
  // libcurl calls this once per piece of the body, so the bytes are appended. The length is passed
  // explicitly, because the data has no terminator and may hold zero bytes.
  record->response.append(data, bytes);
  return bytes;
}

int CWebServiceRequest::OnProgress(void* progressRecord, curl_off_t, curl_off_t, curl_off_t,
                                   curl_off_t) {
  const auto* record = static_cast<CProgressData*>(progressRecord);
  if (record == nullptr || record->request == nullptr) return 0;
  // Non-zero tells libcurl to abort. It also calls this while no data arrives, so a silent server
  // does not keep a cancel from working.
  return record->request->GetCancelFlag() || TransfersStopped() ? 1 : 0;
}

int CWebServiceRequest::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* request) {
  // The data has no terminator, so its size bounds the view. Bytes that are not UTF-8, as in
  // encrypted TLS records, are left out of the trace.
  const std::optional<CStringW> text =
      size == 0 ? std::optional<CStringW>(CStringW()) : DecodeUtf8(std::string_view(data, size));
  // libcurl requires 0 from a debug callback, so a skipped record returns it as well.
  if (!text) return 0;
  CStringW now;
  CQORTimeUtils::GetLocalAsString(now);
  CStringW line;
  if (const wchar_t* name = WebServiceInfoTypeName(type); name != nullptr) {
    line.Format(L"%s CWebServiceRequest::OnDebug curl_infotype=%s data=%s", now.GetString(), name,
                text->GetString());
  } else {
    line.Format(L"%s CWebServiceRequest::OnDebug curl_infotype=%s  type=%d data=%s",
                now.GetString(), L"default", static_cast<int>(type), text->GetString());
  }
  const auto* owner = static_cast<const CWebServiceRequest*>(request);
  // Masks the finished line, so whatever was formatted into it is covered. Without a request there
  // is no list of secrets and the line is logged as it stands.
  if (owner != nullptr) line = owner->Masked(line);
  if (line.IsEmpty()) return 0;
  if (owner != nullptr && owner->m_debugLevel == 2) {
    LogQorErrorStringDebug(line.GetString());
  } else {
    LogQorErrorString(L"%s", line.GetString());
  }
  return 0;
}

}  // namespace qor
