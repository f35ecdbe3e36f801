#!/usr/bin/env bash
# Benchmarks Quenda against cp and rsync, and against the peers that copy several
# files at once (xargs -P with cp, a pipe of two tars, rclone), on the same workloads,
# interleaved, and Quenda.exe against Wine's xcopy where Wine is installed.
#
#   ./bench/run.sh              full run, written to bench/RESULTS.md (about 17 minutes
#                               on a 2-core machine)
#   ./bench/run.sh --quick      smaller workloads, 3 rounds (about 5 minutes)
#   ./bench/run.sh --jobs-sweep only Quenda with 1, 2, 3, 4 and 8 copies under way,
#                               on (a) and on the slow FUSE target
#   ./bench/run.sh --only d-sshfs  only (d) onto sshfs over SSH on the loopback
#   ./bench/run.sh --only e     only the FUSE target without letter case (Quenda with and
#                               without copies side by side, against cp)
#   ./bench/run.sh --only w     only the Windows row (Quenda.exe against xcopy under Wine)
#   ./bench/run.sh --only t     only what making the copies durable costs on ext4 (against cp)
#   ./bench/run.sh --only p     only the proof of every copy (/P) against the plain copy and rsync
#   ./bench/run.sh --only r,s   only the tree of (a) copied again with /D against rsync, and a
#                               file with holes against cp --sparse=auto
#   ./bench/run.sh --cpus 2     every tool on two of the machine's processors, as on a
#                               two-core machine (any option combines with the others)
#   ./bench/run.sh --help       all options (rounds, work folder, results file, ...)
#
# Installs what is missing (rsync, rclone, valgrind, strace, GNU time, the build tools,
# FUSE 3, OpenSSH's server and client, sshfs) with apt-get, builds the Release program into
# build/bench, the FUSE file system of workload (d) from bench/slowfs.c and the one of (e)
# from tests/fuse/quenda_testfs.c, and hands over to bench/bench.py. Run it as root to
# measure on a RAM disk (tmpfs) and to mount the ext4 image, the FUSE targets of (d) and (e)
# and the sshfs target of (d); without them (d) and (e) are skipped, with the reason in the
# report. For d-sshfs bench.py starts an sshd of its own on a free port of 127.0.0.1, with
# its own configuration, host key and authorized key in its work folder (key only), mounts
# the target over it with sshfs, and unmounts and stops it at its end, on an error and on
# a signal; the system's SSH configuration and the user's ~/.ssh are neither read nor written.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build="$repo/build/bench"

missing=()
command -v rsync >/dev/null 2>&1 || missing+=(rsync)
command -v valgrind >/dev/null 2>&1 || missing+=(valgrind)
command -v strace >/dev/null 2>&1 || missing+=(strace)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
[[ -x /usr/bin/time ]] || missing+=(time)
command -v mkfs.ext4 >/dev/null 2>&1 || missing+=(e2fsprogs)
[[ -f /usr/include/xxhash.h ]] || missing+=(libxxhash-dev)
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
if ((${#missing[@]} > 0)); then
  echo "bench: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# rclone, one of the peers; without it bench.py leaves its column out and says why.
if ! command -v rclone >/dev/null 2>&1; then
  echo "bench: installing rclone" >&2
  { "${sudo[@]}" apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq rclone >/dev/null; } ||
    echo "bench: could not install rclone; its column will be left out" >&2
fi

# The FUSE targets of (d) and (e). Without them bench.py skips those parts and says why.
fuse_missing=()
command -v fusermount3 >/dev/null 2>&1 || fuse_missing+=(fuse3)
[[ -f /usr/include/fuse3/fuse.h ]] || fuse_missing+=(libfuse3-dev)
command -v pkg-config >/dev/null 2>&1 || fuse_missing+=(pkg-config)
if ((${#fuse_missing[@]} > 0)); then
  echo "bench: installing ${fuse_missing[*]}" >&2
  { "${sudo[@]}" apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${fuse_missing[@]}" >/dev/null; } ||
    echo "bench: could not install ${fuse_missing[*]}; (d) onto FUSE and (e) will be skipped" >&2
fi

# The sshfs target of (d). Without them bench.py skips d-sshfs and says why. Where an
# init system runs, Debian's openssh-server starts the system's own sshd when it is
# installed; the bench does not use that one.
ssh_missing=()
[[ -x /usr/sbin/sshd ]] || ssh_missing+=(openssh-server)
{ command -v ssh >/dev/null 2>&1 && command -v ssh-keygen >/dev/null 2>&1; } || ssh_missing+=(openssh-client)
command -v sshfs >/dev/null 2>&1 || ssh_missing+=(sshfs)
if ((${#ssh_missing[@]} > 0)); then
  echo "bench: installing ${ssh_missing[*]}" >&2
  { "${sudo[@]}" apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${ssh_missing[@]}" >/dev/null; } ||
    echo "bench: could not install ${ssh_missing[*]}; (d) onto sshfs will be skipped" >&2
fi

echo "bench: building Release into $build" >&2
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDA_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

slowfs=()
mkdir -p "$build"
# shellcheck disable=SC2046
if gcc -O2 -Wall -o "$build/slowfs" "$here/slowfs.c" $(pkg-config --cflags --libs fuse3 2>/dev/null) 2>"$build/slowfs-build.txt"; then
  slowfs=(--slowfs "$build/slowfs")
else
  echo "bench: building bench/slowfs.c failed (see $build/slowfs-build.txt); (d) onto FUSE will be skipped" >&2
fi
testfs=()
# shellcheck disable=SC2046
if gcc -O2 -Wall -o "$build/quenda_testfs" "$repo/tests/fuse/quenda_testfs.c" $(pkg-config --cflags --libs fuse3 2>/dev/null) \
     -lpthread 2>"$build/testfs-build.txt"; then
  testfs=(--testfs "$build/quenda_testfs")
else
  echo "bench: building tests/fuse/quenda_testfs.c failed (see $build/testfs-build.txt); (e) will be skipped" >&2
fi

# The Windows row (w): Quenda.exe, cross-built with mingw-w64, against Wine's xcopy.
# Without Wine or the cross compiler bench.py skips the row and says why.
windows=()
if [[ -x /usr/lib/wine/wine64 ]] && command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "bench: building Quenda.exe into $repo/build/bench-windows" >&2
  if cmake -S "$repo" -B "$repo/build/bench-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" >/dev/null &&
     cmake --build "$repo/build/bench-windows" >/dev/null; then
    windows=(--quenda-exe "$repo/build/bench-windows/Quenda.exe")
  else
    echo "bench: building Quenda.exe failed; the Windows row will be skipped" >&2
  fi
fi

exec python3 "$here/bench.py" --quenda "$build/quenda" "${slowfs[@]}" "${testfs[@]}" "${windows[@]}" "$@"
