#include "app/status_printer.h"

#include <algorithm>

#include "app/run_progress.h"
#include "common/exceptions.h"
#include "console/console.h"
#include "platform/sound.h"

namespace quenda {

void StatusPrinter::Write(TextView text) {
  if (lost_ != 0) return;
  try {
    WriteText(text);
  } catch (const EInOutError& error) {
    // No reader any more: the run stops, and the program says why on
    // standard error at its end.
    lost_ = error.ErrorCode() != 0 ? error.ErrorCode() : 1;
  }
}

void StatusPrinter::WriteOnScreen(TextView text) {
  if (lost_ != 0) return;
  try {
    WriteScreenText(text);
  } catch (const EInOutError& error) {
    lost_ = error.ErrorCode() != 0 ? error.ErrorCode() : 1;
  }
}

void StatusPrinter::WriteLineOut(TextView text) {
  Text line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append(u"\r\n");
  Write(line);
}

void StatusPrinter::Header(bool recurse, TextView mask, TextView source_root, TextView target_root) {
  WriteLineOut(Format(u"Unterverzeichnisse: %s", {recurse ? u"Ja" : u"Nein"}));
  WriteLineOut(Format(u"Kopiere Dateien \"%s\" von Ordner \"%s\" nach \"%s\"...", {mask, source_root, target_root}));
}

namespace {

const char16_t* const kFileLineBegin = u"Kopiere \"%s\"...";
const char16_t* const kFolderLineBegin = u"Lese Ordner \"%s\"...";

}  // namespace

void StatusPrinter::LineBegins(const char16_t* form, TextView subject) {
  subject_ = subject;
  file_line_ = form == kFileLineBegin;
  line_.clear();
  FormatInto(line_, form, {subject});
}

void StatusPrinter::BeginLine(TextView source) { ShowLineBegun(kFileLineBegin, source); }

void StatusPrinter::BeginFolderLine(TextView folder) { ShowLineBegun(kFolderLineBegin, folder); }

void StatusPrinter::ShowLineBegun(const char16_t* form, TextView subject) {
  LineBegins(form, subject);
  Write(line_);
  line_length_ = static_cast<int32_t>(line_.size());
  progress_percent_ = -1;
}

void StatusPrinter::FileLine(TextView source, FileOutcome outcome, TextView reason, RunTotals& totals) {
  LineBegins(kFileLineBegin, source);
  WriteLine(outcome, reason, totals);
}

void StatusPrinter::FolderLine(TextView folder, FileOutcome outcome, TextView reason, RunTotals& totals) {
  LineBegins(kFolderLineBegin, folder);
  WriteLine(outcome, reason, totals);
}

void StatusPrinter::Progress(int percent) {
  if (ConsoleState.Redirected) return;
  ShowProgress(percent);
}

void StatusPrinter::ShowProgress(int percent) {
  if (percent == progress_percent_) return;
  // " 100%" is the widest text.
  constexpr int32_t kWidest = 5;
  Text shown;
  if (percent >= 0) {
    shown.push_back(u' ');
    shown.append(IntToText(percent));
    shown.push_back(u'%');
  }
  ShowAfterLine(shown, kWidest);
  progress_percent_ = percent;
}

void StatusPrinter::Waiting(int64_t seconds) {
  if (ConsoleState.Redirected) return;
  // The widest text has six digits of seconds.
  const Text shown = Format(u" wartet auf Verbindung (%s s)", {IntToText(seconds)});
  ShowAfterLine(shown, static_cast<int32_t>(shown.size() - IntToText(seconds).size()) + 6);
  // A percentage after it is shown anew.
  progress_percent_ = -2;
}

void StatusPrinter::ShowAfterLine(TextView shown, int32_t widest) {
  // Shown only where the line and the whole text fit in one row of the
  // window: going back over a wrapped line would break it. The cursor tells
  // the cells of wide characters too.
  const int32_t cells = std::max(CursorColumn() - 1, line_length_);
  if (!shown.empty() && progress_shown_ == 0 && cells + widest >= LineWidth()) return;
  // Back over what is shown, then the new text; blanks cover what a shorter
  // text leaves of the old one.
  Text text(progress_shown_, u'\b');
  text += shown;
  if (shown.size() < progress_shown_) {
    const size_t rest = progress_shown_ - shown.size();
    text += Text(rest, u' ') + Text(rest, u'\b');
  }
  WriteOnScreen(text);
  progress_shown_ = shown.size();
}

void StatusPrinter::EndLine(FileOutcome outcome, TextView reason, RunTotals& totals) {
  if (progress_shown_ > 0) ShowProgress(-1);
  progress_percent_ = -1;
  line_.clear();
  WriteLine(outcome, reason, totals);
}

void StatusPrinter::WriteLine(FileOutcome outcome, TextView reason, RunTotals& totals) {
  // The line goes out in one write: on a console one call. Its text keeps
  // its room for the next line.
  Text& text = line_;
  switch (outcome) {
    case FileOutcome::kCopied:
      ++totals.copied;
      text += u"OK.";
      break;
    case FileOutcome::kSkipped:
    case FileOutcome::kUnchanged:
      text += u"OK.";
      break;
    case FileOutcome::kDataFailed:
      ++totals.errors;
      text += u"Fehler!";
      break;
    case FileOutcome::kNotCarried:
      ++totals.not_carried;
      text += u"Fehler!";
      break;
    case FileOutcome::kCancelled:
      break;
  }
  text.append(u"\r\n");
  Write(text);
  if (!reason.empty()) WriteReasonLine(subject_, reason);
  if (file_line_ && outcome != FileOutcome::kCancelled) NoteFileDone(subject_);
}

bool StatusPrinter::FolderNotMade(TextView folder, TextView reason) {
  platform::AlertBeep();
  const Text message = Format(u"Der Ordner \"%s\" konnte nicht erstellt werden, (Taste)...", {folder});
  // The key is waited for only where someone reads the message at the
  // keyboard it is typed on; a batch file, a log or a pipe goes on.
  const bool answered = SomeoneAtConsole();
  try {
    if (answered) {
      WritePrompt(message);
    } else {
      WriteText(message);
    }
  } catch (const EInOutError& error) {
    Lose(error.ErrorCode());
  }
  if (lost_ != 0) return true;  // nobody sees the message: the run ends
  const bool escape = answered && WaitForKey() == kKeyEscape;
  WriteLineOut(u"");
  EchoMessageToError(message);
  if (!reason.empty()) WriteReasonLine(folder, reason);
  return escape;
}

void StatusPrinter::ShareGivenUp(bool target) {
  WriteLineOut(target ? u"Das Ziel ist nicht mehr erreichbar, der Lauf wurde beendet!"
                      : u"Die Quelle ist nicht mehr erreichbar, der Lauf wurde beendet!");
}

void StatusPrinter::Flushing(bool shown) {
  if (ConsoleState.Redirected) return;
  const Text text = u"Schreibe Daten auf das Ziel...";
  if (shown) {
    Write(text);
  } else {
    // Back over it, blanks over it, and back again: the summary takes the
    // line.
    const Text back(text.size(), u'\b');
    Write(back + Text(text.size(), u' ') + back);
  }
}

void StatusPrinter::Summary(const RunTotals& totals, bool cancelled) {
  if (cancelled) {
    const Text message = u"Es wurde durch den Benutzer abgebrochen!";
    WriteLineOut(message);
    if (lost_ == 0) EchoMessageToError(message);  // a lost output has its own report
  }
  if (totals.found == 0) {
    platform::AlertBeep();
    WriteLineOut(u"Es wurden keine entsprechenden Dateien gefunden!");
  }
  WriteLineOut(Format(u"Dateien: %s, Kopiert: %s, Fehler: %s",
                      {GroupThousands(totals.found), GroupThousands(totals.copied), GroupThousands(totals.errors)}));
}

void StatusPrinter::ProofLine(int32_t proven, int32_t differed) {
  WriteLineOut(Format(u"Geprüft: %s, abweichend: %s", {GroupThousands(proven), GroupThousands(differed)}));
}

Text GroupThousands(int32_t count) {
  const Text digits = IntToText(count < 0 ? 0 : count);
  Text grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(u'.');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

}  // namespace quenda
