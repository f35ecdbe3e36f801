#include <memory>

#include "app/arguments.h"

#include "app/help.h"
#include "console/console.h"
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

// Whether the folder was read and holds no entry of that name (compared as
// the file search compares names). A folder that cannot be read is left to
// the copy run, which reports it.
bool NamesNothing(TextView path) {
  platform::FileSearch search;
  platform::SearchEntry entry;
  return !search.First(path, platform::kSearchAll, entry) && search.Error() == 0;
}

}  // namespace

bool EvaluateArguments(CopyOptions& options, ExitStatus& status) {
  status = ExitStatus::kNotStarted;
  const TParamClass params({}, TCharSet{'/'}, true);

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
    } else if (item == u"/P") {
      options.prove = true;
    } else if (ShareWaitSwitch(item, options.share_wait_seconds)) {
      // How long to wait for a share that went away.
    } else {
      ShowHelp(true);
      WriteMessageLine(Format(u"Der Parameter \"%s\" existiert nicht!", {item}));
      return false;
    }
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

bool CheckFolder(const CopyOptions& options, bool source, ExitStatus& status) {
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
  if (answer == u'J') {
    uint32_t error = 0;
    if (CreateFolderTree(folder, nullptr, &error)) return true;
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
