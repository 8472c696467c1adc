// Playing one sound file, with GStreamer, on the GLib main context.
//
// A playback is made for a file and an output (a GStreamer sink element:
// "autoaudiosink" is the user's sound output), started once, and reports on
// the main context when the sound has played to its end or failed on the
// way. Playing never blocks the caller. Destroying a playback stops it; its
// handler then never runs. Made, started and destroyed on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qor::platform {

inline constexpr char kDefaultSoundOutput[] = "autoaudiosink";

class SoundPlayback {
 public:
  using FinishedHandler = std::function<void()>;

  // Nothing when the file cannot be read, or GStreamer, its player or the
  // output cannot be had.
  static std::unique_ptr<SoundPlayback> Load(const std::filesystem::path& file,
                                             const std::string& output = kDefaultSoundOutput);

  struct Player;
  // Made by Load only: nothing outside can make a Player.
  explicit SoundPlayback(std::unique_ptr<Player> player);
  ~SoundPlayback();
  SoundPlayback(const SoundPlayback&) = delete;
  SoundPlayback& operator=(const SoundPlayback&) = delete;

  // Starts playing. `finished` runs once on the main context when the sound
  // ends or fails after it started; it may destroy this playback. False when
  // playing cannot start (the handler then never runs).
  bool Play(FinishedHandler finished);

 private:
  std::unique_ptr<Player> m_player;
};

}  // namespace qor::platform
