// The help screen, paged on an interactive console.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda {

class HelpScreen {
 public:
  // Prints the whole help text, after a beep when asked.
  void ShowHelp(bool beep);
  // Writes one text of the help, pausing first when the window is full.
  void HelpLine(TextView text);

 private:
  // Lines of the help since its start or the last pause.
  int32_t line_counter_ = 0;
};

inline void ShowHelp(bool beep) { HelpScreen().ShowHelp(beep); }

// File name of the running program file, extension included: the help's
// examples and the banner name it.
Text ProgramFileName();

}  // namespace quenda
