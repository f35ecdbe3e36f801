// The copy of one folder's matching files into its target folder.
#include <exception>

#include "app/quenda.h"
#include "console/konsole.h"
#include "platform/files.h"
#include "system/folders.h"
#include "system/path_parts.h"
#include "platform/sound.h"

namespace quenda {

void CopyFolderFiles(const Text& Folder) {
  const Text SourceRoot = FolderPart(JobState.SourceSpec);
  const Text FileMask = FileNamePart(JobState.SourceSpec);
  const Text RelativeFolder = Folder.substr(SourceRoot.size());
  const Text TargetFolder = JobState.TargetRoot + RelativeFolder;

  if (!CreateFolderTree(TargetFolder)) {
    platform::AlertBeep();
    WriteText(Format(u"Der Ordner \"%s\" konnte nicht erstellt werden, (Taste)...", {TargetFolder}));
    ++JobState.ErrorCount;
    if (ReadKey() == 27) JobState.Aborted = true;
    WriteLine(u"");
    return;
  }
  platform::WriteAttributes(TargetFolder, platform::ReadAttributes(Folder));

  // A file's source and target paths are equal exactly when the folders
  // are (the same name follows both, and upper-casing goes character by
  // character), so that is settled once for the folder. The target folder
  // can also be the source folder under another path (a link on the way to
  // it): its files are then passed over the same way, instead of being
  // copied onto themselves.
  platform::FileIdentity source_identity;
  platform::FileIdentity target_identity;
  const bool same_folder = platform::SamePath(Folder, TargetFolder) ||
                           (platform::GetFileIdentity(Folder, source_identity) &&
                            platform::GetFileIdentity(TargetFolder, target_identity) &&
                            source_identity == target_identity);

  platform::FileSearch search;
  platform::SearchEntry entry;
  if (!search.First(Folder + FileMask, platform::kSearchFiles, entry)) return;
  do {
    if (JobState.Aborted || EscapePressed()) {
      JobState.Aborted = true;
      break;
    }
    bool FileError = false;
    const Text SourcePath = Folder + entry.name;
    Text TargetPath = TargetFolder + entry.name;
    if (same_folder) continue;
    ++JobState.FoundCount;
    try {
      if (CopyOneFile(SourcePath, TargetPath, FileError)) ++JobState.CopiedCount;
    } catch (const std::exception&) {
      FileError = true;
      ++JobState.ErrorCount;
    }
    if (FileError) {
      WriteText(u"Fehler!");
    } else if (!JobState.Aborted) {
      WriteText(u"OK.");
    }
    WriteLine(u"");
  } while (!JobState.Aborted && search.Next(entry));
}

}  // namespace quenda
