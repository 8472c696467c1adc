// Quaxel killed with SIGKILL at chosen points of the main road, restarted,
// and checked as its next start finds things: the download goes on without
// fetching a segment it had finished, the game ends up installed and plays,
// every store and database opens, the segments kept match the store's, and
// no temporary file is left behind.
//
// The points come from a table drawn from a seed (printed first), so a run
// replays: QUAXEL_KILL_SEED picks the seed, QUAXEL_KILL_COUNT how many
// points are tried. A point is reached by watching the program from outside:
// the demo store holds a segment's body at a chosen byte (its file gate), the
// kernel reports each file the program writes (inotify), and the kill follows
// the event at once. Every wait has a deadline.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/journey_harness.h"
#include "integration/main_road.h"
#include "support/text_files.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The multi-segment demo game and its segments in download order.
constexpr char kWrapId[] = "F1002T1L1";
constexpr char kBundle[] = "CafeBistro";
// What a download may hold in memory before its file shows it.
constexpr long long kWriteBuffer = 64 * 1024;
const std::vector<std::string> kSegments = {"CafeBistro_Data1.bin", "CafeBistro_Data2.bin",
                                            "CafeBistro_Setup_z.zip"};

// ------------------------------------------------------------------ the table

enum class Stage {
  kAfterSegment,      // the segment before the held one is finished
  kInSegment,         // a segment's body stops at a byte
  kResumeStoreWrite,  // the program writes its game records
  kInstallUnpack,     // the installer's files appear in the games folder
  kPreferencesWrite,  // an orderly end writes the preferences
  kPageSwap,          // the store's page resources are staged and swapped in
  kUpdateReplace,     // a game's later build replaces the installed one
};

struct KillPoint {
  Stage stage;
  int which = 0;     // segment index, or which write event (from 1)
  long long at = 0;  // byte of the held segment
};

std::string Describe(const KillPoint& point) {
  std::ostringstream out;
  switch (point.stage) {
    case Stage::kAfterSegment:
      out << "after segment " << point.which << " of " << kSegments.size();
      break;
    case Stage::kInSegment:
      out << "in segment " << point.which + 1 << " at byte " << point.at;
      break;
    case Stage::kResumeStoreWrite:
      out << "at the records' write event " << point.which;
      break;
    case Stage::kInstallUnpack:
      out << "at the unpacking's file event " << point.which;
      break;
    case Stage::kPreferencesWrite:
      out << "at the preferences' write event " << point.which << " of an orderly end";
      break;
    case Stage::kPageSwap:
      out << "at the page resources' file event " << point.which;
      break;
    case Stage::kUpdateReplace:
      out << "at the update's file event " << point.which << " in the games folder";
      break;
  }
  return out.str();
}

// The sizes of the segments in the journey's store.
std::vector<long long> SegmentSizes(const Journey& journey) {
  std::vector<long long> sizes;
  for (const std::string& name : kSegments) {
    std::error_code error;
    sizes.push_back(
        static_cast<long long>(fs::file_size(journey.storeRoot() / kWrapId / name, error)));
  }
  return sizes;
}

// `count` points drawn from `seed`, the stages taken in turn so that every
// stage is tried in a short run.
std::vector<KillPoint> KillTable(std::uint32_t seed, int count,
                                 const std::vector<long long>& sizes) {
  std::mt19937 draw(seed);
  const auto below = [&draw](long long limit) {
    return static_cast<long long>(draw() % static_cast<std::uint32_t>(limit));
  };
  constexpr Stage kOrder[] = {
      Stage::kAfterSegment,     Stage::kInSegment,        Stage::kInstallUnpack, Stage::kPageSwap,
      Stage::kResumeStoreWrite, Stage::kPreferencesWrite, Stage::kUpdateReplace};
  std::vector<KillPoint> table;
  for (int n = 0; n < count; ++n) {
    KillPoint point{kOrder[n % std::size(kOrder)]};
    switch (point.stage) {
      case Stage::kAfterSegment:
        point.which = 1 + static_cast<int>(below(static_cast<long long>(sizes.size()) - 1));
        break;
      case Stage::kInSegment:
        point.which = static_cast<int>(below(static_cast<long long>(sizes.size())));
        point.at = 1 + below(sizes[static_cast<std::size_t>(point.which)] - 1);
        break;
      case Stage::kResumeStoreWrite:
        point.which = 1 + static_cast<int>(below(4));
        break;
      case Stage::kInstallUnpack:
        point.which = 1 + static_cast<int>(below(6));
        break;
      case Stage::kPreferencesWrite:
        point.which = 1 + static_cast<int>(below(2));
        break;
      case Stage::kPageSwap:
        point.which = 1 + static_cast<int>(below(7));
        break;
      case Stage::kUpdateReplace:
        point.which = 1 + static_cast<int>(below(8));
        break;
    }
    table.push_back(point);
  }
  return table;
}

// -------------------------------------------------------- watching from outside

// The files written under some folders, as the kernel reports them: each
// created, moved-in or closed-after-writing entry counts as one event.
class FileEvents {
 public:
  using Filter = std::function<bool(const fs::path&)>;
  FileEvents(const std::vector<fs::path>& folders, bool recursive, Filter counts = {})
      : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        m_recursive(recursive),
        m_counts(std::move(counts)) {
    for (const fs::path& folder : folders) Watch(folder);
  }
  ~FileEvents() {
    if (m_fd >= 0) close(m_fd);
  }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // Waits until `count` events have come since the watch began: the last
  // one's path, or nothing at the deadline.
  std::optional<fs::path> WaitFor(int count, Deadline deadline) {
    std::optional<fs::path> last;
    Eventually(
        [&] {
          Read(count, last);
          return m_seen >= count;
        },
        deadline);
    return m_seen >= count ? last : std::nullopt;
  }
  int seen() const { return m_seen; }

 private:
  void Watch(const fs::path& folder) {
    const int watch = inotify_add_watch(m_fd, folder.c_str(),
                                        IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
    if (watch >= 0) m_folders[watch] = folder;
    if (!m_recursive) return;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_directory() && !entry.is_symlink()) Watch(entry.path());
    }
  }

  // Takes what has come; stops counting once `count` is reached so the kill
  // follows that event.
  void Read(int count, std::optional<fs::path>& last) {
    alignas(inotify_event) char buffer[8192];
    while (m_seen < count) {
      const ssize_t got = read(m_fd, buffer, sizeof buffer);
      if (got <= 0) return;
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        const fs::path path = m_folders[event->wd] / (event->len ? event->name : "");
        if (m_recursive && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
          Watch(path);
        }
        // A watch that ends with its folder is no write.
        if (event->mask & IN_IGNORED) continue;
        if (m_counts && !m_counts(path)) continue;
        if (++m_seen <= count) last = path;
      }
    }
  }

  int m_fd;
  bool m_recursive;
  Filter m_counts;
  int m_seen = 0;
  std::map<int, fs::path> m_folders;
};

// One JSON line of the store's request log per request.
std::vector<Json> StoreRequests(const Journey& journey) {
  std::vector<Json> requests;
  std::istringstream lines(test::ReadText(journey.home() / "store-requests.log"));
  for (std::string line; std::getline(lines, line);) {
    Json request = Json::parse(line, nullptr, false);
    if (request.is_object()) requests.push_back(request);
  }
  return requests;
}

// The index of the segment a request asked for, or -1.
int SegmentOf(const Json& request) {
  const std::string path = request.value("path", "");
  for (std::size_t n = 0; n < kSegments.size(); ++n) {
    if (path == std::string("/files/") + kWrapId + "/" + kSegments[n]) return static_cast<int>(n);
  }
  return -1;
}

// The segments the program had finished: the engine walks them in order and
// asks for the next only once one is verified.
std::set<int> FinishedSegments(const std::vector<Json>& requests) {
  std::set<int> finished;
  int highest = -1;
  for (const Json& request : requests) highest = std::max(highest, SegmentOf(request));
  for (int n = 0; n < highest; ++n) finished.insert(n);
  return finished;
}

// The bytes of the regular files in a folder.
long long FolderBytes(const fs::path& folder) {
  long long bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) bytes += static_cast<long long>(entry.file_size(error));
  }
  return bytes;
}

// Opens or closes the store's gate on one segment's body.
// Sets switches of the store for later requests.
void ControlStore(const Journey& journey, const std::string& query) {
  Process control("curl", {"-s", "-o", "/dev/null", journey.storeAddress() + "/control?" + query},
                  journey.home() / "control", {});
  control.WaitForExit(20s);
}

// Opens or closes the store's gate on one segment's body.
void HoldSegment(const Journey& journey, const std::string& name, std::optional<long long> at) {
  ControlStore(journey, "method=file:" + name + "&hold_after=" + (at ? std::to_string(*at) : ""));
}

// --------------------------------------------------------------- the checks

// Every property list under `root` parses; every SQLite database opens and
// passes its integrity check.
std::vector<std::string> UnreadableStores(const fs::path& root) {
  std::vector<std::string> bad;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const fs::path& path = it->path();
    if (path.extension() == ".plist") {
      plist_t value = nullptr;
      const std::string text = test::ReadText(path);
      plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &value);
      if (value == nullptr || plist_get_node_type(value) != PLIST_DICT) bad.push_back(path);
      if (value != nullptr) plist_free(value);
    } else if (path.extension() == ".db" || path.extension() == ".sqlite") {
      sqlite3* database = nullptr;
      std::string answer;
      if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            database, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
              *static_cast<std::string*>(out) += values[0] ? values[0] : "";
              return 0;
            },
            &answer, nullptr);
      }
      sqlite3_close(database);
      if (answer != "ok") bad.push_back(path.string() + ": " + answer);
    }
  }
  return bad;
}

// Names the program gives what it writes before it is complete: a file
// written beside its place (".name.XXXXXX"), an unpacked member (".name.N.part"),
// an install's or a swap's folder, staged page resources or add-ons.
bool IsTemporaryName(const std::string& name) {
  static const std::regex temporary(
      R"(^\..+\.[A-Za-z0-9]{6}$|\.part$|-install-|^\.previous-|QXResourceStaging|\.appdata-new$)");
  return std::regex_search(name, temporary);
}

std::vector<std::string> TemporaryFiles(const Journey& journey) {
  std::vector<std::string> found;
  for (const fs::path& root :
       {journey.home() / ".local/share", journey.home() / ".config", journey.GamesFolder()}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      const std::string text = it->path().string();
      // The browser engine's own files are its business, and what lies in
      // the Trash the user's.
      if (text.find("/WebKit") != std::string::npos || text.find("/Trash/") != std::string::npos) {
        continue;
      }
      if (IsTemporaryName(it->path().filename().string())) found.push_back(text);
    }
  }
  return found;
}

class KillTest : public ::testing::Test {
 protected:
  const std::string kCard = std::string("#grid .game[data-wrapping-id=") + kWrapId + "]";

  // Starts the game's download from the store's deals.
  bool StartDownload(Journey& journey) {
    return journey.Click("#tab-store") && journey.WaitFor("#deals .deal", "Bistro", 30s) &&
           journey.Click(std::string("#deals .deal[data-wrapping-id=") + kWrapId +
                         "] .deal-trial") &&
           journey.Click("#tab-library");
  }

  // The real thing: SIGKILL, and the process reaped.
  static bool Kill(Journey& journey) {
    Process* quaxel = journey.quaxel();
    if (quaxel == nullptr || !quaxel->Running()) return false;
    ::kill(quaxel->pid(), SIGKILL);
    return quaxel->WaitForExit(30s).has_value();
  }

  // Works the card as a user would until the game is installed: starts or
  // resumes the download, installs, retries.
  bool DriveToInstalled(Journey& journey) {
    return Eventually(
        [&] {
          if (!journey.Query(kCard + " .state", "Installed").empty()) return true;
          if (journey.Query(kCard).empty()) {
            StartDownload(journey);
            return false;
          }
          if (!journey.Query("#overlay-buttons button", "OK").empty()) {
            journey.Click("#overlay-buttons button", "OK");
          }
          for (const char* action : {"downloadGame", "installGame"}) {
            const std::string button = kCard + " [data-action=" + action + "]";
            if (!journey.Query(button).empty()) journey.Click(button);
          }
          return !journey.WaitFor(kCard + " .state", "Installed", 5s).has_value() ? false : true;
        },
        180s);
  }

  // Works the updated game's card until it shows the game installed.
  bool DriveUpdatedToInstalled(Journey& journey) {
    return road::DriveToInstalled(journey, road::CardOf(road::kGameId));
  }

  // The installed game starts from its card.
  bool Plays(Journey& journey, const std::string& card) {
    const std::size_t before = journey.GameStarts().size();
    return Eventually(
        [&] {
          if (!journey.Query("#overlay-buttons button", "OK").empty()) {
            journey.Click("#overlay-buttons button", "OK");
          }
          journey.Click(card + " [data-action=playGame]");
          return Eventually([&] { return journey.GameStarts().size() > before; }, 5s);
        },
        60s);
  }

  // Every segment the program still keeps for the game holds one of the
  // store's segments, byte for byte (the installer's signature and the
  // game's pictures lie beside them).
  std::vector<std::string> DifferingSegments(const Journey& journey) {
    std::vector<std::string> differing;
    std::error_code error;
    const fs::path folder =
        journey.home() / ".local/share/KeldrinGamesCache/Quaxel/GameDB" / kWrapId;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || extension == ".sig" || extension == ".png") continue;
      const std::string bytes = test::ReadText(entry.path());
      bool matches = false;
      for (const std::string& segment : kSegments) {
        matches = matches || bytes == test::ReadText(journey.storeRoot() / kWrapId / segment);
      }
      if (!matches) differing.push_back(entry.path());
    }
    return differing;
  }

  // Reaches the point and kills there: false when the program ended or the
  // road went past the point first (the point then counts as not reached).
  bool KillAt(Journey& journey, const KillPoint& point) {
    const fs::path records = journey.home() / ".local/share/KeldrinGamesCache/Quaxel";
    const std::vector<long long> sizes = SegmentSizes(journey);
    switch (point.stage) {
      case Stage::kAfterSegment:
      case Stage::kInSegment: {
        const std::size_t held = static_cast<std::size_t>(point.which);
        const long long at = point.stage == Stage::kAfterSegment ? 0 : point.at;
        HoldSegment(journey, kSegments[held], at);
        if (!StartDownload(journey)) return false;
        // The program has the bytes before the gate once its file has them
        // (or, at byte 0, once it asked for the held segment).
        const bool reached = Eventually(
            [&] {
              if (at == 0) {
                for (const Json& request : StoreRequests(journey)) {
                  if (SegmentOf(request) == static_cast<int>(held)) return true;
                }
                return false;
              }
              // The segments lie one file each in the game's download folder;
              // the newest bytes may still wait in the writer's buffer.
              long long before = std::max(0LL, at - kWriteBuffer);
              for (std::size_t n = 0; n < held; ++n) before += sizes[n];
              bool asked = false;
              for (const Json& request : StoreRequests(journey)) {
                asked = asked || SegmentOf(request) == static_cast<int>(held);
              }
              return asked && FolderBytes(records / "GameDB" / kWrapId) >= before;
            },
            120s);
        const bool killed = reached && Kill(journey);
        HoldSegment(journey, kSegments[held], std::nullopt);
        return killed;
      }
      case Stage::kResumeStoreWrite: {
        FileEvents events({records}, false);
        if (!StartDownload(journey)) return false;
        return events.WaitFor(point.which, 60s) && Kill(journey);
      }
      case Stage::kInstallUnpack: {
        std::error_code error;
        fs::create_directories(journey.GamesFolder(), error);
        FileEvents events({journey.GamesFolder()}, true);
        if (!StartDownload(journey)) return false;
        return events.WaitFor(point.which, 120s) && Kill(journey);
      }
      case Stage::kPageSwap: {
        // The store offers a newer page than the profile's: an orderly end
        // fetches it, stages it beside the page in use and swaps it in.
        ControlStore(journey,
                     "method=assets&asset_bundle=marker.zip&asset_version=99.0&last_modified=" +
                         std::to_string(std::time(nullptr) + 3600));
        FileEvents events({journey.home() / ".local/share/quaxel/Resources",
                           journey.home() / ".local/share/KeldrinGamesCache"},
                          true, [](const fs::path& path) {
                            const std::string text = path.string();
                            return text.find("/qo_") == std::string::npos &&
                                   text.find("/log") == std::string::npos &&
                                   text.find("/GameDB") == std::string::npos &&
                                   text.find(".plist") == std::string::npos;
                          });
        journey.quaxel()->Terminate();
        bool seen = false;
        Eventually(
            [&] {
              seen = events.WaitFor(point.which, Deadline(0)).has_value();
              return seen || !journey.quaxel()->Running();
            },
            120s);
        const bool killed = seen && Kill(journey);
        if (!killed) std::cout << "  " << events.seen() << " file events came" << std::endl;
        ControlStore(journey, "reset=1");
        return killed;
      }
      case Stage::kUpdateReplace: {
        const std::string card = road::InstallTrial(journey, road::kGameId, road::kGameName);
        if (!journey.WaitFor(card + " .state", "Installed", 5s)) return false;
        // The later build's download, then its install over the earlier one.
        FileEvents events({journey.GamesFolder(), records / "GameDB"}, true);
        if (!road::AcceptUpdate(journey, road::kGameId, "2")) return false;
        bool seen = false;
        Eventually(
            [&] {
              seen = events.WaitFor(point.which, Deadline(0)).has_value();
              return seen || road::InstalledBuild(journey, road::kGameBundle) == "2";
            },
            180s);
        const bool killed = seen && Kill(journey);
        if (!killed) std::cout << "  " << events.seen() << " file events came" << std::endl;
        return killed;
      }
      case Stage::kPreferencesWrite: {
        if (!StartDownload(journey) || !journey.WaitFor(kCard + " .state", "Installed", 120s)) {
          return false;
        }
        FileEvents events({journey.home() / ".config/quaxel", records}, false);
        journey.quaxel()->Terminate();
        return events.WaitFor(point.which, 60s) && Kill(journey);
      }
    }
    return false;
  }
};

// The page folder holds the page as it was or the bundle's, whole; the next
// start shows it; the stores open and nothing temporary is left.
void CheckPageAfterRestart(Journey& journey) {
  const fs::path page = journey.home() / ".local/share/quaxel/Resources/resources/default/en_US";
  const std::string index = test::ReadText(page / "index.html");
  const bool bundle = fs::exists(page / "bundle.txt");
  const bool marker = index.find("id=\"marker\"") != std::string::npos;
  const bool old =
      index.find("page_driver.js") != std::string::npos && fs::exists(page / "script.js");
  EXPECT_TRUE((bundle && marker) || (!bundle && old)) << "a mixed page folder: " << index;
  if (bundle && marker) {
    const auto shown = [&journey] {
      const std::string log = journey.QuaxelLog();
      std::size_t count = 0;
      for (std::size_t at = log.find("bundle marker shown"); at != std::string::npos;
           at = log.find("bundle marker shown", at + 1)) {
        ++count;
      }
      return count;
    };
    const std::size_t before = shown();
    std::unique_ptr<Process> quaxel = journey.StartQuaxel({}, "after-swap");
    EXPECT_TRUE(Eventually([&] { return shown() > before; }, 120s)) << journey.Diagnostics();
    quaxel->Terminate();
    EXPECT_EQ(quaxel->WaitForExit(60s), 0);
  } else {
    ASSERT_TRUE(journey.Open()) << journey.Diagnostics();
    EXPECT_TRUE(journey.WaitFor("#library-empty", "no games yet", 60s)) << journey.Diagnostics();
    EXPECT_TRUE(journey.Close()) << journey.Diagnostics();
  }
  EXPECT_EQ(UnreadableStores(journey.home() / ".local/share"), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFiles(journey), std::vector<std::string>{});
}

struct Figures {
  int tried = 0;
  int reached = 0;
  int gamesLost = 0;
  int fetchedTwice = 0;
};

TEST_F(KillTest, SeededPointsOnTheMainRoad) {
  const char* seedText = std::getenv("QUAXEL_KILL_SEED");
  const char* countText = std::getenv("QUAXEL_KILL_COUNT");
  const std::uint32_t seed = seedText
                                 ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10))
                                 : std::random_device{}();
  const int count = countText ? std::atoi(countText) : 10;
  // A later part of the table alone: QUAXEL_KILL_FROM=<n> starts at point n.
  const char* fromText = std::getenv("QUAXEL_KILL_FROM");
  const int from = fromText ? std::max(1, std::atoi(fromText)) - 1 : 0;
  std::cout << "kill points: seed " << seed << ", count " << count << " (QUAXEL_KILL_SEED=" << seed
            << " QUAXEL_KILL_COUNT=" << count << " replays)" << std::endl;

  Figures figures;
  std::vector<KillPoint> table;
  for (int n = from; n < from + count; ++n) {
    const std::string name = "kill-" + std::to_string(n + 1);
    Journey journey(name);
    ASSERT_TRUE(journey.ready());
    if (table.empty()) table = KillTable(seed, from + count, SegmentSizes(journey));
    const KillPoint& point = table[static_cast<std::size_t>(n)];
    SCOPED_TRACE(name + ": " + Describe(point) + " (seed " + std::to_string(seed) + ")");
    std::cout << name << ": " << Describe(point) << std::endl;
    ++figures.tried;

    ASSERT_TRUE(journey.Open()) << journey.Diagnostics();
    ASSERT_TRUE(journey.WaitFor("#library-empty", "no games yet", 60s)) << journey.Diagnostics();
    const bool reached = KillAt(journey, point);
    figures.reached += reached ? 1 : 0;
    if (!reached) std::cout << "  not reached: the road went past it" << std::endl;
    const std::set<int> finished = FinishedSegments(StoreRequests(journey));
    const std::size_t requestsBefore = StoreRequests(journey).size();
    if (journey.quaxel()->Running()) {
      ASSERT_TRUE(Kill(journey));
    }

    if (point.stage == Stage::kPageSwap) {
      ASSERT_NO_FATAL_FAILURE(CheckPageAfterRestart(journey));
      if (HasFailure()) break;
      continue;
    }

    // The next start, as a user makes it. An update cut short leaves the
    // earlier build or the later one, whole.
    const bool update = point.stage == Stage::kUpdateReplace;
    const std::string bundleName = update ? road::kGameBundle : kBundle;
    ASSERT_TRUE(journey.Open()) << journey.Diagnostics();
    const bool installed = update ? DriveUpdatedToInstalled(journey) : DriveToInstalled(journey);
    EXPECT_TRUE(installed) << journey.Diagnostics();
    const bool bundle = fs::is_regular_file(journey.GamesFolder() /
                                            (bundleName + ".app/Contents/MacOS") / bundleName);
    if (update) {
      const std::string build = road::InstalledBuild(journey, bundleName);
      EXPECT_TRUE(build == "1" || build == "2") << "the installed build: " << build;
      std::cout << "  the installed build after the restart: " << build << std::endl;
    }
    const bool plays =
        installed && bundle && Plays(journey, update ? road::CardOf(road::kGameId) : kCard);
    EXPECT_TRUE(plays) << journey.Diagnostics();
    figures.gamesLost += plays ? 0 : 1;

    const std::vector<Json> requests = StoreRequests(journey);
    const std::vector<long long> sizes = SegmentSizes(journey);
    int again = 0;
    for (std::size_t r = requestsBefore; r < requests.size(); ++r) {
      const int segment = SegmentOf(requests[r]);
      // A range from the segment's end asks for no byte of it.
      const std::string range = requests[r].value("range", Json()).is_string()
                                    ? requests[r]["range"].get<std::string>()
                                    : "";
      if (segment >= 0 && range.rfind("bytes=", 0) == 0 &&
          std::atoll(range.c_str() + 6) >= sizes[static_cast<std::size_t>(segment)]) {
        continue;
      }
      if (finished.count(segment) > 0) {
        ++again;
        ADD_FAILURE() << "a finished segment was fetched again: " << requests[r].dump();
      }
    }
    figures.fetchedTwice += again;

    ASSERT_TRUE(journey.Close()) << journey.Diagnostics();
    EXPECT_EQ(UnreadableStores(journey.home() / ".local/share"), std::vector<std::string>{});
    EXPECT_EQ(UnreadableStores(journey.home() / ".config"), std::vector<std::string>{});
    EXPECT_NE(test::ReadText(journey.home() / ".config/quaxel/com.keldringames.qorclient.exe.plist")
                  .find("SkipConnectionCheck"),
              std::string::npos)
        << "the preferences lost what they held";
    EXPECT_EQ(DifferingSegments(journey), std::vector<std::string>{});
    EXPECT_EQ(TemporaryFiles(journey), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  std::cout << "kill figures: points tried " << figures.tried << ", reached " << figures.reached
            << ", games lost " << figures.gamesLost << ", segments fetched twice "
            << figures.fetchedTwice << " (seed " << seed << ")" << std::endl;
}

}  // namespace
}  // namespace qor::journey
