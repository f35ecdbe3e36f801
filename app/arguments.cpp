// Argument evaluation and the checks of the source and target folders.
#include <memory>

#include "app/quenda.h"
#include "console/konsole.h"
#include "params/command_line.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "system/folders.h"
#include "system/path_parts.h"
#include "system/drive.h"
#include "platform/sound.h"

namespace quenda {

bool EvaluateArguments() {
  const TParamClass params({}, TCharSet{'/'}, true);

  for (int32_t i = 1; i <= params.ParameterCount(); ++i) {
    const Text item = params.Parameter(i);
    if (item == u"/?" || item == u"/H") {
      ShowHelp(false);
      return false;
    }
    if (item == u"/A") {
      JobState.OverwriteAll = true;
    } else if (item == u"/U") {
      JobState.RenameAll = true;
    } else if (item == u"/I") {
      JobState.IgnoreAll = true;
    } else if (item == u"/V") {
      JobState.Recurse = true;
    } else {
      ShowHelp(true);
      WriteLine(Format(u"Der Parameter \"%s\" existiert nicht!", {item}));
      return false;
    }
  }

  if (params.DateienCount() != 2) {
    ShowHelp(true);
    WriteLine(u"Es muss Quell- und Zielordner angegeben werden!");
    return false;
  }

  // The file-name part is the mask the user typed: with "*" or "?" it is a
  // pattern, never a folder, even where a folder of that name exists.
  JobState.SourceSpec = platform::FullPathName(params.Dateien(1));
  const Text typed_name = FileNamePart(JobState.SourceSpec);
  const bool is_pattern = typed_name.find_first_of(u"*?") != Text::npos;
  if (typed_name.empty() || (!is_pattern && FolderExists(JobState.SourceSpec))) {
    JobState.SourceSpec = WithTrailingDelimiter(JobState.SourceSpec) + u"*.*";
  }
  JobState.TargetRoot = WithTrailingDelimiter(platform::FullPathName(params.Dateien(2)));

  if (!CheckFolder(true)) return false;
  return CheckFolder(false);
}

bool CheckFolder(bool Source) {
  const Text drive = DrivePart(Source ? JobState.SourceSpec : JobState.TargetRoot);
  const Text folder = Source ? FolderPart(JobState.SourceSpec) : JobState.TargetRoot;

  if (!DriveReady(drive)) {
    platform::AlertBeep();
    WriteLine(Format(u"Das Laufwerk %s ist nicht betriebsbereit!", {platform::UpperCase(drive)}));
    return false;
  }
  if (FolderExists(folder)) return true;

  if (Source) {
    platform::AlertBeep();
    WriteLine(Format(u"Der Quell-Ordner \"%s\" existiert nicht!", {folder}));
    return false;
  }

  platform::PlayQuestionSound();
  WriteText(Format(u"Der Ziel-Ordner \"%s\" existiert nicht! Soll er erstellt werden, (J/N)? ", {folder}));
  const char16_t answer = ChooseKey(u"jn", u'j', 27);
  WriteLine(u"");
  if (answer == u'J') {
    if (CreateFolderTree(folder)) return true;
    platform::AlertBeep();
    WriteLine(Format(u"Der Ordner \"%s\" konnte nicht erstellt werden!", {folder}));
    return false;
  }
  WriteLine(u"Es wurde durch den Benutzer abgebrochen!");
  return false;
}

}  // namespace quenda
