// The other process of the crash test: downloads a game's segment set as the
// program does, in the XDG folders it inherits, and can be killed at any
// moment.
//   download_peer <wrap id> <manifest file> <folder> <address>...
// On the first run the record is new: its set is built from the manifest
// (the addresses in order) into <folder> and the record saved. On a later
// run the record and its set are restored from the store. Prints
// "segments <count> current <index>" and, at the end, "result <code>".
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

// Follows the progress it is told, as the record's download half does, so
// that its saves carry the position.
class PeerGame : public CGameEntry {
 public:
  PeerGame() : CGameEntry(GAME_STATE_DOWNLOADING) {}
  HRESULT OnDownloadProgress(int, unsigned long long done, unsigned long long) override {
    SetProgressBytes(done);
    return S_OK;
  }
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

  PeerGame game;
  game.SetGameId(CStringW(args[0].c_str()));
  game.SetDownloadId(7);
  game.LoadState();
  CDownloadSet& set = game.GetDownloadSet();
  if (!set.HasSegments()) {
    std::ifstream in(args[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    CXMLHelper manifest;
    manifest.SetXML(CStringW(text.c_str()).GetString());
    CStringW base(args[3].c_str());
    std::vector<CStringW> addresses;
    for (std::size_t n = 3; n < args.size(); ++n) addresses.emplace_back(args[n].c_str());
    CStringW folder(args[2].c_str());
    if (FAILED(set.InitializeFromManifest(manifest, base, addresses, folder))) return 6;
    game.SetState(GAME_STATE_DOWNLOADING);
    game.SaveState();
  }
  std::printf("segments %d current %d\n", set.GetSegmentCount(), set.GetCurrentSegmentIndex());
  std::fflush(stdout);

  int id = 0;
  if (FAILED(manager.DownloadSet(&set, &id, &game, 1, true, 0))) return 7;
  platform::RunMainLoopUntil([&] { return game.done; }, std::chrono::minutes(5));
  std::printf("result %d\n", game.result);
  std::fflush(stdout);
  manager.Shutdown();
  timers.Shutdown();
  persistence.Shutdown();
  return game.done ? 0 : 8;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: download_peer <wrap id> <manifest> <folder> <address>...\n");
    return 1;
  }
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
