// The terminal behind standard input: the mode the program needs of it, who
// holds it (the program only changes it while in its foreground), stops and
// continues of the program, and its restoration at every end.
#pragma once

#include <string>

#include "platform/posix/input_queue.h"

namespace quenda::platform::posix {

// Start-up: notes whether standard input is a terminal and, when the
// program is in its foreground, switches it to key mode at once, so that no
// key typed from the first prompt on is echoed or held back.
void InitTerminal();

bool InputIsTerminal();

// Whether the program leaves the terminal's modes as they are: standard
// output goes into a pipe, whose reader (a pager) sets them. Keys are then
// read only for a question, as the terminal delivers them.
bool LeavesModes();

// Whether the program may use the terminal on fd: it is in its foreground,
// or the terminal is not the controlling one (which has no foreground).
// Async-signal-safe.
bool InForegroundOf(int fd);

// What the program needs of the terminal: keys one by one (no line
// buffering, no echo, signals such as Ctrl+C still on), or one line with
// the terminal's own editing and echo (the settings found there).
enum class InputMode { kKeys, kLine };

// Notes the mode the program needs and brings the terminal into it when the
// program is in the terminal's foreground. Answers whether it is: in the
// background the terminal is left alone (changing it would stop the
// program), and a read would stop the program as any background job.
bool UseInputMode(InputMode mode);

// Brings the terminal into the mode last asked for, when the program is in
// its foreground (again after a stop and continue); answers whether it is.
bool HoldTerminal();

// Whether the terminal is in key mode now (pending bytes there are raw).
bool InKeyMode();

// How the terminal, in the settings found there, takes typed bytes into a
// line, and whether it echoes them.
LineRules LineInputRules(bool utf8);
bool EchoesLines();

// Once after the program was stopped by the terminal (Ctrl+Z, or a read
// from the background) and continued: true, for the shell may have written
// over the line the program was showing.
bool TakeContinuedAfterStop();

// Readable once the program has been continued after a stop: a wait
// watches it beside the terminal, so that it wakes for the continue
// whichever thread the signal came to.
int ContinueWakeFd();

// Reads from the terminal in the background, as any job may: the terminal
// stops the program until it is continued, and then the read takes what is
// there without waiting (the mode may be the shell's; the caller looks
// again). False when the terminal refuses the read (the stop is ignored, or
// no shell is left to continue the program) or its input has ended.
bool ReadInBackground(std::string& bytes);

// For the signal handlers; all async-signal-safe.
// The end of the process: keys still pending are discarded, so that none
// reaches the shell, and the settings found go back.
void RestoreTerminal();
// The terminal's title found at the start of the run's progress back
// (console_title.cpp).
void RestoreTitle();
// A stop: the settings found go back to the shell for the time being.
void YieldTerminal();
// A stop by the terminal is under way; the program was continued.
void NoteStopped();
void NoteContinued();
// The terminal window changed size.
void NoteWindowResized();

}  // namespace quenda::platform::posix
