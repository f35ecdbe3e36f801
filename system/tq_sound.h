// The program's audible signals.
#pragma once

namespace quenda {

// The default warning beep; returns at once.
void AlertBeep();
// The system's question sound; returns at once.
void PlayQuestionSound();

}  // namespace quenda
