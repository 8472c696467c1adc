// The one string type of the system: CString and its two flavours CStringW and
// CStringA.
//
// The text is held as UTF-16 code units, and every length, position, count and
// index of the interface counts those units (a character outside the Basic
// Multilingual Plane counts 2). Two other forms are built on demand and cached
// until the text changes:
//   - the wide view, a NUL-terminated array of 32-bit wchar_t with one element
//     per Unicode scalar value (operator const wchar_t*, CStringW::GetString,
//     and CStringW::View with its length in elements);
//   - the UTF-8 form (operator const char*, CStringA::GetString).
// Both pointers are owned by the string and stay valid until the next change of
// the text or the string's destruction.
//
// Narrow input is read as UTF-8; bytes that are not valid UTF-8 are read as
// ISO Latin-1 instead. Wide input that holds a value which is not a Unicode
// scalar value turns into the text "(null)" and writes one line to the system
// log. No conversion reads or changes the process's locale.
//
// CStringW and CStringA add no data; they only pick the natural conversions of
// their names. A string object may be used by one thread at a time (even const
// members build the cached forms); distinct objects may live on any threads.
//
// Format takes a printf-style format. In a wide format every "%s" is first
// rewritten to "%ls", so a plain %s takes a wide text (const wchar_t*); in a
// narrow format %s takes UTF-8 bytes and %ls a wide text. A CString cannot be
// passed through the argument list: pass GetString() or a const wchar_t* cast.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace qor {

// What printf-style formatting can read back from a C argument list: numbers,
// enumerations and pointers. A string object is none of these; pass its
// GetString() or a (const wchar_t*) cast instead.
template <class T>
concept FormatArgument = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T> ||
    std::is_null_pointer_v<T>;

}  // namespace qor

class CString {
 public:
  CString();
  CString(const CString& other);
  CString(CString&& other) noexcept;
  CString(const char* text);
  CString(const unsigned char* text);
  CString(const wchar_t* text);
  CString(wchar_t character);
  virtual ~CString();

  // Assignment and appending; each argument is converted as by its constructor.
  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(const wchar_t* text);
  CString& operator=(const char* text);
  CString& operator+=(const wchar_t* text);
  CString& operator+=(const char* text);
  CString& operator+=(const CString& other);
  CString& Append(const CString& other);
  CString& Append(const wchar_t* text);
  CString& AppendChar(wchar_t character);
  CString operator+(const CString& other) const;
  void Empty();

  // Access and conversion.
  int GetLength() const;
  bool IsEmpty() const;
  operator const wchar_t*() const;
  operator const char*() const;

  // Exact, case-sensitive equality of the UTF-16 code units.
  bool operator==(const CString& other) const;
  bool operator==(const wchar_t* text) const;
  bool operator==(const char* text) const;
  bool operator!=(const CString& other) const;
  bool operator!=(const wchar_t* text) const;

  // Ordering by Unicode values with canonically equivalent texts (a
  // precomposed letter and the letter followed by its combining mark) equal;
  // the ordering of every map and set keyed by a string.
  bool operator<(const wchar_t* text) const;
  bool operator<(const CString& other) const;

  // Searching: positions in UTF-16 units, -1 when nothing is found.
  // Find matches canonically equivalent texts; an empty search text is never
  // found.
  int Find(wchar_t character) const;
  int Find(const wchar_t* text) const;
  int Find(const CString& text) const;
  int Find(const wchar_t* text, int start) const;
  int ReverseFind(wchar_t character) const;
  int FindOneOf(const wchar_t* set) const;
  CString SpanExcluding(const wchar_t* set) const;

  // Substrings.
  CString Mid(int start, int count) const;
  CString Mid(int start) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString Tokenize(const wchar_t* delimiters, int& position) const;

  // Changing in place. Case mapping is the full Unicode mapping, independent of
  // any locale. A null trim set means Unicode white space and line breaks.
  CString& MakeLower();
  CString& MakeUpper();
  int Replace(const wchar_t* oldText, const wchar_t* newText);
  int Replace(const char* oldText, const char* newText);
  CString& Trim(const wchar_t* set = nullptr);
  CString& Trim(wchar_t character);
  CString& TrimLeft(const wchar_t* set = nullptr);
  CString& TrimLeft(wchar_t character);
  CString& TrimRight(const wchar_t* set = nullptr);
  CString& TrimRight(wchar_t character);
  void Truncate(int count);
  int LoadString(unsigned int id);

  // Formatting: the text is replaced by the formatted result. An argument may
  // be this string's own text.
  template <qor::FormatArgument... Args>
  void Format(const wchar_t* format, Args... args) {
    FormatWide(format, args...);
  }
  template <qor::FormatArgument... Args>
  void Format(const CString& format, Args... args) {
    FormatWideString(&format, args...);
  }
  template <qor::FormatArgument... Args>
  void Format(const char* format, Args... args) {
    FormatNarrow(format, args...);
  }
  virtual void vFormat(const wchar_t* format, va_list args);
  virtual void vFormat(const char* format, va_list args);

  // Rewrites every "%s" of the text to "%ls".
  static void MacifyWideFormat(CString& format);
  // Formats into a new wide buffer that grows as needed. Returns the number of
  // wide characters without the terminator, or -1 on a formatting error. With
  // a non-null out the caller receives the buffer (free it with delete[]).
  static int vswprintfAndCount(wchar_t** out, bool wide, const CString& format, va_list args);

 protected:
  // The common body of every Format and vFormat.
  void vFormatType(bool wide, const CString& format, va_list args);
  // Drops the cached wide view and UTF-8 form after a change of the text.
  void stringChanged();
  // The number of elements of the wide view, building it if needed.
  int WideViewLength() const;

 private:
  void FormatWide(const wchar_t* format, ...);
  void FormatWideString(const CString* format, ...);
  void FormatNarrow(const char* format, ...);

  static void RewriteWideFormat(std::wstring& format);
  void SetText(std::u16string text);
  int FindIn(const std::u16string& needle, int start) const;

  std::u16string m_text;
  mutable std::unique_ptr<wchar_t[]> m_wide;
  mutable int m_wideLength = 0;
  mutable std::unique_ptr<std::string> m_utf8;
};

bool operator==(const wchar_t* text, const CString& string);
bool operator!=(const wchar_t* text, const CString& string);

// The wide flavour: the string type that the rest of the system passes around.
class CStringW : public CString {
 public:
  CStringW();
  CStringW(const CString& other);
  CStringW(const CStringW& other);
  CStringW(CStringW&& other) noexcept;
  CStringW(const char* text);
  CStringW(const wchar_t* text);
  CStringW(wchar_t character);
  ~CStringW() override;

  CStringW& operator=(const CStringW& other);
  CStringW& operator=(CStringW&& other) noexcept;
  CStringW& operator=(const CString& other);
  CStringW& operator=(const wchar_t* text);
  CStringW& operator=(const char* text);

  // The wide view. Writing into GetBuffer's array does not change the string.
  const wchar_t* GetString() const;
  wchar_t* GetBuffer();
  // The wide view with its length in wchar_t, the one way to take a sized
  // view of the text: GetLength() counts UTF-16 units, so a character outside
  // the Basic Multilingual Plane makes it longer than the wide view. Valid
  // until the next change of the text.
  std::wstring_view View() const;
  // The wide view's element at the index; 0 outside it.
  wchar_t operator[](int index) const;
  wchar_t GetAt(int index) const;
};

// The narrow flavour: its natural form is UTF-8.
class CStringA : public CString {
 public:
  CStringA();
  CStringA(const CString& other);
  CStringA(const CStringA& other);
  CStringA(CStringA&& other) noexcept;
  CStringA(const char* text);
  CStringA(const wchar_t* text);
  ~CStringA() override;

  CStringA& operator=(const CStringA& other);
  CStringA& operator=(CStringA&& other) noexcept;
  CStringA& operator=(const CString& other);
  CStringA& operator=(const wchar_t* text);
  CStringA& operator=(const char* text);

  // The UTF-8 form.
  const char* GetString() const;
};
