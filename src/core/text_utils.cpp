/*
 * Converts texts between encodings, escapes and unescapes them by table, and splits, shortens and
 * measures them. The conversions with raw output pointers allocate through NewBuffer and give the
 * caller an array to free with delete[]; the functions here that need a temporary one hold it in a
 * unique_ptr. Escaping and unescaping both run ReplaceAll row by row over a replacement table:
 * escaping makes one pass, unescaping repeats until nothing changes.
 */
#include "core/text_utils.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string_view>

#include "core/log.h"
#include "core/platform_utils.h"
#include "platform/text_measure.h"

namespace qor {
namespace {

// Replaces every occurrence of `from`, left to right, without looking again at
// what was put in; true when anything was replaced.
bool ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) {
  // `from` must not be empty: an empty text is found again at the same position, and the loop
  // would not end. Searching before allocating spares an unchanged text the copy.
  std::size_t found = text.find(from);
  if (found == std::wstring::npos) return false;
  std::wstring result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (; found != std::wstring::npos; found = text.find(from, copied)) {
    result.append(text, copied, found - copied);
    result.append(to);
    // The search resumes behind the match in the old text: replacing "aa" by "b" in "aaa" gives
    // "ba".
    copied = found + from.size();
  }
  result.append(text, copied);
  text = std::move(result);
  return true;
}

template <std::size_t Rows>
std::wstring Escape(const wchar_t* text, const ReplaceArrayEntry (&table)[Rows]) {
  std::wstring result = text ? text : L"";
  // Each row also sees what earlier rows put in, so a character that occurs in other rows' escaped
  // forms must have its row before theirs, or those forms would be escaped again.
  for (const ReplaceArrayEntry& row : table) ReplaceAll(result, row.character, row.escaped);
  return result;
}

std::wstring UnescapeXML(const wchar_t* text) {
  std::wstring result = text ? text : L"";
  // Every form is longer than its character, so each pass that changes
  // anything shortens the text and the passes come to an end. Every form
  // begins with "&", so a text without one has nothing left to replace: most
  // texts skip the passes over the table.
  bool changed = true;
  while (changed && result.find(L'&') != std::wstring::npos) {
    changed = false;
    for (const ReplaceArrayEntry& row : g_XMLReplaceArray) {
      // The |= runs ReplaceAll for every row even after a change; a short-circuiting || would skip
      // the remaining rows of the pass.
      changed |= ReplaceAll(result, row.escaped, row.character);
    }
  }
  return result;
}

// A buffer of `count` elements for the caller to own, or null when memory ran
// out; counts that cannot be allocated at all give null too.
template <class T>
std::unique_ptr<T[]> NewBuffer(std::size_t count) {
  // Dividing the limit avoids the overflow that count * sizeof(T) could have.
  if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
  // The trailing () zeroes the elements. WideStringToUtf8 and CopyString rely on this for their
  // terminators.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

}  // namespace

// Conversions ------------------------------------------------------------------

HRESULT Utf8ToWideString(const char* text, wchar_t** out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  const CStringW wide(text);
  const wchar_t* view = wide.GetString();
  const std::size_t length = std::wcslen(view);
  std::unique_ptr<wchar_t[]> copy = NewBuffer<wchar_t>(length + 1);
  if (!copy) return S_OK;
  std::wmemcpy(copy.get(), view, length + 1);
  *out = copy.release();
  return S_OK;
}

HRESULT WideStringToUtf8(const wchar_t* text, char** out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  const CStringA narrow(text);
  const std::string_view bytes = narrow.GetString();
  std::unique_ptr<char[]> copy = NewBuffer<char>(bytes.size() + 1);
  if (!copy) return E_OUTOFMEMORY;
  // Copies the bytes without a terminator; the zeroed last element supplies it.
  bytes.copy(copy.get(), bytes.size());
  *out = copy.release();
  return S_OK;
}

HRESULT WStringToString(const std::wstring* text, std::string* out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  // Starts as null because a failed conversion leaves it unset, and the unique_ptr below takes it
  // in either case.
  char* narrow = nullptr;
  const HRESULT hr = WideStringToUtf8(text->c_str(), &narrow);
  const std::unique_ptr<char[]> owned(narrow);
  if (SUCCEEDED(hr)) *out = owned.get();
  return hr;
}

void StringToCStringW(const std::string& text, CStringW& out) {
  out = text.c_str();
}

void CStringWToString(const CStringW& text, std::string& out) {
  out = static_cast<const char*>(text);
}

HRESULT CopyString(const wchar_t* source, wchar_t** out, unsigned long count) {
  if (source == nullptr || out == nullptr) return E_INVALIDARG;
  // A count of 0 means the whole source. For "abc", a count of 2 gives "ab", and 5 gives "abc"
  // followed by three zeros.
  const std::size_t length = count == 0 ? std::wcslen(source) : count;
  // A count at the top of the range has no room for the terminator.
  std::unique_ptr<wchar_t[]> copy =
      length < SIZE_MAX ? NewBuffer<wchar_t>(length + 1) : std::unique_ptr<wchar_t[]>();
  if (!copy) {
    dprintfwFunc(L"out of memory! hr=0x%x\n", static_cast<unsigned>(E_OUTOFMEMORY));
    return E_OUTOFMEMORY;
  }
  // The buffer starts zeroed, which pads a shorter source and terminates.
  std::wmemcpy(copy.get(), source, wcsnlen(source, length));
  *out = copy.release();
  return S_OK;
}

// Escaping -------------------------------------------------------------------

void EscapeExtendedXMLCharacters(const wchar_t* text, CStringW& out) {
  out = Escape(text, g_XMLReplaceArray).c_str();
}

void EscapeExtendedXMLCharacters(const wchar_t* text, std::wstring& out) {
  out = Escape(text, g_XMLReplaceArray);
}

void UnescapeExtendedXMLCharacters(const wchar_t* text, CStringW& out) {
  // A text without "&" holds no form to replace: it is taken as it is,
  // without a copy on the way.
  if (text != nullptr && std::wcschr(text, L'&') == nullptr) {
    out = text;
    return;
  }
  // Null comes this way too and gives an empty text.
  out = UnescapeXML(text).c_str();
}

void UnescapeExtendedXMLCharacters(const wchar_t* text, std::wstring& out) {
  out = UnescapeXML(text);
}

void EscapeReservedURLCharacters(const wchar_t* text, CStringW& out) {
  out = Escape(text, g_URLReplaceArray).c_str();
}

void EscapeReservedURLCharacters(const wchar_t* text, std::wstring& out) {
  out = Escape(text, g_URLReplaceArray);
}

// Binary values and versions ---------------------------------------------------

void BinaryToHexString(char* bytes, unsigned long count, std::string& out) {
  // Null leaves `out` as it was, while a count of 0 with a valid pointer empties it.
  if (bytes == nullptr) return;
  out.clear();
  out.reserve(count * 3);
  for (unsigned long i = 0; i < count; ++i) {
    // Room for two digits, the blank and the terminator. The bytes 0a and ff give "0a ff ", with
    // the last blank kept.
    char digits[4];
    // Without the cast a negative char would be sign-extended and print as eight digits.
    std::snprintf(digits, sizeof digits, "%02x ", static_cast<unsigned char>(bytes[i]));
    out += digits;
  }
}

HRESULT GetClientVersion(CStringW& version) {
  std::string narrow;
  if (!GetClientVersion(narrow)) return E_FAIL;
  StringToCStringW(narrow, version);
  return S_OK;
}

HRESULT GetVersionFromString(const wchar_t* text, unsigned int* high, unsigned int* low) {
  char* narrow = nullptr;
  // Null text is rejected here with E_INVALIDARG. The two outputs are written only after both
  // steps succeed, and they must not be null.
  const HRESULT hr = WideStringToUtf8(text, &narrow);
  const std::unique_ptr<char[]> owned(narrow);
  if (FAILED(hr)) return hr;
  unsigned int parsedHigh = 0;
  unsigned int parsedLow = 0;
  if (!GetVersionFromString(owned.get(), parsedHigh, parsedLow)) return E_FAIL;
  *high = parsedHigh;
  *low = parsedLow;
  return S_OK;
}

// Further text helpers ----------------------------------------------------------

std::string IntToString(int value) {
  return std::to_string(value);
}

const wchar_t* TruncateAndElipsisString(const wchar_t* text, CStringW& out, int maxLength,
                                        bool word) {
  out = text;
  if (out.GetLength() > maxLength) {
    // The three dots count towards the limit: "Hello big world" with a limit of 10 keeps 7
    // characters and becomes "Hello b...".
    out = out.Left(maxLength - 3) + L"...";
    if (word) {
      const int blank = out.ReverseFind(L' ');
      // Cuts back to the last blank, so the example becomes "Hello...". With no blank, or only one
      // at the very start, the plain cut stays, as nothing would remain before the dots.
      if (blank > 0) out = out.Left(blank) + L"...";
    }
  }
  // Points into `out`, so it holds only until that string changes or goes.
  return out.GetString();
}

void ParseCommandLineToArray(const wchar_t* commandLine, std::vector<CStringW>& words) {
  CStringW line(commandLine);
  line.Trim();
  int position = 0;
  for (;;) {
    CStringW word = line.Tokenize(L" ", position);
    word.Trim();
    // An empty word marks the end of the line. Quotes have no special meaning, so a quoted text
    // with a blank is split; the words are appended to what the vector already holds.
    if (word.IsEmpty()) break;
    words.push_back(word);
  }
}

bool SortStringsByTitle(const CStringW& a, const CStringW& b) {
  // Compares by the rules of the current locale; equal titles give false, as a sort predicate
  // requires.
  return g_utf8_collate(static_cast<const char*>(a), static_cast<const char*>(b)) < 0;
}

int GetTextWidth(const wchar_t* text, float size, const wchar_t* /*unused*/,
                 const wchar_t* fontName) {
  const CStringA utf8(text);
  const CStringA family(fontName);
  return platform::MeasureTextWidth(utf8.GetString(), size, family.GetString());
}

void ReplaceDirsWithEllipsis(const wchar_t* path, CStringW& out, int maxWidth, float size,
                             const wchar_t* text, const wchar_t* fontName) {
  out = path;
  const CStringW full(path);
  std::vector<CStringW> components;
  int position = 0;
  for (CStringW part = full.Tokenize(L"/", position); !part.IsEmpty();
       part = full.Tokenize(L"/", position)) {
    components.push_back(part);
  }
  // Up to three components leave nothing to drop between the first two and the last, and the head
  // below needs at least two.
  if (components.size() <= 3) return;
  const CStringW head =
      CStringW(full.Left(1) == L"/" ? L"/" : L"") + components[0] + L"/" + components[1] + L"/...";
  // "/home/user/docs/work/file.txt" becomes "/home/user/.../work/file.txt", then
  // "/home/user/.../file.txt". The bound keeps the last component.
  for (std::size_t dropped = 1; dropped + 2 < components.size(); ++dropped) {
    // Measures the text of the previous round before shortening it again. The shortest form is not
    // measured, so it may still be wider than maxWidth.
    if (GetTextWidth(out.GetString(), size, text, fontName) <= maxWidth) return;
    CStringW shortened = head;
    for (std::size_t i = 2 + dropped; i < components.size(); ++i) {
      shortened += L"/";
      shortened += components[i];
    }
    out = shortened;
  }
}

}  // namespace qor
