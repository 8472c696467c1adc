// The XML-RPC client of the store's web services.
//
// One CWebServiceRequest holds the endpoint URL, the method name and the
// parameters added so far; Execute sends the call as one HTTP POST and keeps
// the reply as an XML document that the readers below query with XPath built
// on the XML-RPC reply shape (params/param/value, struct members by name).
// The object is reusable: ClearParameters empties the parameters and each
// Execute replaces the response. Init(xml) loads a stored reply instead.
//
// Builders escape every text they insert (callers pass raw text), so no
// parameter text can change the shape of the request. String members of
// structs are first unescaped and then escaped, so a text that is already
// escaped is not escaped twice. The inner XML of an array member is markup by
// nature and is inserted as given.
//
// Threads: built on one thread, then run by Execute on one (worker) thread,
// which blocks for the call; Shutdown may come from any other thread and stops
// the call at its next progress callback with E_ABORT, also when it comes
// before the call has begun (a task cancelled just as its worker picks it up).
// Init(url, method) and the end of each call clear the cancel. The owner reads
// the response only when no Execute runs.
//
// Traces (debug level 1: the error log, 2: "RequestResponse.txt") never show
// the account e-mail or a token: e-mail addresses, the values of parameters
// and members whose names speak of an e-mail, a token or a password, and any
// text given to MaskInTraces are replaced by "***".
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "xml/xml_helper.h"

// One named string, integer or array-valued member of a struct parameter, or
// one value of an array parameter. For an array member the string value is
// the inner XML of the array's <data> element.
class CWebArrayEntry {
 public:
  CWebArrayEntry(const CStringW& name, const CStringW& value, bool isArray);
  CWebArrayEntry(const CStringW& name, int value);
  CWebArrayEntry(const CWebArrayEntry& other) = default;
  CWebArrayEntry& operator=(const CWebArrayEntry& other) = default;

  const CStringW& GetName() const { return m_name; }
  bool IsInt() const { return m_isInt; }
  bool IsArray() const { return m_isArray; }
  const CStringW& GetStringVal() const { return m_stringValue; }
  int GetIntVal() const { return m_intValue; }

 private:
  CStringW m_name;
  bool m_isInt = false;
  bool m_isArray = false;
  CStringW m_stringValue;
  int m_intValue = 0;
};

namespace qor {

// The default limit of a call when Execute is given 0 ms.
inline constexpr unsigned kDefaultRequestTimeoutMs = 60 * 1000;

class CWebServiceRequest {
 public:
  CWebServiceRequest();
  virtual ~CWebServiceRequest();
  CWebServiceRequest(const CWebServiceRequest&) = delete;
  CWebServiceRequest& operator=(const CWebServiceRequest&) = delete;

  // Setup and state ----------------------------------------------------------

  HRESULT Init(const CStringW& url, const CStringW& method);
  // Loads a stored reply text so that the readers work on it. A text that is
  // not well-formed still gives S_OK and leaves an empty document.
  HRESULT Init(const CStringW& xml);
  HRESULT ClearParameters();
  void SetDebugOutputLevel(int level);
  int GetDebugOutputLevel() const;
  // Texts never shown in traces (tokens passed as unnamed parameters).
  void MaskInTraces(const CStringW& secret);

  // Sends the call and parses the reply; `responseText` (may be null) gets the
  // reply text. `timeoutMs` limits the whole call; 0 means 60 s. A fault
  // reply returns S_OK: test IsFault.
  HRESULT Execute(CStringW* responseText, unsigned timeoutMs);
  // Stops the running or the next Execute (E_ABORT); any thread.
  HRESULT Shutdown();
  bool GetCancelFlag() const;
  // The HTTP status of this request's last call as decimal text when it was
  // an error status, else empty. Unlike the process-wide GetHTTPErrorCode,
  // which every transfer of any thread sets, it belongs to this request;
  // read it only when no Execute runs.
  const CStringW& GetLastHTTPErrorCode() const { return m_lastHTTPErrorCode; }

  // The complete request document, UTF-8 and wide.
  void XmlRpcBody(CStringA& out) const;
  HRESULT GetRequestBody(CStringW& out) const;
  // The text as the traces show it: e-mail addresses and the secrets noted so
  // far replaced by "***". For callers that log request texts themselves.
  CStringW Masked(const CStringW& text) const;

  // Whether the store's web host is reachable; the argument is not used.
  static bool CheckConnection(bool);
  // Host, path, last path component, port (0 when the URL names none),
  // whether the scheme is https, and "?query" followed by "#fragment" (each
  // only when present). E_FAIL for a URL that does not parse. Pointers may be
  // null.
  static HRESULT CrackUrl(const CStringW& url, CStringW& host, CStringW& path, CStringW& file,
                          int* port, bool* isSecure, CStringW& extra);

  // Parameter builders: each appends and returns S_OK; those taking a list
  // return E_INVALIDARG for an empty one and append nothing ---------------------

  HRESULT AddUnnamedStringParameter(const CStringW& value);
  HRESULT AddUnnamedIntParameter(int value);
  HRESULT AddNamedStringParameter(const CStringW& name, const CStringW& value);
  HRESULT AddNamedIntParameter(const CStringW& name, int value);
  HRESULT AddUnnamedArrayParameter(std::vector<CWebArrayEntry>& entries);
  HRESULT AddNamedArrayParameter(const CStringW& name, std::vector<CWebArrayEntry>& entries);
  // One array value, appended to `out` (not to the parameters).
  HRESULT AddArrayEntry(const CWebArrayEntry& entry, CStringW& out);
  HRESULT AddUnnamedStructParameter(std::vector<CWebArrayEntry>& entries);
  // An entry marked array is written as a string member here.
  HRESULT AddNamedStructParameter(const CStringW& name, std::vector<CWebArrayEntry>& entries);
  // One struct value inside an array opened with OpenArray.
  HRESULT AddUnnamedArrayStructParameter(std::vector<CWebArrayEntry>& entries);
  HRESULT OpenArray();
  HRESULT CloseArray();
  HRESULT OpenStruct();
  HRESULT CloseStruct();
  HRESULT AddStructure(std::vector<CWebArrayEntry>& entries);

  // Reply readers: each writes its output only on success; a failure code is
  // the response document's. m1..m6 name struct members from the outside in;
  // trailing ones are null ----------------------------------------------------

  static HRESULT GetFormedXPath(CStringW& out, const wchar_t* leaf, const wchar_t* m1 = nullptr,
                                const wchar_t* m2 = nullptr, const wchar_t* m3 = nullptr,
                                const wchar_t* m4 = nullptr, const wchar_t* m5 = nullptr,
                                const wchar_t* m6 = nullptr);
  HRESULT GetDWORD(unsigned& out, const wchar_t* m1 = nullptr, const wchar_t* m2 = nullptr,
                   const wchar_t* m3 = nullptr, const wchar_t* m4 = nullptr,
                   const wchar_t* m5 = nullptr, const wchar_t* m6 = nullptr) const;
  HRESULT GetInt(int* out, const wchar_t* m1 = nullptr, const wchar_t* m2 = nullptr,
                 const wchar_t* m3 = nullptr, const wchar_t* m4 = nullptr,
                 const wchar_t* m5 = nullptr, const wchar_t* m6 = nullptr) const;
  HRESULT GetString(CStringW& out, const wchar_t* m1 = nullptr, const wchar_t* m2 = nullptr,
                    const wchar_t* m3 = nullptr, const wchar_t* m4 = nullptr,
                    const wchar_t* m5 = nullptr, const wchar_t* m6 = nullptr) const;
  HRESULT GetBool(bool* out, const wchar_t* m1 = nullptr, const wchar_t* m2 = nullptr,
                  const wchar_t* m3 = nullptr, const wchar_t* m4 = nullptr,
                  const wchar_t* m5 = nullptr, const wchar_t* m6 = nullptr) const;
  static HRESULT GetDWORDFromXMLHelper(const CXMLHelper& xml, unsigned& out,
                                       const wchar_t* m1 = nullptr, const wchar_t* m2 = nullptr,
                                       const wchar_t* m3 = nullptr, const wchar_t* m4 = nullptr,
                                       const wchar_t* m5 = nullptr, const wchar_t* m6 = nullptr);
  static HRESULT GetStringFromXMLHelper(const CXMLHelper& xml, CStringW& out,
                                        const wchar_t* m1 = nullptr, const wchar_t* m2 = nullptr,
                                        const wchar_t* m3 = nullptr, const wchar_t* m4 = nullptr,
                                        const wchar_t* m5 = nullptr, const wchar_t* m6 = nullptr);
  static HRESULT GetBoolFromXMLHelper(const CXMLHelper& xml, bool* out, const wchar_t* m1 = nullptr,
                                      const wchar_t* m2 = nullptr, const wchar_t* m3 = nullptr,
                                      const wchar_t* m4 = nullptr, const wchar_t* m5 = nullptr,
                                      const wchar_t* m6 = nullptr);
  // One compact XML text per array value.
  HRESULT GetArray(std::vector<CStringW>& out, const wchar_t* m1 = nullptr,
                   const wchar_t* m2 = nullptr, const wchar_t* m3 = nullptr,
                   const wchar_t* m4 = nullptr, const wchar_t* m5 = nullptr,
                   const wchar_t* m6 = nullptr) const;
  HRESULT GetArrayByXPath(std::vector<CStringW>& out, const CStringW& xpath) const;
  bool DoesNodeExist(const CStringW& xpath) const;
  bool IsFault() const;
  HRESULT GetFaultData(int* code, CStringW& text) const;
  HRESULT GetResponseXml(CStringW& out) const;

  // libcurl callbacks ----------------------------------------------------------

  static size_t OnWrite(char* data, size_t size, size_t count, void* writeRecord);
  static int OnProgress(void* progressRecord, curl_off_t dltotal, curl_off_t dlnow,
                        curl_off_t ultotal, curl_off_t ulnow);
  // `request` chooses the trace's target by its debug level and masks its
  // secrets; without one the line goes to the error log.
  static int OnDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* request);

 private:
  HRESULT ExecuteCurl(CStringW* responseText, unsigned timeoutMs);
  HRESULT ReadReply(const std::string& reply, CStringW* responseText, const CStringA& body);
  HRESULT ShutdownCurl();
  // A member of a struct: int, array (XML as given) or string (escaped by the
  // struct rule); without `allowArray` an array entry is a string member.
  void AppendMember(const CWebArrayEntry& entry, bool allowArray, CStringW& out);
  void AppendStringMember(const CWebArrayEntry& entry, bool unescapeFirst, CStringW& out);
  // Remembers the value of a parameter or member whose name marks a secret.
  void NoteSecret(const CStringW& name, const CStringW& value);

  CStringW m_url;
  CStringW m_method;
  CStringW m_parameters;
  CXMLHelper m_response;
  std::atomic<bool> m_cancel{false};
  int m_debugLevel = 0;
  std::vector<CStringW> m_secrets;
  CStringW m_lastHTTPErrorCode;
};

}  // namespace qor
