// Text helpers of the core: conversions between the string forms the system
// passes around, the escaping of texts for XML and for URLs with the system's
// own tables, hexadecimal dumps, the client version and version texts, and a
// few helpers that shorten, split, order and measure texts.
//
// Texts put into or taken out of XML documents go through
// EscapeExtendedXMLCharacters and UnescapeExtendedXMLCharacters; parameters put
// into URLs through EscapeReservedURLCharacters. Functions that return a new
// buffer allocate it with array new; the caller frees it with array delete.
// Stateless; safe on any thread (GetTextWidth as its platform measure is).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// One row of an escape table: a character and the form that stands for it.
struct ReplaceArrayEntry {
  const wchar_t* character;
  const wchar_t* escaped;
};

// The XML table, applied in row order. Rows 1 to 128 escape the markup
// characters, the code page 1252 characters (by their byte value) and Latin-1;
// the named forms and XML entities of rows 129 to 202 stand for characters the
// earlier rows already replace, so escaping never produces them and only
// unescaping reads them.
inline constexpr std::size_t kXMLReplaceRows = 202;
extern const ReplaceArrayEntry g_XMLReplaceArray[kXMLReplaceRows];

// The URL table: 19 reserved characters, each to "%" and its code in two
// upper-case hexadecimal digits.
inline constexpr std::size_t kURLReplaceRows = 19;
extern const ReplaceArrayEntry g_URLReplaceArray[kURLReplaceRows];

// Conversions ------------------------------------------------------------------

// A new wide copy of the text, decoded as CStringW decodes narrow text (UTF-8,
// else ISO Latin-1). E_INVALIDARG, out untouched, when either argument is
// null; otherwise S_OK with *out set (null when memory ran out).
HRESULT Utf8ToWideString(const char* text, wchar_t** out);

// A new UTF-8 copy of the wide text. E_INVALIDARG for a null argument,
// E_OUTOFMEMORY when the copy cannot be allocated, else S_OK.
HRESULT WideStringToUtf8(const wchar_t* text, char** out);

// Assigns the UTF-8 form of *text to *out (only on success). E_INVALIDARG for
// a null pointer, otherwise the result of WideStringToUtf8.
HRESULT WStringToString(const std::wstring* text, std::string* out);

// Reads the narrow text as UTF-8 (else ISO Latin-1).
void StringToCStringW(const std::string& text, CStringW& out);
// The UTF-8 form of the text.
void CStringWToString(const CStringW& text, std::string& out);

// A new copy of the first `count` characters of `source` (all of it when count
// is 0), padded with zeros to `count` and always terminated. E_INVALIDARG for
// a null argument; E_OUTOFMEMORY (and a debug line) when it cannot be
// allocated.
HRESULT CopyString(const wchar_t* source, wchar_t** out, unsigned long count);

// Escaping -------------------------------------------------------------------

// Applies every row of the XML table in order, each replacing every occurrence
// of its character by its form ("&" first, so no form is escaped again).
void EscapeExtendedXMLCharacters(const wchar_t* text, CStringW& out);
void EscapeExtendedXMLCharacters(const wchar_t* text, std::wstring& out);

// Turns every form of the XML table back into its character, rows in order,
// repeating whole passes until one changes nothing. A form that an earlier
// replacement uncovers is turned back too ("&amp;lt;" gives "<"), so only a
// text that holds none of the forms survives escaping and unescaping unchanged.
void UnescapeExtendedXMLCharacters(const wchar_t* text, CStringW& out);
void UnescapeExtendedXMLCharacters(const wchar_t* text, std::wstring& out);

// Applies every row of the URL table in order. Blanks, "%", "/", ":" and every
// character outside ASCII pass unchanged.
void EscapeReservedURLCharacters(const wchar_t* text, CStringW& out);
void EscapeReservedURLCharacters(const wchar_t* text, std::wstring& out);

// Binary values and versions ---------------------------------------------------

// Replaces out with two lower-case hexadecimal digits and a blank per byte;
// does nothing for null bytes.
void BinaryToHexString(char* bytes, unsigned long count, std::string& out);

// The application's version text. E_FAIL, output unchanged, when there is none.
HRESULT GetClientVersion(CStringW& version);

// Parses "a.b.c.d" (each part at most 65535, any single character between
// them) into high = a << 16 | b and low = c << 16 | d. S_OK with both set, or
// E_FAIL (E_INVALIDARG for a null text) with both unchanged.
HRESULT GetVersionFromString(const wchar_t* text, unsigned int* high, unsigned int* low);

// Further text helpers ----------------------------------------------------------

std::string IntToString(int value);

// Out becomes the text; a text longer than maxLength becomes its first
// maxLength - 3 characters and "...". With `word` set, a shortened text is cut
// again before its last blank (unless that blank starts it) and "..." added.
// Returns out's wide view.
const wchar_t* TruncateAndElipsisString(const wchar_t* text, CStringW& out, int maxLength,
                                        bool word);

// Appends the blank-separated words of the command line, each trimmed, up to
// the first empty one.
void ParseCommandLineToArray(const wchar_t* commandLine, std::vector<CStringW>& words);

// True when `a` orders strictly before `b` in GLib's collation for the user's
// language (canonically equivalent texts are equal).
bool SortStringsByTitle(const CStringW& a, const CStringW& b);

// The width in points of the text in the font family at `size` points (see
// platform/text_measure.h). The third text is not read.
int GetTextWidth(const wchar_t* text, float size, const wchar_t* unused, const wchar_t* fontName);

// Out becomes the path. When it is wider than maxWidth and has directories
// after its first two components (not counting the last), they are dropped one
// by one from the left, "/..." standing for all that were dropped, until it
// fits or none is left: "/a/b/c/d/file" -> "/a/b/.../d/file" -> "/a/b/.../file".
void ReplaceDirsWithEllipsis(const wchar_t* path, CStringW& out, int maxWidth, float size,
                             const wchar_t* text, const wchar_t* fontName);

}  // namespace qor
