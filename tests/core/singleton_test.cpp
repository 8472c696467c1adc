/*
 * Checks the registration behind ISingletonPattern: the first Init of a type records that object
 * for GetInstance, and a further Init for the same type fails.
 */
#include "core/singleton.h"

#include <gtest/gtest.h>

#include "support/singleton_test_access.h"

namespace qor {
namespace {

class Manager : public ISingletonPattern<Manager> {
 public:
  // Hides the base's Init, so the qualified name is needed; a plain Init() would call itself.
  HRESULT Init() { return ISingletonPattern<Manager>::Init(); }
  void Shutdown() { m_running = false; }
  bool m_running = true;
};

// A second type: registrations of different types do not meet.
class OtherManager : public ISingletonPattern<OtherManager> {};

// Built anew for each test; a registration left by an earlier test would make the next Init fail
// and point at a destroyed local object.
class SingletonTest : public ::testing::Test {
  testing::ScopedSingletonReset<Manager> m_manager;
  testing::ScopedSingletonReset<OtherManager> m_other;
};

TEST_F(SingletonTest, FirstInitRegistersAndSecondFails) {
  Manager first;
  Manager second;
  EXPECT_EQ(first.Init(), S_OK);
  EXPECT_EQ(second.Init(), E_FAIL);
  EXPECT_EQ(Manager::GetInstance(), &first);
  EXPECT_EQ(first.Init(), E_FAIL) << "registering the same object again also fails";
}

TEST_F(SingletonTest, InstanceStaysRegisteredAfterShutdown) {
  Manager manager;
  ASSERT_EQ(manager.Init(), S_OK);
  manager.Shutdown();
  EXPECT_EQ(Manager::GetInstance(), &manager);
}

TEST_F(SingletonTest, TypesRegisterIndependently) {
  Manager manager;
  OtherManager other;
  EXPECT_EQ(manager.Init(), S_OK);
  EXPECT_EQ(other.Init(), S_OK);
  EXPECT_EQ(OtherManager::GetInstance(), &other);
}

TEST_F(SingletonTest, GetInstanceWithoutRegistrationEndsTheProcess) {
  EXPECT_DEATH(Manager::GetInstance(), "");
}

}  // namespace
}  // namespace qor
