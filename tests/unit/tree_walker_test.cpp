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

}  // namespace
}  // namespace quenda
