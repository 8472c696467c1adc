// Downloads one game's segment set with the download manager, as the program
// does (the MD5 check of every segment included), and prints how long it
// took.
//
//   segmented_download_bench <wrap id> <manifest file> <folder> <address>...
//
// bench/segmented_download_vs_peers.sh runs it in a temporary XDG home
// against nginx, beside aria2c and curl, and prints the ratios.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/game_entry.h"
#include "core/timed_callback.h"
#include "delivery/download_manager.h"
#include "platform/main_loop.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "xml/xml_helper.h"

namespace {

using namespace qor;

class BenchGame : public CGameEntry {
 public:
  BenchGame() : CGameEntry(GAME_STATE_DOWNLOADING) {}
  HRESULT OnDownloadComplete(int, int code, const wchar_t*) override {
    result = code;
    done = true;
    return S_OK;
  }
  bool done = false;
  int result = 0;
};

int Run(const std::vector<std::string>& args) {
  CPersistenceManager persistence;
  if (FAILED(persistence.Init())) return 3;
  persistence.OpenDataHandle(ePersistentDataType_GameData, false)->Release();
  CPreferences preferences;
  if (FAILED(preferences.Init())) return 4;
  CTimedCallbackManager timers;
  timers.Init();
  CDownloadManager manager;
  if (FAILED(manager.Init())) return 5;

  BenchGame game;
  game.SetGameId(CStringW(args[0].c_str()));
  std::ifstream in(args[1]);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  CXMLHelper manifest;
  manifest.SetXML(CStringW(text.c_str()).GetString());
  CStringW base(args[3].c_str());
  std::vector<CStringW> addresses;
  for (std::size_t n = 3; n < args.size(); ++n) addresses.emplace_back(args[n].c_str());
  CStringW folder(args[2].c_str());
  CDownloadSet& set = game.GetDownloadSet();
  if (FAILED(set.InitializeFromManifest(manifest, base, addresses, folder))) return 6;

  const auto started = std::chrono::steady_clock::now();
  int id = 0;
  if (FAILED(manager.DownloadSet(&set, &id, &game, 100, true, 0))) return 7;
  platform::RunMainLoopUntil([&] { return game.done; }, std::chrono::hours(1));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  std::printf("%.3f %d\n", elapsed.count(), game.result);
  manager.Shutdown();
  timers.Shutdown();
  persistence.Shutdown();
  return game.done && game.result == 0 ? 0 : 8;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: segmented_download_bench <wrap id> <manifest> <folder> <address>...\n");
    return 1;
  }
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
