// The log writers: event lines, free-form error text, the last HTTP error and
// debug output.
//
// These are stand-ins that send everything to the system log only; the log
// file replaces them. Any thread may call them.
#pragma once

#include <vector>

#include "core/cstring.h"

namespace qor {

// One event line of level INFO or ERROR: the level, the event name and each
// parameter, joined by "::".
void LogInfoEvent(const char* name, std::vector<CStringW>& params);
void LogErrorEvent(const char* name, std::vector<CStringW>& params);

// The text of the last HTTP error of a failed transfer; empty when none.
void SetHTTPErrorCode(const wchar_t* text);
const CStringW& GetHTTPErrorCode();

// Formats a text (wide format, "%s" takes a wide text) and logs it.
void LogQorErrorString(const wchar_t* format, ...);

// Debug output: "DEBUG: " and the formatted text, to the system log only.
void dprintfwFunc(const wchar_t* format, ...);
void dprintfaFunc(const char* format, ...);

}  // namespace qor
