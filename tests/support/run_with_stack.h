// Runs work on a thread with a stack of a chosen size, so tests of deep
// recursion fail the same way whatever the main thread's stack is.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qor::test {

// Runs `work` on a thread of its own with a stack of `stack_bytes`.
inline void RunWithStack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  auto* argument = const_cast<std::function<void()>*>(&work);
  const int created = pthread_create(
      &thread, &attributes,
      [](void* work_function) -> void* {
        (*static_cast<std::function<void()>*>(work_function))();
        return nullptr;
      },
      argument);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace qor::test
