// The copy of one file: the name collision, settled by the policies or by
// the user, then the data, the last-write time and the attributes.
#include <algorithm>
#include <vector>

#include "app/quenda.h"
#include "console/konsole.h"
#include "platform/errors.h"
#include "common/exceptions.h"
#include "platform/files.h"
#include "platform/process.h"
#include "system/path_parts.h"
#include "system/file_time.h"
#include "platform/sound.h"

namespace quenda {

namespace {

// The largest piece of data moved through the program's own buffer.
constexpr int64_t kChunkSize = 61440;

const char16_t* const kCollisionPrompt =
    u"Die Datei \"%s\" existiert bereits!\r\n"
    u"(A)lle überschreiben, Über(s)chreiben, Alle u(m)benennen, (U)mbenennen,\r\n"
    u"Alle i(g)norieren, (I)gnorieren, (B)eenden? ";
const char16_t* const kUnknownInput = u"Die Eingabe \"%s\" konnte nicht erkannt werden!";

[[noreturn]] void RaiseFileError(const char16_t* what, TextView path, uint32_t error) {
  throw EFileError(Format(what, {path, IntToText(error)}), error);
}

bool OnlyDots(TextView name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u'.'; });
}

// Asks for a new name in the target's folder. Only the typed file name is
// kept: a folder or drive, written with "\" or "/", is dropped, so the copy
// never leaves the target folder (a ":" inside a name stays where the system
// allows it there). Answers false when the name is unusable
// (empty, only dots, a device).
bool ReadNewName(Text& TargetPath) {
  WriteText(u"Neue Zieldatei: ");
  Text line = ReadLine();
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && line[begin] < 33) ++begin;
  while (end > begin && line[end - 1] < 33) --end;
  line = line.substr(begin, end - begin);
  for (char16_t& c : line) {
    if (c == u'/') c = u'\\';
  }
  const Text name = FileNamePart(line);
  if (name.empty() || OnlyDots(name) || platform::IsDeviceName(name)) {
    WriteLine(Format(kUnknownInput, {name}));
    return false;
  }
  TargetPath = FolderPart(TargetPath) + name;
  return true;
}

// The temporary file that receives the data: removed unless it has taken
// the target's place.
class TempFile {
 public:
  ~TempFile() { Discard(); }
  void Created(const Text& path) {
    path_ = path;
    platform::SetPendingTempFile(path_);
  }
  void Placed() {
    path_.clear();
    platform::SetPendingTempFile(u"");
  }
  void Discard() {
    if (path_.empty()) return;
    platform::RemoveFile(path_);
    Placed();
  }
  const Text& Path() const { return path_; }

 private:
  Text path_;
};

// Writes one chunk in full.
void WriteChunk(platform::FileStream& target, const char* data, size_t size, const Text& TargetPath) {
  size_t written = 0;
  if (uint32_t error = target.Write(data, size, written)) {
    RaiseFileError(u"\"%s\" nicht schreibbar (%d)", TargetPath, error);
  }
  if (written != size) RaiseFileError(u"\"%s\" nicht schreibbar (%d)", TargetPath, platform::kErrDiskFull);
}

// Reads the source to its end through one buffer, whatever its size said.
void CopyToEnd(platform::FileStream& source, platform::FileStream& target, const Text& SourcePath,
               const Text& TargetPath) {
  std::vector<char> buffer;
  for (;;) {
    if (buffer.empty()) buffer.resize(static_cast<size_t>(kChunkSize));
    size_t done = 0;
    if (uint32_t error = source.Read(buffer.data(), buffer.size(), done)) {
      RaiseFileError(u"\"%s\" nicht lesbar (%d)", SourcePath, error);
    }
    if (done == 0) return;
    WriteChunk(target, buffer.data(), done, TargetPath);
  }
}

// Moves the whole source into the target: inside the system where it
// can, otherwise in chunks through one buffer of at most 61,440 bytes. Every
// byte of the size taken at the start must arrive.
void CopyData(platform::FileStream& source, platform::FileStream& target, const Text& SourcePath,
              const Text& TargetPath) {
  int64_t size = 0;
  if (uint32_t error = source.GetSize(size)) RaiseFileError(u"Größe von \"%s\" unbekannt (%d)", SourcePath, error);
  if (uint32_t error = source.Rewind()) RaiseFileError(u"\"%s\" nicht lesbar (%d)", SourcePath, error);
  if (size == 0) {
    // Kernel files (/proc, /sys) report no size but have data: a source of
    // size 0 is read to its end.
    CopyToEnd(source, target, SourcePath, TargetPath);
    return;
  }

  int64_t copied = 0;
  const uint32_t kernel_error = target.CopyFrom(source, size, copied);
  if (kernel_error == 0) {
    if (copied != size) RaiseFileError(u"\"%s\" wurde kürzer (%d)", SourcePath, platform::kErrHandleEof);
    return;
  }
  if (kernel_error != platform::kErrNotSupported || copied != 0) {
    RaiseFileError(u"Kopie nach \"%s\" fehlgeschlagen (%d)", TargetPath, kernel_error);
  }

  std::vector<char> buffer(static_cast<size_t>(std::min(size, kChunkSize)));
  int64_t remaining = size;
  while (remaining > 0) {
    const size_t chunk = static_cast<size_t>(std::min(remaining, kChunkSize));
    size_t got = 0;
    while (got < chunk) {
      size_t done = 0;
      if (uint32_t error = source.Read(buffer.data() + got, chunk - got, done)) {
        RaiseFileError(u"\"%s\" nicht lesbar (%d)", SourcePath, error);
      }
      if (done == 0) RaiseFileError(u"\"%s\" wurde kürzer (%d)", SourcePath, platform::kErrHandleEof);
      got += done;
    }
    WriteChunk(target, buffer.data(), chunk, TargetPath);
    remaining -= static_cast<int64_t>(chunk);
  }
}

// What stands at a target path, links followed: nothing, a file, or a
// folder. A file that another process holds locked counts as a file.
enum class TargetKind { kNone, kFile, kFolder };

TargetKind KindAt(const Text& path) {
  uint32_t error = 0;
  const uint32_t attributes = platform::ReadAttributes(path, &error);
  if (attributes == platform::kInvalidAttributes) {
    const bool locked = error == platform::kErrSharingViolation || error == platform::kErrLockViolation;
    return locked ? TargetKind::kFile : TargetKind::kNone;
  }
  return (attributes & platform::kAttrDirectory) != 0 ? TargetKind::kFolder : TargetKind::kFile;
}

}  // namespace

void MakeUniqueName(Text& TargetPath) {
  const Text extension = ExtensionPart(TargetPath);
  const Text stem = TargetPath.substr(0, TargetPath.size() - extension.size());
  for (long long n = 2;; ++n) {
    Text candidate = stem + u"_" + IntToText(n) + extension;
    if (!platform::FileExists(candidate)) {
      TargetPath = std::move(candidate);
      return;
    }
  }
}

bool CopyOneFile(const Text& SourcePath, Text& TargetPath, bool& FileError) {
  bool result = false;
  bool target_exists = false;
  bool folder_in_the_way = false;

  // The collision loop: runs until the copy may go ahead, or returns.
  for (bool settled = false; !settled;) {
    const TargetKind kind = KindAt(TargetPath);
    target_exists = kind == TargetKind::kFile;
    folder_in_the_way = kind == TargetKind::kFolder;
    if (!target_exists || JobState.OverwriteAll) break;
    if (JobState.IgnoreAll) return false;
    if (JobState.RenameAll) {
      // The first free name may still be a folder's: the check below
      // looks at the name the copy goes to.
      MakeUniqueName(TargetPath);
      target_exists = false;
      folder_in_the_way = KindAt(TargetPath) == TargetKind::kFolder;
      break;
    }
    platform::AlertBeep();
    WriteText(Format(kCollisionPrompt, {TargetPath}));
    const char16_t answer = ChooseKey(u"asgimub", u' ', 27);
    WriteLine(u"");
    switch (answer) {
      case u'A':
        JobState.OverwriteAll = true;
        settled = true;
        break;
      case u'S':
        settled = true;
        break;
      case u'M':
        JobState.RenameAll = true;
        break;
      case u'U':
        ReadNewName(TargetPath);
        break;
      case u'G':
        JobState.IgnoreAll = true;
        return false;
      case u'I':
        return false;
      case u'B':
      case 27:
        JobState.Aborted = true;
        return false;
      default:
        WriteLine(Format(kUnknownInput, {Text(1, answer)}));
        break;
    }
  }

  WriteText(Format(u"Kopiere \"%s\"...", {SourcePath}));
  // A folder of the target's name, also one reached through a link, is
  // neither entered nor replaced: the copy fails as creating the target
  // would.
  if (folder_in_the_way) {
    RaiseFileError(u"\"%s\" kann nicht angelegt werden (%d)", TargetPath, platform::kErrAccessDenied);
  }

  {
    // The data go to a new file beside the target, which takes the target's
    // place only once every byte has arrived: a failed copy leaves an
    // existing target as it was and no partial file behind.
    platform::FileStream source;
    if (uint32_t error = source.OpenRead(SourcePath)) RaiseFileError(u"\"%s\" nicht lesbar (%d)", SourcePath, error);
    // The temporary file is declared before the stream that writes it, so
    // that on every way out the stream is closed before the file is removed:
    // Windows removes no file that is still open.
    TempFile temp;
    platform::FileStream target;
    Text temp_path;
    if (uint32_t error = platform::CreateTempFile(FolderPart(TargetPath), target, temp_path)) {
      RaiseFileError(u"\"%s\" kann nicht angelegt werden (%d)", TargetPath, error);
    }
    temp.Created(temp_path);
    CopyData(source, target, SourcePath, TargetPath);
    source.Close();
    if (uint32_t error = target.Close()) RaiseFileError(u"\"%s\" nicht schreibbar (%d)", TargetPath, error);
    if (uint32_t error = platform::ReplaceWith(temp.Path(), TargetPath)) {
      // An existing read-only, hidden or system target refuses to be
      // replaced where the system protects it: it is made normal and
      // replaced like any other. Only then, so that nothing is changed
      // before the data are safe, and so that a target that is a link keeps
      // what it leads to (outside the target folder, perhaps) untouched.
      // When even then it refuses, the target gets its attributes back.
      const uint32_t old_attributes = target_exists ? platform::ReadAttributes(TargetPath) : platform::kInvalidAttributes;
      if (old_attributes != platform::kInvalidAttributes && platform::WriteAttributes(TargetPath, 0)) {
        error = platform::ReplaceWith(temp.Path(), TargetPath);
        if (error != 0) platform::WriteAttributes(TargetPath, old_attributes);
      }
      if (error != 0) RaiseFileError(u"\"%s\" kann nicht ersetzt werden (%d)", TargetPath, error);
    }
    temp.Placed();
    result = true;
  }

  // The time always goes first, the attributes second.
  result = SetFileDateTime(TargetPath, GetFileDateTime(SourcePath));
  if (result) result = platform::WriteAttributes(TargetPath, platform::ReadAttributes(SourcePath));
  FileError = !result;
  return result;
}

}  // namespace quenda
