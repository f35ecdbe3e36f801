/*
 * Answers what stands at a name in a folder from one listing taken beforehand, and asks the file
 * system again only where that listing cannot decide. Of reads the folder and builds the index;
 * Look turns a name into its key and searches there. Planned marks names whose listed state no
 * longer counts. Look reuses key_room_, so calls on one object must not overlap.
 */
#include "app/listed_names.h"

#include "common/temp_name.h"
#include "platform/attributes.h"
#include "platform/search.h"

namespace quenda {

std::unique_ptr<ListedNames> ListedNames::Of(FileSystem& file_system, const Text& folder, bool ignores_case) {
  uint32_t error = 0;
  const std::unique_ptr<FileSystem::Listing> listing = file_system.List(folder + u"*.*", platform::kSearchAll, error);
  if (!listing) return nullptr;
  std::unique_ptr<ListedNames> names(new ListedNames(file_system, folder, ignores_case));
  platform::SearchEntry entry;
  while (listing->Next(entry)) {
    if (entry.name == u"." || entry.name == u"..") continue;
    // Tested before adding: a folder with exactly kMostNames names is still kept, one more gives
    // nullptr.
    if (names->keys_.size() >= kMostNames) return nullptr;
    // Must come before the name is moved into keys_ below.
    if (IsTempFileName(entry.name)) names->temp_names_.push_back(entry.name);
    names->listed_.push_back(Listed{entry.attributes, entry.told, entry.size, entry.written});
    Text& key = names->keys_.emplace_back(std::move(entry.name));
    if (ignores_case) names->Key(key, key);
  }
  // Indexed only now because the index holds views into keys_, which a growing vector would leave
  // dangling. Where two names share a key, the first listed wins.
  names->index_.reserve(names->keys_.size());
  for (size_t i = 0; i < names->keys_.size(); ++i) names->index_.emplace(names->keys_[i], i);
  return names;
}

TextView ListedNames::Key(TextView name, Text& room) const {
  if (!ignores_case_) return name;
  // Of passes the same text as name and room, which is then upper-cased in place.
  if (room.data() != name.data()) room.assign(name);
  for (char16_t& c : room) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return room;
}

bool ListedNames::MayHaveAlias(TextView name) const {
  if (!ignores_case_) return false;
  for (const char16_t c : name) {
    if (c >= 0x80 || c == u'~') return true;
  }
  return false;
}

void ListedNames::Planned(TextView path) {
  if (path.size() <= folder_.size() || path.substr(0, folder_.size()) != folder_) return;
  Text room;
  planned_.insert(Text(Key(path.substr(folder_.size()), room)));
}

FileSystem::Status ListedNames::Look(TextView path) {
  // A path outside the folder (never given) is looked at by itself.
  if (path.size() <= folder_.size() || path.substr(0, folder_.size()) != folder_) {
    return file_system_.EntryStatus(path);
  }
  const TextView name = path.substr(folder_.size());
  const TextView key = Key(name, key_room_);
  // Comes before the index, whose entry for such a name may be out of date.
  if (!planned_.empty() && planned_.count(Text(key)) != 0) return file_system_.EntryStatus(path);
  const auto found = index_.find(key);
  if (found == index_.end()) {
    if (MayHaveAlias(name)) return file_system_.EntryStatus(path);
    return {};
  }
  const Listed& entry = listed_[found->second];
  FileSystem::Status status;
  // A link of any kind is told as what it is by a look of its own: the
  // listing shows the link, the look what the file system takes it for.
  if ((entry.attributes & (platform::kAttrSpecial | platform::kAttrReparsePoint)) != 0) {
    return file_system_.EntryStatus(path);
  }
  if ((entry.attributes & platform::kAttrDirectory) != 0) {
    status.kind = FileSystem::Kind::kFolder;
    status.attributes = entry.attributes;
    return status;
  }
  // Without told, size and time are not known from the listing, so the file is looked at itself.
  if (!entry.told) return file_system_.EntryStatus(path);
  status.kind = FileSystem::Kind::kFile;
  status.size = entry.size;
  status.last_write = entry.written;
  status.attributes = entry.attributes;
  return status;
}

}  // namespace quenda
