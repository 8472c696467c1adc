// Makes the calling thread's C library read and write multibyte text as UTF-8
// while the object lives, whatever locale the process has set (a process that
// never calls setlocale runs in the "C" locale, where a narrow "%s" holding a
// non-ASCII byte fails to convert). Only the calling thread is affected: the
// process's locale is neither read nor changed. Numbers are formatted the "C"
// way (a point as decimal separator), so formatted texts do not depend on the
// user's language either.
#pragma once

#include <locale.h>

namespace qor {

class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ~ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t m_previous = nullptr;
};

}  // namespace qor
