// The file system of the process: the copy job's interface over the
// platform layer.
#include "app/file_copy.h"
#include "app/file_system.h"
#include "platform/errors.h"
#include "system/folders.h"

namespace quenda {

namespace {

class PlatformListing : public FileSystem::Listing {
 public:
  PlatformListing(TextView pattern, uint32_t filter) : pattern_(pattern), filter_(filter) {}
  bool Next(platform::SearchEntry& entry) override {
    if (!started_) {
      started_ = true;
      return search_.First(pattern_, filter_, entry);
    }
    return search_.Next(entry);
  }

 private:
  Text pattern_;
  uint32_t filter_;
  bool started_ = false;
  platform::FileSearch search_;
};

class PlatformFileSystem : public FileSystem {
 public:
  Status StatusOf(TextView path) override {
    Status status;
    uint32_t error = 0;
    status.attributes = platform::ReadAttributes(path, &error);
    if (status.attributes == platform::kInvalidAttributes) {
      const bool locked = error == platform::kErrSharingViolation || error == platform::kErrLockViolation;
      status.kind = locked ? Kind::kFile : Kind::kNone;
      return status;
    }
    status.kind = (status.attributes & platform::kAttrDirectory) != 0 ? Kind::kFolder : Kind::kFile;
    status.identity_known = platform::GetFileIdentity(path, status.identity);
    return status;
  }

  bool SamePath(TextView a, TextView b) override { return platform::SamePath(a, b); }

  bool CreateFolderTree(TextView path, bool& created) override { return quenda::CreateFolderTree(path, &created); }

  bool WriteAttributes(TextView path, uint32_t attributes) override {
    return platform::WriteAttributes(path, attributes);
  }

  std::unique_ptr<Listing> List(TextView pattern, uint32_t filter) override {
    return std::make_unique<PlatformListing>(pattern, filter);
  }

  std::unique_ptr<Source> Open(TextView path) override { return OpenSourceFile(path); }

  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged) override {
    return StageFile(source, target, control, staged);
  }

  PlaceResult Place(Staged& staged, TextView target, bool replaces) override {
    return PlaceFile(staged, target, replaces);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PlatformFileSystem file_system;
  return file_system;
}

}  // namespace quenda
