// The download faults a user can meet on the main road, one journey each:
// the installed program in its real window, driven through its page, against
// the demo store with one fault switched on (a status, a cut connection, a
// stall, wrong bytes, a range ignored, a dead first address, a full disk).
// Each row states how the page ends up (the game installed by itself, or the
// card's state and error text, then the card's own Retry), and what the
// store's request log must show: segments already checked are not fetched
// again, and a cut segment goes on from the bytes it has.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "integration/journey_harness.h"
#include "support/text_files.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The multi-segment demo game: two data segments, then the installer entry.
constexpr char kGame[] = "F1002T1L1";
constexpr char kData1[] = "CafeBistro_Data1.bin";
constexpr char kData2[] = "CafeBistro_Data2.bin";
constexpr char kSetup[] = "CafeBistro_Setup_z.zip";
const std::string kCard = std::string("#grid .game[data-wrapping-id=") + kGame + "]";

constexpr char kFailedText[] =
    "The download stopped because the store did not send the game. Try again in a few minutes.";
constexpr char kWriteFailedText[] = "The download could not be saved in ";

// The store's record of one request.
using Requests = std::vector<Json>;

// The GET requests of the file `name`, in the order the store took them.
Requests Fetches(const Requests& all, const std::string& name) {
  Requests fetches;
  for (const Json& request : all) {
    const std::string path = request.value("path", "");
    if (request.value("method", "") == "GET" && path.size() > name.size() &&
        path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0) {
      fetches.push_back(request);
    }
  }
  return fetches;
}

// The Range header of each fetch ("" for none).
using RangeList = std::vector<std::string>;
RangeList Ranges(const Requests& fetches) {
  RangeList ranges;
  for (const Json& fetch : fetches) {
    ranges.push_back(fetch["range"].is_string() ? fetch["range"].get<std::string>() : "");
  }
  return ranges;
}

// How a row's download ends.
enum class Ending {
  kInstalls,          // the download gets over the fault by itself
  kFailsThenRetried,  // the card shows the failure; the fault is lifted; Retry
  // The manifest request fails: the game that has no name yet leaves the
  // library; the user asks for it again from the store's deals.
  kManifestRefusedThenAskedAgain,
};

// The game service's calls for the game.
int ManifestCalls(const Requests& all) {
  int calls = 0;
  for (const Json& request : all) {
    if (request.contains("call") && request["call"].value("method", "") == "qxs.getGameInfo") {
      ++calls;
    }
  }
  return calls;
}

struct FaultRow {
  const char* name;
  // /control queries sent to the store before the download starts.
  std::vector<const char*> faults;
  Ending ending;
  // On failure: the card's state text and error text ("": no error text).
  const char* stateText = "";
  const char* errorText = "";
  // Preferences written into the profile (plist entries).
  const char* preferences = "";
  // The download folder is a small tmpfs.
  bool fullDisk = false;
  // What the store's request log must show once the game is installed.
  std::function<void(const Requests&)> check;
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row) {
  return out << row.name;
}

// Every file fetched exactly once, without a range.
void EachFetchedOnce(const Requests& all) {
  for (const char* file : {kData1, kData2, kSetup}) {
    EXPECT_EQ(Ranges(Fetches(all, file)), RangeList{""}) << file;
  }
}

// The segment `cut` was fetched twice, the second time from `resumeAt` on;
// every other segment once.
std::function<void(const Requests&)> ResumedAt(const char* cut, int resumeAt) {
  return [cut, resumeAt](const Requests& all) {
    for (const char* file : {kData1, kData2, kSetup}) {
      const RangeList expected =
          file == cut ? RangeList{"", "bytes=" + std::to_string(resumeAt) + "-"} : RangeList{""};
      EXPECT_EQ(Ranges(Fetches(all, file)), expected) << file;
    }
  };
}

const FaultRow kRows[] = {
    // A connection cut in each segment: the segment goes on from its bytes.
    {"CutInData1",
     {"file=CafeBistro_Data1.bin&cut=1000&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     ResumedAt(kData1, 1000)},
    {"CutInData2",
     {"file=CafeBistro_Data2.bin&cut=3000&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     ResumedAt(kData2, 3000)},
    {"CutInSetup",
     {"file=CafeBistro_Setup_z.zip&cut=500&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     ResumedAt(kSetup, 500)},
    // Wrong bytes: the check fails, the segment is fetched again from byte 0,
    // and the segment before it is not.
    {"WrongBytesInData2",
     {"file=CafeBistro_Data2.bin&corrupt=1&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     [](const Requests& all) {
       EXPECT_EQ(Ranges(Fetches(all, kData1)), RangeList{""});
       EXPECT_EQ(Ranges(Fetches(all, kData2)), (RangeList{"", ""}));
       EXPECT_EQ(Ranges(Fetches(all, kSetup)), RangeList{""});
     }},
    // A cut, then the resumed request answered with the whole file: the
    // segment starts again from byte 0 instead of appending the file's start.
    {"RangeIgnored",
     {"file=CafeBistro_Data2.bin&cut=3000&times=1",
      "file=CafeBistro_Data2.bin&then=1&ignore_range=1&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     [](const Requests& all) {
       EXPECT_EQ(Ranges(Fetches(all, kData1)), RangeList{""});
       EXPECT_EQ(Ranges(Fetches(all, kData2)), (RangeList{"", "bytes=3000-", ""}));
     }},
    // A 416 to a request that asked for no range passes as complete; the
    // check finds the file wrong and fetches it again.
    {"Status416Once",
     {"file=CafeBistro_Data1.bin&status=416&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     [](const Requests& all) {
       EXPECT_EQ(Ranges(Fetches(all, kData1)), (RangeList{"", ""}));
       EXPECT_EQ(Ranges(Fetches(all, kData2)), RangeList{""});
     }},
    // The first download address refuses connections: the second serves
    // every segment, each once.
    {"FirstAddressDead",
     {"method=qxs.getGameInfo&dead_first=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     EachFetchedOnce},
    // Statuses that fail every attempt at every address: the card says the
    // download failed; with the fault lifted, Retry installs the game.
    {"Status404InData1",
     {"file=CafeBistro_Data1.bin&status=404"},
     Ending::kFailsThenRetried,
     "Download failed",
     kFailedText,
     "",
     false,
     nullptr},
    {"Status500InData2",
     {"file=CafeBistro_Data2.bin&status=500"},
     Ending::kFailsThenRetried,
     "Download failed",
     kFailedText,
     "",
     false,
     nullptr},
    {"Status503InSetup",
     {"file=CafeBistro_Setup_z.zip&status=503"},
     Ending::kFailsThenRetried,
     "Download failed",
     kFailedText,
     "",
     false,
     nullptr},
    {"Status403InData1",
     {"file=CafeBistro_Data1.bin&status=403"},
     Ending::kFailsThenRetried,
     "Download failed",
     kFailedText,
     "",
     false,
     nullptr},
    // Wrong bytes at every attempt: the page says the files were damaged.
    {"WrongBytesAlways",
     {"file=CafeBistro_Data2.bin&corrupt=1"},
     Ending::kFailsThenRetried,
     "Download failed",
     "The downloaded files were damaged. Please try again.",
     "",
     false,
     nullptr},
    // A stall below the low-speed limit in the second segment: after the
    // product's low-speed time the transfer is given up and the segment goes
    // on from the bytes it has; the first segment is not fetched again.
    {"StallInData2",
     {"file=CafeBistro_Data2.bin&stall=600&stall_after=3000&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     [](const Requests& all) {
       EXPECT_EQ(Ranges(Fetches(all, kData1)), RangeList{""});
       EXPECT_EQ(Ranges(Fetches(all, kData2)), (RangeList{"", "bytes=3000-"}));
       EXPECT_EQ(Ranges(Fetches(all, kSetup)), RangeList{""});
     }},
    // The game service answers its first call with a status: the game
    // leaves the library; asked again from the deals, it installs.
    {"ManifestStatus503",
     {"method=qxs.getGameInfo&status=503&times=1"},
     Ending::kManifestRefusedThenAskedAgain,
     "",
     "",
     "",
     false,
     [](const Requests& all) {
       EXPECT_EQ(ManifestCalls(all), 2);
       EachFetchedOnce(all);
     }},
    // A server fault 559 to the first call: asked again by itself.
    {"ManifestFault559",
     {"method=qxs.getGameInfo&fault=559&times=1"},
     Ending::kInstalls,
     "",
     "",
     "",
     false,
     [](const Requests& all) {
       EXPECT_EQ(ManifestCalls(all), 2);
       EachFetchedOnce(all);
     }},
    // The download folder fills up in the second segment.
    {"FullDisk",
     {},
     Ending::kFailsThenRetried,
     "Download failed",
     kWriteFailedText,
     "",
     true,
     nullptr},
};

// A small tmpfs over a folder for as long as it lives.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path folder) : m_folder(std::move(folder)) {
    std::error_code error;
    fs::create_directories(m_folder, error);
    m_mounted = mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=12k") == 0;
    if (!m_mounted) m_error = std::strerror(errno);
  }
  ~SmallDisk() {
    if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& error() const { return m_error; }
  bool Grow() { return mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT, "size=4m") == 0; }

 private:
  fs::path m_folder;
  bool m_mounted = false;
  std::string m_error;
};

class FaultMatrixTest : public ::testing::TestWithParam<FaultRow> {
 protected:
  void TearDown() override {
    if (HasFailure() && m_journey && m_journey->quaxel()) std::cout << m_journey->Diagnostics();
    if (m_journey && m_journey->quaxel()) {
      EXPECT_TRUE(m_journey->Close()) << m_journey->quaxel()->Errors();
    }
    m_disk.reset();
    m_journey.reset();
  }

  Journey& journey() { return *m_journey; }

  // Sends one /control query to the store: true when it answered 200.
  bool Control(const std::string& query) {
    const std::string hostPort = journey().storeAddress().substr(std::string("http://").size());
    const int port = std::stoi(hostPort.substr(hostPort.find(':') + 1));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET /control?" + query + " HTTP/1.1\r\nHost: " + hostPort +
                                  "\r\nConnection: close\r\n\r\n";
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
        char buffer[512];
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
          answer.append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
    close(fd);
    return answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.0 200", 0) == 0;
  }

  Requests StoreRequests() const {
    Requests all;
    std::istringstream lines(test::ReadText(m_journey->home() / "store-requests.log"));
    for (std::string line; std::getline(lines, line);) {
      Json request = Json::parse(line, nullptr, false);
      if (!request.is_discarded()) all.push_back(request);
    }
    return all;
  }

  void WritePreferences(const std::string& entries) {
    test::WriteText(journey().home() / ".config/quaxel/com.keldringames.qorclient.exe.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<plist version=\"1.0\"><dict><key>qor_UserData</key><dict>"
                    "<key>SkipConnectionCheck</key><true/>" +
                        entries + "</dict></dict></plist>\n");
  }

  fs::path RecordFolder() const {
    return m_journey->home() / ".local/share/KeldrinGamesCache/Quaxel/GameDB" / kGame;
  }

  // Starts the game's trial download from the store's deals.
  void StartDownload() {
    ASSERT_TRUE(journey().Click("#tab-store"));
    ASSERT_TRUE(journey().WaitFor("#deals .deal", "Bistro", 30s)) << journey().Diagnostics();
    ASSERT_TRUE(
        journey().Click(std::string("#deals .deal[data-wrapping-id=") + kGame + "] .deal-trial"));
    ASSERT_TRUE(journey().Click("#tab-library"));
  }

  std::unique_ptr<Journey> m_journey;
  std::unique_ptr<SmallDisk> m_disk;
};

TEST_P(FaultMatrixTest, Journey) {
  const FaultRow& row = GetParam();
  m_journey = std::make_unique<Journey>(std::string("Fault") + row.name);
  ASSERT_TRUE(journey().ready());
  if (row.fullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "a full disk needs a tmpfs mount, which needs root";
    m_disk = std::make_unique<SmallDisk>(RecordFolder());
    if (!m_disk->mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << m_disk->error();
  }
  if (*row.preferences != '\0') WritePreferences(row.preferences);

  ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
  ASSERT_TRUE(journey().WaitFor("#library-empty", "no games yet", 60s)) << journey().Diagnostics();
  ASSERT_TRUE(journey().WaitGone("#overlay-title", "", 30s)) << journey().Diagnostics();
  for (const char* fault : row.faults) ASSERT_TRUE(Control(fault)) << fault;

  ASSERT_NO_FATAL_FAILURE(StartDownload());
  if (row.ending == Ending::kManifestRefusedThenAskedAgain) {
    ASSERT_TRUE(Eventually([&] { return ManifestCalls(StoreRequests()) >= 1; }, 60s))
        << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitGone(kCard, "", 60s)) << journey().Diagnostics();
    journey().Screenshot("refused");
    ASSERT_NO_FATAL_FAILURE(StartDownload());
  }
  if (row.ending == Ending::kFailsThenRetried) {
    // The stall gives up only after the product's low-speed time.
    ASSERT_TRUE(journey().WaitFor(kCard + " .state", row.stateText, 180s))
        << journey().Diagnostics();
    if (*row.errorText != '\0') {
      EXPECT_TRUE(journey().WaitFor(kCard + " .error", row.errorText, 60s))
          << journey().Diagnostics();
    } else {
      EXPECT_TRUE(journey().Query(kCard + " .error").empty()) << journey().Diagnostics();
    }
    journey().Screenshot("failed");
    ASSERT_TRUE(Control("reset=1"));
    if (m_disk) {
      ASSERT_TRUE(m_disk->Grow()) << std::strerror(errno);
    }
    // Found before it is clicked: a click does not wait for the page.
    ASSERT_TRUE(journey().WaitFor(kCard + " [data-action=downloadGame]", "Retry", 60s))
        << journey().Diagnostics();
    ASSERT_TRUE(journey().Click(kCard + " [data-action=downloadGame]", "Retry"))
        << journey().Diagnostics();
  }
  ASSERT_TRUE(journey().WaitFor(kCard + " .state", "Installed", 180s)) << journey().Diagnostics();
  journey().Screenshot("installed");
  EXPECT_TRUE(journey().Query(kCard + " .error").empty()) << journey().Diagnostics();
  if (row.check) row.check(StoreRequests());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qor::journey
