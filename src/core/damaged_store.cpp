/*
 * Moves the file first and logs second, because the wording of the log line depends on whether the
 * move produced a path.
 */
#include "core/damaged_store.h"

#include "core/cstring.h"
#include "core/log.h"
#include "platform/set_aside.h"

namespace qor {

std::filesystem::path SetAsideDamagedStore(const std::filesystem::path& path,
                                           const wchar_t* problem,
                                           std::span<const std::string_view> companions) {
  const std::filesystem::path aside = platform::MoveFileAside(path, companions);
  const CStringW file(path.c_str());
  if (aside.empty()) {
    LogQorErrorString(L"The damaged file %s (%s) could not be moved aside", file.GetString(),
                      problem);
  } else {
    // The temporary string lives until this full expression ends, so its pointer stays valid
    // during the call.
    LogQorErrorString(L"The damaged file %s (%s) was moved aside to %s", file.GetString(), problem,
                      CStringW(aside.c_str()).GetString());
  }
  return aside;
}

}  // namespace qor
