/*
 * Passes the two audible signals on to the platform layer.
 */
#include "system/tq_sound.h"

#include "platform/sound.h"

namespace quenda {

void AlertBeep() { platform::DefaultBeep(); }
void PlayQuestionSound() { platform::QuestionSound(); }

}  // namespace quenda
