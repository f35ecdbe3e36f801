// What a folder's file system keeps of last-write times on POSIX systems
// (time_keeping.h). The step and the range of dates are found by what the
// file system does, once per file system (target_probe.h); where no probe
// can be made there (a folder the user may not write into), the kernel's
// file systems tell by their type (statfs) and a FUSE file system by the
// name it is mounted under (the type "fuse.<name>" in /proc/self/mountinfo).
// The files of a FUSE or network file system are read back after their
// placement: such file systems may stamp a file anew when it is renamed or
// released, as fusefat does on a rename.
#include "platform/time_keeping.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <map>
#include <string>

#include "platform/posix/file_system_types.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/posix/target_probe.h"

namespace quenda::platform {

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kFatStep = 2 * kSecond;
constexpr int64_t kExfatStep = 10000000;
constexpr int64_t kNtfsStep = 100;

// The kernel's own file systems, by their statfs type.
bool KnownByType(unsigned long type, TimeKeeping& keeping) {
  switch (type) {
    case 0x4d44:  // FAT (vfat, msdos)
      keeping = {kFatStep, true, false};
      return true;
    case 0x2011BAB0:  // exFAT
      keeping = {kExfatStep, true, false};
      return true;
    case 0x5346544e:  // NTFS (ntfs, ntfs3)
    case 0x7366746e:
      keeping = {kNtfsStep, true, false};
      return true;
    case 0xFF534D42:  // Windows shares (CIFS, SMB2, SMB): the server's NTFS
    case 0xFE534D42:
    case 0x517B:
      keeping = {kNtfsStep, true, true};
      return true;
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
      keeping = {1, true, false, posix::UnnamedFilesCanBeNamed()};
      return true;
    case 0x6969:      // NFS
    case 0x858458f6:  // ramfs
      keeping = {1, true, false};
      return true;
    default:
      return false;
  }
}

// A FUSE file system by the name it is mounted under ("fusefat",
// "exfat", "ntfs-3g", ...); false for a name that tells nothing.
bool KnownByName(const std::string& name, TimeKeeping& keeping) {
  static const std::map<std::string, int64_t> kSteps = {
      {"fusefat", kFatStep}, {"vfat", kFatStep},    {"msdos", kFatStep},      {"fat", kFatStep},
      {"exfat", kExfatStep}, {"ntfs", kNtfsStep},   {"ntfs-3g", kNtfsStep},   {"lowntfs-3g", kNtfsStep},
      {"ntfs3", kNtfsStep},
  };
  const auto found = kSteps.find(name);
  if (found == kSteps.end()) return false;
  keeping = {found->second, true, true};
  return true;
}

// The name a FUSE file system is mounted under: what follows "fuse." or
// "fuseblk." in the type of its mount; empty when it has none.
std::string FuseNameOf(dev_t device) {
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const posix::Mount& mount : posix::ParseMounts(posix::ReadSmallFile("/proc/self/mountinfo"))) {
    if (mount.device != wanted) continue;
    const size_t dot = mount.type.find('.');
    return dot == std::string::npos ? std::string() : mount.type.substr(dot + 1);
  }
  return std::string();
}

// false when the folder cannot be asked (keeping is then the answer for a
// file system of unknown kind).
bool Ask(const std::string& path, TimeKeeping& keeping) {
  // Not known: the finest step, so that /D never passes over a real change,
  // and every placement read back.
  keeping = {1, false, true};
  // The folder as the run reached it (a folder of the run through its held
  // handle), whatever a link put at its name leads to.
  struct statfs system {};
  struct stat info {};
  if (posix::AtHeldFolder(path, [&](const char* self) {
        return statfs(self, &system) == 0 && stat(self, &info) == 0 ? 0 : -1;
      }) != 0) {
    return false;
  }
  if (!KnownByType(static_cast<unsigned long>(system.f_type), keeping) &&
      static_cast<unsigned long>(system.f_type) == posix::fs_type::kFuse) {
    KnownByName(FuseNameOf(info.st_dev), keeping);
  }
  // What the file system does goes before what its type or name says.
  posix::FileSystemTraits traits;
  const bool probed = posix::AtHeldFolder(path, [&](const char* self) {
                        return posix::TraitsOfFileSystem(self, info.st_dev, traits) ? 0 : -1;
                      }) == 0;
  if (probed && traits.holds_times) {
    keeping.step = traits.step;
    keeping.step_known = true;
    keeping.earliest = traits.earliest;
    keeping.latest = traits.latest;
  }
  return true;
}

}  // namespace

bool AskTimeKeeping(TextView folder, TimeKeeping& keeping) {
  std::string path = posix::ToSystemPath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path = ".";
  return Ask(path, keeping);
}

}  // namespace quenda::platform
