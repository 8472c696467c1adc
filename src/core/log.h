// The log file and debug output.
//
// Every subsystem reports errors and notable events by appending a line to one
// log file, "qorlog.txt" in the "log" folder of the product cache folder, and
// the same text goes to the system log. A log file whose creation lies a week
// or more in the past is deleted at the first line of a run. "$TIME$" and
// "$LOCALTIME$" in a line are replaced, in the file only, by the current UTC
// and local time ("MM/DD/YYYY_hh:mm:ss-mmm").
//
// On top sit the event lines (level, local time, name and parameters joined by
// "::"), the request trace file "RequestResponse.txt" beside the log file, the
// text of the last HTTP error, and debug output that goes to the system log
// only.
//
// Any thread may log. One process-wide lock covers the file's set-up, every
// append to either file and the HTTP error text, so lines never interleave.
// Files are created 0600 in a 0700 folder and never opened through a symbolic
// link. Logging never reports failure: a line that cannot be written is lost
// from the file (the system log still has it) and the next line sets the file
// up anew.
#pragma once

#include <vector>

#include "core/cstring.h"

namespace qor {

enum LogType {
  LogType_Info = 0,   // "INFO"
  LogType_Error = 1,  // "ERROR"
  LogType_Perf = 2,   // "PERF"
};

// Formats the text (a wide printf format: "%s" takes a wide text), adds a line
// feed when the text holds none anywhere, writes it to the system log as it
// stands and appends it to the log file with the time placeholders replaced.
void LogQorErrorString(const wchar_t* format, ...);

// One event line: "LEVEL::<local time>::<name>" and "::<parameter>" for each
// parameter. A "%" in the name or a parameter is written as it stands.
void LogInfoEvent(const char* name, const std::vector<CStringW>& parameters);
void LogErrorEvent(const char* name, const std::vector<CStringW>& parameters);
void LogPerfEvent(const char* name, const std::vector<CStringW>& parameters);

// Appends the text and a line feed to the request trace file, with the time
// placeholders replaced. Nothing goes to the system log; the file never ages.
void LogQorErrorStringDebug(const wchar_t* text);

// The text of the last HTTP error; empty at start. The getter returns a copy.
void SetHTTPErrorCode(const wchar_t* text);
CStringW GetHTTPErrorCode();

// "DEBUG: " and the formatted text, as one entry of the system log only.
void dprintfwFunc(const wchar_t* format, ...);
void dprintfaFunc(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qor
