// CGameManifest: one game's manifest, the reply of the game service's game
// information call, held by the game's record.
//
// The reply is an XML-RPC struct; the record reads values by a path of
// struct member names (section / member [/ member2], for example gameInfo /
// resourceUrls / icon) through the web-service request's static readers. The
// manifest lives in memory only: nothing is written to disk from it.
//
// Main thread only, like the record that owns it.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"
#include "xml/xml_helper.h"

namespace qor {

class CGameManifest {
 public:
  CGameManifest() = default;
  virtual ~CGameManifest() = default;
  CGameManifest(const CGameManifest&) = default;
  CGameManifest& operator=(const CGameManifest&) = default;

  // Copies the reply; S_OK.
  HRESULT Init(const CXMLHelper& reply);
  // Empties the document; the document's result.
  HRESULT Clear();

  // Each reader writes `out` only on success and returns the document's
  // result; `member2` may be null.
  HRESULT GetString(CStringW& out, const CStringW& section, const wchar_t* member,
                    const wchar_t* member2) const;
  HRESULT GetDWORD(unsigned int& out, const CStringW& section, const wchar_t* member,
                   const wchar_t* member2) const;
  // An int value, reinterpreted as signed.
  HRESULT GetInt(int& out, const CStringW& section, const wchar_t* member,
                 const wchar_t* member2) const;
  HRESULT GetBool(bool& out, const CStringW& section, const wchar_t* member,
                  const wchar_t* member2) const;
  // The whole reply as compact text; true when the document produced it.
  bool GetXML(CStringW& out) const;

  const CXMLHelper& GetXMLHelper() const { return m_document; }

 private:
  CXMLHelper m_document;
};

}  // namespace qor
