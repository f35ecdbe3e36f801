// What the type of a file system (statfs) tells of what it can hold.
#pragma once

namespace quenda::platform::posix {

namespace fs_type {
constexpr unsigned long kMsdos = 0x4d44;
constexpr unsigned long kExfat = 0x2011BAB0;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kVboxsf = 0x786f4256;
constexpr unsigned long kFuse = 0x65735546;
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long k9p = 0x01021997;
}  // namespace fs_type

// FAT, exFAT and the shares (SMB, CIFS, a virtual machine's shared folder):
// no POSIX modes, and letter case ignored in names.
inline bool IsFatOrShare(unsigned long type) {
  using namespace fs_type;
  return type == kMsdos || type == kExfat || type == kCifs || type == kSmb2 || type == kSmb || type == kVboxsf;
}

// File systems whose data lie on another machine or in another process: the
// shares above, FUSE (sshfs, rclone, our test file system, ...), NFS, 9P (a
// virtual machine's shared folder) and the cluster file systems (Ceph, AFS,
// OpenAFS, GPFS, IBRIX, Lustre).
inline bool IsRemote(unsigned long type) {
  using namespace fs_type;
  constexpr unsigned long kCluster[] = {0x00C36400, 0x6B414653, 0x5346414F, 0x47504653, 0x013111A8, 0x0BD00BD0};
  if (type == kCifs || type == kSmb2 || type == kSmb || type == kVboxsf || type == kFuse || type == kNfs ||
      type == k9p) {
    return true;
  }
  for (const unsigned long cluster : kCluster) {
    if (type == cluster) return true;
  }
  return false;
}

// Types that keep letter case unless a folder is marked to fold it.
inline bool KeepsLetterCase(unsigned long type) {
  constexpr unsigned long kExt4 = 0xEF53;
  constexpr unsigned long kF2fs = 0xF2F52010;
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kXfs = 0x58465342;
  constexpr unsigned long kBtrfs = 0x9123683E;
  return type == kExt4 || type == kF2fs || type == kTmpfs || type == kXfs || type == kBtrfs;
}

}  // namespace quenda::platform::posix
