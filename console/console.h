// The console layer: the program's only channel to its user. Console state,
// text output, keys, the one-letter choice field and line input.
#pragma once

#include <cstdint>
#include <memory>

#include "console/channels.h"
#include "platform/console.h"
#include "common/text.h"

namespace quenda {

// The characters of the two keys the program acts on.
constexpr char16_t kKeyEscape = 27;
constexpr char16_t kKeyEnter = 13;

struct TConsoleState {
  platform::SysHandle InputHandle = 0;
  platform::SysHandle OutputHandle = 0;
  bool Redirected = true;      // standard output is no interactive console window
  bool OutputIntoPipe = false;  // standard output goes into a pipe (its reader has the keys)
  // Messages (a run that did not start, a folder not made, a run ended) go
  // to standard error as well: standard output is no console, and standard
  // error goes elsewhere.
  bool MessagesToError = false;
  // A reason on standard error names its file: standard output and standard
  // error do not meet on one terminal, where the reason follows its line.
  bool ReasonsNameFiles = false;
  int16_t WindowHeight = 0;    // rows of the visible window; 0 when redirected
};
extern TConsoleState ConsoleState;

// Start-up: fills the state, then processed output and input on.
void StartConsole();

void InitConsole();
void SetOutputProcessing(bool raw);
void SetInputProcessing(bool enabled);

// Write to standard output; raise EInOutError when a write failed.
void WriteText(TextView text);
void WriteLine(TextView text);
// Writes to standard output what only a console shows and the run's log
// never holds (progress, a field or a line shown anew in place).
void WriteScreenText(TextView text);

// Writes the text of a question to standard output and, when standard output
// goes elsewhere while the answer comes from the console's keyboard, to the
// console as well, so that the user sees what is asked. ChooseKey echoes
// its field there the same way.
void WritePrompt(TextView text);

// Writes one line to standard error, after everything written to standard
// output so far, so that on a console both meet in order. Never raises: a
// line that cannot be written is lost.
void WriteErrorLine(TextView text);

// A message that is no file line: to standard output and, where the user
// would not see it there, to standard error as well.
void WriteMessageLine(TextView text);
// The same message to standard error alone, when messages go there too
// (for a message already on standard output).
void EchoMessageToError(TextView text);

// The reason of a failed file or folder on standard error, under its line:
// "  reason", or where the line may not be beside it "  "subject": reason".
void WriteReasonLine(TextView subject, TextView reason);

// Writes what the output channel still holds (the end of the process).
// Answers the error state (0 when nothing failed).
uint32_t CloseOutputChannel();

int32_t CursorColumn();
// Cells of a line before the console wraps it; 0 when redirected.
int32_t LineWidth();
int32_t CursorRow();
void MoveCursor(int32_t Column, int32_t Row);
bool KeyAvailable();
// Whether keys come from a console (a key can be pressed at any time), not
// from a stream.
bool KeysFromConsole();
char16_t ReadKey();
// The wait for a key after a message: with a keyboard to read, the key
// pressed (Escape 27); with none, it goes on at once and answers 0: the input
// is a file or a pipe, or standard output goes into a pipe, whose reader
// (a pager) has the keys.
char16_t WaitForKey();
bool EscapePressed();
// Whether a wait for a key can be answered by someone who sees why it waits:
// standard input and standard output are both the console.
bool SomeoneAtConsole();
// The one-letter field of a question. From a file or a pipe an answer (a
// line) that is none of the allowed letters ends the question as Escape
// does; TellRefusedAnswer then names it on standard error. A request to end
// the run ends it the same way.
char16_t ChooseKey(TextView allowed_letters, char16_t default_char, char16_t escape_value);
// After the line of a question that ChooseKey ended for an answer read that
// was none of its keys: says so on standard error, naming the answer.
void TellRefusedAnswer();
Text ReadLine();

// Where key events come from: the console by default, a script in tests.
class KeyInput {
 public:
  virtual ~KeyInput() = default;
  virtual bool IsConsole() = 0;
  // Pending events, -1 when the count cannot be had.
  virtual int Pending() = 0;
  // Waits for one event; false when the read failed.
  virtual bool Read(platform::InputEvent& event) = 0;
};

// Test seams: replace the channels and the key source. Passing nullptr goes
// back to the process's standard handles.
void SetOutputChannel(std::unique_ptr<OutputChannel> channel);
void SetErrorChannel(std::unique_ptr<OutputChannel> channel);
void SetConsoleEchoChannel(std::unique_ptr<OutputChannel> channel);
void SetInputChannel(std::unique_ptr<InputChannel> channel);
void SetKeyInput(KeyInput* input);

}  // namespace quenda
