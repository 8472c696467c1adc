#include "core/utf8_locale.h"

namespace qor {
namespace {

// Created once and kept for the life of the process; a locale object is
// immutable and may be used by any number of threads at once.
locale_t Utf8Locale() {
  static const locale_t locale = [] {
    locale_t created = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (created == nullptr) created = newlocale(LC_ALL_MASK, "C.utf8", nullptr);
    return created;
  }();
  return locale;
}

}  // namespace

ScopedUtf8Locale::ScopedUtf8Locale() {
  const locale_t locale = Utf8Locale();
  if (locale != nullptr) m_previous = uselocale(locale);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (m_previous != nullptr) uselocale(m_previous);
}

}  // namespace qor
