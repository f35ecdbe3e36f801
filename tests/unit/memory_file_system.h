// A file system in memory for the copy job's unit tests: folders, files and
// links under full paths ("\src\a.txt"), a letter-case rule of choice, folders
// that refuse to be made, and a log of every file copied. Safe to use from
// several threads; hooks let a test act at the start and end of a copy and at
// its placement.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/file_system.h"
#include "platform/errors.h"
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
    platform::ExactTime time;  // last write
  };

  // The last-write time a folder gets when a file is placed in it.
  static constexpr platform::ExactTime kTimeOfTheCopy{2000000000, 0};

  // Windows' rule (letter case ignored) or POSIX' (exact).
  explicit MemoryFileSystem(bool case_free = false) : case_free_(case_free) {}

  void AddFolder(TextView path, uint32_t attributes = platform::kAttrDirectory) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Add(path, Node{true, {}, attributes | platform::kAttrDirectory, {}, 0, {}});
  }
  void AddFile(TextView path, std::string data = {}, uint32_t attributes = platform::kAttrArchive) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Add(path, Node{false, std::move(data), attributes, {}, 0, {}});
  }
  // A link to a folder, delivered by the search as a folder.
  void AddLink(TextView path, TextView target) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); Add(path, Node{true, {}, platform::kAttrDirectory, Text(target), 0, {}}); }
  // The last-write time of a file or folder.
  void SetTime(TextView path, platform::ExactTime time) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = nodes_.find(Key(Resolve(path)));
    if (it != nodes_.end()) it->second.time = time;
  }
  // Listing this folder fails: it cannot be read.
  void RefuseListing(TextView path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); unreadable_.insert(Key(path)); }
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
  // Every source opened, as its path, with " (special)" where the open was
  // told the listing showed a link, a pipe, a socket or a device.
  std::vector<std::string> opens;
  // Called with the source at the start and at the end of every copy, on
  // the copying thread.
  std::function<void(const std::string& source)> on_copy;
  std::function<void(const std::string& source)> on_copied;

  // Every path looked at by itself (StatusOf, EntryStatus), in order.
  std::vector<std::string> looks;
  // The listing tells each file's size and time, as Windows' does.
  bool listing_tells = false;

  // Called with the target at the start of every placement.
  std::function<void(const std::string& target)> on_place;
  // What the run's end waits for to have its data on the disk (empty:
  // nothing waits).
  std::function<uint32_t()> durability;
  std::function<uint32_t()> Durability() override { return durability; }
  // Whether the job asked for proofs (/P), and the counts it is told.
  bool proving = false;
  ProofCounts proofs;
  void ProveCopies(bool on) override { proving = on; }
  ProofCounts Proofs() override { return proofs; }

  // An open source: its data as they were when it was opened.
  struct MemorySource : Source {
    int64_t Size() const override { return size; }
    Text path;
    Node node;
    int64_t size = 0;
  };
  struct MemoryStaged : Staged {
    explicit MemoryStaged(std::atomic<int>* alive = nullptr) : alive_(alive) {
      if (alive_ != nullptr) ++*alive_;
    }
    ~MemoryStaged() override { Placed(); }
    // Placed under its name: no temporary file any more, whenever what is
    // left of it is let go.
    void Placed() {
      if (alive_ != nullptr) --*alive_;
      alive_ = nullptr;
    }
    bool TimeCarried() const override { return time_carried; }
    bool AttributesCarried() const override { return attributes_carried; }
    Node node;
    bool time_carried = true;
    bool attributes_carried = true;
    uint64_t placed_index = 0;  // the node it became, once placed as a new file

   private:
    std::atomic<int>* alive_;
  };
  // Staged copies not placed yet: temporary files that still exist.
  std::atomic<int> staged_alive{0};

  // -- FileSystem ---------------------------------------------------------------

  Status StatusOf(TextView path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    looks.push_back(TextToUtf8(path));
    Status status;
    const Node* node = Find(path);
    if (node == nullptr) return status;
    status.kind = node->folder ? Kind::kFolder : Kind::kFile;
    status.size = static_cast<int64_t>(node->data.size());
    status.last_write = node->time;
    status.attributes = node->attributes;
    status.identity = {1, node->index};
    status.identity_known = true;
    return status;
  }

  bool SamePath(TextView a, TextView b) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_); return Key(a) == Key(b); }

  bool IgnoresLetterCase(TextView) override { return case_free_; }

  int64_t TimeStep(TextView) override { return time_step_; }
  // The step of the times the file system keeps, in nanoseconds.
  void SetTimeStep(int64_t step) { time_step_ = step; }

  bool LiesWithin(TextView folder, const platform::FileIdentity& ancestor,
                  const platform::FileIdentity& stop) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Up from where the folder truly is, links on the way followed.
    for (Text at = Resolve(folder); !at.empty() && at != u"\\"; at = WithoutDelimiter(FolderPart(at))) {
      const Status here = StatusOf(at);
      if (here.identity == ancestor) return true;
      if (here.identity == stop) return false;
    }
    return false;
  }

  bool CreateFolderTree(TextView path, bool& created, uint32_t& error) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    created = false;
    error = platform::kErrAccessDenied;
    const Text folder = WithoutDelimiter(path);
    for (Text at = folder; !at.empty() && at != u"\\"; at = WithoutDelimiter(FolderPart(at))) {
      if (refused_.count(Key(at)) != 0) return false;
    }
    if (StatusOf(folder).kind == Kind::kFolder) return true;
    if (StatusOf(folder).kind == Kind::kFile) return false;
    const Text parent = WithoutDelimiter(FolderPart(folder));
    bool parent_created = false;
    if (!parent.empty() && parent != u"\\" && !CreateFolderTree(parent, parent_created, error)) return false;
    AddFolder(folder);
    created = true;
    return true;
  }

  bool KeepsFoundFolder(TextView path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return others_folders_.count(Key(WithoutDelimiter(path))) != 0;
  }

  bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // As on POSIX: a folder not to end as its source's keeps its own.
    if (!made) return true;
    auto it = nodes_.find(Key(Resolve(path)));
    if (it == nodes_.end() || attributes == platform::kInvalidAttributes) return false;
    if (refused_attributes_.count(Key(path)) != 0) return false;
    it->second.attributes = attributes;
    return true;
  }

  bool WriteLastWriteTime(TextView path, const platform::ExactTime& time) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = nodes_.find(Key(Resolve(path)));
    if (it == nodes_.end() || refused_times_.count(Key(path)) != 0) return false;
    it->second.time = time;
    return true;
  }
  // The folder at path is another user's: found by a run, it keeps its
  // attributes and time, as a POSIX one keeps its mode.
  void KeepFolderAttributes(TextView path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); others_folders_.insert(Key(path)); }
  // Setting the attributes of this path fails.
  void RefuseAttributes(TextView path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); refused_attributes_.insert(Key(path)); }
  // Setting the time of this path fails.
  void RefuseTime(TextView path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_); refused_times_.insert(Key(path)); }

  // The names of a folder as they are when it is listed; each entry as it
  // is when it is reached.
  class MemoryListing : public Listing {
   public:
    MemoryListing(MemoryFileSystem& file_system, Text folder, std::vector<Text> names, Text mask, uint32_t filter)
        : file_system_(file_system), folder_(std::move(folder)), names_(std::move(names)), mask_(std::move(mask)),
          filter_(filter) {}
    bool Next(platform::SearchEntry& entry) override {
      while (next_ < names_.size()) {
        const Text& name = names_[next_++];
        std::lock_guard<std::recursive_mutex> lock(file_system_.mutex_);
        const Node* node = file_system_.Find(folder_ + u"\\" + name);
        if (node == nullptr) continue;  // removed meanwhile
        if (node->folder && (filter_ & platform::kAttrDirectory) == 0) continue;
        if (mask_ != u"*.*" && file_system_.Key(mask_) != file_system_.Key(name)) continue;
        entry = platform::SearchEntry{};
        entry.name = name;
        entry.attributes = node->attributes;
        if (file_system_.listing_tells && !node->folder) {
          entry.told = true;
          entry.size = static_cast<int64_t>(node->data.size());
          entry.written = node->time;
        }
        return true;
      }
      return false;
    }

   private:
    MemoryFileSystem& file_system_;
    Text folder_;
    std::vector<Text> names_;
    Text mask_;
    uint32_t filter_;
    size_t next_ = 0;
  };

  std::unique_ptr<Listing> List(TextView pattern, uint32_t filter, uint32_t& error) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Text folder = Resolve(WithoutDelimiter(FolderPart(pattern)));
    error = unreadable_.count(Key(folder)) != 0 ? platform::kErrAccessDenied : 0;
    if (error != 0) return nullptr;
    return std::make_unique<MemoryListing>(*this, folder, children_[Key(folder)], FileNamePart(pattern), filter);
  }

  std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    opens.push_back(TextToUtf8(path) + (special ? " (special)" : ""));
    const Node* node = Find(path);
    error = node == nullptr ? platform::kErrFileNotFound : platform::kErrAccessDenied;
    if (node == nullptr || node->folder) return nullptr;
    error = 0;
    auto source = std::make_unique<MemorySource>();
    source->path = Text(path);
    source->node = *node;
    source->size = static_cast<int64_t>(node->data.size());
    return source;
  }

  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    const MemorySource& from = static_cast<MemorySource&>(source);
    error = platform::kErrPathNotFound;
    if (on_copy) on_copy(TextToUtf8(from.path));
    if (control.stop.load()) return StageResult::kStopped;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      copies.push_back(TextToUtf8(from.path) + " -> " + TextToUtf8(target));
      if (StatusOf(FolderPart(target)).kind != Kind::kFolder) return StageResult::kFailed;
    }
    auto file = std::make_unique<MemoryStaged>(&staged_alive);
    file->node = from.node;
    staged = std::move(file);
    if (on_copied) on_copied(TextToUtf8(from.path));
    return StageResult::kStaged;
  }

  PlaceResult Place(Staged& staged, TextView target, bool replaces, uint32_t& error) override {
    error = platform::kErrAccessDenied;
    if (on_place) on_place(TextToUtf8(target));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Node copy = static_cast<MemoryStaged&>(staged).node;
    // A folder whose mode takes the owner's write access takes no file; one
    // that does take it gets the time of the copy, as on a disk.
    auto folder = nodes_.find(Key(Resolve(FolderPart(target))));
    if (folder != nodes_.end()) {
      const uint32_t mode = folder->second.attributes >> 16;
      if (mode != 0 && (mode & 0200) == 0) return PlaceResult::kFailed;
      folder->second.time = kTimeOfTheCopy;
    }
    const Node* there = Find(target);
    if (there == nullptr) {
      Add(target, copy);
      static_cast<MemoryStaged&>(staged).placed_index = Find(target)->index;
    } else if (!replaces) {
      // Only a free name takes a copy not known to replace a file.
      return PlaceResult::kNameTaken;
    } else if (there->folder) {
      return PlaceResult::kFailed;
    } else {
      copy.index = there->index;
      nodes_[Key(Resolve(target))] = copy;
    }
    static_cast<MemoryStaged&>(staged).Placed();
    return PlaceResult::kPlaced;
  }

  bool PlaceAhead(Staged& staged, TextView target) override {
    if (!places_ahead) return false;
    uint32_t error = 0;
    if (Place(staged, target, /*replaces=*/false, error) != PlaceResult::kPlaced) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    placed_ahead.push_back(TextToUtf8(target));
    return true;
  }

  void TakeBackPlaced(Staged& staged, TextView target) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Node* there = Find(target);
    if (there == nullptr || there->index != static_cast<MemoryStaged&>(staged).placed_index) return;
    taken_back.push_back(TextToUtf8(target));
    const Text full = Resolve(target);
    nodes_.erase(Key(full));
    auto& names = children_[Key(WithoutDelimiter(FolderPart(full)))];
    const Text name = FileNamePart(full);
    names.erase(std::remove_if(names.begin(), names.end(), [&](const Text& n) { return Key(n) == Key(name); }),
                names.end());
  }

  // Whether copies may place themselves ahead of their turn; the targets
  // of those that did, and of those taken back again, in their order.
  bool places_ahead = true;
  std::vector<std::string> placed_ahead;
  std::vector<std::string> taken_back;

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
  std::set<Text> refused_times_;
  std::set<Text> refused_attributes_;
  std::set<Text> others_folders_;
  int64_t time_step_ = 1;
  std::set<Text> unreadable_;
  uint64_t last_index_ = 0;
};

}  // namespace quenda::testing_support
