#include "platform/sound_playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/main_loop.h"
#include "support/sound_file.h"
#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using qor::platform::SoundPlayback;
using namespace std::chrono_literals;

// Tests play into GStreamer's "fakesink": the machines that run them have no
// sound output.
constexpr char kSilentOutput[] = "fakesink";

class SoundPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = qor::test::TestHome() / "sounds";
    fs::create_directories(m_folder);
    qor::test::WriteToneWav(m_folder / "tone.wav", 50);
    std::ofstream(m_folder / "noise.wav", std::ios::binary) << "this is no sound";
  }

  fs::path m_folder;
};

TEST_F(SoundPlaybackTest, FilesAndOutputsThatCannotBeLoaded) {
  EXPECT_FALSE(SoundPlayback::Load(m_folder / "missing.wav", kSilentOutput));
  EXPECT_FALSE(SoundPlayback::Load({}, kSilentOutput));
  EXPECT_FALSE(SoundPlayback::Load(m_folder / "tone.wav", "no-such-output-element"));
  EXPECT_TRUE(SoundPlayback::Load(m_folder / "tone.wav", kSilentOutput));
}

// A sound that plays to its end and one that fails on the way both report
// once, on the main context, and the handler may destroy its playback.
TEST_F(SoundPlaybackTest, FinishedRunsOnceOnTheMainContext) {
  for (const char* name : {"tone.wav", "noise.wav"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<SoundPlayback> playback = SoundPlayback::Load(m_folder / name, kSilentOutput);
    ASSERT_TRUE(playback);
    int finished = 0;
    ASSERT_TRUE(playback->Play([&] {
      ++finished;
      playback.reset();
    }));
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(qor::platform::RunMainLoopUntil([&] { return finished > 0; }, 60s));
    qor::platform::ProcessPendingEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(playback);
  }
}

TEST_F(SoundPlaybackTest, DestroyedPlaybackNeverReports) {
  int finished = 0;
  {
    std::unique_ptr<SoundPlayback> playback =
        SoundPlayback::Load(m_folder / "tone.wav", kSilentOutput);
    ASSERT_TRUE(playback);
    ASSERT_TRUE(playback->Play([&] { ++finished; }));
  }
  qor::platform::ProcessPendingEvents();
  EXPECT_EQ(finished, 0);
}

}  // namespace
