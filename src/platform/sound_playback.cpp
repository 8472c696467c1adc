/*
 * Plays a file through a playbin pipeline driven by messages on its bus. Load builds the pipeline
 * and leaves it idle; Play attaches a bus watch and starts it; the watch callback stops the
 * pipeline and hands control to the finished handler. A nonzero watch id marks a run in progress,
 * and Play, the callback and the destructor all rely on it.
 */
#include "platform/sound_playback.h"

#include <gst/gst.h>
#include <unistd.h>

#include <mutex>

namespace qor::platform {
namespace {

bool StartGStreamer() {
  static std::once_flag once;
  static bool started = false;
  // The first result is kept: a failed start is not tried again.
  std::call_once(once, [] { started = gst_init_check(nullptr, nullptr, nullptr); });
  return started;
}

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

// What playbin calls GST_PLAY_FLAG_AUDIO: a sound file with pictures in it
// must not open a window.
constexpr int kPlayAudioOnly = 0x02;

}  // namespace

struct SoundPlayback::Player {
  GstElement* pipeline = nullptr;
  guint watch = 0;
  FinishedHandler finished;

  ~Player() {
    // The watch holds a raw pointer to this player, so it goes first. The pipeline must then reach
    // the NULL state before its last reference is dropped.
    if (watch != 0) g_source_remove(watch);
    if (pipeline != nullptr) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }

  static gboolean OnBusMessage(GstBus* /*bus*/, GstMessage* message, gpointer data) {
    auto* player = static_cast<Player*>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
    // The watch ends with this call; the handler may destroy the player, so
    // nothing of it is touched afterwards.
    player->watch = 0;
    gst_element_set_state(player->pipeline, GST_STATE_NULL);
    // Moved to a local so that the function object outlives the player if the handler destroys the
    // playback.
    const FinishedHandler finished = std::move(player->finished);
    if (finished) finished();
    return G_SOURCE_REMOVE;
  }
};

SoundPlayback::SoundPlayback(std::unique_ptr<Player> player) : m_player(std::move(player)) {}

SoundPlayback::~SoundPlayback() = default;

std::unique_ptr<SoundPlayback> SoundPlayback::Load(const std::filesystem::path& file,
                                                   const std::string& output) {
  if (file.empty() || access(file.c_str(), R_OK) != 0 || !StartGStreamer()) return nullptr;
  std::error_code error;
  // g_filename_to_uri accepts absolute paths only.
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return nullptr;
  const std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  if (!uri) return nullptr;

  auto player = std::make_unique<Player>();
  player->pipeline = gst_element_factory_make("playbin", nullptr);
  if (player->pipeline == nullptr) return nullptr;
  // A new element has a floating reference; sinking it makes the player the owner, which the unref
  // in its destructor balances on the early return below too.
  gst_object_ref_sink(player->pipeline);
  GstElement* sink = gst_element_factory_make(output.c_str(), nullptr);
  if (sink == nullptr) return nullptr;
  // playbin takes the floating sink.
  g_object_set(player->pipeline, "uri", uri.get(), "audio-sink", sink, "flags", kPlayAudioOnly,
               nullptr);
  return std::make_unique<SoundPlayback>(std::move(player));
}

bool SoundPlayback::Play(FinishedHandler finished) {
  Player& player = *m_player;
  // One run at a time: a second call would overwrite the id of the live watch.
  if (player.watch != 0) return false;
  GstBus* bus = gst_element_get_bus(player.pipeline);
  player.watch = gst_bus_add_watch(bus, &Player::OnBusMessage, &player);
  gst_object_unref(bus);
  player.finished = std::move(finished);
  if (gst_element_set_state(player.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // A failed start may already have posted an error on the bus. Removing the watch before the
    // main loop runs keeps the handler from being called.
    g_source_remove(player.watch);
    player.watch = 0;
    player.finished = nullptr;
    gst_element_set_state(player.pipeline, GST_STATE_NULL);
    return false;
  }
  return true;
}

}  // namespace qor::platform
