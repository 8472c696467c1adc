/*
 * Reads the base addresses and checks for a first segment with XPath queries on the manifest that
 * Init loaded. Execute fills the list in document order and sets the base address last; its exits
 * go through Finish, which stores the result for the completion handler as well as returning it.
 */
#include "net/url_resolver_task.h"

#include "core/log.h"

namespace qor {
namespace {

// XPath positions start at 1, and so does n in Execute. The parent step goes from the matching
// name to its member, whose value is then read.
constexpr wchar_t kDownloadURLPath[] =
    L"//methodResponse/params/param/value/struct/member/name[text() = \"downloadInfo\"]/parent::*/"
    L"value/struct/member/name[text() =\"downloadURL\"]/parent::*/value/array/data/value[%d]/"
    L"string";
constexpr wchar_t kFirstSegmentPath[] =
    L"//methodResponse/params/param/value/struct/member/name[text() = \"downloadInfo\"]/parent::*/"
    L"value/struct/member/name[text() =\"segmentList\"]/parent::*/value/array/data/value[1]/"
    L"struct/member/name[text() = \"urlName\"]/parent::*/value/string";

}  // namespace

HRESULT CURLResolverTask::Init(int id, const CStringW& gameId, const CStringW& manifestXml) {
  m_id = id;
  m_gameId = gameId;
  m_manifest.SetXML(manifestXml.GetString());
  return S_OK;
}

HRESULT CURLResolverTask::Execute() {
  // With three addresses listed, n = 1 to 3 succeed and n = 4 finds no node, which ends the loop.
  for (int n = 1;; ++n) {
    CStringW path;
    path.Format(kDownloadURLPath, n);
    CStringW url;
    if (m_manifest.GetSingleNodeValue(path.GetString(), url) != S_OK) break;
    if (url.IsEmpty()) {
      LogQorErrorString(L"CURLResolverTask::Execute() ERROR -- found empty URL");
      return Finish(E_FAIL);
    }
    m_urlList.push_back(url);
  }
  if (m_urlList.empty()) {
    LogQorErrorString(L"CURLResolverTask::Execute() ERROR -- could not find any base URLs.");
    return Finish(E_FAIL);
  }
  CStringW segmentName;
  if (m_manifest.GetSingleNodeValue(kFirstSegmentPath, segmentName) != S_OK) {
    LogQorErrorString(L"CURLResolverTask::Execute() ERROR -- could not find any segments. ");
    return Finish(E_FAIL);
  }
  m_baseURL = m_urlList.front();
  return Finish(S_OK);
}

HRESULT CURLResolverTask::Cancel() {
  m_result = E_ABORT;
  return S_OK;
}

HRESULT CURLResolverTask::Finish(HRESULT result) {
  m_result = result;
  return result;
}

}  // namespace qor
