#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/tree_walker.h"
#include "memory_file_system.h"

namespace quenda {
namespace {

using testing_support::MemoryFileSystem;

// An in-memory file system that counts the listings asked of each folder.
class CountingFileSystem : public MemoryFileSystem {
 public:
  std::unique_ptr<Listing> List(TextView pattern, uint32_t filter, uint32_t& error) override {
    ++listings[TextToUtf8(FolderPart(pattern))];
    return MemoryFileSystem::List(pattern, filter, error);
  }
  std::map<std::string, int> listings;
};

// The walk as lines: "+folder", "file", "-folder".
std::vector<std::string> Walk(FileSystem& file_system, const char16_t* mask) {
  TreeWalker walker(file_system, u"\\src\\", mask, u"\\dst\\", /*recurse=*/true);
  std::vector<std::string> seen;
  WalkItem item;
  while (walker.Next(item)) {
    switch (item.kind) {
      case WalkItem::Kind::kFolder:
        seen.push_back("+" + TextToUtf8(item.folder));
        break;
      case WalkItem::Kind::kFile:
        seen.push_back(TextToUtf8(item.folder + item.name));
        break;
      case WalkItem::Kind::kUnreadable:
      case WalkItem::Kind::kFolderLeft:
        seen.push_back("-" + TextToUtf8(item.folder));
        break;
      case WalkItem::Kind::kNotWalked:
        seen.push_back("!" + TextToUtf8(item.folder) + " " + std::to_string(item.error));
        break;
    }
  }
  return seen;
}

TEST(TreeWalkerTest, EveryNameWantedListsEachFolderOnceAndWalksAsTwoListingsDo) {
  // A folder's files come first, then its subfolders, each walked in turn;
  // where every name is wanted one listing gives both, otherwise the files
  // and the subfolders have a listing each.
  const auto make = [](CountingFileSystem& file_system) {
    file_system.AddFolder(u"\\src");
    file_system.AddFolder(u"\\dst");
    file_system.AddFile(u"\\src\\a.txt");
    file_system.AddFolder(u"\\src\\unter");
    file_system.AddFile(u"\\src\\unter\\b.txt");
    file_system.AddFolder(u"\\src\\unter\\tief");
    file_system.AddFile(u"\\src\\unter\\tief\\c.dat");
    file_system.AddFile(u"\\src\\z.dat");
  };
  const std::vector<std::string> all = {
      "+\\src\\",         "\\src\\a.txt",           "\\src\\z.dat",
      "+\\src\\unter\\",  "\\src\\unter\\b.txt",    "+\\src\\unter\\tief\\",
      "\\src\\unter\\tief\\c.dat", "-\\src\\unter\\tief\\", "-\\src\\unter\\",
      "-\\src\\",
  };
  CountingFileSystem every_name;
  make(every_name);
  EXPECT_EQ(Walk(every_name, u"*.*"), all);
  EXPECT_EQ(every_name.listings,
            (std::map<std::string, int>{{"\\src\\", 1}, {"\\src\\unter\\", 1}, {"\\src\\unter\\tief\\", 1}}));
  CountingFileSystem file_system;
  make(file_system);
  EXPECT_EQ(Walk(file_system, u"a.txt"),
            (std::vector<std::string>{"+\\src\\", "\\src\\a.txt", "+\\src\\unter\\", "+\\src\\unter\\tief\\",
                                      "-\\src\\unter\\tief\\", "-\\src\\unter\\", "-\\src\\"}));
  EXPECT_EQ(file_system.listings,
            (std::map<std::string, int>{{"\\src\\", 2}, {"\\src\\unter\\", 2}, {"\\src\\unter\\tief\\", 2}}));
}

// An in-memory file system whose search marks the links to folders as
// Windows does (a junction or a folder link is a reparse point).
class JunctionFileSystem : public MemoryFileSystem {
 public:
  void AddJunction(TextView path, TextView target) {
    AddLink(path, target);
    links_.push_back(Text(path));
  }
  std::unique_ptr<Listing> List(TextView pattern, uint32_t filter, uint32_t& error) override {
    auto listing = MemoryFileSystem::List(pattern, filter, error);
    if (!listing) return nullptr;
    return std::make_unique<Marking>(std::move(listing), Text(FolderPart(pattern)), links_);
  }

 private:
  class Marking : public Listing {
   public:
    Marking(std::unique_ptr<Listing> listing, Text folder, const std::vector<Text>& links)
        : listing_(std::move(listing)), folder_(std::move(folder)), links_(links) {}
    bool Next(platform::SearchEntry& entry) override {
      if (!listing_->Next(entry)) return false;
      for (const Text& link : links_) {
        if (link == folder_ + entry.name) entry.attributes |= platform::kAttrReparsePoint;
      }
      return true;
    }

   private:
    std::unique_ptr<Listing> listing_;
    Text folder_;
    const std::vector<Text>& links_;
  };
  std::vector<Text> links_;
};

TEST(TreeWalkerTest, ALinkedFolderRoundInACircleHasALineAndAFolderLinksLeadToIsWalkedOnce) {
  // Windows walks junctions and links to folders as folders: one that leads
  // back to itself or above is told once and not walked; a folder outside
  // the tree that two links lead to is walked through the first only.
  for (const char16_t* mask : {u"*.*", u"a.txt"}) {
    JunctionFileSystem file_system;
    file_system.AddFolder(u"\\src");
    file_system.AddFolder(u"\\dst");
    file_system.AddFolder(u"\\aussen");
    file_system.AddFile(u"\\aussen\\a.txt");
    file_system.AddFile(u"\\src\\a.txt");
    file_system.AddFolder(u"\\src\\unter");
    file_system.AddJunction(u"\\src\\unter\\hoch", u"\\src");
    file_system.AddJunction(u"\\src\\unter\\selbst", u"\\src\\unter");
    file_system.AddJunction(u"\\src\\zu1", u"\\aussen");
    file_system.AddJunction(u"\\src\\zu2", u"\\aussen");
    SCOPED_TRACE(TextToUtf8(mask));
    EXPECT_EQ(Walk(file_system, mask),
              (std::vector<std::string>{"+\\src\\", "\\src\\a.txt", "+\\src\\unter\\",
                                        "!\\src\\unter\\hoch\\ 1921", "!\\src\\unter\\selbst\\ 1921",
                                        "-\\src\\unter\\", "+\\src\\zu1\\", "\\src\\zu1\\a.txt",
                                        "-\\src\\zu1\\", "-\\src\\"}));
  }
}

}  // namespace
}  // namespace quenda
