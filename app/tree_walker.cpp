/*
 * Gives out a source tree one item per call, keeping its place between calls in a stack of frames,
 * one per open folder, and one pending folder. Next first takes the pending folder, which Enter
 * judges and pushes as a frame; then it serves the top frame: its files, its subfolders one at a
 * time, each made the pending folder, and its end. SkipFiles acts on the top frame, so it belongs
 * right after the folder was given.
 */
#include "app/tree_walker.h"

#include <algorithm>
#include <utility>

#include "common/wildcard.h"
#include "platform/errors.h"

namespace quenda {

namespace {

WalkItem Item(WalkItem::Kind kind, const Text& folder, uint32_t error = 0) {
  WalkItem item;
  item.kind = kind;
  item.folder = folder;
  item.error = error;
  return item;
}

}  // namespace

// one_listing_ is worked out from the member mask_, as the parameter has been moved from by then;
// mask_ must stay declared before it.
TreeWalker::TreeWalker(FileSystem& file_system, Text source_root, Text mask, Text target_root, bool recurse)
    : file_system_(file_system),
      mask_(std::move(mask)),
      target_root_(std::move(target_root)),
      recurse_(recurse),
      one_listing_(recurse && WildcardMask(mask_).MatchesEveryName()),
      next_folder_(std::move(source_root)) {
  // Asked once, before the walk: if the identity is not known here, only the path comparison in
  // Enter recognises the target.
  if (recurse_) target_ = file_system_.StatusOf(target_root_);
}

bool TreeWalker::OnWalkPath(const platform::FileIdentity& identity) const {
  return std::find(walk_path_.begin(), walk_path_.end(), identity) != walk_path_.end();
}

// A frame is pushed for kEntered alone. A folder whose identity is not known is entered without
// the checks for loops and repeated links.
TreeWalker::Entry TreeWalker::Enter(const Text& folder, bool linked) {
  Frame frame;
  frame.folder = folder;
  if (recurse_) {
    if (file_system_.SamePath(folder, target_root_)) return Entry::kPassed;
    const FileSystem::Status status = file_system_.StatusOf(folder);
    frame.known = status.identity_known;
    frame.identity = status.identity;
    if (frame.known) {
      if (target_.identity_known && frame.identity == target_.identity) return Entry::kPassed;
      // Walked again, it would lead round without end.
      if (OnWalkPath(frame.identity)) return Entry::kNotWalked;
      if (linked) {
        if (std::find(linked_walked_.begin(), linked_walked_.end(), frame.identity) != linked_walked_.end()) {
          return Entry::kPassed;
        }
        linked_walked_.push_back(frame.identity);
      }
    }
  }
  frames_.push_back(std::move(frame));
  return Entry::kEntered;
}

void TreeWalker::SkipFiles() {
  if (!frames_.empty()) frames_.back().skip_files = true;
}

bool TreeWalker::Next(WalkItem& item) {
  for (;;) {
    if (!next_folder_.empty()) {
      const Text folder = std::move(next_folder_);
      // A moved-from text need not be empty, and an empty one is what says that no folder is
      // pending.
      next_folder_.clear();
      switch (Enter(folder, next_folder_linked_)) {
        case Entry::kPassed:
          continue;
        case Entry::kNotWalked:
          item = Item(WalkItem::Kind::kNotWalked, folder, platform::kErrCantResolveFilename);
          return true;
        case Entry::kEntered:
          break;
      }
      item = Item(WalkItem::Kind::kFolder, folder);
      return true;
    }
    if (frames_.empty()) return false;
    Frame& frame = frames_.back();
    platform::SearchEntry entry;
    uint32_t error = 0;
    if (!frame.in_subfolders) {
      // With the files skipped one_listing stays false, so the subfolders then come from a listing
      // of their own, whatever the mask.
      if (!frame.skip_files) {
        if (!frame.listing) {
          frame.one_listing = one_listing_;
          frame.listing = file_system_.List(frame.folder + mask_,
                                            frame.one_listing ? platform::kSearchAll : platform::kSearchFiles, error);
          if (!frame.listing) {
            // Told once; neither its files nor its subfolders can be had.
            item = Item(WalkItem::Kind::kUnreadable, frame.folder, error);
            frames_.pop_back();
            return true;
          }
        }
        bool file = false;
        while (!file && frame.listing->Next(entry)) {
          file = (entry.attributes & platform::kAttrDirectory) == 0;
          if (!file && entry.name != u"." && entry.name != u"..") frame.subfolders.push_back(std::move(entry));
        }
        if (file) {
          // In place: the item's texts keep their room from file to file.
          item.kind = WalkItem::Kind::kFile;
          item.folder.assign(frame.folder);
          item.name.swap(entry.name);
          item.error = 0;
          item.attributes = entry.attributes;
          item.told = entry.told;
          item.size = entry.size;
          item.written = entry.written;
          return true;
        }
      }
      frame.in_subfolders = true;
      frame.listing.reset();
      if (!recurse_) {
        item = Item(WalkItem::Kind::kFolderLeft, frame.folder);
        frames_.pop_back();
        return true;
      }
      if (!frame.one_listing) frame.listing = file_system_.List(frame.folder + u"*.*", platform::kSearchAll, error);
      if (!frame.one_listing && !frame.listing && !frame.skip_files) {
        item = Item(WalkItem::Kind::kUnreadable, frame.folder, error);
        frames_.pop_back();
        return true;
      }
      // Joined only when the descent begins, so the earlier pops of a frame have nothing to take
      // off walk_path_; on_walk_path keeps push and pop paired.
      if (frame.known) {
        walk_path_.push_back(frame.identity);
        frame.on_walk_path = true;
      }
    }
    if (frame.one_listing) {
      if (frame.next_subfolder < frame.subfolders.size()) {
        const platform::SearchEntry& subfolder = frame.subfolders[frame.next_subfolder++];
        // The closing backslash keeps the form that names and masks are appended to: "C:\a\" and
        // "b" give "C:\a\b\".
        next_folder_ = frame.folder + subfolder.name + u"\\";
        next_folder_linked_ = (subfolder.attributes & platform::kAttrReparsePoint) != 0;
      }
    } else {
      // The listing stays open while the subfolder found is walked, and goes on from there when
      // this frame is on top again.
      while (frame.listing && frame.listing->Next(entry)) {
        if ((entry.attributes & platform::kAttrDirectory) != 0 && entry.name != u"." && entry.name != u"..") {
          next_folder_ = frame.folder + entry.name + u"\\";
          next_folder_linked_ = (entry.attributes & platform::kAttrReparsePoint) != 0;
          break;
        }
      }
    }
    // The next round enters it; frame is not used after that push, which may move the frames.
    if (!next_folder_.empty()) continue;
    if (frame.on_walk_path) walk_path_.pop_back();
    item = Item(WalkItem::Kind::kFolderLeft, frame.folder);
    frames_.pop_back();
    return true;
  }
}

}  // namespace quenda
