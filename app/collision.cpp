#include "app/collision.h"

#include <algorithm>

#include "app/listed_names.h"
#include "console/console.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "system/path_parts.h"

namespace quenda {

namespace {

const char16_t* const kCollisionPrompt =
    u"Die Datei \"%s\" existiert bereits!\r\n"
    u"(A)lle überschreiben, Über(s)chreiben, Alle u(m)benennen, (U)mbenennen,\r\n"
    u"Alle i(g)norieren, (I)gnorieren, (B)eenden? ";
const char16_t* const kUnknownInput = u"Die Eingabe \"%s\" konnte nicht erkannt werden!";

bool OnlyDots(TextView name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u'.'; });
}

// A typed file name as the system's rules for typed paths leave it (on
// Windows without trailing dots and blanks). The target's folder, built from
// listed names, must not get these rules, so the name gets them alone.
Text TypedName(const Text& name) {
  const Text ruled = FileNamePart(platform::FullPathName(name));
  return ruled.empty() ? name : ruled;
}

// Why a typed new name cannot be taken in folder, or an empty text when it
// can. The copy never leaves the target folder, and a name is never changed
// without a word: a folder or drive part, a wildcard, a character the
// target cannot hold and a name too long are each refused with their reason.
Text RefusalOfName(TextView folder, const Text& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u':' && platform::IsDriveColon(name, i) && i == 1) {
      return Format(u"Der Name \"%s\" enthält ein Laufwerk, angegeben werden darf nur ein Dateiname!", {name});
    }
  }
  if (name.find(u'\\') != Text::npos) {
    return Format(u"Der Name \"%s\" enthält einen Ordner, angegeben werden darf nur ein Dateiname!", {name});
  }
  if (name.find_first_of(u"*?") != Text::npos) {
    return Format(u"Der Name \"%s\" enthält Platzhalter (* oder ?), angegeben werden darf nur ein Dateiname!", {name});
  }
  if (const char16_t c = platform::CharacterNotHeld(folder, name); c != 0) {
    const Text shown = c < 32 ? Format(u"Steuerzeichen %s", {IntToText(c)}) : Format(u"\"%s\"", {Text(1, c)});
    return Format(u"Der Name \"%s\" enthält das Zeichen %s, das am Ziel in keinem Namen stehen kann!", {name, shown});
  }
  if (platform::NameLength(name) > platform::kLongestName) {
    return Format(u"Der Name ist zu lang für das Ziel (%s Zeichen, höchstens %s)!",
                  {IntToText(static_cast<long long>(platform::NameLength(name))),
                   IntToText(static_cast<long long>(platform::kLongestName))});
  }
  return {};
}

// Asks for a new name in the target's folder. An unusable name (empty, only
// dots, a device, or one RefusalOfName refuses) is refused with a message
// and target_path stays: the question is asked again.
void ReadNewName(Text& target_path) {
  WritePrompt(u"Neue Zieldatei: ");
  Text line = ReadLine();
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && line[begin] < 33) ++begin;
  while (end > begin && line[end - 1] < 33) --end;
  line = line.substr(begin, end - begin);
  std::replace(line.begin(), line.end(), u'/', u'\\');
  const Text name = FileNamePart(line);
  if (name.empty() || OnlyDots(name) || platform::IsDeviceName(name)) {
    WriteLine(Format(kUnknownInput, {name}));
    return;
  }
  const Text folder = FolderPart(target_path);
  if (const Text refusal = RefusalOfName(folder, line); !refusal.empty()) {
    WriteLine(refusal);
    return;
  }
  target_path = folder + TypedName(line);
}

class NothingReserved : public ReservedNames {
 public:
  bool Reserved(TextView) const override { return false; }
};

}  // namespace

const ReservedNames& NoReservedNames() {
  static const NothingReserved nothing;
  return nothing;
}

FileSystem::Kind MakeUniqueName(FileSystem& file_system, Text& target_path, const ReservedNames& reserved) {
  const Text extension = ExtensionPart(target_path);
  const Text stem = target_path.substr(0, target_path.size() - extension.size());
  for (long long n = 2;; ++n) {
    Text candidate = stem + u"_" + IntToText(n) + extension;
    if (reserved.Reserved(candidate)) continue;
    // A folder of that name does not count as taken; the copy to it fails.
    // A link counts as a file, whatever it leads to.
    const FileSystem::Kind kind = file_system.EntryStatus(candidate).kind;
    if (kind != FileSystem::Kind::kFile) {
      target_path = std::move(candidate);
      return kind;
    }
  }
}

namespace {

constexpr int64_t kSecond = 1000000000;

}  // namespace

bool SourceIsNewer(const FileSystem::Status& source, const FileSystem::Status& target, int64_t step,
                   const FileSystem::TimeRange& range) {
  platform::ExactTime from = source.last_write;
  if (from.seconds < range.earliest || from.seconds > range.latest) {
    from = platform::ExactTime{from.seconds < range.earliest ? range.earliest : range.latest, 0};
  }
  const platform::ExactTime& to = target.last_write;
  // A copy on the target arrives cut down (or, on FAT under Windows,
  // rounded up) to the step its file system keeps: a source within that
  // step of the target counts as the same time.
  const int64_t precision = step > 0 ? step : 1;
  // Times centuries apart are told apart by their seconds alone.
  const int64_t seconds = from.seconds - to.seconds;
  if (seconds > 100) return true;
  if (seconds < -100) return false;
  const int64_t later_by = seconds * kSecond + (from.nanoseconds - to.nanoseconds);
  if (later_by >= precision) return true;
  if (later_by <= -precision) return false;
  return source.size != target.size;
}

Settlement SettleCollision(FileSystem& file_system, Text& target_path, CollisionPolicy& policy,
                           const ReservedNames& reserved, bool may_ask, TextView source_path, ListedNames* listed,
                           const FileSystem::Status* source) {
  using Action = Settlement::Action;
  for (;;) {
    // A name that a copy under way is writing is tested once that copy is
    // done, as if the files went one at a time: nothing is ever written
    // twice under one name at once. The folder's listing knows nothing of
    // that copy: the name is looked at by itself then.
    if (reserved.Reserved(target_path)) {
      if (listed != nullptr) listed->Planned(target_path);
      return {Action::kWait, FileSystem::Kind::kNone};
    }
    // A link at the name is a file there, and /D compares its own time.
    const FileSystem::Status target =
        listed != nullptr ? listed->Look(target_path) : file_system.EntryStatus(target_path);
    const FileSystem::Kind kind = target.kind;
    if (kind != FileSystem::Kind::kFile) return {Action::kCopy, kind};
    switch (policy) {
      case CollisionPolicy::kNewer:
        if (SourceIsNewer(source != nullptr ? *source : file_system.EntryStatus(source_path), target,
                          file_system.TimeStep(FolderPart(target_path)),
                          file_system.HeldTimes(FolderPart(target_path)))) {
          return {Action::kCopy, kind};
        }
        return {Action::kUnchanged, kind};
      case CollisionPolicy::kOverwrite:
        return {Action::kCopy, kind};
      case CollisionPolicy::kIgnore:
        return {Action::kSkip, kind};
      case CollisionPolicy::kRename:
        return {Action::kCopy, MakeUniqueName(file_system, target_path, reserved)};
      case CollisionPolicy::kAsk:
        break;
    }
    // Every earlier file has its line before the question is asked: the
    // caller sees to that.
    if (!may_ask) return {Action::kAsk, kind};
    platform::AlertBeep();
    WritePrompt(Format(kCollisionPrompt, {target_path}));
    const char16_t answer = ChooseKey(u"asgimub", u' ', kKeyEscape);
    WriteLine(u"");
    TellRefusedAnswer();
    switch (answer) {
      case u'A':
        policy = Strongest(policy, CollisionPolicy::kOverwrite);
        return {Action::kCopy, kind};
      case u'S':
        return {Action::kCopy, kind};
      case u'M':
        policy = Strongest(policy, CollisionPolicy::kRename);
        break;
      case u'U':
        ReadNewName(target_path);
        break;
      case u'G':
        policy = Strongest(policy, CollisionPolicy::kIgnore);
        return {Action::kSkip, kind};
      case u'I':
        return {Action::kSkip, kind};
      case u'B':
      case kKeyEscape:
        return {Action::kCancel, kind};
      default:
        WriteLine(Format(kUnknownInput, {Text(1, answer)}));
        break;
    }
  }
}

}  // namespace quenda
