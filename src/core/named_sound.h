// The application's named sounds, and the shutdown sound that the
// application's termination waits for.
//
// A sound id names an entry of the localized string table; its text is the
// name of a sound file among the application's resources (name.aiff, .aif,
// .wav or .ogg). Playing never blocks: the sound is kept alive until it has
// played, then released.
//
// When the application is asked to terminate it defers its answer and plays
// the shutdown sound; the answer is given through the reply registered here,
// either when that sound ends or at once when it cannot be played (no name,
// no file, no sound device, a player that cannot start), so termination is
// never held up. Ordinary sounds never touch termination. Failures go to the
// system log only.
//
// Main thread only: sounds report on the main context.
#pragma once

#include <functional>

namespace qor {

// The name a shutdown sound carries while it plays.
inline constexpr char kShutdownSoundName[] = "qorShutDownWave";

// Plays the sound of the resource id; `flag` is true for an ordinary sound
// and false for the shutdown sound.
void PlayNamedSound(int resourceId, bool flag);

// What tells the application that it may terminate now; null forgets it.
void SetReplyToApplicationShouldTerminate(std::function<void()> reply);

}  // namespace qor
