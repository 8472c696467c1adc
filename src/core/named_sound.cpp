#include "core/named_sound.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cstring.h"
#include "core/folder_layout.h"
#include "core/named_sound_test_hooks.h"
#include "core/system_info.h"
#include "platform/main_loop.h"
#include "platform/sound_playback.h"
#include "platform/system_log.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// The kinds of sound file looked for, in this order.
constexpr const char* kSoundExtensions[] = {".aiff", ".aif", ".wav", ".ogg"};

std::function<void()> g_terminationReply;
fs::path g_resourcesForTesting;
std::string g_outputForTesting;

void ReplyApplicationMayTerminate() {
  if (g_terminationReply) g_terminationReply();
}

// Keeps every playing sound alive until it has played, then releases it; the
// end of the shutdown sound lets the application terminate.
class PlayDelegate {
 public:
  static PlayDelegate& Instance() {
    static PlayDelegate delegate;
    return delegate;
  }

  bool Play(std::unique_ptr<platform::SoundPlayback> sound, std::string name) {
    const int id = ++m_lastId;
    platform::SoundPlayback& playback = *sound;
    m_sounds.emplace(id, Sound{std::move(sound), std::move(name)});
    if (playback.Play([this, id] { SoundDidFinishPlaying(id); })) return true;
    m_sounds.erase(id);
    return false;
  }

 private:
  struct Sound {
    std::unique_ptr<platform::SoundPlayback> playback;
    std::string name;
  };

  void SoundDidFinishPlaying(int id) {
    const auto found = m_sounds.find(id);
    if (found == m_sounds.end()) return;
    const std::string name = found->second.name;
    m_sounds.erase(found);
    if (name == kShutdownSoundName) ReplyApplicationMayTerminate();
  }

  int m_lastId = 0;
  std::map<int, Sound> m_sounds;
};

// A name from the string table is a file name, never a path.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<fs::path> FindSoundResource(const std::string& name) {
  fs::path folder = g_resourcesForTesting;
  if (folder.empty()) {
    const CStringW& resources = GetPath_AppBundleResourcesDirectory();
    if (resources.IsEmpty()) return std::nullopt;
    folder = static_cast<const char*>(resources);
  }
  if (!IsPlainName(name)) return std::nullopt;
  for (const char* extension : kSoundExtensions) {
    const fs::path file = folder / (name + extension);
    std::error_code error;
    if (fs::is_regular_file(file, error)) return file;
  }
  return std::nullopt;
}

bool HasSoundDevice() {
  std::vector<CStringW> devices;
  return SUCCEEDED(GetSoundDevices(devices)) && !devices.empty();
}

// Steps of playing one sound; true when it started.
bool StartNamedSound(int resourceId, bool shutdown) {
  PlayDelegate& delegate = PlayDelegate::Instance();
  CStringW name;
  std::optional<fs::path> file;
  if (name.LoadString(static_cast<unsigned int>(resourceId))) {
    file = FindSoundResource(static_cast<const char*>(name));
  }
  if (!file) {
    _ErrorLog("Sound resource not found.  resId = %d", resourceId);
    return false;
  }
  // Without a sound device nothing can play; say so at once instead of
  // waiting for a player that may never report.
  if (!HasSoundDevice()) {
    _ErrorLog("Failed to play sound resource.  soundPath = %s", file->c_str());
    return false;
  }
  std::unique_ptr<platform::SoundPlayback> sound = platform::SoundPlayback::Load(
      *file, g_outputForTesting.empty() ? platform::kDefaultSoundOutput : g_outputForTesting);
  if (!sound) {
    _ErrorLog("Failed to load sound resource.  soundPath = %s", file->c_str());
    return false;
  }
  if (!delegate.Play(std::move(sound), shutdown ? kShutdownSoundName : "")) {
    _ErrorLog("Failed to play sound resource.  soundPath = %s", file->c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace testing {

void SetSoundResourcesFolderForTesting(const fs::path& folder) {
  g_resourcesForTesting = folder;
}

void SetSoundOutputForTesting(const std::string& output) {
  g_outputForTesting = output;
}

}  // namespace testing

void PlayNamedSound(int resourceId, bool flag) {
  QOR_ASSERT_MAIN_THREAD();
  const bool shutdown = !flag;
  if (!StartNamedSound(resourceId, shutdown) && shutdown) ReplyApplicationMayTerminate();
}

void SetReplyToApplicationShouldTerminate(std::function<void()> reply) {
  g_terminationReply = std::move(reply);
}

}  // namespace qor
