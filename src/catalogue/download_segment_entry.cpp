/*
 * Describes one file segment of a download: its name, local path, checksum, size, type, addresses
 * and progress. An entry is filled from a manifest's XML, from a persistent node written earlier
 * by Store, or from another entry. Both loaders reject a name that is not a plain file name. The
 * address list keeps its order, with the main address first and later duplicates dropped.
 */
#include "catalogue/download_segment_entry.h"

#include <algorithm>

#include "core/log.h"
#include "core/win32_compat.h"
#include "storage/persistent_data_handle.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

// Finds the name element with the given text, steps up to its member and reads the string value
// beside it. The name is inserted unescaped, so it must not contain a double quote.
constexpr wchar_t kMemberPath[] =
    L"/value/struct/member/name[text()=\"%s\"]/parent::*/value/string";

HRESULT ReadMember(const CXMLHelper& segment, const wchar_t* name, CStringW& out) {
  CStringW path;
  path.Format(kMemberPath, name);
  return segment.GetSingleNodeValue(path.GetString(), out);
}

// Adds a slash only where one is missing: "a/b" and "a/b/" with "c.bin" both give "a/b/c.bin". An
// empty base gives "/c.bin".
CStringW JoinAddress(const CStringW& base, const CStringW& urlName) {
  CStringW url = base;
  if (url.IsEmpty() || url.Right(1) != L"/") url += L"/";
  url += urlName;
  return url;
}

CStringW Decimal(int value) {
  CStringW text;
  text.Format(L"%d", value);
  return text;
}

}  // namespace

// Accepts "data.bin" but refuses "", ".", ".." and "a/b", so that a name joined to a folder stays
// directly inside it.
bool IsPlainFileName(const CStringW& name) {
  return !name.IsEmpty() && name != L"." && name != L".." && name.Find(L'/') < 0;
}

// Fields are assigned as they are read, so a failure leaves the entry partly changed: a missing
// size is noticed only after the addresses have been replaced. Use the entry only after S_OK.
HRESULT CDownloadSegmentEntry::InitializeFromManifest(CStringW& segmentXml, CStringW& baseUrl,
                                                      const std::vector<CStringW>& fallbackUrls,
                                                      CStringW& folder) {
  CXMLHelper segment;
  if (FAILED(segment.SetXML(segmentXml.GetString()))) return E_FAIL;
  CStringW text;
  if (FAILED(ReadMember(segment, c_MultiSegmentField_TypeID, text))) return E_FAIL;
  m_type = _wtoi(text.GetString());
  // The checksum is optional; emptying it keeps an earlier value from surviving.
  if (FAILED(ReadMember(segment, c_MultiSegmentField_MD5, m_md5))) m_md5.Empty();
  if (FAILED(ReadMember(segment, c_MultiSegmentField_Name, m_fileName))) return E_FAIL;
  // The name becomes a path and a key of the resume store.
  if (!IsPlainFileName(m_fileName)) return E_FAIL;
  m_localPath = folder + CStringW(L"/") + m_fileName;
  CStringW urlName;
  if (FAILED(ReadMember(segment, c_MultiSegmentField_URL, urlName))) return E_FAIL;
  m_urls.clear();
  m_urls.push_back(JoinAddress(baseUrl, urlName));
  for (const CStringW& fallback : fallbackUrls) AddURL(JoinAddress(fallback, urlName));
  if (FAILED(ReadMember(segment, c_MultiSegmentField_Size, text))) return E_FAIL;
  m_size = static_cast<unsigned int>(_wtoi(text.GetString()));
  return S_OK;
}

// Reads back the keys that Store writes. The checksum may be missing, but the other fields and the
// first address are required.
HRESULT CDownloadSegmentEntry::InitializeFromPersistence(IPersistentDataHandle& node) {
  if (!node.GetStringValue(CStringW(c_MultiSegmentField_MD5), m_md5, false)) m_md5.Empty();
  CStringW text;
  if (!node.GetStringValue(CStringW(c_MultiSegmentField_Name), m_fileName, true) ||
      !IsPlainFileName(m_fileName)) {
    return E_FAIL;
  }
  if (!node.GetStringValue(CStringW(c_MultiSegmentField_LocalPath), m_localPath, true)) {
    return E_FAIL;
  }
  if (!node.GetStringValue(CStringW(c_MultiSegmentField_Size), text, true)) return E_FAIL;
  m_size = static_cast<unsigned int>(_wtoi(text.GetString()));
  if (!node.GetStringValue(CStringW(c_MultiSegmentField_TypeID), text, true)) return E_FAIL;
  m_type = _wtoi(text.GetString());
  if (!node.GetStringValue(CStringW(c_MultiSegmentField_URL), text, false)) {
    LogQorErrorString(
        L"CDownloadSegmentEntry::InitializeFromRegistry ERROR reading c_MultiSegmentField_URL");
    return E_FAIL;
  }
  m_urls.clear();
  AddURL(text);
  // Further addresses have keys numbered from 2, and the first gap ends the list: with 2 and 4
  // present, 4 is not read.
  for (int n = 2;; ++n) {
    CStringW key;
    key.Format(L"%s%d", c_MultiSegmentField_URL, n);
    if (!node.GetStringValue(key, text, false)) break;
    AddURL(text);
  }
  if (!node.GetStringValue(CStringW(c_MultiSegmentField_ProgressBytes), text, true)) {
    return E_FAIL;
  }
  m_progress = static_cast<unsigned int>(_wtoi(text.GetString()));
  return S_OK;
}

// Stops at the first value that cannot be written; those before it stay in the node.
HRESULT CDownloadSegmentEntry::Store(IPersistentDataHandle& node) const {
  std::vector<std::pair<CStringW, CStringW>> values = {
      {c_MultiSegmentField_MD5, m_md5},
      {c_MultiSegmentField_Name, m_fileName},
      {c_MultiSegmentField_LocalPath, m_localPath},
  };
  for (std::size_t i = 0; i < m_urls.size(); ++i) {
    CStringW key = c_MultiSegmentField_URL;
    // Index 0 uses the bare key and index 1 gets the suffix 2, matching the numbering that
    // InitializeFromPersistence expects.
    if (i > 0) key.Format(L"%s%d", c_MultiSegmentField_URL, static_cast<int>(i + 1));
    values.emplace_back(key, m_urls[i]);
  }
  // A size above the int range is stored as a negative number and restored by the cast on loading:
  // 3000000000 becomes -1294967296 and back.
  values.emplace_back(c_MultiSegmentField_Size, Decimal(static_cast<int>(m_size)));
  values.emplace_back(c_MultiSegmentField_TypeID, Decimal(m_type));
  values.emplace_back(c_MultiSegmentField_ProgressBytes, Decimal(static_cast<int>(GetProgress())));
  for (const auto& [key, value] : values) {
    if (!node.SetStringValue(key, value)) return E_FAIL;
  }
  return S_OK;
}

// Copies the progress but not m_attemptStart, which keeps this entry's own value.
void CDownloadSegmentEntry::Initialize(const CDownloadSegmentEntry& other) {
  m_size = other.m_size;
  m_type = other.m_type;
  m_fileName = other.m_fileName;
  m_md5 = other.m_md5;
  m_urls = other.m_urls;
  m_progress = other.GetProgress();
  m_downloadFlag = other.m_downloadFlag;
  m_localPath = other.m_localPath;
}

// Clears only the transfer state; the name, addresses, size and checksum stay, so the segment can
// be fetched again from the start.
void CDownloadSegmentEntry::Reset() {
  m_progress = 0;
  m_attemptStart = 0;
  m_downloadFlag = false;
}

// Compares the whole text, so addresses that differ only by a final slash are both kept.
void CDownloadSegmentEntry::AddURL(const CStringW& url) {
  if (std::find(m_urls.begin(), m_urls.end(), url) == m_urls.end()) m_urls.push_back(url);
}

}  // namespace qor
