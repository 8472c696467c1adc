#include "core/threadsafe_message.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/task_manager.h"
#include "platform/main_thread_queue.h"

namespace qor {
namespace {

// A payload on its way through the main-thread queue. Whatever the receiver
// did not take when the envelope is destroyed was not delivered, and is freed
// here, on the main thread.
class PayloadEnvelope : public platform::QueuedMessage {
 public:
  explicit PayloadEnvelope(std::unique_ptr<IThreadsafeMessagePayload> payload)
      : m_payload(std::move(payload)) {}
  ~PayloadEnvelope() override {
    // The worker gave the finished task up with its completion; nobody else
    // will free it.
    if (m_payload && m_payload->GetMessageType() == eThreadsafeMessageTaskComplete) {
      m_payload->ClearTask();
    }
  }

  std::unique_ptr<IThreadsafeMessagePayload> Take() { return std::move(m_payload); }

 private:
  std::unique_ptr<IThreadsafeMessagePayload> m_payload;
};

// An empty name is never published: the payload is dropped at delivery.
void Post(std::string name, std::unique_ptr<IThreadsafeMessagePayload> payload) {
  platform::PostToMailbox(std::move(name), std::make_unique<PayloadEnvelope>(std::move(payload)));
}

struct TypeName {
  eThreadsafeMessageType type;
  const wchar_t* text;
};

constexpr TypeName kTypeNames[] = {
    {eThreadsafeMessageTaskStart, L"TaskStart"},
    {eThreadsafeMessageTaskComplete, L"TaskComplete"},
    {eThreadsafeMessageDownloadComplete, L"DownloadComplete"},
    {eThreadsafeMessageDownloadValidating, L"DownloadValidating"},
    {eThreadsafeMessageSegmentStart, L"SegmentStart"},
    {eThreadsafeMessageSegmentEnd, L"SegmentEnd"},
    {eThreadsafeMessageGameLaunchError, L"GameLaunchError"},
    {eThreadsafeMessageGameEnded, L"GameEnded"},
};

}  // namespace

const wchar_t* StringForThreadsafeMessageType(eThreadsafeMessageType type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.text;
  }
  return L"(unknown message type)";
}

// Payloads ------------------------------------------------------------------------------

int IThreadsafeMessagePayload::GetTaskId() const {
  return m_task == nullptr ? 0 : m_task->GetId();
}

void IThreadsafeMessagePayload::ClearTask() {
  delete m_task;
  m_task = nullptr;
}

// Receivers ----------------------------------------------------------------------------

void IThreadsafeMessageReceiver::HandleThreadsafeMessage(
    std::unique_ptr<IThreadsafeMessagePayload> payload) {
  if (!payload) return;
  bool handled = true;
  const auto found = m_handlers.find(payload->GetMessageType());
  if (found != m_handlers.end()) handled = found->second(payload.get());
  // A handler that answers false has taken the payload over.
  if (!handled) payload.release();
}

std::string IThreadsafeMessageReceiver::GetId() const {
  std::lock_guard guard(m_nameMutex);
  return m_name;
}

void IThreadsafeMessageReceiver::SetId(const char* name) {
  std::lock_guard guard(m_nameMutex);
  m_name = name == nullptr ? "" : name;
}

// The receiver's mailbox on the main-thread queue, published under its name
// for as long as this object lives.
class CThreadsafeMessageReceiver::Comm final : public platform::Mailbox {
 public:
  static std::unique_ptr<Comm> Create(IThreadsafeMessageReceiver& receiver,
                                      const std::string& name) {
    auto comm = std::unique_ptr<Comm>(new Comm(receiver));
    comm->m_registration = platform::RegisterMailbox(name, *comm);
    if (!comm->m_registration) return nullptr;
    return comm;
  }

  void Receive(platform::QueuedMessage& message) override {
    if (auto* envelope = dynamic_cast<PayloadEnvelope*>(&message)) {
      m_receiver.HandleThreadsafeMessage(envelope->Take());
    }
  }

 private:
  explicit Comm(IThreadsafeMessageReceiver& receiver) : m_receiver(receiver) {}

  IThreadsafeMessageReceiver& m_receiver;
  std::unique_ptr<platform::MailboxRegistration> m_registration;
};

CThreadsafeMessageReceiver::CThreadsafeMessageReceiver() = default;
CThreadsafeMessageReceiver::~CThreadsafeMessageReceiver() = default;

bool CThreadsafeMessageReceiver::Init(const char* name) {
  if (name == nullptr) return false;
  // A receiver published again moves to the new name.
  m_comm.reset();
  m_comm = Comm::Create(*this, name);
  if (!m_comm) m_comm = Comm::Create(*this, name);
  if (!m_comm) {
    LogQorErrorString(
        L"CThreadsafeMessageReceiver::Init() - unable to create threadsafe comm object %s\n",
        CStringW(name).GetString());
    // Posts to this receiver must not reach whoever holds the name.
    SetId(nullptr);
    return false;
  }
  SetId(name);
  return true;
}

void CThreadsafeMessageReceiver::Shutdown() {
  SetId(nullptr);
}

// Senders ---------------------------------------------------------------------------------

IThreadsafeMessageSender::IThreadsafeMessageSender() {
  m_lock.Initialize();
}

IThreadsafeMessageSender::~IThreadsafeMessageSender() {
  CCriticalSectionLock lock(m_lock);
  m_receivers.clear();
}

void IThreadsafeMessageSender::PostThreadsafeMessage(
    std::unique_ptr<IThreadsafeMessagePayload> payload) {
  if (!payload) return;
  IThreadsafeMessageReceiver* receiver = nullptr;
  {
    CCriticalSectionLock lock(m_lock);
    const auto first = std::find_if(m_receivers.begin(), m_receivers.end(),
                                    [](IThreadsafeMessageReceiver* r) { return r != nullptr; });
    if (first != m_receivers.end()) receiver = *first;
  }
  // Posted outside the lock: once a task's completion is queued, the main
  // thread may free the task, and with it this sender and its lock.
  if (receiver != nullptr) {
    LocalPostMessage(*receiver, std::move(payload));
  } else {
    Post("", std::move(payload));
  }
}

void IThreadsafeMessageSender::RegisterReceiver(IThreadsafeMessageReceiver* receiver) {
  if (receiver == nullptr) return;
  CCriticalSectionLock lock(m_lock);
  m_receivers.push_back(receiver);
}

void IThreadsafeMessageSender::UnregisterReceiver(IThreadsafeMessageReceiver* receiver) {
  if (receiver == nullptr) return;
  CCriticalSectionLock lock(m_lock);
  const auto found = std::find(m_receivers.begin(), m_receivers.end(), receiver);
  if (found != m_receivers.end()) m_receivers.erase(found);
}

void CThreadsafeMessageSender::LocalPostMessage(
    IThreadsafeMessageReceiver& receiver, std::unique_ptr<IThreadsafeMessagePayload> payload) {
  Post(receiver.GetId(), std::move(payload));
}

}  // namespace qor
