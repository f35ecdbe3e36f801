// Audible signals on Windows.
#include "platform/sound.h"

#include "platform/win32/win32_util.h"

#include <mmsystem.h>

#include <cstdlib>

namespace quenda::platform {

namespace {

// A sound still playing when the program ends is stopped first, which waits
// for its playback thread to end: the process then ends with no thread of
// the sound system in the middle of a call. (Under Wine a process ended
// with that thread still starting sometimes lost its exit status or wrote
// the system's own error on standard error.)
void StopSound() { PlaySoundW(nullptr, nullptr, 0); }

}  // namespace

void AlertBeep() { MessageBeep(MB_OK); }

// Neither SND_ALIAS nor SND_NODEFAULT: the name is looked up as a sound
// event, then as a file, and the default sound plays when neither exists.
void PlayQuestionSound() {
  static const bool stop_at_exit = std::atexit(StopSound) == 0;
  (void)stop_at_exit;
  PlaySoundW(L"systemquestion", nullptr, SND_ASYNC);
}

}  // namespace quenda::platform
