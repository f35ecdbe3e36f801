#include "app/tree_walker.h"

#include <algorithm>
#include <utility>

namespace quenda {

TreeWalker::TreeWalker(FileSystem& file_system, Text target_root, FolderVisitor& visitor)
    : file_system_(file_system), target_root_(std::move(target_root)), visitor_(visitor) {}

void TreeWalker::WalkTree(const Text& folder) {
  walk_path_.clear();
  target_identity_known_ = file_system_.GetIdentity(target_root_, target_identity_);
  WalkFolder(folder);
}

bool TreeWalker::OnWalkPath(const platform::FileIdentity& identity) const {
  return std::find(walk_path_.begin(), walk_path_.end(), identity) != walk_path_.end();
}

void TreeWalker::WalkFolder(const Text& folder) {
  if (file_system_.SamePath(folder, target_root_)) return;
  platform::FileIdentity identity;
  const bool known = file_system_.GetIdentity(folder, identity);
  if (known && ((target_identity_known_ && identity == target_identity_) || OnWalkPath(identity))) return;
  visitor_.VisitFolder(folder);
  if (visitor_.Cancelled()) return;

  bool pushed = false;
  file_system_.Search(folder + u"*.*", platform::kSearchAll, [&](const platform::SearchEntry& entry) {
    if (known && !pushed) {
      walk_path_.push_back(identity);
      pushed = true;
    }
    if (visitor_.CancelRequested()) return false;
    if ((entry.attributes & platform::kAttrDirectory) != 0 && entry.name != u"." && entry.name != u"..") {
      WalkFolder(folder + entry.name + u"\\");
    }
    return true;
  });
  if (pushed) walk_path_.pop_back();
}

}  // namespace quenda
