#include <algorithm>
#include <memory>
#include <vector>

#include "app/arguments.h"

#include "app/help.h"
#include "console/console.h"
#include "console/run_log.h"
#include "params/command_line.h"
#include "platform/entries.h"
#include "platform/paths.h"
#include "platform/search.h"
#include "platform/locale.h"
#include "system/error_texts.h"
#include "system/folders.h"
#include "system/path_parts.h"
#include "system/drive.h"
#include "platform/sound.h"

namespace quenda {

namespace {

// Whether the item is the switch "/W", with or without a value.
bool IsShareWaitSwitch(TextView item) { return item == u"/W" || item.substr(0, 3) == u"/W:"; }

// "/W:<seconds>", from 0 (no waiting) to a day: true, with seconds set.
bool ShareWaitSwitch(TextView item, int& seconds) {
  constexpr TextView kPrefix = u"/W:";
  if (item.size() <= kPrefix.size() || item.substr(0, kPrefix.size()) != kPrefix) return false;
  int value = 0;
  for (const char16_t c : item.substr(kPrefix.size())) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    if (value > kMostShareWaitSeconds) return false;
  }
  seconds = value;
  return true;
}

// Whether an argument looks like a path written the POSIX way ("/home/me",
// "~/Musik", "./x", "sub/datei"), which the command line cuts at its "/".
bool LooksLikePosixPath(TextView argument) {
  if (argument.substr(0, 2) == u"~/" || argument == u"~" || argument.substr(0, 2) == u"./" ||
      argument.substr(0, 3) == u"../") {
    return true;
  }
  return argument.size() > 1 && argument.find(u'/', 1) != TextView::npos;
}

// On a system without drives, a refused switch that came from a path
// written with "/" gets a hint how paths are written here.
void HintAtPathForm() {
  if (platform::PathsHaveDrives()) return;
  for (const Text& argument : SplitArguments(u"")) {
    if (!LooksLikePosixPath(argument)) continue;
    Text example = argument;
    if (example.substr(0, 1) == u"~") example = u"\\home\\me" + example.substr(1);
    std::replace(example.begin(), example.end(), u'/', u'\\');
    WriteMessageLine(Format(u"Pfade werden mit \"\\\" geschrieben und in Anführungszeichen gesetzt: '%s'",
                            {example}));
    return;
  }
}

// Whether the folder was read and holds no entry of that name (compared as
// the file search compares names). A folder that cannot be read is left to
// the copy run, which reports it.
bool NamesNothing(TextView path) {
  platform::FileSearch search;
  platform::SearchEntry entry;
  return !search.First(path, platform::kSearchAll, entry) && search.Error() == 0;
}

}  // namespace

bool AskedForVersion() {
  const std::vector<Text> arguments = SplitArguments(u"");
  return std::find(arguments.begin(), arguments.end(), Text(u"--version")) != arguments.end();
}

// "/L:<file>" or "/L+:<file>" (appending): true, with the file and the way
// set.
bool LogSwitch(TextView item, Text& file, bool& append) {
  for (const TextView prefix : {TextView(u"/L:"), TextView(u"/L+:")}) {
    if (item.substr(0, prefix.size()) != prefix) continue;
    file = Text(item.substr(prefix.size()));
    append = prefix.size() == 4;
    return true;
  }
  return false;
}

bool IsLogSwitch(TextView item) {
  Text file;
  bool append = false;
  return LogSwitch(item, file, append);
}

// Opens the run's log that a switch asks for, first of all, so that it
// holds also the messages of a run that does not start; the last such
// switch counts. False, after its message, when it cannot be opened.
bool OpenLogAskedFor(const TParamClass& params) {
  Text file;
  bool append = false;
  bool asked = false;
  for (int32_t i = 1; i <= params.ParameterCount(); ++i) asked = LogSwitch(params.Parameter(i), file, append) || asked;
  if (!asked) {
    NoRunLog();
    return true;
  }
  if (file.empty()) {
    NoRunLog();
    platform::AlertBeep();
    WriteMessageLine(u"Für \"/L\" muss eine Datei angegeben werden, zum Beispiel /L:protokoll.txt!");
    return false;
  }
  const Text path = platform::FullPathName(file);
  if (const uint32_t error = OpenRunLog(path, append); error != 0) {
    platform::AlertBeep();
    WriteMessageLine(Format(u"Die Protokolldatei \"%s\" konnte nicht geöffnet werden!", {path}));
    WriteReasonLine(path, ReasonText(error));
    return false;
  }
  return true;
}

bool EvaluateArguments(CopyOptions& options, ExitStatus& status) {
  status = ExitStatus::kNotStarted;
  const TParamClass params({}, TCharSet{'/'}, true);
  if (!OpenLogAskedFor(params)) return false;
  // The help as the programs of a POSIX system give it.
  for (int32_t i = 1; i <= params.DateienCount(); ++i) {
    if (params.Dateien(i) == u"--help") {
      ShowHelp(false);
      status = ExitStatus::kDone;
      return false;
    }
  }

  for (int32_t i = 1; i <= params.ParameterCount(); ++i) {
    const Text item = params.Parameter(i);
    if (item == u"/?" || item == u"/H") {
      ShowHelp(false);
      status = ExitStatus::kDone;
      return false;
    }
    if (item == u"/A") {
      options.collision = Strongest(options.collision, CollisionPolicy::kOverwrite);
    } else if (item == u"/U") {
      options.collision = Strongest(options.collision, CollisionPolicy::kRename);
    } else if (item == u"/I") {
      options.collision = Strongest(options.collision, CollisionPolicy::kIgnore);
    } else if (item == u"/D") {
      options.collision = Strongest(options.collision, CollisionPolicy::kNewer);
    } else if (item == u"/V") {
      options.recurse = true;
    } else if (IsLogSwitch(item)) {
      // The run's log, opened above.
    } else if (item == u"/P") {
      options.prove = true;
    } else if (ShareWaitSwitch(item, options.share_wait_seconds)) {
      // How long to wait for a share that went away.
    } else if (IsShareWaitSwitch(item)) {
      ShowHelp(true);
      WriteMessageLine(Format(u"Der Wert von \"/W\" muss zwischen 0 und %s liegen!", {IntToText(kMostShareWaitSeconds)}));
      return false;
    } else {
      ShowHelp(true);
      WriteMessageLine(Format(u"Der Parameter \"%s\" existiert nicht!", {item}));
      HintAtPathForm();
      return false;
    }
  }

  if (params.DateienCount() > 2) {
    ShowHelp(true);
    WriteMessageLine(u"Es dürfen nur Quell- und Zielordner angegeben werden!");
    return false;
  }
  if (params.DateienCount() != 2) {
    ShowHelp(true);
    WriteMessageLine(u"Es muss Quell- und Zielordner angegeben werden!");
    return false;
  }

  // The file-name part is the mask the user typed: with "*" or "?" it is a
  // pattern, never a folder, even where a folder of that name exists.
  options.source_spec = platform::FullPathName(params.Dateien(1));
  const Text typed_name = FileNamePart(options.source_spec);
  const bool is_pattern = typed_name.find_first_of(u"*?") != Text::npos;
  if (typed_name.empty() || (!is_pattern && FolderExists(options.source_spec))) {
    options.source_spec = WithTrailingDelimiter(options.source_spec) + u"*.*";
  }
  options.target_root = WithTrailingDelimiter(platform::FullPathName(params.Dateien(2)));

  if (!CheckFolder(options, true, status)) return false;
  // A last part without a wildcard that names nothing in its folder is a
  // folder mistyped or not mounted, not a mask: copying "nothing" from it
  // would pass as success.
  if (!is_pattern && !typed_name.empty() && NamesNothing(options.source_spec)) {
    platform::AlertBeep();
    WriteMessageLine(Format(u"Der Quell-Ordner \"%s\" existiert nicht!", {WithTrailingDelimiter(options.source_spec)}));
    return false;
  }
  if (!CheckFolder(options, false, status)) return false;

  // Copying a folder onto itself would find every file "already there".
  const Text source_folder = FolderPart(options.source_spec);
  const platform::PathStatus source = platform::QueryPath(source_folder);
  const platform::PathStatus target = platform::QueryPath(options.target_root);
  const bool known = source.kind == platform::PathKind::kFolder && source.identity != platform::FileIdentity{};
  if (platform::SamePath(source_folder, options.target_root) || (known && source.identity == target.identity)) {
    platform::AlertBeep();
    WriteMessageLine(Format(u"Quell- und Zielordner sind derselbe Ordner \"%s\"!", {options.target_root}));
    status = ExitStatus::kNotStarted;
    return false;
  }
  return true;
}

bool CheckFolder(CopyOptions& options, bool source, ExitStatus& status) {
  status = ExitStatus::kNotStarted;
  const Text drive = DrivePart(source ? options.source_spec : options.target_root);
  const Text folder = source ? FolderPart(options.source_spec) : options.target_root;

  if (!DriveReady(drive)) {
    platform::AlertBeep();
    WriteMessageLine(Format(u"Das Laufwerk %s ist nicht betriebsbereit!", {platform::UpperCase(drive)}));
    return false;
  }
  if (FolderExists(folder)) return true;

  // A file where the target folder should be: it cannot be made there.
  const Text without_delimiter = folder.size() > 1 && folder.back() == u'\\' ? folder.substr(0, folder.size() - 1) : folder;
  if (!source && platform::QueryPath(without_delimiter).kind == platform::PathKind::kFile) {
    platform::AlertBeep();
    WriteMessageLine(Format(u"Am Ziel \"%s\" steht eine Datei, kein Ordner!", {without_delimiter}));
    return false;
  }

  if (source) {
    platform::AlertBeep();
    WriteMessageLine(Format(u"Der Quell-Ordner \"%s\" existiert nicht!", {folder}));
    return false;
  }

  platform::PlayQuestionSound();
  WritePrompt(Format(u"Der Ziel-Ordner \"%s\" existiert nicht! Soll er erstellt werden, (J/N)? ", {folder}));
  const char16_t answer = ChooseKey(u"jn", u'j', kKeyEscape);
  WriteLine(u"");
  TellRefusedAnswer();
  if (answer == u'J') {
    uint32_t error = 0;
    if (CreateFolderTree(folder, nullptr, &error)) {
      options.target_made = true;
      return true;
    }
    platform::AlertBeep();
    WriteMessageLine(Format(u"Der Ordner \"%s\" konnte nicht erstellt werden!", {folder}));
    WriteReasonLine(folder, ReasonText(error));
    return false;
  }
  WriteMessageLine(u"Es wurde durch den Benutzer abgebrochen!");
  status = ExitStatus::kCancelled;
  return false;
}

}  // namespace quenda
