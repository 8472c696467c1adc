// The hooks every assertion of the code base ends in. Both write one line to
// the system log (and to standard error, so a user who started the program
// from a terminal sees why it stopped) and abort the process.
#pragma once

[[noreturn]] void _QORAssertFailureDebug(const char* expression, const char* file,
                                         unsigned int line, const char* function);
[[noreturn]] void _QORAssertFailureRelease(...);

// Checked in every build: a failed assertion means the program's own state is
// broken, and going on would only corrupt what it keeps.
#define QOR_ASSERT(expression)                                  \
  ((expression) ? static_cast<void>(0)                          \
                : _QORAssertFailureDebug(#expression, __FILE__, \
                                         static_cast<unsigned int>(__LINE__), __func__))
