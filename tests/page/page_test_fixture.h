// The fixture of the page tests: one harness for the whole process (starting a
// web view is slow), the page loaded afresh for every test, and no script
// error allowed in any test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/page_harness.h"
#include "support/test_home.h"

namespace qor::test {

// The page as the build lays it out, two folders above the test program.
inline std::filesystem::path PageIndex() {
  return BesideTestProgram("../../QXResources/default/en_US/index.html").lexically_normal();
}

// One envelope as the native side sends it to the page.
inline nlohmann::json Msg(const std::string& action, const nlohmann::json& params) {
  return {{"action", action}, {"params", params}};
}

class PageFixture : public ::testing::Test {
 public:
  // A full game row as the native side sends it.
  static nlohmann::json Row(const std::string& id, const std::string& name, int state,
                            int errorCode = 0);

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  PageHarness& Page() { return *s_harness; }

  // Sends one envelope to the page's event_to_js.
  void Send(const std::string& action, const nlohmann::json& params);
  // The value of a script expression (a discarded value when it threw).
  nlohmann::json Q(const std::string& expression);
  // textContent of the first element matching the selector ("" when none).
  std::string Text(const std::string& selector);
  // Clicks the first element matching the selector; false when none.
  bool Click(const std::string& selector);
  // What the page sent since the last ClearSent (startup excluded at load).
  std::vector<nlohmann::json> Sent() { return Page().SentMessages(); }
  // Saves a screenshot named after the running test.
  void Screenshot(const std::string& suffix = "");

  // The game list message with these rows.
  void SendLibrary(const std::vector<nlohmann::json>& rows);

 private:
  static std::unique_ptr<PageHarness> s_harness;
};

}  // namespace qor::test
