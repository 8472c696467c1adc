// Small platform helpers of the core: the volume a path lies on and its free
// space, opening an address in the user's browser, the application's version
// and version texts, number parsing and formatting, and the decoding of two
// escape forms that web pages and servers send.
//
// Stateless; safe on any thread.
#pragma once

#include <sstream>
#include <string>

namespace qor {

// The volume root of a path: the volume's folder for a path on removable
// media (/media/<user>/<name>, /run/media/<user>/<name>, /media/<name>: see
// platform/mounts.h), "/Volumes/<name>" for a path under /Volumes, otherwise
// "/" and the path's first component; "/" for a path without any.
void QorGetDrive(const std::string& path, std::string& out);

// The bytes that an ordinary user may still write on the file system holding
// the path. False for an empty path or when the file system cannot be asked.
bool FreeDiskSpaceRemaining(const std::string& path, unsigned long long& bytes);

// Opens an http, https or mailto address with the user's default handler;
// anything else is refused (see platform/open_uri.h).
void GoToURL(const std::string& address);

// The application's version text ("major.minor.patch.build"); false when it
// is empty.
bool GetClientVersion(std::string& version);
// The application's version as GetVersionFromString gives it.
bool GetClientVersion(unsigned int& high, unsigned int& low);

// Reads four decimal numbers of at most 65535, each followed by any one
// character: high = first << 16 | second, low = third << 16 | fourth. True
// only when exactly four were read; high and low may be partly set otherwise.
bool GetVersionFromString(const char* text, unsigned int& high, unsigned int& low);

// Reads a decimal number the way a wide string stream does (leading white space
// skipped); true unless the extraction failed.
bool WstringToUint64_t(const std::wstring& text, unsigned long long& value);

// True for the HTTP server errors 500 to 599.
bool IsBackendServerError(int status);

// Copies the text, turning each "&#<decimal digits>;" into the character of
// that code. A reference that runs to the end of the text without ";" is
// converted and ends the output. References to 0 and to values that are not
// Unicode scalar values (surrogates, beyond U+10FFFF) are left as written.
void EscapedUTF16ToWideString(const wchar_t* text, std::wstring& out);

// Copies the text, turning the upper-case percent escapes of 23 reserved
// characters (%21 to %7D, not %25) back into those characters.
void UnescapeJavaScriptEscapedString(const wchar_t* text, std::wstring& out);

// The value as the standard stream insertion writes it by default (a boolean
// as "1" or "0", an enumeration as its number).
template <class T>
std::string ToString(const T& value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

}  // namespace qor
