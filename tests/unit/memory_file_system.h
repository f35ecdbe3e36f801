// A file system in memory for the copy job's unit tests: folders, files and
// links under full paths ("\src\a.txt"), a letter-case rule of choice, folders
// that refuse to be made, and a log of every file copied. Safe to use from
// several threads; a hook lets a test hold a copy at its start.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/file_system.h"
#include "platform/locale.h"
#include "system/path_parts.h"

namespace quenda::testing_support {

class MemoryFileSystem : public FileSystem {
 public:
  struct Node {
    bool folder = false;
    std::string data;
    uint32_t attributes = 0;
    Text link;  // a link: the full path it leads to
    uint64_t index = 0;
  };

  // Windows' rule (letter case ignored) or POSIX' (exact).
  explicit MemoryFileSystem(bool case_free = false) : case_free_(case_free) {}

  void AddFolder(TextView path, uint32_t attributes = platform::kAttrDirectory) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Add(path, Node{true, {}, attributes | platform::kAttrDirectory, {}, 0});
  }
  void AddFile(TextView path, std::string data = {}, uint32_t attributes = platform::kAttrArchive) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Add(path, Node{false, std::move(data), attributes, {}, 0});
  }
  // A link to a folder, delivered by the search as a folder.
  void AddLink(TextView path, TextView target) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); Add(path, Node{true, {}, platform::kAttrDirectory, Text(target), 0}); }
  // Making this folder (or one below it) fails.
  void RefuseFolder(TextView path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); refused_.insert(Key(path)); }

  bool Exists(TextView path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); return Find(path) != nullptr; }
  const Node* Find(TextView path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Text resolved = Resolve(path);
    auto it = nodes_.find(Key(resolved));
    return it == nodes_.end() ? nullptr : &it->second;
  }

  // Every copy made, as "source -> target", in the order they were made.
  std::vector<std::string> copies;
  // Called with the source at the start and at the end of every copy, on
  // the copying thread.
  std::function<void(const std::string& source)> on_copy;
  std::function<void(const std::string& source)> on_copied;

  // -- FileSystem ---------------------------------------------------------------

  Kind KindAt(TextView path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Node* node = Find(path);
    if (node == nullptr) return Kind::kNone;
    return node->folder ? Kind::kFolder : Kind::kFile;
  }

  bool SamePath(TextView a, TextView b) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_); return Key(a) == Key(b); }

  bool GetIdentity(TextView path, platform::FileIdentity& identity) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Node* node = Find(path);
    if (node == nullptr) return false;
    identity = {1, node->index};
    return true;
  }

  bool CreateFolderTree(TextView path, bool& created) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    created = false;
    const Text folder = WithoutDelimiter(path);
    for (Text at = folder; !at.empty() && at != u"\\"; at = WithoutDelimiter(FolderPart(at))) {
      if (refused_.count(Key(at)) != 0) return false;
    }
    if (KindAt(folder) == Kind::kFolder) return true;
    if (KindAt(folder) == Kind::kFile) return false;
    const Text parent = WithoutDelimiter(FolderPart(folder));
    bool parent_created = false;
    if (!parent.empty() && parent != u"\\" && !CreateFolderTree(parent, parent_created)) return false;
    AddFolder(folder);
    created = true;
    return true;
  }

  uint32_t ReadAttributes(TextView path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Node* node = Find(path);
    return node == nullptr ? platform::kInvalidAttributes : node->attributes;
  }

  bool WriteAttributes(TextView path, uint32_t attributes) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = nodes_.find(Key(Resolve(path)));
    if (it == nodes_.end() || attributes == platform::kInvalidAttributes) return false;
    it->second.attributes = attributes;
    return true;
  }

  void Search(TextView pattern, uint32_t filter, const Visitor& visit) override {
    // The visitor runs without the lock: it may wait for copies on other
    // threads, which need the file system.
    Text folder;
    std::vector<Text> names;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      folder = Resolve(WithoutDelimiter(FolderPart(pattern)));
      names = children_[Key(folder)];
    }
    const Text mask = FileNamePart(pattern);
    for (const Text& name : names) {
      platform::SearchEntry entry{name, 0};
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        const Node* node = Find(folder + u"\\" + name);
        if (node == nullptr) continue;  // removed meanwhile
        if (node->folder && (filter & platform::kAttrDirectory) == 0) continue;
        if (mask != u"*.*" && Key(mask) != Key(name)) continue;
        entry.attributes = node->attributes;
      }
      if (!visit(entry)) return;
    }
  }

  FileOutcome CopyFile(TextView source, TextView target, bool replaces, CopyControl& control) override {
    {
      // As on a disk: a large file looks at its target before its data move.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      const Node* from = Find(source);
      if (!replaces && from != nullptr && static_cast<int64_t>(from->data.size()) >= kLargeFileSize) {
        if (Find(target) != nullptr) return FileOutcome::kTargetExists;
        control.settled.store(true);
      }
    }
    if (on_copy) on_copy(TextToUtf8(source));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    copies.push_back(TextToUtf8(source) + " -> " + TextToUtf8(target));
    const Node* from = Find(source);
    if (from == nullptr || from->folder) return FileOutcome::kDataFailed;
    if (KindAt(FolderPart(target)) != Kind::kFolder) return FileOutcome::kDataFailed;
    Node copy = *from;
    if (Find(target) == nullptr) {
      Add(target, copy);
    } else if (!replaces) {
      // Only a free name takes a copy not known to replace a file.
      return FileOutcome::kTargetExists;
    } else if (Find(target)->folder) {
      return FileOutcome::kDataFailed;
    } else {
      copy.index = nodes_[Key(Resolve(target))].index;
      nodes_[Key(Resolve(target))] = copy;
    }
    if (on_copied) on_copied(TextToUtf8(source));
    return FileOutcome::kCopied;
  }

 private:
  static Text WithoutDelimiter(TextView path) {
    Text text(path);
    while (text.size() > 1 && text.back() == u'\\') text.pop_back();
    return text;
  }

  Text Key(TextView path) const {
    const Text text = WithoutDelimiter(path);
    return case_free_ ? platform::UpperCase(text) : text;
  }

  // The path with every link on its way replaced by what it leads to.
  Text Resolve(TextView path) const {
    Text resolved;
    Text rest = WithoutDelimiter(path);
    size_t start = rest.size() > 0 && rest[0] == u'\\' ? 1 : 0;
    while (start <= rest.size()) {
      size_t end = rest.find(u'\\', start);
      if (end == Text::npos) end = rest.size();
      resolved += u"\\" + rest.substr(start, end - start);
      auto it = nodes_.find(Key(resolved));
      if (it != nodes_.end() && !it->second.link.empty()) resolved = WithoutDelimiter(it->second.link);
      start = end + 1;
    }
    return resolved;
  }

  void Add(TextView path, Node node) {
    const Text full = WithoutDelimiter(path);
    node.index = ++last_index_;
    if (!node.link.empty()) {
      // A link has the identity of what it leads to.
      auto target = nodes_.find(Key(Resolve(node.link)));
      if (target != nodes_.end()) node.index = target->second.index;
    }
    const Text parent = Resolve(WithoutDelimiter(FolderPart(full)));
    const Text name = FileNamePart(full);
    const Text at = (parent == u"\\" ? Text() : parent) + u"\\" + name;
    if (nodes_.count(Key(at)) == 0) children_[Key(parent)].push_back(name);
    nodes_[Key(at)] = std::move(node);
  }

  std::recursive_mutex mutex_;
  bool case_free_;
  std::map<Text, Node> nodes_;
  std::map<Text, std::vector<Text>> children_;  // names in the order they were made
  std::set<Text> refused_;
  uint64_t last_index_ = 0;
};

}  // namespace quenda::testing_support
