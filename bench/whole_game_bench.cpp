// A whole game from the click to a playable bundle, along the program's own
// path: the game's segment set through the download manager (every segment's
// MD5 checked), the archive's signature fetched beside it, and the install
// task (signature check, unpacking, modes, the swap into the games folder).
// Prints the seconds of the download and of the installation, and the
// installation's exit code.
//
//   whole_game_bench <wrap id> <manifest file> <download folder> <signers.pem>
//                    <games folder> <address>
//
// bench/whole_game_vs_aria2_unzip.sh runs it in a temporary XDG home
// against nginx, beside aria2c and unzip, and prints the ratio.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/game_entry.h"
#include "catalogue/install_callbacks.h"
#include "core/timed_callback.h"
#include "delivery/download_manager.h"
#include "delivery/install_task.h"
#include "delivery/install_test_hooks.h"
#include "platform/main_loop.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "xml/xml_helper.h"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;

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

// The install task's receiver; nothing is reported to it here.
class NoCallback : public IInstallCallback {
 public:
  int OnInstallBegin(int, const wchar_t*) override { return 0; }
  int OnInstallComplete(int, int, unsigned int, const wchar_t*, const wchar_t*) override {
    return 0;
  }
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Run(const std::vector<std::string>& args) {
  testing::SetInstallerSignersFileForTesting(args[3]);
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
  const CStringW wrapId(args[0].c_str());
  game.SetGameId(wrapId);
  std::ifstream in(args[1]);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  CXMLHelper manifest;
  manifest.SetXML(CStringW(text.c_str()).GetString());
  CStringW base(args[5].c_str());
  const std::vector<CStringW> addresses{base};
  CStringW folder(args[2].c_str());
  CDownloadSet& set = game.GetDownloadSet();
  if (FAILED(set.InitializeFromManifest(manifest, base, addresses, folder))) {
    return 6;
  }

  // The click: the set's download.
  const Clock::time_point started = Clock::now();
  int id = 0;
  if (FAILED(manager.DownloadSet(&set, &id, &game, 100, true, 0))) return 7;
  platform::RunMainLoopUntil([&] { return game.done; }, std::chrono::hours(1));
  if (!game.done || game.result != 0) return 8;
  const CDownloadSegmentEntry* archive =
      set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_EXECUTABLE);
  if (archive == nullptr || archive->GetURLs().empty()) return 9;
  const CStringW archivePath = archive->GetLocalPath();
  // The archive's signature, fetched as the record fetches it.
  const CStringW signatureUrl = archive->GetURLs().front() + L".sig";
  const CStringW signaturePath = archivePath + L".sig";
  if (FAILED(manager.DownloadFile(signatureUrl.GetString(), signaturePath.GetString(), false,
                                  nullptr, nullptr, 0, 0, DOWNLOAD_PRIORITY_NORMAL, 0, nullptr))) {
    return 10;
  }
  const double downloadSeconds = SecondsSince(started);

  const Clock::time_point installStart = Clock::now();
  NoCallback callback;
  CInstallTask task;
  task.Init(1, wrapId, archivePath.GetString(), L"/S", &callback);
  task.SetTargetPath(CStringW(args[4].c_str()).GetString());
  task.Execute();
  const double installSeconds = SecondsSince(installStart);
  std::printf("%.3f %.3f %d\n", downloadSeconds, installSeconds, task.GetExitCode());
  manager.Shutdown();
  timers.Shutdown();
  persistence.Shutdown();
  return task.GetExitCode() == 0 ? 0 : 11;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: whole_game_bench <wrap id> <manifest> <download folder> <signers.pem> "
                 "<games folder> <address>\n");
    return 1;
  }
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
