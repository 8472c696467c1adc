// Thread-safe messages: how worker threads hand results to the main thread.
//
// A worker never touches main-thread state. It builds a typed payload and
// posts it through a sender (every task is one) to a receiver (every task
// manager is one). A receiver lives on the main thread and is published under
// a name by its Init; a post is one-way and never waits: it joins the process's
// main-thread queue, and the receiver is looked up by that name only when the
// main loop gets to the message, so a payload never reaches a receiver that is
// gone. Handlers therefore run on the main thread, in posting order.
//
// Ownership of a payload: the poster gives it up when posting. The receiver
// owns it during its handler and frees it when the handler returns true (or
// when no handler is registered for its type); a handler that returns false
// has taken it over. A payload that reaches no receiver (no receiver on the
// sender, a name that is not or no longer published) is freed on the main
// thread, and a task-complete payload then frees its task too, since the
// worker has already given the task up.
//
// A payload goes to one receiver only: the first on the sender's list. Every
// receiver frees what it handles, so a payload shared by two would be freed
// twice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/threads.h"

namespace qor {

class ITask;

enum eThreadsafeMessageType : std::int32_t {
  eThreadsafeMessageTaskStart = 0,
  eThreadsafeMessageTaskComplete = 1,
  eThreadsafeMessageDownloadComplete = 2,
  eThreadsafeMessageDownloadValidating = 3,
  eThreadsafeMessageSegmentStart = 4,
  eThreadsafeMessageSegmentEnd = 5,
  eThreadsafeMessageGameLaunchError = 6,
  eThreadsafeMessageGameEnded = 9,
};

// The type's name ("TaskStart", ...), or "(unknown message type)".
const wchar_t* StringForThreadsafeMessageType(eThreadsafeMessageType type);

// Payloads ----------------------------------------------------------------------------

// The type and the task that posted it. The task is not owned: only ClearTask
// frees it, which is how a manager frees a finished task.
class IThreadsafeMessagePayload {
 public:
  virtual ~IThreadsafeMessagePayload() = default;
  IThreadsafeMessagePayload(const IThreadsafeMessagePayload&) = delete;
  IThreadsafeMessagePayload& operator=(const IThreadsafeMessagePayload&) = delete;

  eThreadsafeMessageType GetMessageType() const { return m_type; }
  ITask* GetTask() const { return m_task; }
  // The task's GetId, 0 without a task.
  int GetTaskId() const;
  // Deletes the task and forgets it.
  void ClearTask();

 protected:
  IThreadsafeMessagePayload(eThreadsafeMessageType type, ITask* task)
      : m_type(type), m_task(task) {}

 private:
  eThreadsafeMessageType m_type;
  ITask* m_task;
};

class CTaskStartMessagePayload : public IThreadsafeMessagePayload {
 public:
  explicit CTaskStartMessagePayload(ITask* task)
      : IThreadsafeMessagePayload(eThreadsafeMessageTaskStart, task) {}
};

class CTaskCompleteMessagePayload : public IThreadsafeMessagePayload {
 public:
  CTaskCompleteMessagePayload(ITask* task, int exitCode)
      : IThreadsafeMessagePayload(eThreadsafeMessageTaskComplete, task), m_exitCode(exitCode) {}
  // The task's Execute result.
  int GetExitCode() const { return m_exitCode; }

 private:
  int m_exitCode;
};

struct CDownloadCompleteData {
  CDownloadCompleteData(int taskId, int result, const wchar_t* path)
      : m_taskId(taskId), m_result(result), m_path(path) {}
  int m_taskId;
  int m_result;
  CStringW m_path;
};

class CDownloadCompleteMessagePayload : public IThreadsafeMessagePayload {
 public:
  CDownloadCompleteMessagePayload(ITask* task, std::unique_ptr<CDownloadCompleteData> data)
      : IThreadsafeMessagePayload(eThreadsafeMessageDownloadComplete, task),
        m_data(std::move(data)) {}
  CDownloadCompleteData* GetData() const { return m_data.get(); }

 private:
  std::unique_ptr<CDownloadCompleteData> m_data;
};

class CDownloadValidatingMessagePayload : public IThreadsafeMessagePayload {
 public:
  CDownloadValidatingMessagePayload(ITask* task, bool state)
      : IThreadsafeMessagePayload(eThreadsafeMessageDownloadValidating, task), m_state(state) {}
  bool GetState() const { return m_state; }

 private:
  bool m_state;
};

struct CSegmentStartData {
  CSegmentStartData(const CStringW& wrapId, unsigned downloadId, unsigned segment,
                    const CStringW& address, unsigned bytesPresent, unsigned size, unsigned option)
      : m_downloadId(downloadId),
        m_segment(segment),
        m_wrapId(wrapId),
        m_address(address),
        m_bytesPresent(bytesPresent),
        m_size(size),
        m_option(option) {}
  unsigned m_downloadId;
  unsigned m_segment;  // 1-based
  CStringW m_wrapId;
  CStringW m_address;
  unsigned m_bytesPresent;
  unsigned m_size;
  unsigned m_option;  // passed through from the download request
};

class CSegmentStartMessagePayload : public IThreadsafeMessagePayload {
 public:
  CSegmentStartMessagePayload(ITask* task, std::unique_ptr<CSegmentStartData> data)
      : IThreadsafeMessagePayload(eThreadsafeMessageSegmentStart, task), m_data(std::move(data)) {}
  CSegmentStartData* GetData() const { return m_data.get(); }

 private:
  std::unique_ptr<CSegmentStartData> m_data;
};

struct CSegmentEndData {
  CSegmentEndData(const CStringW& wrapId, unsigned downloadId, unsigned segment, unsigned bytes,
                  unsigned outcome, unsigned option)
      : m_downloadId(downloadId),
        m_segment(segment),
        m_wrapId(wrapId),
        m_bytes(bytes),
        m_outcome(outcome),
        m_option(option) {}
  unsigned m_downloadId;
  unsigned m_segment;
  CStringW m_wrapId;
  unsigned m_bytes;    // fetched in this attempt
  unsigned m_outcome;  // a result code or a small outcome number
  unsigned m_option;
};

class CSegmentEndMessagePayload : public IThreadsafeMessagePayload {
 public:
  CSegmentEndMessagePayload(ITask* task, std::unique_ptr<CSegmentEndData> data)
      : IThreadsafeMessagePayload(eThreadsafeMessageSegmentEnd, task), m_data(std::move(data)) {}
  CSegmentEndData* GetData() const { return m_data.get(); }

 private:
  std::unique_ptr<CSegmentEndData> m_data;
};

class CLaunchErrorMessage : public IThreadsafeMessagePayload {
 public:
  // The inter-process error code, as its 32-bit number.
  CLaunchErrorMessage(ITask* task, std::int32_t errorCode)
      : IThreadsafeMessagePayload(eThreadsafeMessageGameLaunchError, task),
        m_errorCode(errorCode) {}
  std::int32_t GetErrorCode() const { return m_errorCode; }

 private:
  std::int32_t m_errorCode;
};

// The end of a started game or strategy guide. Whether it was a guide comes
// with it from the launch: the game's record may be gone by its end.
class CGameEndedMessage : public IThreadsafeMessagePayload {
 public:
  CGameEndedMessage(ITask* task, const CStringW& wrapId, bool launchFailed,
                    bool isStrategyGuide = false)
      : IThreadsafeMessagePayload(eThreadsafeMessageGameEnded, task),
        m_wrapId(wrapId),
        m_launchFailed(launchFailed),
        m_isStrategyGuide(isStrategyGuide) {}
  const CStringW& GetWrapId() const { return m_wrapId; }
  bool GetLaunchFailed() const { return m_launchFailed; }
  bool IsStrategyGuide() const { return m_isStrategyGuide; }

 private:
  CStringW m_wrapId;
  bool m_launchFailed;
  bool m_isStrategyGuide;
};

// Receivers ---------------------------------------------------------------------------

// Lives on the main thread; its handlers run there. Derived managers register
// a handler per payload type they care about, in their constructor or Init.
class IThreadsafeMessageReceiver {
 public:
  IThreadsafeMessageReceiver() = default;
  virtual ~IThreadsafeMessageReceiver() = default;
  IThreadsafeMessageReceiver(const IThreadsafeMessageReceiver&) = delete;
  IThreadsafeMessageReceiver& operator=(const IThreadsafeMessageReceiver&) = delete;

  // Main thread. Calls the handler of the payload's type and frees the payload
  // unless the handler returned false. Ignores null.
  virtual void HandleThreadsafeMessage(std::unique_ptr<IThreadsafeMessagePayload> payload);

  virtual bool OnTaskStart(IThreadsafeMessagePayload* payload) = 0;
  virtual bool OnTaskComplete(IThreadsafeMessagePayload* payload) = 0;
  virtual bool OnDownloadComplete(IThreadsafeMessagePayload* payload) = 0;
  virtual bool OnDownloadValidating(IThreadsafeMessagePayload* payload) = 0;
  virtual bool OnSegmentStart(IThreadsafeMessagePayload* payload) = 0;
  virtual bool OnSegmentEnd(IThreadsafeMessagePayload* payload) = 0;
  virtual bool OnGameLaunchError(IThreadsafeMessagePayload* payload) = 0;
  virtual bool OnGameEnded(IThreadsafeMessagePayload* payload) = 0;

  // The name this receiver is published under; empty when it is not. Any
  // thread (senders read it for every post).
  std::string GetId() const;
  void SetId(const char* name);

  // Sets the handler for a type, replacing an earlier one: a member function
  // of this receiver's class (the default handlers included).
  template <class Receiver>
  void RegisterHandlerFunc(eThreadsafeMessageType type,
                           bool (Receiver::*handler)(IThreadsafeMessagePayload*)) {
    Receiver* self = static_cast<Receiver*>(this);
    m_handlers[type] = [self, handler](IThreadsafeMessagePayload* payload) {
      return (self->*handler)(payload);
    };
  }

 private:
  std::map<std::int32_t, std::function<bool(IThreadsafeMessagePayload*)>> m_handlers;
  mutable std::mutex m_nameMutex;
  std::string m_name;
};

class CThreadsafeMessageReceiver : public IThreadsafeMessageReceiver {
 public:
  CThreadsafeMessageReceiver();
  ~CThreadsafeMessageReceiver() override;

  // The default handlers do nothing and let the payload be freed.
  bool OnTaskStart(IThreadsafeMessagePayload*) override { return true; }
  bool OnTaskComplete(IThreadsafeMessagePayload*) override { return true; }
  bool OnDownloadComplete(IThreadsafeMessagePayload*) override { return true; }
  bool OnDownloadValidating(IThreadsafeMessagePayload*) override { return true; }
  bool OnSegmentStart(IThreadsafeMessagePayload*) override { return true; }
  bool OnSegmentEnd(IThreadsafeMessagePayload*) override { return true; }
  bool OnGameLaunchError(IThreadsafeMessagePayload*) override { return true; }
  bool OnGameEnded(IThreadsafeMessagePayload*) override { return true; }

  // Main thread. Publishes this receiver under `name`, trying twice; false
  // (and one error line) when the name cannot be published, for example
  // because another receiver holds it. False for a null name.
  bool Init(const char* name);
  // Main thread. Forgets the name: later posts reach no receiver. Messages
  // already queued are still delivered while this receiver exists.
  void Shutdown();

 private:
  class Comm;
  std::unique_ptr<Comm> m_comm;
};

// Senders -----------------------------------------------------------------------------

class IThreadsafeMessageSender {
 public:
  IThreadsafeMessageSender();
  virtual ~IThreadsafeMessageSender();
  IThreadsafeMessageSender(const IThreadsafeMessageSender&) = delete;
  IThreadsafeMessageSender& operator=(const IThreadsafeMessageSender&) = delete;

  // Any thread. Posts the payload to the first receiver on the list; never
  // waits for its handler. Ignores null.
  virtual void PostThreadsafeMessage(std::unique_ptr<IThreadsafeMessagePayload> payload);
  // Append and remove the first occurrence; null is ignored.
  virtual void RegisterReceiver(IThreadsafeMessageReceiver* receiver);
  virtual void UnregisterReceiver(IThreadsafeMessageReceiver* receiver);
  virtual void LocalPostMessage(IThreadsafeMessageReceiver& receiver,
                                std::unique_ptr<IThreadsafeMessagePayload> payload) = 0;

 protected:
  CCriticalSection m_lock;
  std::vector<IThreadsafeMessageReceiver*> m_receivers;  // not owned
};

class CThreadsafeMessageSender : public IThreadsafeMessageSender {
 public:
  // Queues the payload for the name the receiver is published under now.
  void LocalPostMessage(IThreadsafeMessageReceiver& receiver,
                        std::unique_ptr<IThreadsafeMessagePayload> payload) override;
};

}  // namespace qor
