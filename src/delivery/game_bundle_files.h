// File work of a game installation: finding the game's bundle among what an
// archive unpacked, giving the unpacked tree its modes, telling whose bundle
// an installed one is, and getting rid of a replaced bundle.
//
// Free functions without state; the install task calls them on the install
// worker thread, and any thread may. Symbolic links are never followed: a
// link is examined, moved or removed as the link itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/game_bundle.h"
#include "core/cstring.h"

namespace qor {

// What the top level of an unpacked archive holds.
struct ArchiveTopLevel {
  // The game's bundle: the first name with the extension "app" in byte order
  // (a folder listing's order is the file system's, not the archive's).
  std::optional<std::string> bundleName;
  // Names met before the bundle, other than "__MACOSX" and ".DS_Store"; all
  // names other than those two when there is no bundle.
  std::vector<std::string> unexpected;
};

// Lists the folder's direct entries; nothing when it cannot be listed.
std::optional<ArchiveTopLevel> ExamineArchiveTopLevel(const std::filesystem::path& folder);

// Gives everything below the folder (not the folder itself) the modes of an
// installed game: 0755 for folders and for files with any execute bit, 0644
// for other files. Links are left as they are and not followed, so no mode
// reaches outside the tree, and no one but the owner may change the game's
// program. False when an entry could not be examined or changed.
bool SetInstalledGameModes(const std::filesystem::path& folder);

// Moves the item to the user's Trash; when that fails, deletes it (a link as
// the link itself). True when the item is gone from its place.
bool TrashOrDelete(const std::filesystem::path& item);

}  // namespace qor
