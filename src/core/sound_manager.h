// The sound effects of the application's events and the process-wide switch
// that allows them.
//
// The preferences switch sounds on or off with EnableSound (the shutdown
// paths switch them off); the first call asks once whether the machine has a
// sound device, and sounds stay off without one. Every caller asks
// IsSoundEnabled, which is always false on this platform, before it calls an
// event operation, so the application's own flows play nothing; the switch
// only governs PlaySFX.
//
// All state is process-wide; main thread only.
#pragma once

namespace qor {

class CSoundManager {
 public:
  CSoundManager() = delete;

  // Sets the switch to `enable` when a sound device is present (false
  // without one) and returns the new setting.
  static bool EnableSound(bool enable);
  // Plays the named sound when the switch is on.
  static void PlaySFX(int sound, bool flag);
  // Always false.
  static bool IsSoundEnabled();

  static void OnStartup();        // 900
  static void OnShutdown();       // 901, the shutdown sound termination waits for
  static void OnSignIn();         // 902
  static void OnSignOut();        // 903
  static void OnPlayGame();       // 904
  static void OnGameInstalled();  // 905
};

}  // namespace qor
