// CURLResolverTask: finds the download addresses named in a game's manifest.
//
// The manifest is the reply of the game service's game information call. Its
// top-level struct has a member downloadInfo, a struct whose member
// downloadURL is an array of strings (the base addresses, the first preferred,
// the others fallbacks) and whose member segmentList is an array of structs,
// each with a string member urlName. Execute reads the addresses in order and
// checks that at least one segment is listed; the segments themselves are
// read later by the game record. No network traffic is involved.
//
// Threads: Init on the main thread; Execute on the resolver's worker, touching
// only this task; the results are read on the main thread after the worker
// has posted the completion. Cancel only marks the result, and Execute sets
// it again when it ends.
#pragma once

#include <atomic>
#include <vector>

#include "core/cstring.h"
#include "core/task_manager.h"
#include "xml/xml_helper.h"

namespace qor {

class CURLResolverTask : public ITask {
 public:
  CURLResolverTask() = default;

  // Keeps the id and the game id and loads the manifest text; S_OK. A text
  // that does not parse leaves the document empty, and Execute then fails.
  HRESULT Init(int id, const CStringW& gameId, const CStringW& manifestXml);

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return nullptr; }
  const wchar_t* get_type() const override { return L"CURLResolverTask"; }
  // S_OK with the base address and the list filled, or E_FAIL (logged) when
  // an address is empty, none is listed or no segment is.
  HRESULT Execute() override;
  // Marks the result E_ABORT; S_OK.
  HRESULT Cancel() override;

  CStringW& GetGameId() { return m_gameId; }
  CStringW& GetBaseURL() { return m_baseURL; }
  std::vector<CStringW>& GetURLList() { return m_urlList; }
  CXMLHelper& GetManifest() { return m_manifest; }
  int GetResult() const { return m_result; }

 private:
  // The result of Execute, also kept for the completion.
  HRESULT Finish(HRESULT result);

  int m_id = 0;
  CStringW m_gameId;
  CStringW m_baseURL;
  std::atomic<int> m_result{0};  // Cancel writes it from the main thread
  CXMLHelper m_manifest;
  std::vector<CStringW> m_urlList;
};

}  // namespace qor
