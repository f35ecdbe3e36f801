// Audible signals. Both return at once and fail silently.
#pragma once

namespace quenda::platform {

// The default message beep.
void AlertBeep();

// The system's "question" sound event.
void PlayQuestionSound();

}  // namespace quenda::platform
