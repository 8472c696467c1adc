// Creates a folder and every missing parent with an exact mode.
//
// The log folder, the shared cache tree and the secret store's folder are made
// 0700 and a folder can be made with the permissions of another; all need the
// mode given, not the mode the process's umask leaves. Folders that already exist are left as they
// are.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace qor::detail {

// 0 when the path is a folder afterwards (symbolic links to folders count),
// else the errno value of the step that failed (ENOTDIR when a part of the
// path is something other than a folder). Every folder it creates gets
// exactly `mode`.
int MakeDirectories(const std::filesystem::path& path, mode_t mode);

}  // namespace qor::detail
