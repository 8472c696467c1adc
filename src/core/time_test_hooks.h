// Test-only hook: replaces the clock that every "now" of the time classes
// reads, so tests can put a moment where they need it (a log file a week old,
// a date in summer time). The program itself never calls this.
#pragma once

#include <sys/time.h>

namespace qor::testing {

using TimeOfDaySource = timeval (*)();

// Installs the source and returns the previous one; nullptr restores the
// system clock. Safe against readers on other threads.
TimeOfDaySource SetTimeOfDaySourceForTesting(TimeOfDaySource source);

}  // namespace qor::testing
