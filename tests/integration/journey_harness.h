// What an end-to-end test needs to drive Quaxel as a user would: a profile
// of its own (temporary XDG folders and a prefix whose resources point at
// the test's demo store and approve the demo signing key), the real program
// in its real window, and a hand in the page.
//
// The hand is a script (page_driver.js) added to the profile's copy of the
// page, so the shipped page and program stay as they are. It fetches one
// command at a time from a loopback relay run by the test (PageRelay),
// clicks the page's own controls and reads its DOM, and answers. Every wait
// has a deadline; none is a fixed sleep.
//
// Used from the test's main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor::journey {

using Json = nlohmann::json;
using Deadline = std::chrono::milliseconds;

// A loopback HTTP relay between the test and the page driver: the driver
// long-polls GET /next for a command and POSTs its answer to /result.
class PageRelay {
 public:
  PageRelay();
  ~PageRelay();
  PageRelay(const PageRelay&) = delete;
  PageRelay& operator=(const PageRelay&) = delete;

  int port() const { return m_port; }
  // Hands the command to the driver and waits for its answer (nothing when
  // none came in time).
  std::optional<Json> Run(Json command, Deadline deadline);
  // From now on only a page loaded at or after `loaded` takes commands: the
  // browser engine's process of a program that has just ended can outlive it
  // for a moment, and its page would take a command and never answer.
  void ServePagesLoadedSince(std::chrono::system_clock::time_point loaded);

 private:
  void AcceptLoop();
  void Serve(int fd);

  int m_listen = -1;
  int m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
  long m_nextId = 1;
  long long m_loadedSince = 0;  // milliseconds since the epoch
  std::deque<Json> m_commands;
  std::map<long, Json> m_answers;
  std::vector<std::thread> m_threads;
  std::thread m_acceptor;
};

// A child process with its output in files; killed and reaped when it goes
// unless it has ended.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& arguments,
          const std::filesystem::path& outputBase, const std::vector<std::string>& environment);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  std::string Output() const;
  std::string Errors() const;
  std::optional<int> WaitForExit(Deadline deadline);
  bool Running() { return !WaitForExit(Deadline(0)).has_value(); }
  void Terminate();

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::filesystem::path m_out;
  std::filesystem::path m_err;
};

// A world made by someone else (the demo): a store already serving, an
// installed prefix whose configuration names that store, and the profile's
// folders. The journey starts nothing but the program, and adds the page
// driver to the profile's copy of the page for its own life only.
struct Attachment {
  std::string storeAddress;  // "http://127.0.0.1:PORT"
  std::filesystem::path storeRoot;
  std::filesystem::path storeLog;
  std::filesystem::path prefix;
  std::filesystem::path home;
  std::filesystem::path dataHome;
  std::filesystem::path configHome;
  std::filesystem::path cacheHome;
  std::filesystem::path runtimeDir;
  std::filesystem::path screenshots;

  // The world a script laid out in one folder: store/, store-requests.log,
  // prefix/, home/, data/, config/, cache/, run/ and screenshots/.
  static Attachment InFolder(const std::filesystem::path& folder, const std::string& storeAddress);
};

// One user's world: a fresh profile and prefix under the test's home, the
// demo store's games and a store serving them.
class Journey {
 public:
  // Whether the profile has been through the first-run wizard.
  enum class FirstRun { kDone, kAhead };

  // `name` names the screenshots' folder beside the test program. A profile
  // has been through the first-run wizard unless `firstRun` says it is ahead.
  explicit Journey(const std::string& name, FirstRun firstRun = FirstRun::kDone);
  // Drives a world already made (see Attachment), past its first run.
  Journey(const std::string& name, const Attachment& world);
  ~Journey();
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  // False, with the reason printed, when the world could not be made.
  bool ready() const { return m_ready; }
  const std::string& storeAddress() const { return m_storeAddress; }
  const std::filesystem::path& prefix() const { return m_prefix; }
  const std::filesystem::path& home() const { return m_home; }
  std::filesystem::path GamesFolder() const { return m_home / "Applications"; }
  // The lines the demo games wrote when started (one JSON text each).
  std::vector<Json> GameStarts() const;
  std::filesystem::path GameHoldFile() const { return m_home / "game-hold"; }
  // Whether a started demo game's program (<bundle>.app in the games folder)
  // still runs.
  bool GameRunning(const std::string& bundle) const;
  // What the self-update's stub wrote when it was started.
  std::filesystem::path StubLog() const { return m_home / "stub.log"; }
  // The profile's data folder (XDG_DATA_HOME), where the program keeps its
  // databases under quaxel/Resources, and its configuration folder
  // (XDG_CONFIG_HOME), where the per-user stores are.
  std::filesystem::path DataHome() const;
  std::filesystem::path ConfigHome() const;
  // The copy of the store's files this journey serves.
  const std::filesystem::path& storeRoot() const { return m_storeRoot; }

  // Starts the installed program with the profile's environment.
  std::unique_ptr<Process> StartQuaxel(const std::vector<std::string>& arguments,
                                       const std::string& tag);
  // Starts Quaxel and waits until the page driver answers.
  bool Open();
  // Ends the program started by Open in order.
  bool Close();
  Process* quaxel() { return m_quaxel.get(); }

  // The page through the driver. A web process starved by a loaded machine
  // can take many seconds to answer (a click on an always-shown tab went
  // unanswered for 20 s at load 50): the default deadline is generous, and a
  // page that answers costs nothing of it.
  std::optional<Json> Page(Json command, Deadline deadline = std::chrono::seconds(60));
  bool Click(const std::string& selector, const std::string& text = "");
  bool Fill(const std::string& selector, const std::string& value);
  // The visible elements matching `selector` (and holding `text`).
  std::vector<Json> Query(const std::string& selector, const std::string& text = "");
  // Waits until a visible element matches: its description.
  std::optional<Json> WaitFor(const std::string& selector, const std::string& text,
                              Deadline deadline);
  bool WaitGone(const std::string& selector, const std::string& text, Deadline deadline);

  // Saves the screen as screenshots/<name>/<step>.png beside the test
  // program and prints its path.
  void Screenshot(const std::string& step);
  // What a failing step prints: the page's last messages and the log's tail.
  std::string Diagnostics();
  std::string QuaxelLog() const;
  // Sets switches of the store for every later request (its /control
  // service, "publish=F1001T1L1"): true when the store took them.
  bool ControlStore(const std::string& query);
  // The store's request log, one JSON text a line.
  std::string StoreRequests() const;

 private:
  bool MakePrefix();
  bool MakeProfile();
  std::vector<std::string> Environment() const;

  std::filesystem::path ShotsFolder() const;
  std::filesystem::path StoreLog() const;
  // The folders of the program's profile.
  std::vector<std::filesystem::path> ProfileFolders() const;

  std::string m_name;
  std::optional<Attachment> m_attached;
  FirstRun m_firstRun = FirstRun::kDone;
  std::filesystem::path m_home;
  std::filesystem::path m_prefix;
  std::filesystem::path m_storeRoot;
  std::string m_storeAddress;
  std::unique_ptr<Process> m_store;
  std::unique_ptr<PageRelay> m_relay;
  std::unique_ptr<Process> m_quaxel;
  int m_shots = 0;
  bool m_ready = false;
  // The profile had no page copy before the journey made one.
  bool m_pageAdded = false;
};

// Ends a journey after its test: after a failure prints what the page and
// the log last said, closes the program in order (it must exit with 0), and
// lets the journey go.
void EndJourney(std::unique_ptr<Journey>& journey, bool failed);

// Waits until `done` holds, asking every 100 ms until the deadline.
template <typename Predicate>
bool Eventually(Predicate done, Deadline deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace qor::journey
