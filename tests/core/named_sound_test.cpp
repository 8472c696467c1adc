#include "core/named_sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/localized_strings.h"
#include "core/named_sound_test_hooks.h"
#include "core/sound_manager.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "platform/main_loop.h"
#include "support/sound_file.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kMachines = qor::test::BesideTestProgram("fixtures") / "machines";

// Sounds are looked up in a folder of the test home and played into
// GStreamer's "fakesink"; whether the machine has a sound device comes from
// a fixture tree: "workstation" has two sound cards, "arm-board" none.
class NamedSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sounds = qor::test::TestHome() / "sounds";
    fs::create_directories(m_sounds);
    qor::test::WriteToneWav(m_sounds / "tone.wav", 50);
    std::ofstream(m_sounds / "noise.wav", std::ios::binary) << "this is no sound";
    qor::SetLocalizedStrings({{"901", "tone"},
                              {"902", "tone"},
                              {"903", "noise"},
                              {"904", "missing"},
                              {"905", "../sounds/tone"}});
    qor::testing::SetSoundResourcesFolderForTesting(m_sounds);
    qor::testing::SetSoundOutputForTesting("fakesink");
    qor::SetReplyToApplicationShouldTerminate([this] { ++m_terminations; });
    UseMachine("workstation");
  }
  void TearDown() override {
    qor::SetReplyToApplicationShouldTerminate(nullptr);
    qor::testing::SetSoundOutputForTesting({});
    qor::testing::SetSoundResourcesFolderForTesting({});
    qor::testing::SetSystemRootForTesting({});
    qor::testing::ResetSoundManagerForTesting();
    qor::SetLocalizedStrings({});
  }

  static void UseMachine(const char* name) {
    qor::testing::SetSystemRootForTesting(kMachines / name);
  }

  bool RunUntilTerminated() {
    return qor::platform::RunMainLoopUntil([this] { return m_terminations > 0; }, 60s);
  }

  fs::path m_sounds;
  int m_terminations = 0;
};

// Every way a sound cannot start fails at once, and a shutdown sound that
// cannot start lets the application terminate at once.
TEST_F(NamedSoundTest, SoundsThatCannotStartFailAtOnce) {
  const std::string tone = (m_sounds / "tone.wav").string();
  const struct {
    const char* what;
    int id;
    const char* machine;
    const char* output;
    std::string logged;
  } cases[] = {
      {"no sound device", 901, "arm-board", "fakesink",
       "Failed to play sound resource.  soundPath = " + tone},
      {"no localized name", 900, "workstation", "fakesink",
       "Sound resource not found.  resId = 900"},
      {"no such sound file", 904, "workstation", "fakesink",
       "Sound resource not found.  resId = 904"},
      {"a path for a name", 905, "workstation", "fakesink",
       "Sound resource not found.  resId = 905"},
      {"no player for the output", 901, "workstation", "no-such-output",
       "Failed to load sound resource.  soundPath = " + tone},
  };
  for (const auto& c : cases) {
    for (const bool shutdown : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (shutdown ? ", shutdown sound" : ", ordinary sound"));
      UseMachine(c.machine);
      qor::testing::SetSoundOutputForTesting(c.output);
      m_terminations = 0;
      qor::test::SystemLogCapture log;
      qor::PlayNamedSound(c.id, !shutdown);
      EXPECT_EQ(m_terminations, shutdown ? 1 : 0);
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
}

TEST_F(NamedSoundTest, ShutdownSoundLetsTheApplicationTerminateWhenItEnds) {
  qor::PlayNamedSound(902, true);  // an ordinary sound playing alongside
  qor::PlayNamedSound(901, false);
  EXPECT_EQ(m_terminations, 0);
  EXPECT_TRUE(RunUntilTerminated());
  qor::platform::RunMainLoopFor(50ms);
  EXPECT_EQ(m_terminations, 1);
}

TEST_F(NamedSoundTest, ShutdownSoundThatFailsWhilePlayingStillLetsItTerminate) {
  qor::test::SystemLogCapture log;
  qor::PlayNamedSound(903, false);  // "noise" is no sound file
  EXPECT_TRUE(RunUntilTerminated());
  EXPECT_EQ(m_terminations, 1);
}

TEST_F(NamedSoundTest, WithoutAReplyNothingBreaks) {
  qor::SetReplyToApplicationShouldTerminate(nullptr);
  qor::test::SystemLogCapture log;
  qor::PlayNamedSound(900, false);
  UseMachine("arm-board");
  qor::PlayNamedSound(901, false);
  // Both failures are reported as usual and nobody is told to terminate.
  EXPECT_TRUE(log.Contains("Sound resource not found.  resId = 900"));
  EXPECT_TRUE(log.Contains("Failed to play sound resource.  soundPath = " +
                           (m_sounds / "tone.wav").string()));
  EXPECT_EQ(m_terminations, 0);
}

// The sound manager ------------------------------------------------------------------

TEST_F(NamedSoundTest, SoundsStayOffWithoutASoundDevice) {
  UseMachine("arm-board");
  qor::test::SystemLogCapture log;
  EXPECT_FALSE(qor::CSoundManager::EnableSound(true));
  qor::CSoundManager::OnStartup();
  qor::CSoundManager::OnShutdown();
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"DEBUG: Sound Devices\n"});
  EXPECT_EQ(m_terminations, 0);
}

TEST_F(NamedSoundTest, TheDeviceIsProbedOnce) {
  qor::test::SystemLogCapture log;
  EXPECT_TRUE(qor::CSoundManager::EnableSound(true));
  EXPECT_TRUE(log.Contains("Sound Devices"));
  UseMachine("arm-board");  // the answer of the first probe is kept
  qor::test::SystemLogCapture second;
  EXPECT_TRUE(qor::CSoundManager::EnableSound(true));
  EXPECT_FALSE(qor::CSoundManager::EnableSound(false));
  EXPECT_TRUE(second.Texts().empty());
}

// Each event plays its sound number; only the shutdown sound is one that
// termination waits for. The names are left out of the string table so each
// sound fails at once and names its number in the system log.
TEST_F(NamedSoundTest, EventsPlayTheirSoundNumbers) {
  qor::SetLocalizedStrings({});
  const struct {
    void (*event)();
    int sound;
    bool shutdown;
  } cases[] = {
      {qor::CSoundManager::OnStartup, 900, false},
      {qor::CSoundManager::OnShutdown, 901, true},
      {qor::CSoundManager::OnSignIn, 902, false},
      {qor::CSoundManager::OnSignOut, 903, false},
      {qor::CSoundManager::OnPlayGame, 904, false},
      {qor::CSoundManager::OnGameInstalled, 905, false},
  };
  ASSERT_TRUE(qor::CSoundManager::EnableSound(true));
  EXPECT_FALSE(qor::CSoundManager::IsSoundEnabled());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sound);
    m_terminations = 0;
    qor::test::SystemLogCapture log;
    c.event();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Sound resource not found.  resId = " +
                                                    std::to_string(c.sound)});
    EXPECT_EQ(m_terminations, c.shutdown ? 1 : 0);
  }

  qor::CSoundManager::EnableSound(false);
  qor::test::SystemLogCapture log;
  for (const auto& c : cases) c.event();
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_EQ(m_terminations, 0);
}

}  // namespace
