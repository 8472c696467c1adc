// Test-only hook of the log file. The program itself never calls this.
#pragma once

namespace qor::testing {

// Forgets the log file's path, so the next line sets the file up as the first
// line of a new run does (old log folder removed, an old file aged out).
void ForgetLogFileForTesting();

}  // namespace qor::testing
