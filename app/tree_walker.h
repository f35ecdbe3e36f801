// The walk through the source: the start folder and its matching files, and
// with the whole tree depth first, each folder's own files before its
// subfolders, never into the target folder and never round a loop of linked
// folders. The job pulls one item at a time.
#pragma once

#include <memory>
#include <vector>

#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

struct WalkItem {
  // kUnreadable: a folder whose entries could not be read (error tells why);
  // the walk has left it and goes on after it. kFolderLeft: every file and
  // subfolder of a folder given has been given. kNotWalked: a folder that
  // leads back to itself or to a folder above it (a junction or a link to
  // a folder, error tells why): it is neither given nor walked.
  enum class Kind { kFolder, kFile, kUnreadable, kFolderLeft, kNotWalked };
  Kind kind = Kind::kFolder;
  Text folder;  // the folder, a full path ending with "\"
  Text name;    // a file's name in it
  uint32_t error = 0;
  // A file's attributes as its folder's listing gave them (kAttrSpecial:
  // a link, a pipe, a socket or a device).
  uint32_t attributes = 0;
  // A file's size and last-write time, where the listing told them (told;
  // on Windows).
  bool told = false;
  int64_t size = 0;
  platform::ExactTime written;
};

class TreeWalker {
 public:
  // Walks from source_root (a full path ending with "\"): its files that
  // match mask, and with recurse every folder below it.
  TreeWalker(FileSystem& file_system, Text source_root, Text mask, Text target_root, bool recurse);

  // The next folder, the next matching file of the folder last given, or
  // the end of a folder; false when the walk is over. Every folder given is
  // left once, by kFolderLeft or kUnreadable.
  bool Next(WalkItem& item);

  // The files of the folder just given are passed over.
  void SkipFiles();

 private:
  struct Frame {
    Text folder;
    platform::FileIdentity identity;
    bool known = false;
    bool skip_files = false;
    bool in_subfolders = false;  // its files are done
    bool on_walk_path = false;
    std::unique_ptr<FileSystem::Listing> listing;
    // Where one listing serves its files and its subfolders: the subfolders
    // it has met, given after the files, and the next of them.
    bool one_listing = false;
    std::vector<platform::SearchEntry> subfolders;
    size_t next_subfolder = 0;
  };

  enum class Entry { kEntered, kPassed, kNotWalked };
  // Whether the folder is entered: not the target, not one on the way to it
  // (kNotWalked), and one reached through a link (linked) not where an
  // earlier link has led already (kPassed).
  Entry Enter(const Text& folder, bool linked);
  bool OnWalkPath(const platform::FileIdentity& identity) const;

  FileSystem& file_system_;
  const Text mask_;
  const Text target_root_;
  const bool recurse_;
  // The whole tree is walked and every name is wanted: a folder's files and
  // its subfolders come from one listing of it, not two.
  const bool one_listing_;
  std::vector<Frame> frames_;
  // A folder found and not yet given, and whether a link leads there.
  Text next_folder_;
  bool next_folder_linked_ = false;
  // Identities of the folders from the start of the walk down to the one
  // being walked: a linked folder that leads back to one of them is not
  // walked again, so the walk ends.
  std::vector<platform::FileIdentity> walk_path_;
  // The folders links have led to in this run: each is walked once, also
  // where several links lead to it from inside the tree.
  std::vector<platform::FileIdentity> linked_walked_;
  // The target folder, also where a link in the source leads to it: it is
  // not walked, or the walk would copy the target into itself.
  FileSystem::Status target_;
};

}  // namespace quenda
