/*
 * Turns a failed assertion into one line, which a shared routine logs and prints before it aborts.
 */
#include "platform/assert_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system_log.h"

namespace {

[[noreturn]] void ReportAndAbort(const std::string& text) {
  qor::platform::WriteSystemLog(qor::platform::LogPriority::Critical, text);
  std::fprintf(stderr, "%s\n", text.c_str());
  // std::abort need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void _QORAssertFailureDebug(const char* expression, const char* file, unsigned int line,
                            const char* function) {
  const char* const format = "Assertion failure for (%s) in function %s at %s:%u.  Exiting.";
  char text[1024];
  // Text beyond 1023 characters is cut, so a long expression can push out the file and line; %s
  // must not get null.
  std::snprintf(text, sizeof text, format, expression ? expression : "", function ? function : "",
                file ? file : "", line);
  ReportAndAbort(text);
}

void _QORAssertFailureRelease(...) {
  ReportAndAbort("Assertion failure.  Exiting.");
}
