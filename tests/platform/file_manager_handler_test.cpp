/*
 * Checks the log lines that the file handler writes for its callbacks, and the printf-style
 * logging beneath it. Each test puts a SystemLogCapture in place before it logs, then compares
 * priority and text exactly. The handler's name stands in parentheses in each line, and its flag
 * becomes its answer to an error.
 */
#include "platform/file_manager_handler.h"

#include <gtest/gtest.h>

#include "support/system_log_capture.h"

namespace {

using qor::platform::LogPriority;
using qor::test::SystemLogCapture;

TEST(QorFileManagerHandlerTest, LogsEachPathAsADebugLine) {
  SystemLogCapture log;
  QorFileManagerHandler handler("CopyGame", true);
  handler.WillProcessPath("/games/a.app");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].priority, LogPriority::Debug);
  EXPECT_EQ(log.Lines()[0].text, "QorFileManagerHandler(CopyGame):  willProcessPath /games/a.app");
}

TEST(QorFileManagerHandlerTest, LogsErrorsAndAnswersWithItsFlag) {
  // The second case has no ToPath entry, and the line must then say "(none)" instead of dropping
  // the field.
  const struct {
    bool proceed;
    QorFileManagerHandler::ErrorInfo error;
    const char* expected;
  } cases[] = {
      {true,
       {{"Path", "/a"}, {"Error", "Permission denied"}, {"ToPath", "/b"}},
       "QorFileManagerHandler(Move):  Error encountered:  Permission denied.  Path=/a.  "
       "ToPath=/b."},
      {false,
       {{"Path", "/a"}, {"Error", "No space left"}},
       "QorFileManagerHandler(Move):  Error encountered:  No space left.  Path=/a.  "
       "ToPath=(none)."},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the count at one line.
    SystemLogCapture log;
    QorFileManagerHandler handler("Move", c.proceed);
    EXPECT_EQ(handler.ShouldProceedAfterError(c.error), c.proceed);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].priority, LogPriority::Error);
    EXPECT_EQ(log.Lines()[0].text, c.expected);
  }
}

TEST(SystemLogTest, FormatsLongTextsWhole) {
  SystemLogCapture log;
  // The formatted text is 5002 characters long, so cutting it at a smaller fixed buffer would
  // show.
  const std::string longText(5000, 'x');
  _ErrorLog("%s|%d", longText.c_str(), 7);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{longText + "|7"});
}

}  // namespace
