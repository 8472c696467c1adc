/*
 * Gates sound effects behind one process-wide switch that can be on only when a sound device was
 * found. EnableSound combines the caller's wish with the probe's answer, and every event operation
 * goes through PlaySFX, which drops the sound while the switch is off.
 */
#include "core/sound_manager.h"

#include "core/named_sound.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info.h"
#include "platform/main_loop.h"

namespace qor {
namespace {

bool g_soundsEnabled = false;
bool g_soundDeviceInstalled = false;
bool g_soundDeviceTested = false;

}  // namespace

namespace testing {

void ResetSoundManagerForTesting() {
  g_soundsEnabled = false;
  g_soundDeviceInstalled = false;
  g_soundDeviceTested = false;
}

}  // namespace testing

bool CSoundManager::EnableSound(bool enable) {
  QOR_ASSERT_MAIN_THREAD();
  // The answer is kept even when it is false, so a device plugged in after the first call is not
  // noticed.
  if (!g_soundDeviceTested) {
    g_soundDeviceInstalled = IsSoundDeviceInstalled();
    g_soundDeviceTested = true;
  }
  g_soundsEnabled = enable && g_soundDeviceInstalled;
  return g_soundsEnabled;
}

void CSoundManager::PlaySFX(int sound, bool flag) {
  QOR_ASSERT_MAIN_THREAD();
  if (g_soundsEnabled) PlayNamedSound(sound, flag);
}

bool CSoundManager::IsSoundEnabled() {
  return false;
}

void CSoundManager::OnStartup() {
  PlaySFX(900, true);
}

void CSoundManager::OnShutdown() {
  PlaySFX(901, false);
}

void CSoundManager::OnSignIn() {
  PlaySFX(902, true);
}

void CSoundManager::OnSignOut() {
  PlaySFX(903, true);
}

void CSoundManager::OnPlayGame() {
  PlaySFX(904, true);
}

void CSoundManager::OnGameInstalled() {
  PlaySFX(905, true);
}

}  // namespace qor
