// Starting games through the game-play manager with a real test game: the
// program's arguments and descriptors, the one-game and one-guide rules,
// programs that cannot start, the end of legacy games, the running-game
// answer, the property list's name, many short games in a row, and a
// display server that never answers.
#include "delivery/game_play_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/scoped_env.h"
#include "delivery/game_play_support.h"
#include "delivery/game_play_test_hooks.h"
#include "ipc/ipc_messages.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

using test::FileText;
using test::WriteText;
namespace fs = std::filesystem;

// Plays catalogue records through the real manager and launches a test game for them, then checks
// the outcome in three places: the report file the game writes beside its program, the journal of
// the fake client, and the manager's running counts and ids. A launch goes on after Play has
// returned S_OK, so a refusal or failed start shows up later as a journal line, and the tests wait
// for a line, a report or empty places before they check. The usual order is bundle, record, Play,
// report, Quit, then waiting until no game is left.
const std::string kError809 = "HandleMessage Error 809";
// A guide has a place of its own: 813 refuses a second guide as 809 refuses a second game, while
// 814 stands for a start that failed.
const std::string kError813 = "HandleMessage Error 813";
const std::string kError814 = "HandleMessage Error 814";

// The override is a member, so it is in place before a test's body runs; a test that needs a
// display sets DISPLAY again inside its body.
class GamePlayTest : public test::GamePlayFixture {
 protected:
  // No display: a game's window is not looked for (and not waited for).
  test::ScopedEnv m_noDisplay{"DISPLAY", nullptr};
};

TEST_F(GamePlayTest, PlayStartsTheProgramWithItsOneArgumentAndCountsThePlayUnsaved) {
  const fs::path bundle = MakeBundle("Tarn");
  CGameEntry& record = AddRecord("F1T1L1", bundle);
  // Saved before the play, so the store holds the old count to compare with the live one.
  record.SaveState();

  ASSERT_EQ(record.Play(false), S_OK);
  const std::optional<std::string> report = WaitForReport(bundle);
  ASSERT_TRUE(report);
  // The line break right after -QX is part of the match, so a further argument would fail it.
  EXPECT_NE(report->find("argv " + Program(bundle).string() + " -QX\n"), std::string::npos)
      << *report;
  // The pair is game first, guide second; an empty string means that place is free.
  EXPECT_EQ(RunningIds(), std::make_pair(std::string("F1T1L1"), std::string()));
  EXPECT_TRUE(record.IsGameRunning());
  // Count compares whole journal lines. A start that succeeds leaves the UI disabled, so no
  // EnableUI may follow yet.
  EXPECT_EQ(Count("DisableUI 1"), 1);
  EXPECT_EQ(Count("EnableUI"), 0);
  EXPECT_EQ(record.GetPlayCount(), 1);
  ASSERT_NE(record.GetPlayUsageEvent(), nullptr);
  auto stored = Manager().OpenDataHandle(ePersistentDataType_GameData, CStringW(L"F1T1L1"), false);
  // Starting at -1 tells a stored 0 from a value that was never written.
  int storedCount = -1;
  stored->GetNumericValue(CStringW(c_GameDBPlayCount), storedCount, false);
  stored->Release();
  EXPECT_EQ(storedCount, 0);

  Quit(bundle);
  ASSERT_TRUE(WaitForNoGame());
  EXPECT_EQ(RunningIds(), std::make_pair(std::string(), std::string()));
  EXPECT_FALSE(record.IsGameRunning());
  // Messages still queued for the main thread must reach the journal first, or the search below
  // could miss one.
  EXPECT_TRUE(test::DrainMainThreadQueue());
  for (const std::string& line : m_journal)
    EXPECT_EQ(line.find("HandleMessage"), std::string::npos);
}

TEST_F(GamePlayTest, OneGameAndOneGuideAtATime) {
  const fs::path first = MakeBundle("First");
  const fs::path second = MakeBundle("Second");
  const fs::path guide = MakeBundle("Guide");
  const fs::path otherGuide = MakeBundle("OtherGuide");
  CGameEntry& firstRecord = AddRecord("F1T1L1", first);
  CGameEntry& secondRecord = AddRecord("F2T1L1", second);
  CGameEntry& guideRecord = AddRecord("F3T1L1", guide, true);
  CGameEntry& otherGuideRecord = AddRecord("F4T1L1", otherGuide, true);

  ASSERT_EQ(firstRecord.Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(first));
  ASSERT_EQ(secondRecord.Play(false), S_OK);  // queued; refused on the worker
  ASSERT_TRUE(WaitForJournal(kError809));
  EXPECT_EQ(RunningIds().first, "F1T1L1");
  // No report means the second program never ran, not merely that its launch was reported as
  // refused.
  EXPECT_FALSE(FileText(Program(second).string() + ".report"));

  // The first game is still running here, so this start shows that a guide does not need the
  // game's place.
  ASSERT_EQ(guideRecord.Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(guide));
  EXPECT_EQ(RunningIds(), std::make_pair(std::string("F1T1L1"), std::string("F3T1L1")));
  EXPECT_TRUE(guideRecord.IsGameRunning());
  ASSERT_EQ(otherGuideRecord.Play(false), S_OK);
  ASSERT_TRUE(WaitForJournal(kError813));
  EXPECT_EQ(RunningIds().second, "F3T1L1");
  EXPECT_FALSE(FileText(Program(otherGuide).string() + ".report"));
}

// Programs that cannot be started: each launch fails with 814 and leaves
// nothing running, so the next launch starts.
TEST_F(GamePlayTest, AProgramThatCannotStartIsAFailedLaunchAndTheNextOneStarts) {
  // One way to break a fresh bundle's program; spoil gets the path of the program file.
  struct Case {
    const char* name;
    std::function<void(const fs::path& program)> spoil;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& program) { fs::remove(program); }},
      {"not executable", [](const fs::path& program) { ::chmod(program.c_str(), 0644); }},
      {"not a program",
       [](const fs::path& program) {
         // The file has the ELF magic and the execute bit but no valid header, so only running it
         // can fail. The literal is split because "\x7fE" would be read as one longer hex escape.
         WriteText(program,
                   "\x7f"
                   "ELF junk");
         ::chmod(program.c_str(), 0755);
       }},
  };
  const fs::path good = MakeBundle("Good");
  CGameEntry& goodRecord = AddRecord("F9T1L1", good);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds use F1T2L1 with Bad1 up to F3T2L1 with Bad3, so no round meets a bundle spoiled
    // earlier.
    const std::string wrapId = "F" + std::to_string(++round) + "T2L1";
    const fs::path bundle = MakeBundle("Bad" + std::to_string(round));
    c.spoil(Program(bundle));
    CGameEntry& record = AddRecord(wrapId, bundle);
    // Without this, the 814 of the round before would end the wait below at once.
    m_journal.clear();
    ASSERT_EQ(record.Play(false), S_OK);
    ASSERT_TRUE(WaitForJournal(kError814));
    ASSERT_TRUE(WaitForNoGame());
    EXPECT_EQ(RunningIds(), std::make_pair(std::string(), std::string()));

    // The good bundle is played in each round; its old report would otherwise pass for the new
    // start's.
    fs::remove(Program(good).string() + ".report");
    ASSERT_EQ(goodRecord.Play(false), S_OK);
    ASSERT_TRUE(WaitForReport(good));
    Quit(good);
    ASSERT_TRUE(WaitForNoGame());
    // An 809 here would mean that the failed launch had kept the game's place.
    EXPECT_EQ(Count(kError809), 0);
  }
}

// Drops the work it is handed without running it and answers false, as a starter does when no
// thread can be made.
bool RefuseThread(std::function<void()>) {
  return false;
}

TEST_F(GamePlayTest, ALaunchThreadThatCannotStartGivesThePlaceBack) {
  const fs::path bundle = MakeBundle("Tarn");
  CGameEntry& record = AddRecord("F1T1L1", bundle);
  SetLaunchThreadStarterForTesting(&RefuseThread);
  ASSERT_EQ(record.Play(false), S_OK);
  // The result is kept and asserted only after the starter is reset: a failing ASSERT leaves the
  // test at once, and the refusing starter would stay set for later launches.
  const bool failed = WaitForJournal(kError814);
  SetLaunchThreadStarterForTesting(nullptr);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(WaitForNoGame());

  ASSERT_EQ(record.Play(false), S_OK);
  EXPECT_TRUE(WaitForReport(bundle));
}

TEST_F(GamePlayTest, AGuideWhoseRecordGoesWhileItRunsStillEndsAsAGuide) {
  const fs::path guide = MakeBundle("Guide");
  const fs::path game = MakeBundle("Game");
  const fs::path otherGuide = MakeBundle("OtherGuide");
  // The record's reference is not kept, since the erase below destroys the record.
  ASSERT_EQ(AddRecord("F1T1L1", guide, true).Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(guide));
  // From here FindGame answers null for this id, so the end of the guide has to be matched to its
  // place without the record.
  m_records.records.erase("F1T1L1");
  Quit(guide);
  ASSERT_TRUE(WaitForNoGame());

  // Both places are tried: a guide's end booked as a game's would leave the guide's place taken
  // and bring an 813.
  ASSERT_EQ(AddRecord("F2T1L1", game).Play(false), S_OK);
  EXPECT_TRUE(WaitForReport(game));
  ASSERT_EQ(AddRecord("F3T1L1", otherGuide, true).Play(false), S_OK);
  EXPECT_TRUE(WaitForReport(otherGuide));
  EXPECT_EQ(Count(kError809) + Count(kError813), 0);
}

TEST_F(GamePlayTest, OnlyTheEndOfALegacyGameIsReported) {
  // In "exit" mode the game ends by itself, so no Quit is needed.
  const fs::path legacy = MakeBundle("Old", "exit");
  const fs::path wrapped = MakeBundle("New", "exit");
  ASSERT_EQ(AddRecord("QORLegacyGame1", legacy, false, true).Play(false), S_OK);
  ASSERT_TRUE(WaitForJournal("HandleMessage LegacyGameEndedMessage QORLegacyGame1"));
  ASSERT_TRUE(WaitForNoGame());
  ASSERT_EQ(AddRecord("F1T1L1", wrapped).Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(wrapped));
  ASSERT_TRUE(WaitForNoGame());
  ASSERT_TRUE(test::DrainMainThreadQueue());
  int handed = 0;
  // Counts each line that begins with HandleMessage, whatever the message, so a total of 1 leaves
  // room for the legacy game's end alone.
  for (const std::string& line : m_journal) handed += line.rfind("HandleMessage", 0) == 0 ? 1 : 0;
  EXPECT_EQ(handed, 1);
}

TEST_F(GamePlayTest, TheRunningAnswerCarriesBothIds) {
  const fs::path game = MakeBundle("Game");
  const fs::path guide = MakeBundle("Guide");
  CGameEntry& gameRecord = AddRecord("F1T1L1", game);
  CGameEntry& guideRecord = AddRecord("F2T1L1", guide, true);
  // Hands the request straight to the manager and returns the last journal line. Clearing the
  // journal first keeps an older answer from being returned; if nothing was sent, the result is
  // empty.
  const auto answer = [&] {
    CRequestRunningGameIdMessage request;
    EXPECT_EQ(request.Init(), S_OK);
    request.SetSender(CStringW(L"QOR_Peer"));
    m_journal.clear();
    EXPECT_EQ(m_manager->HandleMessage(&request), S_OK);
    return m_journal.empty() ? std::string() : m_journal.back();
  };
  const std::string prefix = "HandleMessage CheckRunningGameIdResponse ";
  EXPECT_EQ(answer(), prefix + "game= guide=");
  ASSERT_EQ(gameRecord.Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(game));
  EXPECT_EQ(answer(), prefix + "game=F1T1L1 guide=");
  ASSERT_EQ(guideRecord.Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(guide));
  EXPECT_EQ(answer(), prefix + "game=F1T1L1 guide=F2T1L1");
  Quit(game);
  // Waits for the game count alone: the guide is still running, so WaitForNoGame would run into
  // its time limit.
  ASSERT_TRUE(WaitUntil([] { return CGamePlayManager::GetRunningCounts().games == 0; }));
  EXPECT_EQ(answer(), prefix + "game= guide=F2T1L1");
}

TEST_F(GamePlayTest, ALowerCasePropertyListIsRenamedBeforeTheStartAndAReadableOneIsLeft) {
  const fs::path lower = MakeBundle("Lower");
  fs::rename(lower / "Contents/Info.plist", lower / "Contents/info.plist");
  ASSERT_EQ(AddRecord("F1T1L1", lower).Play(false), S_OK);
  // The report is written by the started program, so a rename made before the start is finished
  // once it is there.
  ASSERT_TRUE(WaitForReport(lower));
  EXPECT_TRUE(fs::exists(lower / "Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(lower / "Contents/info.plist"));
  Quit(lower);
  ASSERT_TRUE(WaitForNoGame());

  const fs::path both = MakeBundle("Both");
  // Now both spellings exist, and the lower-case one is unusable: renaming it over the good list
  // would lose the program's name.
  WriteText(both / "Contents/info.plist", "not a property list");
  const std::optional<std::string> before = FileText(both / "Contents/Info.plist");
  ASSERT_EQ(AddRecord("F2T1L1", both).Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(both));
  EXPECT_EQ(FileText(both / "Contents/Info.plist"), before);
  EXPECT_EQ(FileText(both / "Contents/info.plist"),
            std::optional<std::string>("not a property list"));
}

TEST_F(GamePlayTest, AProgramNameLeadingOutOfTheBundleStartsNothing) {
  const fs::path bundle = MakeBundle("Escape");
  // Replaces the list MakeBundle wrote, so the program name is now a path with parent steps
  // instead of "game".
  test::WriteInfoPlist(bundle / "Contents/Info.plist", "../../bin/sh", "com.example.Escape");
  CGameEntry& record = AddRecord("F1T1L1", bundle);
  // This refusal comes from Play itself, unlike the 809 and 814 cases, so there is nothing to wait
  // for. The UI is disabled and enabled again, and no play is counted.
  EXPECT_EQ(record.Play(false), E_INVALIDARG);
  EXPECT_EQ(Count("DisableUI 1"), 1);
  EXPECT_EQ(Count("EnableUI"), 1);
  EXPECT_EQ(record.GetPlayCount(), 0);
  EXPECT_EQ(record.GetPlayUsageEvent(), nullptr);
  EXPECT_EQ(CGamePlayManager::GetRunningCounts().games, 0);
}

TEST_F(GamePlayTest, TheGameGetsOnlyTheStandardDescriptors) {
  // A transfer's file, open without close-on-exec while the game starts.
  const fs::path download = test::TestHome() / "segment.bin";
  // Held until the test ends, so the descriptor is open during the whole launch and would pass
  // through exec unless the launch closes it.
  UniqueFd open(::open(download.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_TRUE(open);
  const fs::path bundle = MakeBundle("Tarn");
  ASSERT_EQ(AddRecord("F1T1L1", bundle).Play(false), S_OK);
  const std::optional<std::string> report = WaitForReport(bundle);
  ASSERT_TRUE(report);
  // The line breaks on both sides make this the whole line: "fds 0 1 2 7" would not match.
  EXPECT_NE(report->find("\nfds 0 1 2\n"), std::string::npos) << *report;
}

TEST_F(GamePlayTest, AHundredShortGamesInARowEachStartOrAreRefusedOnce) {
  const fs::path bundle = MakeBundle("Short", "exit");
  // A legacy record, because its end is reported in the journal and can be counted.
  CGameEntry& record = AddRecord("QORLegacyGame7", bundle, false, true);
  constexpr int kGames = 100;
  const std::string ended = "HandleMessage LegacyGameEndedMessage QORLegacyGame7";
  // The plays are not waited for one by one, so many meet a game that is still running. Each must
  // give one line, an end or an 809: 3 ended and 97 refused make 100.
  for (int i = 0; i < kGames; ++i) ASSERT_EQ(record.Play(false), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Count(ended) + Count(kError809) == kGames; }))
      << Count(ended) << " ended, " << Count(kError809) << " refused";
  ASSERT_TRUE(WaitForNoGame());
  ASSERT_TRUE(test::DrainMainThreadQueue());
  // Counted again after the drain: a play reported twice would push the sum above 100.
  EXPECT_EQ(Count(ended) + Count(kError809), kGames);
  EXPECT_GE(Count(ended), 1);
  EXPECT_EQ(Count(kError814), 0);
  EXPECT_EQ(RunningIds(), std::make_pair(std::string(), std::string()));
}

// A display server that takes connections and never answers them, as a busy
// or stuck server does: a client's XOpenDisplay waits for it for ever. It
// listens on the first free display number from 700 until it goes away.
class SilentDisplayServer {
 public:
  SilentDisplayServer() {
    const fs::path folder = "/tmp/.X11-unix";
    std::error_code error;
    // True only when the folder was made here, so the permissions of an existing one are left
    // alone. The new one is open to all users with the sticky bit, as is usual for this folder.
    if (fs::create_directory(folder, error))
      fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    // Stops at the first number that works; a socket file already at the path makes bind fail, and
    // the next number is tried.
    for (int number = 700; number < 800 && m_name.empty(); ++number) {
      const fs::path socketPath = folder / ("X" + std::to_string(number));
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The address starts zeroed and the last byte is never written, so the path stays
      // null-terminated.
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
      if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd.Get(), 16) != 0) {
        continue;
      }
      // The members are set together and only after listen succeeded, for example X700 with
      // ":700". Connections then complete in the backlog, though nothing ever accepts them.
      m_fd = std::move(fd);
      m_path = socketPath;
      m_name = ":" + std::to_string(number);
    }
  }
  ~SilentDisplayServer() {
    // Closing refuses what waits, so a client still waiting gives up.
    m_fd.Reset();
    std::error_code error;
    // Closing a Unix socket leaves its file behind, which would keep the number taken for the next
    // server.
    if (!m_path.empty()) fs::remove(m_path, error);
  }
  SilentDisplayServer(const SilentDisplayServer&) = delete;
  SilentDisplayServer& operator=(const SilentDisplayServer&) = delete;

  // The DISPLAY value that reaches it; empty when no number was free.
  const std::string& Name() const { return m_name; }

 private:
  UniqueFd m_fd;
  fs::path m_path;
  std::string m_name;
};

// The window system is no part of a game's end: with a display server that
// never answers, the ended game still gives its place back, and the next one
// starts.
TEST_F(GamePlayTest, ADisplayServerThatNeverAnswersDoesNotHoldUpTheGamesEnd) {
  const SilentDisplayServer server;
  ASSERT_FALSE(server.Name().empty());
  // Overrides the fixture's empty DISPLAY. Declared after the server, it is undone before the
  // server goes away.
  const test::ScopedEnv display("DISPLAY", server.Name().c_str());
  const fs::path bundle = MakeBundle("Tarn");
  CGameEntry& record = AddRecord("F1T1L1", bundle);

  ASSERT_EQ(record.Play(false), S_OK);
  ASSERT_TRUE(WaitForReport(bundle));
  Quit(bundle);
  // The wait gives up after kPatience, so an end held up by the display fails here instead of
  // hanging the test.
  ASSERT_TRUE(WaitForNoGame()) << "the game ended, but its place is still taken";
  EXPECT_FALSE(record.IsGameRunning());

  // The same bundle is played again: the old report would satisfy the wait at once, and the old
  // quit file is still the signal to end.
  fs::remove(Program(bundle).string() + ".report");
  fs::remove(Program(bundle).string() + ".quit");
  ASSERT_EQ(record.Play(false), S_OK);
  EXPECT_TRUE(WaitForReport(bundle));
  EXPECT_EQ(Count(kError809), 0);
}

}  // namespace
}  // namespace qor
