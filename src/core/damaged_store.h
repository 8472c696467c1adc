// What every store does with a file it cannot use: keep it beside its place
// as "<name>.corrupt" (platform/set_aside.h) and write one line to the log
// that names the file, what was wrong with it and where it went, so the
// program can start afresh and the user can still find the old bytes.
//
// No state; any thread. The caller serialises the use of one path.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace qor {

// Moves the damaged file at `path` (and its companions, see MoveFileAside)
// aside and logs it with `problem` ("is not a database", ...). Returns the
// new path, or an empty path (also logged) when it could not be moved.
std::filesystem::path SetAsideDamagedStore(const std::filesystem::path& path,
                                           const wchar_t* problem,
                                           std::span<const std::string_view> companions = {});

}  // namespace qor
