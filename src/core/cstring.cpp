#include "core/cstring.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string_view>
#include <utility>
#include <vector>

#include "core/localized_strings.h"
#include "core/unicode_text.h"
#include "core/utf8_locale.h"
#include "core/utf_convert.h"
#include "platform/system_log.h"

namespace {

using qor::utf::AppendCodePoint;
using qor::utf::CodePointAt;

// The first attempt at formatting uses this many wide characters; each retry
// doubles it.
constexpr std::size_t kFirstFormatBuffer = 256;
// The largest formatting buffer a thread keeps between calls (256 KiB).
constexpr std::size_t kKeptFormatBuffer = std::size_t{1} << 16;
// A result that does not fit in this many wide characters (64 MiB) is treated
// as a formatting error, so that a format the C library keeps refusing cannot
// grow memory without end.
constexpr std::size_t kMaxFormatBuffer = std::size_t{1} << 24;

const std::u16string kNullText = u"(null)";

std::u16string FromNarrow(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  const std::string_view bytes(text);
  if (!qor::utf::AppendUtf8(bytes, out)) qor::utf::AppendLatin1(bytes, out);
  return out;
}

// The wide text for a log line: elements that are not scalar values show as
// U+FFFD.
std::string DescribeWide(const wchar_t* text) {
  std::u16string shown;
  for (const wchar_t* p = text; *p != 0; ++p) {
    const auto value = static_cast<char32_t>(*p);
    AppendCodePoint(
        *p >= 0 && qor::utf::IsScalarValue(value) ? value : qor::utf::kReplacementCharacter, shown);
  }
  return qor::utf::ToUtf8(shown);
}

std::u16string FromWide(const wchar_t* text) {
  std::u16string out;
  if (qor::utf::AppendWide(text, out)) return out;
  _ErrorLog("CString(LPCWSTR):  Error constructing string with format \"%s\".  errno=%d",
            DescribeWide(text).c_str(), EILSEQ);
  return kNullText;
}

std::u16string FromCharacter(wchar_t character) {
  std::u16string out;
  const auto value = static_cast<char32_t>(character);
  if (character > 0 && qor::utf::IsScalarValue(value)) AppendCodePoint(value, out);
  return out;
}

bool InSet(char32_t character, const wchar_t* set) {
  if (set == nullptr) return qor::unicode::IsWhiteSpaceOrLineBreak(character);
  for (const wchar_t* p = set; *p != 0; ++p) {
    if (static_cast<char32_t>(*p) == character) return true;
  }
  return false;
}

// Position of the first character at or after start that is (or, with
// wanted false, is not) in the set; the text's length when there is none.
std::size_t ScanForward(std::u16string_view text, std::size_t start, const wchar_t* set,
                        bool wanted) {
  std::size_t units = 0;
  for (std::size_t i = start; i < text.size(); i += units) {
    if (InSet(CodePointAt(text, i, &units), set) == wanted) return i;
  }
  return text.size();
}

// The end of the text once the characters of the set are cut from its end.
std::size_t EndWithoutSet(std::u16string_view text, const wchar_t* set) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    if (start > 0 && text[start] >= 0xDC00 && text[start] <= 0xDFFF && text[start - 1] >= 0xD800 &&
        text[start - 1] <= 0xDBFF) {
      --start;
    }
    std::size_t units = 0;
    if (!InSet(CodePointAt(text, start, &units), set)) break;
    end = start;
  }
  return end;
}

int ReplaceAll(std::u16string& text, const std::u16string& oldText, const std::u16string& newText) {
  if (oldText.empty()) return 0;
  std::u16string result;
  int count = 0;
  std::size_t from = 0;
  for (std::size_t found = text.find(oldText); found != std::u16string::npos;
       found = text.find(oldText, from)) {
    result.append(text, from, found - from);
    result += newText;
    from = found + oldText.size();
    ++count;
  }
  if (count == 0) return 0;
  result.append(text, from, std::u16string::npos);
  text = std::move(result);
  return count;
}

}  // namespace

// Construction and assignment ----------------------------------------------

CString::CString() = default;
CString::CString(const CString& other) : m_text(other.m_text) {}
CString::CString(CString&& other) noexcept : m_text(std::move(other.m_text)) {
  other.m_text.clear();
  other.stringChanged();
}
CString::CString(const char* text) : m_text(FromNarrow(text)) {}
CString::CString(const unsigned char* text)
    : m_text(FromNarrow(reinterpret_cast<const char*>(text))) {}
CString::CString(const wchar_t* text) : m_text(FromWide(text)) {}
CString::CString(wchar_t character) : m_text(FromCharacter(character)) {}
CString::~CString() = default;

CString& CString::operator=(const CString& other) {
  if (this != &other) SetText(other.m_text);
  return *this;
}

CString& CString::operator=(CString&& other) noexcept {
  if (this != &other) {
    m_text = std::move(other.m_text);
    stringChanged();
    other.m_text.clear();
    other.stringChanged();
  }
  return *this;
}

// Each argument is converted before the text changes: it may point into this
// string's own wide view or UTF-8 form.
CString& CString::operator=(const wchar_t* text) {
  SetText(FromWide(text));
  return *this;
}

CString& CString::operator=(const char* text) {
  SetText(FromNarrow(text));
  return *this;
}

CString& CString::operator+=(const wchar_t* text) {
  const std::u16string added = FromWide(text);
  m_text += added;
  stringChanged();
  return *this;
}

CString& CString::operator+=(const char* text) {
  const std::u16string added = FromNarrow(text);
  m_text += added;
  stringChanged();
  return *this;
}

CString& CString::operator+=(const CString& other) {
  m_text += other.m_text;
  stringChanged();
  return *this;
}

CString& CString::Append(const CString& other) {
  return *this += other;
}

CString& CString::Append(const wchar_t* text) {
  return *this += text;
}

CString& CString::AppendChar(wchar_t character) {
  m_text += FromCharacter(character);
  stringChanged();
  return *this;
}

CString CString::operator+(const CString& other) const {
  CString result(*this);
  result += other;
  return result;
}

void CString::Empty() {
  SetText(std::u16string());
}

void CString::SetText(std::u16string text) {
  m_text = std::move(text);
  stringChanged();
}

void CString::stringChanged() {
  m_wide.reset();
  m_wideLength = 0;
  m_utf8.reset();
}

// Access and conversion ------------------------------------------------------

int CString::GetLength() const {
  return static_cast<int>(m_text.size());
}

bool CString::IsEmpty() const {
  return m_text.empty();
}

CString::operator const wchar_t*() const {
  if (!m_wide) {
    // One element per unit is always enough: every scalar value takes at
    // least one UTF-16 unit.
    auto wide = std::make_unique_for_overwrite<wchar_t[]>(m_text.size() + 1);
    const std::size_t length = qor::utf::ToWide(m_text, wide.get());
    if (length < m_text.size()) {
      // Characters outside the Basic Multilingual Plane made the view
      // shorter: it is kept in an array of its own size, so a read that
      // counts UTF-16 units past its end meets the end of the allocation
      // (and the sanitizers) instead of stale elements.
      auto exact = std::make_unique_for_overwrite<wchar_t[]>(length + 1);
      std::copy_n(wide.get(), length + 1, exact.get());
      wide = std::move(exact);
    }
    m_wideLength = static_cast<int>(length);
    m_wide = std::move(wide);
  }
  return m_wide.get();
}

int CString::WideViewLength() const {
  static_cast<void>(static_cast<const wchar_t*>(*this));
  return m_wideLength;
}

CString::operator const char*() const {
  if (!m_utf8) m_utf8 = std::make_unique<std::string>(qor::utf::ToUtf8(m_text));
  return m_utf8->c_str();
}

// Comparison -----------------------------------------------------------------

bool CString::operator==(const CString& other) const {
  return m_text == other.m_text;
}

bool CString::operator==(const wchar_t* text) const {
  return m_text == FromWide(text);
}

bool CString::operator==(const char* text) const {
  return m_text == FromNarrow(text);
}

bool CString::operator!=(const CString& other) const {
  return !(*this == other);
}

bool CString::operator!=(const wchar_t* text) const {
  return !(*this == text);
}

bool CString::operator<(const wchar_t* text) const {
  return qor::unicode::CompareCanonical(m_text, FromWide(text)) < 0;
}

bool CString::operator<(const CString& other) const {
  return qor::unicode::CompareCanonical(m_text, other.m_text) < 0;
}

bool operator==(const wchar_t* text, const CString& string) {
  return string == text;
}

bool operator!=(const wchar_t* text, const CString& string) {
  return !(string == text);
}

// Searching ------------------------------------------------------------------

int CString::FindIn(const std::u16string& needle, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  return qor::unicode::FindCanonical(m_text, needle, static_cast<std::size_t>(start), false);
}

int CString::Find(wchar_t character) const {
  return FindIn(FromCharacter(character), 0);
}

int CString::Find(const wchar_t* text) const {
  return Find(text, 0);
}

int CString::Find(const CString& text) const {
  return FindIn(text.m_text, 0);
}

int CString::Find(const wchar_t* text, int start) const {
  // A short search text of the Basic Latin and Latin-1 letters (a name, a
  // separator), the common case, is taken unit for unit: it needs none of
  // the general conversion's checks.
  std::u16string needle;
  for (const wchar_t* character = text; character != nullptr && *character != 0; ++character) {
    if (static_cast<std::uint32_t>(*character) >= 0x100 || needle.size() == 15) {
      return FindIn(FromWide(text), start);
    }
    needle.push_back(static_cast<char16_t>(*character));
  }
  return FindIn(needle, start);
}

int CString::ReverseFind(wchar_t character) const {
  return qor::unicode::FindCanonical(m_text, FromCharacter(character), 0, true);
}

int CString::FindOneOf(const wchar_t* set) const {
  if (set == nullptr) return -1;
  const std::size_t found = ScanForward(m_text, 0, set, true);
  return found == m_text.size() ? -1 : static_cast<int>(found);
}

CString CString::SpanExcluding(const wchar_t* set) const {
  const int found = FindOneOf(set);
  return found < 0 ? *this : Left(found);
}

// Substrings -----------------------------------------------------------------

CString CString::Mid(int start, int count) const {
  if (start < 0) start = 0;
  CString result;
  if (start >= GetLength() || count <= 0) return result;
  result.m_text = m_text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
  return result;
}

CString CString::Mid(int start) const {
  return Mid(start, GetLength());
}

CString CString::Left(int count) const {
  return Mid(0, count);
}

CString CString::Right(int count) const {
  if (count <= 0) return CString();
  if (count >= GetLength()) return *this;
  return Mid(GetLength() - count, count);
}

CString CString::Tokenize(const wchar_t* delimiters, int& position) const {
  if (position < 0 || position >= GetLength()) {
    position = -1;
    return CString();
  }
  const std::size_t begin =
      ScanForward(m_text, static_cast<std::size_t>(position), delimiters, false);
  if (begin == m_text.size()) {
    position = -1;
    return CString();
  }
  const std::size_t end = ScanForward(m_text, begin, delimiters, true);
  CString token;
  token.m_text = m_text.substr(begin, end - begin);
  position = static_cast<int>(end) + 1;
  return token;
}

// Changing in place ----------------------------------------------------------

CString& CString::MakeLower() {
  SetText(qor::unicode::ToLower(m_text));
  return *this;
}

CString& CString::MakeUpper() {
  SetText(qor::unicode::ToUpper(m_text));
  return *this;
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
  const int count = ReplaceAll(m_text, FromWide(oldText), FromWide(newText));
  if (count > 0) stringChanged();
  return count;
}

int CString::Replace(const char* oldText, const char* newText) {
  const int count = ReplaceAll(m_text, FromNarrow(oldText), FromNarrow(newText));
  if (count > 0) stringChanged();
  return count;
}

CString& CString::Trim(const wchar_t* set) {
  const std::size_t end = EndWithoutSet(m_text, set);
  const std::size_t begin = ScanForward(std::u16string_view(m_text).substr(0, end), 0, set, false);
  if (begin == 0 && end == m_text.size()) return *this;
  SetText(m_text.substr(begin, end - begin));
  return *this;
}

CString& CString::TrimLeft(const wchar_t* set) {
  const std::size_t begin = ScanForward(m_text, 0, set, false);
  if (begin == 0) return *this;
  SetText(m_text.substr(begin));
  return *this;
}

CString& CString::TrimRight(const wchar_t* set) {
  const std::size_t end = EndWithoutSet(m_text, set);
  if (end == m_text.size()) return *this;
  SetText(m_text.substr(0, end));
  return *this;
}

CString& CString::Trim(wchar_t character) {
  const wchar_t set[] = {character, 0};
  return Trim(set);
}

CString& CString::TrimLeft(wchar_t character) {
  const wchar_t set[] = {character, 0};
  return TrimLeft(set);
}

CString& CString::TrimRight(wchar_t character) {
  const wchar_t set[] = {character, 0};
  return TrimRight(set);
}

void CString::Truncate(int count) {
  if (count >= 0 && count < GetLength()) SetText(m_text.substr(0, static_cast<std::size_t>(count)));
}

int CString::LoadString(unsigned int id) {
  const std::string key = std::to_string(id);
  const std::optional<std::string> text = qor::FindLocalizedString(key);
  *this = text ? text->c_str() : key.c_str();
  return text ? 1 : 0;
}

// Formatting -----------------------------------------------------------------

void CString::FormatWide(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  vFormat(format, args);
  va_end(args);
}

void CString::FormatWideString(const CString* format, ...) {
  va_list args;
  va_start(args, format);
  vFormatType(true, *format, args);
  va_end(args);
}

void CString::FormatNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vFormat(format, args);
  va_end(args);
}

void CString::vFormat(const wchar_t* format, va_list args) {
  vFormatType(true, CString(format), args);
}

void CString::vFormat(const char* format, va_list args) {
  vFormatType(false, CString(format), args);
}

void CString::MacifyWideFormat(CString& format) {
  format.Replace(L"%s", L"%ls");
}

// The same rewrite as MacifyWideFormat, on the copy that is handed to the C
// library.
void CString::RewriteWideFormat(std::wstring& format) {
  for (std::size_t found = format.find(L"%s"); found != std::wstring::npos;
       found = format.find(L"%s", found + 3)) {
    format.insert(found + 1, 1, L'l');
  }
}

// The text is replaced only after formatting: an argument may point into this
// string's own wide view, which the change frees.
void CString::vFormatType(bool wide, const CString& format, va_list args) {
  wchar_t* buffer = nullptr;
  const int count = vswprintfAndCount(&buffer, wide, format, args);
  std::unique_ptr<wchar_t[]> result(buffer);
  if (count < 0) {
    SetText(std::u16string());
    return;
  }
  std::u16string text;
  if (!qor::utf::AppendWide(result.get(), text)) {
    SetText(FromWide(result.get()));  // "(null)", and the error is logged
    return;
  }
  SetText(std::move(text));
  // The formatted buffer holds exactly the new text: keep it as the wide view.
  m_wide = std::move(result);
  m_wideLength = count;
}

int CString::vswprintfAndCount(wchar_t** out, bool wide, const CString& format, va_list args) {
  if (out != nullptr) *out = nullptr;
  // The caller's format stays as it is; a wide one is rewritten in a copy.
  std::wstring copy(static_cast<const wchar_t*>(format));
  if (wide) RewriteWideFormat(copy);

  // A narrow %s argument is converted by the C library's multibyte functions,
  // which must read UTF-8 whatever the process's locale.
  const qor::ScopedUtf8Locale utf8Locale;
  // The attempts write into this thread's buffer, which keeps the size the
  // last long text needed: a text longer than the first size is formatted
  // once more only the first time, not once per doubling every time. The
  // sizes tried are the same powers of two from kFirstFormatBuffer on.
  thread_local std::vector<wchar_t> scratch(kFirstFormatBuffer);
  int error = 0;
  int written = -1;
  for (std::size_t size = scratch.size(); size <= kMaxFormatBuffer; size *= 2) {
    if (scratch.size() < size) {
      scratch.clear();
      scratch.resize(size);
    }
    va_list attempt;
    va_copy(attempt, args);
    errno = 0;
    written = std::vswprintf(scratch.data(), size, copy.c_str(), attempt);
    error = errno;
    va_end(attempt);
    // glibc answers -1 both when the output does not fit and on an encoding
    // error; only the first leaves errno alone and is worth a larger buffer.
    if (written >= 0 || error != 0) break;
  }
  if (written >= 0 && out != nullptr) {
    auto buffer = std::make_unique_for_overwrite<wchar_t[]>(static_cast<std::size_t>(written) + 1);
    std::copy_n(scratch.data(), static_cast<std::size_t>(written) + 1, buffer.get());
    *out = buffer.release();
  }
  // A buffer grown for an exceptionally long text is not kept.
  if (scratch.size() > kKeptFormatBuffer) {
    std::vector<wchar_t>(kFirstFormatBuffer).swap(scratch);
  }
  if (written >= 0) return written;
  if (error == 0) error = EOVERFLOW;
  _ErrorLog("CString:  Error formating string with format \"%s\".  errno=%d",
            static_cast<const char*>(format), error);
  return -1;
}

// The two flavours -----------------------------------------------------------

CStringW::CStringW() = default;
CStringW::CStringW(const CString& other) : CString(other) {}
CStringW::CStringW(const CStringW& other) : CString(other) {}
CStringW::CStringW(CStringW&& other) noexcept : CString(std::move(other)) {}
CStringW::CStringW(const char* text) : CString(text) {}
CStringW::CStringW(const wchar_t* text) : CString(text) {}
CStringW::CStringW(wchar_t character) : CString(character) {}
CStringW::~CStringW() = default;

CStringW& CStringW::operator=(const CStringW& other) {
  CString::operator=(other);
  return *this;
}

CStringW& CStringW::operator=(CStringW&& other) noexcept {
  CString::operator=(std::move(other));
  return *this;
}

CStringW& CStringW::operator=(const CString& other) {
  CString::operator=(other);
  return *this;
}

CStringW& CStringW::operator=(const wchar_t* text) {
  CString::operator=(text);
  return *this;
}

CStringW& CStringW::operator=(const char* text) {
  CString::operator=(text);
  return *this;
}

const wchar_t* CStringW::GetString() const {
  return *this;
}

wchar_t* CStringW::GetBuffer() {
  return const_cast<wchar_t*>(GetString());
}

std::wstring_view CStringW::View() const {
  const wchar_t* wide = GetString();
  return {wide, static_cast<std::size_t>(WideViewLength())};
}

wchar_t CStringW::operator[](int index) const {
  return GetAt(index);
}

wchar_t CStringW::GetAt(int index) const {
  if (index < 0 || index >= GetLength() || index >= WideViewLength()) return 0;
  return GetString()[index];
}

CStringA::CStringA() = default;
CStringA::CStringA(const CString& other) : CString(other) {}
CStringA::CStringA(const CStringA& other) : CString(other) {}
CStringA::CStringA(CStringA&& other) noexcept : CString(std::move(other)) {}
CStringA::CStringA(const char* text) : CString(text) {}
CStringA::CStringA(const wchar_t* text) : CString(text) {}
CStringA::~CStringA() = default;

CStringA& CStringA::operator=(const CStringA& other) {
  CString::operator=(other);
  return *this;
}

CStringA& CStringA::operator=(CStringA&& other) noexcept {
  CString::operator=(std::move(other));
  return *this;
}

CStringA& CStringA::operator=(const CString& other) {
  CString::operator=(other);
  return *this;
}

CStringA& CStringA::operator=(const wchar_t* text) {
  CString::operator=(text);
  return *this;
}

CStringA& CStringA::operator=(const char* text) {
  CString::operator=(text);
  return *this;
}

const char* CStringA::GetString() const {
  return *this;
}
