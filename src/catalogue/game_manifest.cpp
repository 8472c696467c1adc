/*
 * Keeps a copy of a service reply and reads single values from it by section and member names. The
 * typed readers hand the stored document to the static readers of CWebServiceRequest, so the path
 * handling lives there and not here. Init has to supply a reply before the readers can find
 * values.
 */
#include "catalogue/game_manifest.h"

#include "net/web_service_request.h"

namespace qor {

HRESULT CGameManifest::Init(const CXMLHelper& reply) {
  m_document = reply;
  return S_OK;
}

HRESULT CGameManifest::Clear() {
  return m_document.SetXML(L"");
}

HRESULT CGameManifest::GetString(CStringW& out, const CStringW& section, const wchar_t* member,
                                 const wchar_t* member2) const {
  return CWebServiceRequest::GetStringFromXMLHelper(m_document, out, section.GetString(), member,
                                                    member2);
}

HRESULT CGameManifest::GetDWORD(unsigned int& out, const CStringW& section, const wchar_t* member,
                                const wchar_t* member2) const {
  return CWebServiceRequest::GetDWORDFromXMLHelper(m_document, out, section.GetString(), member,
                                                   member2);
}

HRESULT CGameManifest::GetInt(int& out, const CStringW& section, const wchar_t* member,
                              const wchar_t* member2) const {
  // The value goes through a local so that a failed read leaves the caller's variable as it was. A
  // stored 4294967295 comes out as -1 on the platform's 32-bit int.
  unsigned int value = 0;
  const HRESULT result = GetDWORD(value, section, member, member2);
  if (SUCCEEDED(result)) out = static_cast<int>(value);
  return result;
}

HRESULT CGameManifest::GetBool(bool& out, const CStringW& section, const wchar_t* member,
                               const wchar_t* member2) const {
  return CWebServiceRequest::GetBoolFromXMLHelper(m_document, &out, section.GetString(), member,
                                                  member2);
}

bool CGameManifest::GetXML(CStringW& out) const {
  return SUCCEEDED(m_document.GetXML(out));
}

}  // namespace qor
