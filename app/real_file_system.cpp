// The file system of the process: the copy job's interface over the
// platform layer.
#include "app/file_copy.h"
#include "app/file_system.h"
#include "platform/paths.h"
#include "system/folders.h"

namespace quenda {

namespace {

class PlatformFileSystem : public FileSystem {
 public:
  Kind KindAt(TextView path) override { return KindAtPath(path); }

  bool SamePath(TextView a, TextView b) override { return platform::SamePath(a, b); }

  bool GetIdentity(TextView path, platform::FileIdentity& identity) override {
    return platform::GetFileIdentity(path, identity);
  }

  bool CreateFolderTree(TextView path, bool& created) override { return quenda::CreateFolderTree(path, &created); }

  uint32_t ReadAttributes(TextView path) override { return platform::ReadAttributes(path); }

  bool WriteAttributes(TextView path, uint32_t attributes) override {
    return platform::WriteAttributes(path, attributes);
  }

  void Search(TextView pattern, uint32_t filter, const Visitor& visit) override {
    platform::FileSearch search;
    platform::SearchEntry entry;
    if (!search.First(pattern, filter, entry)) return;
    do {
      if (!visit(entry)) return;
    } while (search.Next(entry));
  }

  FileOutcome CopyFile(TextView source, TextView target, bool replaces, CopyControl& control) override {
    return CopyFileData(source, target, replaces, control);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PlatformFileSystem file_system;
  return file_system;
}

}  // namespace quenda
