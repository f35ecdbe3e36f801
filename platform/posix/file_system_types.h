// What the type of a file system (statfs) tells of what it can hold.
#pragma once

namespace quenda::platform::posix {

// FAT, exFAT and the shares (SMB, CIFS, a virtual machine's shared folder):
// no POSIX modes, and letter case ignored in names.
inline bool IsFatOrShare(unsigned long type) {
  constexpr unsigned long kMsdos = 0x4d44;
  constexpr unsigned long kExfat = 0x2011BAB0;
  constexpr unsigned long kCifs = 0xFF534D42;
  constexpr unsigned long kSmb2 = 0xFE534D42;
  constexpr unsigned long kSmb = 0x517B;
  constexpr unsigned long kVboxsf = 0x786f4256;
  return type == kMsdos || type == kExfat || type == kCifs || type == kSmb2 || type == kSmb || type == kVboxsf;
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
