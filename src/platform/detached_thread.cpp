/*
 * Runs a function on a detached pthread, passing it through the thread's single pointer argument
 * as a heap copy whose ownership moves from StartDetachedThread to RunWork.
 */
#include "platform/detached_thread.h"

#include <pthread.h>

#include <memory>
#include <utility>

namespace qor::platform {
namespace {

void* RunWork(void* argument) {
  // Owned from the first statement, so the work and what it captured are destroyed on this thread.
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return nullptr;
}

class DetachedAttributes {
 public:
  DetachedAttributes() {
    pthread_attr_init(&m_attributes);
    pthread_attr_setdetachstate(&m_attributes, PTHREAD_CREATE_DETACHED);
  }
  ~DetachedAttributes() { pthread_attr_destroy(&m_attributes); }
  DetachedAttributes(const DetachedAttributes&) = delete;
  DetachedAttributes& operator=(const DetachedAttributes&) = delete;
  const pthread_attr_t* Get() const { return &m_attributes; }

 private:
  pthread_attr_t m_attributes;
};

}  // namespace

bool StartDetachedThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  const DetachedAttributes attributes;
  pthread_t thread{};
  if (pthread_create(&thread, attributes.Get(), &RunWork, owned.get()) != 0) return false;
  // The thread may already have freed the work; release forgets the pointer without touching it.
  static_cast<void>(owned.release());  // the thread frees it
  return true;
}

}  // namespace qor::platform
