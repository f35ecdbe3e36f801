// Audible signals. Both return at once and fail silently.
#pragma once

namespace quenda::platform {

// The default message beep.
void DefaultBeep();

// The system's "question" sound event.
void QuestionSound();

}  // namespace quenda::platform
