#!/usr/bin/env bash
# Benchmarks Quenda against cp and rsync on the same workloads, interleaved.
#
#   ./bench/run.sh            full run (about 4 minutes on an idle 2-core machine)
#   ./bench/run.sh --quick    smaller workloads, 3 rounds (about 1 to 2 minutes)
#   ./bench/run.sh --help     all options (rounds, work folder, results file, ...)
#
# Installs what is missing (rsync, valgrind, strace, GNU time, the build tools) with
# apt-get, builds the Release program into build/bench and hands over to
# bench/bench.py. Run it as root to measure on a RAM disk (tmpfs).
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
if ((${#missing[@]} > 0)); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  echo "bench: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

echo "bench: building Release into $build" >&2
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDA_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

exec python3 "$here/bench.py" --quenda "$build/quenda" "$@"
