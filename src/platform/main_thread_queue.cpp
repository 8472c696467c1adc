#include "platform/main_thread_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/main_loop.h"

namespace qor::platform {
namespace {

class MainThreadQueue {
 public:
  // Created on first use and kept for the life of the process, so its source
  // outlives every post.
  static MainThreadQueue& Instance() {
    static MainThreadQueue* const queue = new MainThreadQueue;
    return *queue;
  }

  bool Register(const std::string& name, Mailbox& mailbox) {
    QOR_ASSERT_MAIN_THREAD();
    std::lock_guard guard(m_registryMutex);
    return m_mailboxes.try_emplace(name, &mailbox).second;
  }

  void Unregister(const std::string& name) {
    QOR_ASSERT_MAIN_THREAD();
    std::lock_guard guard(m_registryMutex);
    m_mailboxes.erase(name);
  }

  void Post(std::string name, std::unique_ptr<QueuedMessage> message) {
    bool wasEmpty;
    {
      std::lock_guard guard(m_queueMutex);
      wasEmpty = m_queue.empty();
      m_queue.push_back({std::move(name), std::move(message)});
    }
    // A non-empty queue is seen by the next prepare or check anyway; only the
    // first message may find the context asleep in poll.
    if (wasEmpty) g_main_context_wakeup(m_context);
  }

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<QueuedMessage> message;
  };

  struct Source {
    GSource base;
    MainThreadQueue* queue;
  };

  MainThreadQueue() : m_context(g_main_context_default()) {
    static GSourceFuncs funcs = {&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->queue = this;
    g_source_set_name(source, "quaxel main-thread queue");
    // A handler that runs a nested loop (waiting for something) still gets
    // the messages behind its own.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, m_context);
    g_source_unref(source);
  }

  bool HasPending() {
    std::lock_guard guard(m_queueMutex);
    return !m_queue.empty();
  }

  bool TakeNext(Entry& entry) {
    std::lock_guard guard(m_queueMutex);
    if (m_queue.empty()) return false;
    entry = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
  }

  std::size_t Pending() {
    std::lock_guard guard(m_queueMutex);
    return m_queue.size();
  }

  Mailbox* Find(const std::string& name) {
    std::lock_guard guard(m_registryMutex);
    const auto found = m_mailboxes.find(name);
    return found == m_mailboxes.end() ? nullptr : found->second;
  }

  // Delivers what was queued when the dispatch began, one message at a time,
  // so that a steady stream of posts cannot starve the other sources.
  void DeliverBatch() {
    QOR_ASSERT_MAIN_THREAD();
    for (std::size_t left = Pending(); left > 0; --left) {
      Entry entry;
      if (!TakeNext(entry)) return;
      if (Mailbox* mailbox = Find(entry.name)) mailbox->Receive(*entry.message);
    }
  }

  static gboolean Prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(source)->queue->HasPending();
  }

  static gboolean Check(GSource* source) {
    return reinterpret_cast<Source*>(source)->queue->HasPending();
  }

  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->queue->DeliverBatch();
    return G_SOURCE_CONTINUE;
  }

  GMainContext* const m_context;
  std::mutex m_queueMutex;
  std::deque<Entry> m_queue;
  std::mutex m_registryMutex;
  std::unordered_map<std::string, Mailbox*> m_mailboxes;
};

}  // namespace

MailboxRegistration::~MailboxRegistration() {
  MainThreadQueue::Instance().Unregister(m_name);
}

std::unique_ptr<MailboxRegistration> RegisterMailbox(const std::string& name, Mailbox& mailbox) {
  if (name.empty() || !MainThreadQueue::Instance().Register(name, mailbox)) return nullptr;
  return std::unique_ptr<MailboxRegistration>(new MailboxRegistration(name));
}

void PostToMailbox(std::string name, std::unique_ptr<QueuedMessage> message) {
  if (!message) return;
  MainThreadQueue::Instance().Post(std::move(name), std::move(message));
}

}  // namespace qor::platform
