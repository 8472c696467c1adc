// Keeping a damaged state file beside its place instead of deleting it.
//
// A store that cannot be read is renamed to "<name>.corrupt", so the program
// can start afresh while the user keeps the old bytes. Only the newest two
// copies stay: the copy moved aside before becomes "<name>.corrupt-2" and a
// still older one is dropped, so a file damaged at every start cannot fill
// the disk. Companion files that belong to the store (an SQLite journal,
// "<name>-journal", "-wal", "-shm") travel with it under the matching names
// ("<name>.corrupt-journal"), where they still pair with the copy; one that
// cannot be moved is removed, since it must never pair with the fresh file.
//
// Whatever stands at the path is moved as it is: a folder, a symbolic link
// (never followed) or a file. Plain POSIX and no shared state: any thread,
// any layer; callers serialise the use of one path themselves.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace qor::platform {

// Moves whatever is at `path` (with its companions, named by the suffixes
// added to the path) to "<path>.corrupt". Returns the new path, or an empty
// path when nothing was there or it could not be moved.
std::filesystem::path MoveFileAside(const std::filesystem::path& path,
                                    std::span<const std::string_view> companions = {});

// True when something is at `path` that is no regular file the process may
// read and write (a folder, a symbolic link, a file without the rights): a
// store that fails to open for this reason can be moved aside. False when
// nothing is there.
bool IsUnusableFileAt(const std::filesystem::path& path);

// The suffixes of an SQLite database's journal files.
inline constexpr std::string_view kSqliteCompanions[] = {"-journal", "-wal", "-shm"};

}  // namespace qor::platform
