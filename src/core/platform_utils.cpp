/*
 * Independent helpers with no state of their own: each one works on its arguments and hands the
 * result back through a reference or a return value. The numeric GetClientVersion builds on the
 * text overload and on GetVersionFromString. The two decoders each scan a text and write the
 * result into the caller's string.
 */
#include "core/platform_utils.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <cwchar>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf_convert.h"
#include "platform/mounts.h"
#include "platform/open_uri.h"
#include "version.h"

namespace qor {
namespace {

// A part fills one 16-bit half of a 32-bit word, so anything above 65535 would spill into the
// neighbouring part.
constexpr unsigned long kMaxVersionPart = 65535;

// The escapes that JavaScript's escape() and encodeURIComponent() produce for
// reserved characters, in the order they are turned back.
constexpr struct {
  // Three characters and the terminator, which gives the string view below its length of 3.
  wchar_t escaped[4];
  wchar_t character;
} kJavaScriptEscapes[] = {
    {L"%21", L'!'},  {L"%22", L'"'}, {L"%23", L'#'}, {L"%24", L'$'},  {L"%26", L'&'},
    {L"%27", L'\''}, {L"%28", L'('}, {L"%29", L')'}, {L"%2A", L'*'},  {L"%2B", L'+'},
    {L"%2C", L','},  {L"%2F", L'/'}, {L"%3A", L':'}, {L"%3B", L';'},  {L"%3D", L'='},
    {L"%3F", L'?'},  {L"%40", L'@'}, {L"%5B", L'['}, {L"%5C", L'\\'}, {L"%5D", L']'},
    {L"%7C", L'|'},  {L"%7B", L'{'}, {L"%7D", L'}'},
};

bool IsDecimalDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

// The character a decimal reference names, or 0 when it names none.
wchar_t ReferencedCharacter(const std::wstring& digits) {
  // A digit run too long for the type comes back as ULONG_MAX, so the range check below refuses it
  // too.
  const unsigned long value = std::wcstoul(digits.c_str(), nullptr, 10);
  if (value == 0 || value > 0x10FFFF || !utf::IsScalarValue(static_cast<char32_t>(value))) {
    return 0;
  }
  return static_cast<wchar_t>(value);
}

}  // namespace

void QorGetDrive(const std::string& path, std::string& out) {
  // Asked first, because a volume on removable media lies deeper than the first component, which
  // is all the general rule below keeps.
  if (platform::RemovableMediaPlace place = platform::LocateRemovableMedia(path);
      !place.volumeRoot.empty()) {
    out = std::move(place.volumeRoot);
    return;
  }
  std::vector<std::string_view> components;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    // Empty components are skipped, so "//home//x" gives "/home" just as "/home/x" does.
    if (!component.empty()) components.push_back(component);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (components.empty()) {
    out = "/";
  } else if (components[0] == "Volumes" && components.size() > 1) {
    out = "/Volumes/" + std::string(components[1]);
  } else {
    out = "/" + std::string(components[0]);
  }
}

bool FreeDiskSpaceRemaining(const std::string& path, unsigned long long& bytes) {
  if (path.empty()) return false;
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return false;
  unsigned long long free = 0;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. A product beyond
  // 64 bits counts as a failure, and `bytes` is then left as it was.
  if (__builtin_mul_overflow(static_cast<unsigned long long>(info.f_bavail),
                             static_cast<unsigned long long>(info.f_frsize), &free)) {
    return false;
  }
  bytes = free;
  return true;
}

void GoToURL(const std::string& address) {
  platform::OpenUri(address);
}

bool GetClientVersion(std::string& version) {
  const std::string text = build::kVersion;
  if (text.empty()) return false;
  version = text;
  return true;
}

bool GetClientVersion(unsigned int& high, unsigned int& low) {
  std::string version;
  // An empty version text stops here, before high and low are touched.
  return GetClientVersion(version) && GetVersionFromString(version.c_str(), high, low);
}

bool GetVersionFromString(const char* text, unsigned int& high, unsigned int& low) {
  if (text == nullptr) return false;
  int parts = 0;
  const char* position = text;
  while (*position != '\0') {
    if (parts == 4) return false;
    char* end = nullptr;
    const unsigned long number = std::strtoul(position, &end, 10);
    // No digits leaves `end` at `position`. A number too large for strtoul comes back as ULONG_MAX
    // and fails the limit.
    if (end == position || number > kMaxVersionPart) return false;
    const auto value = static_cast<unsigned int>(number);
    switch (++parts) {
      case 1:
        // The first and third parts assign, which clears the caller's old value; the second and
        // fourth add into the empty lower half.
        high = value << 16;
        break;
      case 2:
        high += value;
        break;
      case 3:
        low = value << 16;
        break;
      default:
        low += value;
        break;
    }
    // Steps over one separator, whatever it is, but not over the terminator, which would take the
    // scan past the end of the text.
    position = *end != '\0' ? end + 1 : end;
  }
  return parts == 4;
}

bool WstringToUint64_t(const std::wstring& text, unsigned long long& value) {
  std::wistringstream stream(text);
  // Reading stops at the first character that is no digit, so "12abc" gives 12 and succeeds. A
  // number too large for the type makes the extraction fail.
  stream >> value;
  return !stream.fail();
}

bool IsBackendServerError(int status) {
  return status >= 500 && status <= 599;
}

void EscapedUTF16ToWideString(const wchar_t* text, std::wstring& out) {
  out.clear();
  if (text == nullptr) return;
  for (const wchar_t* p = text; *p != L'\0';) {
    // The order of the tests keeps the reads inside the text: p[1] is read only after an
    // ampersand, and p[2] only after "#".
    if (p[0] != L'&' || p[1] != L'#' || !IsDecimalDigit(p[2])) {
      out += *p++;
      continue;
    }
    const wchar_t* digitsEnd = p + 2;
    while (IsDecimalDigit(*digitsEnd)) ++digitsEnd;
    if (*digitsEnd != L';' && *digitsEnd != L'\0') {
      // Not a reference: the ampersand stands for itself.
      out += *p++;
      continue;
    }
    const wchar_t character = ReferencedCharacter(std::wstring(p + 2, digitsEnd));
    const wchar_t* next = *digitsEnd == L';' ? digitsEnd + 1 : digitsEnd;
    if (character != 0) {
      out += character;
    } else {
      // The whole reference is copied, with its ";" if it has one, so "&#0;" comes out as "&#0;".
      out.append(p, next);
    }
    // The scan goes on behind the reference, so its result is not decoded again: "&#38;#65;" gives
    // "&#65;" and not "A".
    p = next;
  }
}

void UnescapeJavaScriptEscapedString(const wchar_t* text, std::wstring& out) {
  out = text ? text : L"";
  // No character of the table is "%" or a hexadecimal digit, so a replacement
  // never completes another escape and one left-to-right scan per escape finds
  // them all.
  for (const auto& escape : kJavaScriptEscapes) {
    const std::wstring_view escaped = escape.escaped;
    for (std::size_t found = out.find(escaped); found != std::wstring::npos;
         found = out.find(escaped, found + 1)) {
      // Three characters become one and the search resumes just after it: "%2F%2F" turns into
      // "/%2F", then "//".
      out.replace(found, escaped.size(), 1, escape.character);
    }
  }
}

}  // namespace qor
