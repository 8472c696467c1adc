// Prepares a user's library of installed games for the window benchmarks:
// in the XDG home it runs in, it writes COUNT game records (installed, each
// with a small bundle under FOLDER, named "Game <n>") into the game data and
// marks the game data as converted, so a start loads them without a drive
// search.
//   make_game_library <count> <bundle folder>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/game_entry.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

// Name.app/Contents/MacOS/Name, a shell script.
bool MakeBundle(const fs::path& bundle, const std::string& name) {
  std::error_code error;
  fs::create_directories(bundle / "Contents" / "MacOS", error);
  if (error) return false;
  std::ofstream(bundle / "Contents" / "MacOS" / name) << "#!/bin/sh\n";
  fs::permissions(bundle / "Contents" / "MacOS" / name, fs::perms::owner_all, error);
  return !error;
}

bool SaveGame(int index, const fs::path& folder) {
  const std::string wrapId = "F" + std::to_string(10000 + index) + "T1L1";
  const std::string name = "Game" + std::to_string(index);
  const fs::path bundle = folder / (name + ".app");
  if (!MakeBundle(bundle, name)) return false;
  {
    CGameEntry game(GAME_STATE_INSTALLED);
    game.SetGameId(CStringW(wrapId.c_str()));
    game.SetName(CStringW(("Game " + std::to_string(index)).c_str()));
    game.SetSiteId(L"1");
    game.SetLangId(L"1");
    game.SetDownloadId(static_cast<std::uint32_t>(index + 1));
    game.SetPlayCount(index % 7);
    if (FAILED(game.SaveState())) return false;
  }
  PersistentDataHandlePtr handle = CPersistenceManager::GetInstance()->OpenDataHandle(
      ePersistentDataType_GameData, CStringW(wrapId.c_str()), false);
  if (!handle) return false;
  handle->SetStringValue(CStringW(c_LastKnownPath), CStringW(bundle.c_str()));
  handle->Release();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_game_library <count> <bundle folder>\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const fs::path folder = fs::absolute(argv[2]);
  CPersistenceManager persistence;
  if (FAILED(persistence.Init())) return 3;
  // Records are saved only into an existing root of the game data; held
  // open, it also keeps each record's save from writing the whole store.
  PersistentDataHandlePtr root = persistence.OpenDataHandle(ePersistentDataType_GameData, false);
  CPreferences preferences;
  if (FAILED(preferences.Init())) return 4;
  preferences.SetGameDBConverted();
  for (int index = 0; index < count; ++index) {
    if (!SaveGame(index, folder)) {
      std::fprintf(stderr, "make_game_library: game %d could not be saved\n", index);
      return 5;
    }
  }
  root->Release();
  preferences.Shutdown();
  persistence.Shutdown();
  return 0;
}
