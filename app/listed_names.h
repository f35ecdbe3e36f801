// The names of one existing target folder from one listing of it, for the
// looks at its names before their copies (/D, /I, the question): a name the
// listing did not show stands free without a look of its own; one it showed
// is told by what the listing said of it where that is all that is needed
// (a folder; on Windows a file's size, time and attributes), else looked at
// by its name alone, as FileSystem::EntryStatus does.
//
// What changes after the listing stays safe: a copy to a name found free
// takes it only where nothing stands there then (and fails otherwise), and
// a file is replaced only where a look said it stands. Names this run
// places in the folder itself are looked at one by one (Planned).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

class ListedNames {
 public:
  // Lists folder (a full path ending with "\"), whose names are one name
  // without letter case where ignores_case. nullptr where the folder cannot
  // be listed or holds more names than are kept (the names are then looked
  // at one by one).
  static std::unique_ptr<ListedNames> Of(FileSystem& file_system, const Text& folder, bool ignores_case);

  // The most names kept of one folder.
  static constexpr size_t kMostNames = size_t{1} << 18;

  // What stands at path (a name in the folder) as a name.
  FileSystem::Status Look(TextView path);

  // A name this run writes in the folder (a copy's, a temporary file it
  // removed): looked at by itself from now on, since the listing is older.
  void Planned(TextView path);

  // The names listed that are this program's temporary files.
  const std::vector<Text>& TempNames() const { return temp_names_; }

 private:
  ListedNames(FileSystem& file_system, const Text& folder, bool ignores_case)
      : file_system_(file_system), folder_(folder), ignores_case_(ignores_case) {}
  // The key of a name: the name itself, or with its ASCII letters upper-cased
  // where the folder ignores letter case (made in room).
  TextView Key(TextView name, Text& room) const;
  // Whether a name not listed may still be found under another spelling (a
  // letter beyond ASCII of another case, a short name with "~") where the
  // folder ignores letter case: it is looked at.
  bool MayHaveAlias(TextView name) const;

  // What the listing showed of one name.
  struct Listed {
    uint32_t attributes = 0;
    bool told = false;
    int64_t size = 0;
    platform::ExactTime written;
  };

  FileSystem& file_system_;
  const Text folder_;
  const bool ignores_case_;
  // The keys of the names listed and what was listed of each, and an index
  // into them by key (views of keys_, which no longer grows once it is
  // made): one allocation per name for its key, none for a look.
  std::vector<Text> keys_;
  std::vector<Listed> listed_;
  std::unordered_map<std::u16string_view, size_t> index_;
  std::unordered_set<Text> planned_;
  std::vector<Text> temp_names_;
  Text key_room_;  // the key of a look, where it differs from the name
};

}  // namespace quenda
