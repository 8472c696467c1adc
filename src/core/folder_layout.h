// Where the program keeps its files: the names of its folders, how each path is
// composed and which folders are made on demand.
//
// The machine-wide data lives in one cache tree under the shared root, which
// on Linux is $XDG_DATA_HOME (default ~/.local/share):
//
//   <shared root>/KeldrinGamesCache              base cache folder (0700)
//   <shared root>/KeldrinGamesCache/Quaxel       product cache folder
//   <shared root>/KeldrinGamesCache/Quaxel/<n>   its sub-folders ("Addons")
//   <shared root>/KeldrinGamesCache/Upgrade      upgrade folder
//   <shared root>/KeldrinGamesCache/Persistant   persistence folder
//
// Read-only resources come from platform::ResourcesDir(); the resources the
// program writes (its databases) from platform::WritableResourcesDir().
// Games install into ~/Applications unless the user picks another folder.
//
// All paths are absolute, use "/" and carry no trailing separator. The
// functions return no result code: an empty output means the folder could not
// be had. Any thread may call them; the two cached paths are filled once and
// never change afterwards.
#pragma once

#include "core/cstring.h"

namespace qor {

inline constexpr wchar_t c_COMMON_PATH_BASEDIRECTORY[] = L"KeldrinGamesCache";
inline constexpr wchar_t c_COMMON_PATH_QXCACHEDIRECTORY[] = L"Quaxel";
inline constexpr wchar_t c_COMMON_PATH_UPGRADEDIRECTORY[] = L"Upgrade";
inline constexpr wchar_t c_COMMON_PATH_PERSISTANTDIRECTORY[] = L"Persistant";
// Format of the game database folder below the product cache folder.
inline constexpr wchar_t c_GameDBRoot[] = L"%s/GameDB";

// The base cache folder, created (with the shared root) when missing. The
// output is set only when both are folders afterwards, else left as it was.
void GetPath_BaseCacheDirectory(CStringW& out);
// The product cache folder, created when missing; empty when it cannot be had.
void GetPath_QXCacheDirectory(CStringW& out);
// The product cache folder's sub-folder `name`, created when missing; empty
// when it cannot be had.
void GetPath_Base_(CStringW name, CStringW& out);
void GetPath_AddonDirectory(CStringW& out);  // GetPath_Base_ with "Addons"
// The upgrade folder, created only with `create`; empty when the base cache
// folder cannot be had or the creation asked for fails.
void GetPath_GetUpgradeDirectory(CStringW& out, bool create);
// The persistence folder, created when missing; empty when it cannot be had.
void GetPath_PeristanceCacheDirectory(CStringW& out);
// Where games are installed by default (~/Applications); not created.
void GetPath_DefaultGameInstallDirectory(CStringW& out);

// The read-only resources folder. Empty (with a log line) while it cannot be
// found; the next call tries again. Once found it never changes.
const CStringW& GetPath_AppBundleResourcesDirectory();
// The folder of the resources the program writes (its databases), created
// 0700 on first use. Empty while it cannot be had; once had it never changes.
const CStringW& GetPath_CommonAppDataDirectory();
// The plug-ins folder: "PlugIns" in the folder of the resources the program
// writes (plug-ins are downloaded at the page's request), created 0700 when
// missing. Empty, with a log line, when it cannot be had.
void GetPath_PluginDirectory(CStringW& out);
// The log file's full path as the first line of the run set it; empty before.
void GetPath_LogFile(CStringW& out);

}  // namespace qor
