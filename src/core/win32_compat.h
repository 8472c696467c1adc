// The Windows runtime and system functions the core calls by their Windows
// names, as free functions with the Windows argument lists. They keep the
// Windows habits (buffer sizes in elements, bounded copies that report
// truncation) but differ from their namesakes at the edges, and callers rely
// on those differences:
//   - the number parsers choose their base from the text like the C library's
//     base 0 ("010" is 8, "08" is 0, "0x10" is 16), and _wtoi keeps the low 32
//     bits of the value ("4294967295" is the bit pattern of -1);
//   - wide formats are rewritten ("%s" becomes "%ls") so a plain %s takes a
//     wide text;
//   - wcscat_s cuts the result short instead of failing.
// None keeps state; all may be called from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/result_codes.h"

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;

// A UUID as its 16 bytes in textual order.
using GUID = unsigned char[16];

// Number parsing: leading white space and a sign are accepted, parsing stops at
// the first character that does not belong to the number, and no digit (or a
// null text) gives 0.
long _wtol(const wchar_t* text);
int _wtoi(const wchar_t* text);
long long _wtoi64(const wchar_t* text);

// Formatting (wide formats, rewritten as above) and bounded copies.
// The length of the formatted text without its terminator; -1 on an error.
int _vscwprintf(const wchar_t* format, va_list args);
// Formats into buffer; the number of characters written, or -1 (and an empty
// buffer) when the text and its terminator do not fit or formatting fails.
int vswprintf_s(wchar_t* buffer, unsigned long size, const wchar_t* format, va_list args);
// Appends as much of source as fits and always terminates destination;
// 0 when all of it fitted, -1 when the result was cut short.
int wcscat_s(wchar_t* destination, unsigned long size, const wchar_t* source);
// Copies source whole or not at all: -1 leaves an empty destination.
int strcpy_s(char* destination, unsigned long size, const char* source);
// Copies the first count bytes of source (all of a shorter one) and
// terminates; -1 leaves an empty destination when they do not fit.
int strncpy_s(char* destination, unsigned long size, const char* source, unsigned long count);
void ZeroMemory(void* buffer, unsigned long length);
void LocalFree(wchar_t** buffer);

// Case-insensitive comparison under the user's current locale: -1, 0 or 1.
// _wcsnicmp compares the first count UTF-16 units of each text.
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, unsigned long count);

// Writes the text as one entry of the system log.
void OutputDebugStringW(const wchar_t* text);

// Fills the GUID with a new random (version 4) UUID. S_OK, or E_FAIL when the
// system's random source cannot be read.
HRESULT CoCreateGuid(GUID* guid);
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its terminator when size
// is above 38 and returns 38; otherwise writes nothing and returns 0.
int StringFromGUID2(const unsigned char* guid, wchar_t* buffer, int size);

// Milliseconds since 1970 with a resolution of one second. Callers keep the low
// 32 bits and take differences in 32-bit unsigned arithmetic.
unsigned long GetTickCount();
// The low 32 bits of the milliseconds since 1970; 0 when the clock cannot be
// read.
DWORD timeGetTime();
// Blocks the calling thread for at least that many milliseconds.
void Sleep(int milliseconds);

// Atomic counters with a full memory barrier; each returns the new value.
int InterlockedIncrement(int volatile* value);
int InterlockedDecrement(int volatile* value);
