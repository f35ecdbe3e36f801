#include "console/run_log.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/log_file.h"
#include "system/path_parts.h"

namespace quenda {

namespace {

// What is held for a log not opened yet: the start of a run writes a few
// lines, the help a screen; more is not held.
constexpr size_t kMostHeld = 1 << 20;

enum class State { kUndecided, kOpen, kNone };

struct RunLog {
  std::mutex mutex;
  std::atomic<State> state{State::kUndecided};
  std::string held;     // UTF-8 of the lines before the log was opened
  std::string pending;  // the line begun, written once it ends
  platform::LogFile file;
  Text path;
  uint32_t error = 0;  // the first write that failed
};

RunLog& Log() {
  static RunLog log;
  return log;
}

// The bytes of text in the log's form: UTF-8, with the platform's line ends.
std::string LogBytes(TextView text) {
  std::string bytes = TextToUtf8(text);
  if (platform::LinesEndWithLf()) {
    size_t kept = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
      bytes[kept++] = bytes[i];
    }
    bytes.resize(kept);
  }
  return bytes;
}

void WriteOut(RunLog& log, std::string_view bytes) {
  if (log.error != 0 || bytes.empty()) return;
  log.error = log.file.Write(bytes);
}

// Takes bytes into the log: every line that ends is written at once.
void Take(RunLog& log, std::string_view bytes) {
  if (log.state == State::kNone) return;
  if (log.state == State::kUndecided) {
    if (log.held.size() + bytes.size() <= kMostHeld) log.held.append(bytes);
    return;
  }
  log.pending.append(bytes);
  const size_t end = log.pending.rfind('\n');
  if (end == std::string::npos) return;
  WriteOut(log, std::string_view(log.pending).substr(0, end + 1));
  log.pending.erase(0, end + 1);
}

// An argument as a POSIX shell takes it back: quoted where it holds more
// than plain characters.
Text Quoted(const Text& argument) {
  bool plain = !argument.empty();
  for (const char16_t c : argument) {
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!letter && Text(u"_-./:=+,%@").find(c) == Text::npos) plain = false;
  }
  if (plain) return argument;
  Text quoted = u"'";
  for (const char16_t c : argument) quoted += c == u'\'' ? Text(u"'\\''") : Text(1, c);
  return quoted + u"'";
}

// The command line as it was given.
Text CommandLineText() {
  if (const auto raw = platform::RawCommandLine()) return *raw;
  Text line = FileNamePart(platform::ModuleFileName());
  for (const Text& argument : platform::ArgumentVector()) line += u" " + Quoted(argument);
  return line;
}

}  // namespace

uint32_t OpenRunLog(TextView path, bool append) {
  RunLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.path = Text(path);
  if (const uint32_t error = log.file.Open(path, append); error != 0) {
    log.state = State::kNone;
    log.held.clear();
    return error;
  }
  log.state = State::kOpen;
  std::string head;
  // A BOM tells Windows' editors the file is UTF-8; it begins the file only.
  if (log.file.WasEmpty() && !platform::LinesEndWithLf()) head = "\xEF\xBB\xBF";
  if (!log.file.WasEmpty()) head += LogBytes(u"\r\n");
  head += LogBytes(Format(u"Protokoll von %s, begonnen am %s\r\nBefehlszeile: %s\r\n",
                          {FileNamePart(platform::ModuleFileName()), platform::LocalTimeText(), CommandLineText()}));
  WriteOut(log, head);
  const std::string held = std::move(log.held);
  log.held.clear();
  Take(log, held);
  return 0;
}

void NoRunLog() {
  RunLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.state != State::kUndecided) return;
  log.state = State::kNone;
  log.held.clear();
  log.held.shrink_to_fit();
}

void LogOutput(TextView text) {
  RunLog& log = Log();
  if (log.state == State::kNone) return;  // set once, before any copy runs
  std::lock_guard<std::mutex> lock(log.mutex);
  Take(log, LogBytes(text));
}

void LogErrorLine(TextView text) {
  RunLog& log = Log();
  if (log.state == State::kNone) return;
  std::lock_guard<std::mutex> lock(log.mutex);
  // A line of standard error begins a line of its own in the log, also
  // where standard output's line (a question) has not ended.
  if (log.state == State::kOpen && !log.pending.empty()) Take(log, LogBytes(u"\r\n"));
  Take(log, LogBytes(Text(text) + u"\r\n"));
}

uint32_t CloseRunLog(int exit_status) {
  RunLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.state != State::kOpen) return 0;
  if (!log.pending.empty()) Take(log, LogBytes(u"\r\n"));
  WriteOut(log, LogBytes(Format(u"Beendet am %s, Status %s\r\n",
                                {platform::LocalTimeText(), IntToText(exit_status)})));
  if (log.error == 0) log.error = log.file.Sync();
  log.file.Close();
  log.state = State::kNone;
  return log.error;
}

Text RunLogPath() {
  RunLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.path;
}

}  // namespace quenda
