// The walk through the source tree: depth first, each folder's own files
// before its subfolders, never into the target folder and never round a
// loop of linked folders.
#pragma once

#include <vector>

#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

// What the walk does at each folder, and how it learns that the run ends.
class FolderVisitor {
 public:
  virtual ~FolderVisitor() = default;
  // Handles the files of one folder.
  virtual void VisitFolder(const Text& folder) = 0;
  // Whether the run has been cancelled.
  virtual bool Cancelled() = 0;
  // Whether the run has been cancelled or the user asks for it now (the
  // Escape key); polled before every entry, without waiting.
  virtual bool CancelRequested() = 0;
};

class TreeWalker {
 public:
  TreeWalker(FileSystem& file_system, Text target_root, FolderVisitor& visitor);

  // Walks the tree below folder (a full path ending with "\").
  void WalkTree(const Text& folder);

 private:
  void WalkFolder(const Text& folder);
  bool OnWalkPath(const platform::FileIdentity& identity) const;

  FileSystem& file_system_;
  const Text target_root_;
  FolderVisitor& visitor_;
  // Identities of the folders from the start of the walk down to the one
  // being walked: a linked folder that leads back to one of them is not
  // walked again, so the walk ends.
  std::vector<platform::FileIdentity> walk_path_;
  // The target folder, also where a link in the source leads to it: it is
  // not walked, or the walk would copy the target into itself.
  platform::FileIdentity target_identity_;
  bool target_identity_known_ = false;
};

}  // namespace quenda
