// Log writers: the error log and the debug traces. Each formats its text and
// writes it to the system log. Safe to call from any thread.
//
// Wide formats follow the string classes: a plain "%s" takes a wide text.
#pragma once

namespace qor {

// Writes an error line.
void LogQorErrorString(const wchar_t* format, ...);
// Writes a debug trace, prefixed "DEBUG: ".
void dprintfwFunc(const wchar_t* format, ...);
void dprintfaFunc(const char* format, ...);

}  // namespace qor
