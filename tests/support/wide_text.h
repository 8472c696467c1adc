// Turning paths into the core's strings and the core's strings into standard
// wide strings, for comparisons in tests.
#pragma once

#include <filesystem>
#include <string>

#include "core/cstring.h"

namespace qor::test {

inline CStringW W(const std::filesystem::path& path) {
  return CStringW(path.c_str());
}

inline std::wstring Wide(const CString& text) {
  return static_cast<const wchar_t*>(text);
}

}  // namespace qor::test
