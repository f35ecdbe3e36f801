#include "console/console.h"

#include "common/exceptions.h"
#include "console/run_log.h"
#include "platform/end_request.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace quenda {

TConsoleState ConsoleState;

namespace {

std::unique_ptr<OutputChannel> g_output;
std::unique_ptr<OutputChannel> g_error;
std::unique_ptr<OutputChannel> g_console_echo;
std::unique_ptr<InputChannel> g_input;

// The console's own key events.
class ConsoleKeyInput : public KeyInput {
 public:
  // Asked once: the input handle stays what it is for the whole run, and on
  // Windows every question to the console is a round trip.
  bool IsConsole() override {
    if (is_console_ < 0) is_console_ = platform::IsConsoleInput(ConsoleState.InputHandle) ? 1 : 0;
    return is_console_ == 1;
  }
  int Pending() override { return platform::PendingInputEvents(ConsoleState.InputHandle); }
  bool Read(platform::InputEvent& event) override {
    return platform::ReadInputEvent(ConsoleState.InputHandle, event);
  }

 private:
  int is_console_ = -1;
};
ConsoleKeyInput g_console_keys;
KeyInput* g_keys = &g_console_keys;

// A channel over a standard handle. A console that takes UTF-16 text gets
// it as it is. Otherwise the code page is chosen once: the console's for a
// character device, the stream code page for files and pipes. When the
// kind of the handle cannot be told, every write fails with 105.
std::unique_ptr<OutputChannel> ChannelOver(platform::SysHandle handle) {
  const platform::HandleKind kind = platform::KindOfHandle(handle);
  if (kind == platform::HandleKind::kUnknown) {
    return std::make_unique<OutputChannel>([](const char*, size_t) { return platform::kErrFileNotOpenForOutput; },
                                           platform::kUtf8CodePage, true);
  }
  const bool lf = platform::LinesEndWithLf();
  if (platform::IsWideConsole(handle)) {
    return std::make_unique<OutputChannel>(
        [handle](TextView text) { return platform::WriteConsoleText(handle, text); }, lf);
  }
  const bool char_device = kind == platform::HandleKind::kCharDevice;
  return std::make_unique<OutputChannel>(
      [handle](const char* data, size_t size) { return platform::WriteHandle(handle, data, size); },
      char_device ? platform::ConsoleOutputCodePage() : platform::StreamCodePage(), char_device, lf);
}

// Whether what asks the user goes to the console as well: the answer comes
// from its keyboard while standard output goes to a file, where the user
// would not see the question. A pipe is left alone: its reader (a pager, a
// tee) often shows it on that very console.
bool EchoToConsole() {
  static const bool into_file = platform::KindOfHandle(platform::StdOutputHandle()) == platform::HandleKind::kOther;
  return ConsoleState.Redirected && into_file && KeysFromConsole();
}

// Writes to the console the user types at, as far as it can be reached.
void EchoText(TextView text) {
  if (!EchoToConsole()) return;
  if (!g_console_echo) {
    g_console_echo = std::make_unique<OutputChannel>(
        [](TextView piece) { return platform::WriteConsoleDevice(piece); }, platform::LinesEndWithLf());
  }
  g_console_echo->Append(text);
  g_console_echo->EndWrite();
  g_console_echo->TakeError();  // a console that cannot be written keeps the log as it is
}

// The output channel, opened on first use.
OutputChannel& Output() {
  if (!g_output) g_output = ChannelOver(platform::StdOutputHandle());
  return *g_output;
}

InputChannel& Input() {
  if (!g_input) {
    const platform::SysHandle handle = platform::StdInputHandle();
    if (platform::IsWideConsole(handle)) {
      // A line typed at a console keeps every character typed.
      g_input = std::make_unique<InputChannel>([handle](char16_t* buffer, size_t size, uint32_t& error) {
        return platform::ReadConsoleText(handle, buffer, size, error);
      });
      return *g_input;
    }
    const bool char_device = platform::KindOfHandle(handle) == platform::HandleKind::kCharDevice;
    g_input = std::make_unique<InputChannel>(
        [handle](char* buffer, size_t size, uint32_t& error) {
          return platform::ReadHandle(handle, buffer, size, error);
        },
        char_device ? platform::ConsoleInputCodePage() : platform::StreamCodePage(),
        // An answer file in the ANSI code page (an editor's default) is still
        // read as written, line by line.
        char_device ? 0 : platform::AnsiCodePage());
  }
  return *g_input;
}

char16_t UpperChar(char16_t c) {
  const Text upper = platform::UpperCase(TextView(&c, 1));
  return upper.empty() ? c : upper[0];
}

// Writes out what the output channel still holds before the program waits
// for its user: a prompt must be seen also when the output goes into a pipe
// or a file that someone watches. A failed write is raised as WriteText
// raises it.
void WriteOutPending() {
  if (!g_output) return;
  g_output->Flush();
  if (const uint32_t error = g_output->TakeError(); error != 0) throw EInOutError(error);
}

void SwitchProcessing(platform::SysHandle handle, bool on) {
  uint32_t mode = 0;
  if (!platform::GetConsoleModeBits(handle, mode)) return;
  mode = on ? (mode | platform::kProcessedMode) : (mode & ~platform::kProcessedMode);
  platform::SetConsoleModeBits(handle, mode);
}

}  // namespace

void StartConsole() {
  InitConsole();
  SetOutputProcessing(false);
  SetInputProcessing(true);
}

void InitConsole() {
  ConsoleState.InputHandle = platform::StdInputHandle();
  ConsoleState.OutputHandle = platform::StdOutputHandle();
  platform::ScreenBufferInfo info;
  const bool ok = platform::GetScreenBufferInfo(ConsoleState.OutputHandle, info);
  ConsoleState.Redirected = !ok || info.max_window_columns <= 0 || info.max_window_rows <= 0;
  ConsoleState.OutputIntoPipe = platform::KindOfHandle(ConsoleState.OutputHandle) == platform::HandleKind::kPipe;
  const platform::SysHandle error = platform::StdErrorHandle();
  const bool together = platform::SameDestination(ConsoleState.OutputHandle, error);
  ConsoleState.MessagesToError = ConsoleState.Redirected && !together;
  ConsoleState.ReasonsNameFiles = !(together && platform::IsTerminal(error));
  ConsoleState.WindowHeight =
      ConsoleState.Redirected ? int16_t{0} : static_cast<int16_t>(info.window_bottom - info.window_top + 1);
}

void SetOutputProcessing(bool raw) { SwitchProcessing(ConsoleState.OutputHandle, !raw); }

void SetInputProcessing(bool enabled) { SwitchProcessing(ConsoleState.InputHandle, enabled); }

void WriteText(TextView text) {
  LogOutput(text);
  WriteScreenText(text);
}

void WriteScreenText(TextView text) {
  OutputChannel& channel = Output();
  channel.Append(text);
  channel.EndWrite();
  if (const uint32_t error = channel.TakeError(); error != 0) throw EInOutError(error);
}

void WriteLine(TextView text) {
  Text line(text);
  line += u"\r\n";
  WriteText(line);
}

namespace {

// A line to standard error; logged unless it is the copy of a message
// standard output has.
void ErrorLine(TextView text, bool logged) {
  if (logged) LogErrorLine(text);
  if (g_output) g_output->Flush();
  if (!g_error) g_error = ChannelOver(platform::StdErrorHandle());
  g_error->Append(Text(text) + u"\r\n");
  g_error->Flush();
  g_error->TakeError();
}

}  // namespace

void WriteErrorLine(TextView text) { ErrorLine(text, true); }

void WriteMessageLine(TextView text) {
  WriteLine(text);
  EchoMessageToError(text);
}

void EchoMessageToError(TextView text) {
  if (ConsoleState.MessagesToError) ErrorLine(text, false);
}

void WriteReasonLine(TextView subject, TextView reason) {
  if (ConsoleState.ReasonsNameFiles && !subject.empty()) {
    WriteErrorLine(Format(u"  \"%s\": %s", {Text(subject), Text(reason)}));
  } else {
    WriteErrorLine(u"  " + Text(reason));
  }
}

uint32_t CloseOutputChannel() {
  if (!g_output) return 0;
  g_output->Flush();
  return g_output->TakeError();
}

int32_t CursorColumn() {
  if (ConsoleState.Redirected) return 0;
  platform::ScreenBufferInfo info;
  platform::GetScreenBufferInfo(ConsoleState.OutputHandle, info);
  return static_cast<int32_t>(info.cursor_x) + 1;
}

int32_t LineWidth() {
  if (ConsoleState.Redirected) return 0;
  platform::ScreenBufferInfo info;
  if (!platform::GetScreenBufferInfo(ConsoleState.OutputHandle, info)) return 0;
  return info.line_width;
}

int32_t CursorRow() {
  if (ConsoleState.Redirected) return 0;
  platform::ScreenBufferInfo info;
  platform::GetScreenBufferInfo(ConsoleState.OutputHandle, info);
  return static_cast<int32_t>(info.cursor_y) + 1;
}

void MoveCursor(int32_t Column, int32_t Row) {
  platform::SetCursorPosition(ConsoleState.OutputHandle, static_cast<int16_t>(Column - 1),
                              static_cast<int16_t>(Row - 1));
}

bool KeyAvailable() { return g_keys->Pending() > 0; }

bool KeysFromConsole() { return g_keys->IsConsole(); }

namespace {

// The next key; false when none can come any more: the input stream is at
// its end, or the console is gone (a terminal hung up), where waiting could
// never end.
bool NextKey(char16_t& key) {
  WriteOutPending();
  if (!g_keys->IsConsole()) {
    // No console to take events from: the next character of the input
    // stream answers.
    return Input().ReadChar(key);
  }
  for (;;) {
    platform::InputEvent event;
    if (!g_keys->Read(event)) return false;
    if (event.event_type != platform::kKeyEventType || !event.key_down || event.character == 0) continue;
    key = event.character;
    return true;
  }
}

}  // namespace

char16_t ReadKey() {
  char16_t key = 0;
  return NextKey(key) ? key : kKeyEscape;
}

char16_t WaitForKey() {
  if (!KeysFromConsole() || ConsoleState.OutputIntoPipe) {
    WriteOutPending();
    return 0;
  }
  return ReadKey();
}

bool SomeoneAtConsole() { return !ConsoleState.Redirected && KeysFromConsole(); }

bool EscapePressed() {
  // Keys from a file or a pipe are never pending: nothing to look at.
  if (!g_keys->IsConsole()) return false;
  bool found = false;
  while (!found && KeyAvailable()) {
    platform::InputEvent event;
    if (!g_keys->Read(event)) break;
    found = event.event_type == platform::kKeyEventType && event.key_down &&
            event.virtual_key == platform::kVkEscape;
  }
  return found;
}

namespace {

// The answer read from a file or a pipe that was no key of its question,
// told once the question's line has ended.
Text g_refused_answer;
bool g_answer_refused = false;

// An answer from a stream longer than this is no answer to a one-letter
// question: a stream without line ends (a device, a binary file) ends it.
constexpr size_t kLongestAnswer = 80;

}  // namespace

void TellRefusedAnswer() {
  if (!g_answer_refused) return;
  g_answer_refused = false;
  WriteErrorLine(Format(u"Die Eingabe \"%s\" ist keine Antwort auf die Frage, der Lauf wird beendet!",
                        {g_refused_answer}));
  g_refused_answer.clear();
}

char16_t ChooseKey(TextView allowed_letters, char16_t default_char, char16_t escape_key_value) {
  const Text allowed = platform::UpperCase(allowed_letters);
  char16_t answer = UpperChar(default_char);
  const char16_t escape_value = UpperChar(escape_key_value);
  // On a console the field shows the default and each letter chosen in its
  // place. Output without a cursor (a file, a pipe) gets only the answer
  // acted on, once: nothing when the input ended or Escape was pressed.
  const bool in_place = !ConsoleState.Redirected;
  const int32_t column = CursorColumn();
  const int32_t row = CursorRow();
  if (in_place) {
    WriteScreenText(TextView(&answer, 1));
    MoveCursor(column, row);
  }
  EchoText(TextView(&answer, 1));
  // Whether a letter was chosen here: the last answer of a file or a pipe
  // counts also without a line end after it (a console that is gone leaves
  // its letter unconfirmed).
  const bool from_stream = !KeysFromConsole();
  bool chosen = false;
  // What the stream gave since the question or the last line end.
  Text typed;
  for (;;) {
    // A request to end the run (Ctrl+C, SIGTERM) is heard also where the
    // answers never run out.
    if (platform::EndRequested()) {
      EchoText(u"\r\n");
      return escape_value;
    }
    char16_t read = 0;
    const bool ended = !NextKey(read);
    const char16_t key = ended ? (chosen && from_stream ? kKeyEnter : kKeyEscape) : UpperChar(read);
    if (from_stream && !ended && key != kKeyEnter) typed.push_back(read);
    if (key == kKeyEnter || (from_stream && typed.size() > kLongestAnswer)) {
      // From a stream, a line of characters none of which is a key of the
      // question is refused, even where the field holds an allowed default.
      const bool refused = from_stream && !typed.empty() && !chosen;
      if (!refused && allowed.find(answer) != Text::npos) {
        // The log holds the answer acted on, as output without a cursor does.
        if (in_place) {
          LogOutput(TextView(&answer, 1));
        } else {
          WriteText(TextView(&answer, 1));
        }
        EchoText(u"\r\n");
        return answer;
      }
      if (from_stream) {
        // Nobody at a keyboard can answer again: an answer that is none of
        // the question's keys ends the run, as the end of the input does.
        g_refused_answer = typed;
        g_answer_refused = true;
        EchoText(u"\r\n");
        return escape_value;
      }
    } else if (key == kKeyEscape) {
      EchoText(u"\r\n");
      return escape_value;
    } else if (allowed.find(key) != Text::npos) {
      answer = key;
      chosen = true;
      if (in_place) {
        WriteScreenText(TextView(&answer, 1));
        MoveCursor(column, row);
      }
      // The console's copy of the field has no cursor to move: one step back.
      EchoText(Text(u"\b") + answer);
    }
  }
}

void WritePrompt(TextView text) {
  WriteText(text);
  EchoText(text);
}

namespace {

// Whether a line is edited here, key by key: a terminal that gives key
// events and shows the output, where the system's own line input knows no
// cursor keys (POSIX). A Windows console edits its lines itself.
bool EditsLineHere() {
  return !ConsoleState.Redirected && KeysFromConsole() && !platform::IsWideConsole(ConsoleState.InputHandle);
}

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A line typed at the terminal in key mode, shown from the cursor's cell:
// Left, Right, Home, End, Delete and Backspace edit it, Enter ends it,
// Escape cancels it (an empty line, as a console's Escape empties it). The
// end of the input or a request to end the run gives what was typed.
Text EditLine() {
  const int32_t column = CursorColumn();
  const int32_t row = CursorRow();
  Text line;
  size_t at = 0;           // the cursor's place in the line
  int32_t shown_end = column;  // the cell after what is shown
  // Shows the line again from its start and puts the cursor at its place;
  // blanks cover what a shorter line leaves of the last one.
  const auto show = [&](bool cursor_at_end) {
    MoveCursor(column, row);
    WriteScreenText(line);
    const int32_t end = CursorColumn();
    if (end < shown_end) {
      WriteScreenText(Text(static_cast<size_t>(shown_end - end), u' '));
    }
    shown_end = end;
    if (!cursor_at_end) {
      MoveCursor(column, row);
      WriteScreenText(TextView(line).substr(0, at));
    } else {
      MoveCursor(end, row);
    }
  };
  // One character back or on: a surrogate pair is one character.
  const auto before = [&](size_t i) { return i >= 2 && IsLowSurrogate(line[i - 1]) ? i - 2 : i - 1; };
  const auto after = [&](size_t i) { return i + 1 < line.size() && IsLowSurrogate(line[i + 1]) ? i + 2 : i + 1; };
  for (;;) {
    platform::InputEvent event;
    if (platform::EndRequested() || !g_keys->Read(event)) break;
    if (event.event_type != platform::kKeyEventType || !event.key_down) continue;
    const char16_t c = event.character;
    bool changed = true;
    if (c == kKeyEnter) {
      break;
    } else if (c == kKeyEscape) {
      line.clear();
      at = 0;
      show(true);
      break;
    } else if (c == 8) {
      if (at == 0) continue;
      const size_t from = before(at);
      line.erase(from, at - from);
      at = from;
    } else if (event.virtual_key == platform::kVkDelete && c == 0) {
      if (at == line.size()) continue;
      line.erase(at, after(at) - at);
    } else if (event.virtual_key == platform::kVkLeft && c == 0) {
      if (at == 0) continue;
      at = before(at);
      changed = false;
    } else if (event.virtual_key == platform::kVkRight && c == 0) {
      if (at == line.size()) continue;
      at = after(at);
      changed = false;
    } else if (event.virtual_key == platform::kVkHome && c == 0) {
      at = 0;
      changed = false;
    } else if (event.virtual_key == platform::kVkEnd && c == 0) {
      at = line.size();
      changed = false;
    } else if (c >= 32 && c != 0x7F) {
      line.insert(at, 1, c);
      ++at;
      // The first half of a pair waits for its second before it is shown.
      if (c >= 0xD800 && c <= 0xDBFF) continue;
    } else {
      continue;  // other keys and control characters take no part in a name
    }
    if (!changed) {
      MoveCursor(column, row);
      WriteScreenText(TextView(line).substr(0, at));
    } else {
      show(false);
    }
  }
  show(true);
  WriteScreenText(u"\r\n");
  // The log holds the line as it was taken.
  LogOutput(line + u"\r\n");
  return line;
}

}  // namespace

Text ReadLine() {
  WriteOutPending();
  if (EditsLineHere()) return EditLine();
  platform::BeginLineInput(ConsoleState.InputHandle);
  Text line;
  uint32_t error = 0;
  const bool ok = Input().ReadLine(line, error);
  platform::EndLineInput(ConsoleState.InputHandle);
  if (!ok) throw EInOutError(error);
  // A console echoes what is typed on its own screen; a line read from a
  // file or a pipe is written as if it had been typed.
  if (!KeysFromConsole()) {
    WriteLine(Format(u"%s", {line}));
  } else {
    LogOutput(Format(u"%s\r\n", {line}));  // the console showed it as typed
  }
  return line;
}

void SetOutputChannel(std::unique_ptr<OutputChannel> channel) { g_output = std::move(channel); }
void SetErrorChannel(std::unique_ptr<OutputChannel> channel) { g_error = std::move(channel); }
void SetConsoleEchoChannel(std::unique_ptr<OutputChannel> channel) { g_console_echo = std::move(channel); }
void SetInputChannel(std::unique_ptr<InputChannel> channel) { g_input = std::move(channel); }
void SetKeyInput(KeyInput* input) { g_keys = input != nullptr ? input : &g_console_keys; }

}  // namespace quenda
