#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: scripts/setup.sh [build|test]
set -euo pipefail

have_cmd() { command -v "$1" >/dev/null 2>&1; }
packages=()
have_cmd cmake || packages+=(cmake)
have_cmd g++ || packages+=(g++)
have_cmd make || packages+=(make)
have_cmd ninja || packages+=(ninja-build)
# The hash of the proof of a copy (/P), a header alone.
[ -f /usr/include/xxhash.h ] || packages+=(libxxhash-dev)

if [ "${1:-build}" = test ]; then
  [ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -f /usr/lib/cmake/GTest/GTestConfig.cmake ] || packages+=(libgtest-dev)
  have_cmd python3 || packages+=(python3)
  have_cmd tmux || packages+=(tmux)
  have_cmd setpriv || packages+=(util-linux)
  # ACLs for the end-to-end test of links, owners and extended attributes.
  have_cmd setfacl || packages+=(acl)
  have_cmd x86_64-w64-mingw32-g++-posix || packages+=(g++-mingw-w64-x86-64-posix)
  have_cmd clang++ || packages+=(clang)
  # The FUSE test file system that plays FAT sticks and shares.
  have_cmd fusermount3 || packages+=(fuse3)
  have_cmd pkg-config || packages+=(pkg-config)
  [ -f /usr/include/fuse3/fuse.h ] || packages+=(libfuse3-dev)
  # A real FAT file system in the loop: a FAT image mounted through fusefat.
  have_cmd fusefat || packages+=(fusefat)
  have_cmd mkfs.vfat || [ -x /usr/sbin/mkfs.vfat ] || [ -x /sbin/mkfs.vfat ] || packages+=(dosfstools)
  # The other targets the repeated runs are tested on: exFAT through
  # exfat-fuse on a loop device, NTFS through ntfs-3g, an ext4 image.
  have_cmd mount.exfat-fuse || [ -x /sbin/mount.exfat-fuse ] || packages+=(exfat-fuse)
  have_cmd mkfs.exfat || [ -x /usr/sbin/mkfs.exfat ] || [ -x /sbin/mkfs.exfat ] || packages+=(exfatprogs)
  have_cmd ntfs-3g || [ -x /bin/ntfs-3g ] || packages+=(ntfs-3g)
  have_cmd mkfs.ext4 || [ -x /usr/sbin/mkfs.ext4 ] || [ -x /sbin/mkfs.ext4 ] || packages+=(e2fsprogs)
  # The power-cut test: an ext4 image on a loop device over the test file system.
  have_cmd losetup || [ -x /usr/sbin/losetup ] || [ -x /sbin/losetup ] || packages+=(mount)
  [ -n "$(find /usr/lib/llvm-*/lib/clang -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -n 1)" ] || packages+=(libclang-rt-dev)
fi

# Wine is taken with what it recommends (fonts, the console's helpers), as
# the Windows tests were made with it.
wine_packages=()
if [ "${1:-build}" = test ] && [ ! -x /usr/lib/wine/wine64 ]; then wine_packages+=(wine64); fi

if [ "${#packages[@]}" -gt 0 ] || [ "${#wine_packages[@]}" -gt 0 ]; then
  echo "Installing: ${packages[*]} ${wine_packages[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  if [ "${#packages[@]}" -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}"
  fi
  if [ "${#wine_packages[@]}" -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -qq "${wine_packages[@]}"
  fi
fi
