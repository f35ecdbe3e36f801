// Audible signals on Windows.
#include "platform/sound.h"

#include "platform/win32/win32_util.h"

#include <mmsystem.h>

namespace quenda::platform {

void AlertBeep() { MessageBeep(MB_OK); }

// Neither SND_ALIAS nor SND_NODEFAULT: the name is looked up as a sound
// event, then as a file, and the default sound plays when neither exists.
void PlayQuestionSound() { PlaySoundW(L"systemquestion", nullptr, SND_ASYNC); }

}  // namespace quenda::platform
