// The copy run: header, the walk through the source tree, and the summary.
#include <vector>

#include "app/quenda.h"
#include "console/konsole.h"
#include "platform/files.h"
#include "system/path_parts.h"
#include "platform/sound.h"

namespace quenda {

namespace {

// Identities of the folders on the way from the start of the walk down to
// the folder being walked: a linked folder that leads back to one of them
// is not walked again, so the walk ends.
std::vector<platform::FileIdentity> WalkPath;

// Identity of the target folder: reached under another path (a link in the
// source tree that leads to it), it is not walked either, or the walk would
// copy the target into itself, one level deeper each time.
platform::FileIdentity TargetIdentity;
bool TargetIdentityKnown = false;

bool OnWalkPath(const platform::FileIdentity& identity) {
  for (const platform::FileIdentity& above : WalkPath) {
    if (above == identity) return true;
  }
  return false;
}

void WalkFolder(const Text& Folder);

}  // namespace

Text GroupThousands(int32_t Count) {
  // A "." before every group of three digits counted from the right, none
  // at the front.
  const Text digits = IntToText(Count < 0 ? 0 : Count);
  Text grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(u'.');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

void WalkTree(const Text& Folder) {
  WalkPath.clear();
  TargetIdentityKnown = platform::GetFileIdentity(JobState.TargetRoot, TargetIdentity);
  WalkFolder(Folder);
}

namespace {

void WalkFolder(const Text& Folder) {
  if (platform::SamePath(Folder, JobState.TargetRoot)) return;
  // A folder reached again through a link (one above it, or the target) is
  // not walked.
  platform::FileIdentity identity;
  const bool known = platform::GetFileIdentity(Folder, identity);
  if (known && ((TargetIdentityKnown && identity == TargetIdentity) || OnWalkPath(identity))) return;
  CopyFolderFiles(Folder);
  if (JobState.Aborted) return;

  platform::FileSearch search;
  platform::SearchEntry entry;
  if (!search.First(Folder + u"*.*", platform::kSearchAll, entry)) return;
  if (known) WalkPath.push_back(identity);
  do {
    if (JobState.Aborted || EscapePressed()) {
      JobState.Aborted = true;
      break;
    }
    if ((entry.attributes & platform::kAttrDirectory) != 0 && entry.name != u"." && entry.name != u"..") {
      WalkFolder(Folder + entry.name + u"\\");
    }
  } while (search.Next(entry));
  if (known) WalkPath.pop_back();
}

}  // namespace

void RunCopy() {
  const Text SourceRoot = FolderPart(JobState.SourceSpec);
  const Text FileMask = FileNamePart(JobState.SourceSpec);
  WriteLine(Format(u"Unterverzeichnisse: %s", {JobState.Recurse ? u"Ja" : u"Nein"}));
  WriteLine(Format(u"Kopiere Dateien \"%s\" von Ordner \"%s\" nach \"%s\"...",
                   {FileMask, SourceRoot, JobState.TargetRoot}));
  if (JobState.Recurse) {
    WalkTree(SourceRoot);
  } else {
    CopyFolderFiles(SourceRoot);
  }
  if (JobState.Aborted) WriteLine(u"Es wurde durch den Benutzer abgebrochen!");
  if (JobState.FoundCount == 0) {
    platform::AlertBeep();
    WriteLine(u"Es wurden keine entsprechenden Dateien gefunden!");
  }
  WriteLine(Format(u"Dateien: %s, Kopiert: %s, Fehler: %s",
                   {GroupThousands(JobState.FoundCount), GroupThousands(JobState.CopiedCount),
                    GroupThousands(JobState.ErrorCount)}));
}

}  // namespace quenda
