#include "core/win32_compat.h"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

#include "core/cstring.h"
#include "core/utf8_locale.h"
#include "platform/system_log.h"

namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

int Sign(long long value) {
  return (value > 0) - (value < 0);
}

// Folds the case of a text and puts it in canonical order, so that texts that
// differ only by case or by composition become byte for byte equal.
GText FoldCase(const CString& text) {
  const GText folded(g_utf8_casefold(static_cast<const char*>(text), -1));
  return GText(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_DEFAULT));
}

}  // namespace

// Number parsing ---------------------------------------------------------------

long _wtol(const wchar_t* text) {
  return text == nullptr ? 0 : std::wcstol(text, nullptr, 0);
}

int _wtoi(const wchar_t* text) {
  // Keep the low 32 bits, so that unsigned 32-bit values survive the trip.
  return static_cast<int>(static_cast<std::uint32_t>(_wtol(text)));
}

long long _wtoi64(const wchar_t* text) {
  return text == nullptr ? 0 : std::wcstoll(text, nullptr, 0);
}

// Formatting and copying -------------------------------------------------------

int _vscwprintf(const wchar_t* format, va_list args) {
  return CString::vswprintfAndCount(nullptr, true, CString(format), args);
}

int vswprintf_s(wchar_t* buffer, unsigned long size, const wchar_t* format, va_list args) {
  if (buffer == nullptr || size == 0) return -1;
  CString rewritten(format);
  CString::MacifyWideFormat(rewritten);
  const qor::ScopedUtf8Locale utf8Locale;
  const int written = std::vswprintf(buffer, size, rewritten, args);
  // glibc leaves a cut-short buffer without its terminator.
  if (written < 0) buffer[0] = 0;
  return written;
}

int wcscat_s(wchar_t* destination, unsigned long size, const wchar_t* source) {
  if (destination == nullptr || size == 0) return -1;
  const std::size_t used = wcsnlen(destination, size);
  if (used == size) {
    // No terminator within the size: terminate what is there and append nothing.
    destination[size - 1] = 0;
    return -1;
  }
  const std::size_t wanted = source == nullptr ? 0 : std::wcslen(source);
  const std::size_t room = size - 1 - used;
  const std::size_t copied = wanted < room ? wanted : room;
  if (copied > 0) std::wmemcpy(destination + used, source, copied);
  destination[used + copied] = 0;
  return copied == wanted ? 0 : -1;
}

int strcpy_s(char* destination, unsigned long size, const char* source) {
  if (destination == nullptr || size == 0) return -1;
  destination[0] = 0;
  if (source == nullptr) return -1;
  const std::size_t length = std::strlen(source);
  if (length >= size) return -1;
  std::memcpy(destination, source, length + 1);
  return 0;
}

int strncpy_s(char* destination, unsigned long size, const char* source, unsigned long count) {
  if (destination == nullptr || size == 0) return -1;
  destination[0] = 0;
  if (source == nullptr) return -1;
  const std::size_t length = strnlen(source, count);
  if (length >= size) return -1;
  std::memcpy(destination, source, length);
  destination[length] = 0;
  return 0;
}

void ZeroMemory(void* buffer, unsigned long length) {
  if (buffer != nullptr) std::memset(buffer, 0, length);
}

void LocalFree(wchar_t** /*buffer*/) {}

// Comparison -------------------------------------------------------------------

int _wcsicmp(const wchar_t* a, const wchar_t* b) {
  const GText foldedA = FoldCase(CString(a));
  const GText foldedB = FoldCase(CString(b));
  const int bytes = std::strcmp(foldedA.get(), foldedB.get());
  if (bytes == 0) return 0;
  // The user's collation orders texts that differ; it reads text in the
  // locale's encoding, which is only meaningful when that is UTF-8.
  const char* charset = nullptr;
  if (g_get_charset(&charset)) {
    const int collated = g_utf8_collate(foldedA.get(), foldedB.get());
    if (collated != 0) return Sign(collated);
  }
  return Sign(bytes);
}

int _wcsnicmp(const wchar_t* a, const wchar_t* b, unsigned long count) {
  const int units = count > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  const CStringW headA = CString(a).Left(units);
  const CStringW headB = CString(b).Left(units);
  return _wcsicmp(headA.GetString(), headB.GetString());
}

// Diagnostics --------------------------------------------------------------------

void OutputDebugStringW(const wchar_t* text) {
  if (text == nullptr) return;
  const CStringA utf8(text);
  qor::platform::WriteSystemLog(qor::platform::LogPriority::Debug, utf8.GetString());
}

// Identifiers --------------------------------------------------------------------

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  unsigned char* bytes = *guid;
  std::size_t filled = 0;
  while (filled < sizeof(GUID)) {
    const ssize_t got = getrandom(bytes + filled, sizeof(GUID) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}

int StringFromGUID2(const unsigned char* guid, wchar_t* buffer, int size) {
  constexpr int kTextLength = 38;
  if (guid == nullptr || buffer == nullptr || size <= kTextLength) return 0;
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  wchar_t* out = buffer;
  *out++ = L'{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = L'-';
    *out++ = kDigits[guid[i] >> 4];
    *out++ = kDigits[guid[i] & 0x0F];
  }
  *out++ = L'}';
  *out = 0;
  return kTextLength;
}

// Time and waiting -----------------------------------------------------------------

unsigned long GetTickCount() {
  return static_cast<unsigned long>(std::time(nullptr)) * 1000UL;
}

DWORD timeGetTime() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  const auto milliseconds = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                            static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
  return static_cast<DWORD>(milliseconds);
}

void Sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Atomic counters ------------------------------------------------------------------

// The counters are plain volatile ints shared with code that reads them
// directly, so std::atomic_ref (which may not view a volatile object) cannot
// wrap them; the compiler's atomic built-ins, which std::atomic itself is made
// of, take the volatile pointer as it is.
int InterlockedIncrement(int volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int InterlockedDecrement(int volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
