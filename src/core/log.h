// The program's log writers: error lines, debug lines and named event lines.
//
// These writers send every line to the system log only; the log file itself
// replaces them. Safe to call from any thread.
#pragma once

#include <vector>

#include "core/cstring.h"

namespace qor {

// An error line from a wide printf-style format.
void LogQorErrorString(const wchar_t* format, ...);

// A debug line, prefixed "DEBUG: ", from a wide or a narrow printf-style format.
void dprintfwFunc(const wchar_t* format, ...);
void dprintfaFunc(const char* format, ...);

// One line made of "INFO" or "ERROR", the event's name and each text, joined
// by "::".
void LogInfoEvent(const char* name, std::vector<CStringW>& params);
void LogErrorEvent(const char* name, std::vector<CStringW>& params);

}  // namespace qor
