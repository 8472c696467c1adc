// CDownloadManifestTask: asks the game service for one game's manifest.
//
// The game database prepares the request (qxs.getGameInfo and its struct)
// and hands it over with the game's wrap id; the manifest manager queues the
// task, and the worker runs the call and checks the reply: an XML-RPC fault
// or a reply without a non-empty gameInfo / id is a failure. The reply is
// kept only when the call succeeded.
//
// The task never touches the catalogue from the worker: the failure number a
// failed request leaves for the game (98, the fault code, or the HTTP status
// of a failed transfer) is kept in the task, and the manager records it
// through the client on the main thread before it hands the result on.
//
// Ownership: the task owns its request from Init on and frees it when the
// call has ended, or when the task itself is freed unrun (dropped from the
// queue by CancelAllTasks or at shutdown).
//
// Threads: Init on the main thread; Execute on the manager's worker, touching
// only this task; the results are read on the main thread once the
// completion has arrived. Cancel may come from the main thread while Execute
// runs: it stops the running request, whose Execute then ends with E_ABORT,
// so quitting never waits for a server that does not answer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/cstring.h"
#include "core/task_manager.h"
#include "net/web_service_request.h"
#include "xml/xml_helper.h"

namespace qor {

class CDownloadManifestTask : public ITask {
 public:
  CDownloadManifestTask() = default;

  // E_INVALIDARG for a null request, nothing stored (the request stays with
  // the caller); otherwise takes the request, stores the rest, S_OK.
  HRESULT Init(int id, const CStringW& gameId, std::unique_ptr<CWebServiceRequest>& request,
               int curlDebugLevel);

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return nullptr; }
  const wchar_t* get_type() const override { return L"CDownloadManifestTask"; }
  HRESULT Execute() override { return GetGameManifest(); }
  // Stops the request, running or not yet begun; S_OK.
  HRESULT Cancel() override;

  // Runs the request and checks the reply; the task's result.
  HRESULT GetGameManifest();

  int GetResult() const { return m_result; }
  const CStringW& GetGameId() const { return m_gameId; }
  CXMLHelper& GetXMLHelper() { return m_reply; }
  // The failure number to record for the game, when the request left one.
  std::optional<int> GetFailCode() const { return m_failCode; }

 private:
  int m_id = 0;
  CStringW m_gameId;
  // Guards m_request between the worker, which frees it when the call has
  // ended, and Cancel.
  std::mutex m_requestLock;
  std::unique_ptr<CWebServiceRequest> m_request;
  int m_result = 0;
  CXMLHelper m_reply;
  int m_curlDebugLevel = 0;
  std::optional<int> m_failCode;
};

}  // namespace qor
