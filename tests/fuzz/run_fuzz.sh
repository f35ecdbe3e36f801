#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a short
# while over its committed corpus. Exits non-zero when a target crashes or
# breaks one of its properties; the input that did it is kept in the
# target's corpus folder (crash-*), so later runs replay it first.
#
#   tests/fuzz/run_fuzz.sh [seconds per target, default 20]
#
# Environment: CXX (default clang++), FUZZ_BUILD (build folder, default a
# temporary one).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-20}"
cxx="${CXX:-clang++}"
case "$cxx" in *clang*) ;; *) cxx=clang++ ;; esac

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# clang and its fuzzer runtime, from the distribution's packages.
if ! command -v "$cxx" >/dev/null 2>&1; then
  as_root apt-get update -qq
  as_root apt-get install -y -qq clang >/dev/null
fi
if ! find /usr/lib/llvm-*/ -name 'libclang_rt.fuzzer-*.a' 2>/dev/null | grep -q .; then
  as_root apt-get update -qq
  version="$("$cxx" --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)"
  package="$(apt-cache search --names-only "^libclang-rt-${version}-dev\$" | cut -d' ' -f1 | head -n 1)"
  as_root apt-get install -y -qq "${package:-libclang-rt-dev}" >/dev/null
fi

build="${FUZZ_BUILD:-}"
if [ -z "$build" ]; then
  build="$(mktemp -d "${TMPDIR:-/tmp}/quenda-fuzz.XXXXXX")"
  trap 'rm -rf "$build"' EXIT
fi
mkdir -p "$build"

# The sources the targets need besides their own files: the splitter and
# the platform layer it stands on (text, case mapping, process arguments).
# They are compiled once, side by side, and linked into each target.
common=("$root"/params/command_line.cpp "$root"/common/*.cpp "$root"/platform/*.cpp "$root"/platform/posix/*.cpp)
flags=(-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -I"$root")

echo "== build"
objects=()
pids=()
for source in "${common[@]}" "$here"/fuzz_splitter.cpp "$here"/fuzz_key_decoder.cpp; do
  object="$build/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object" &
  pids+=($!)
  case "$source" in "$here"/*) ;; *) objects+=("$object") ;; esac
done
for pid in "${pids[@]}"; do wait "$pid"; done
for target in fuzz_splitter fuzz_key_decoder; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$build/fuzz_$target.o" "${objects[@]}" -o "$build/$target"
done

status=0
for target in fuzz_splitter fuzz_key_decoder; do
  corpus="$here/corpus/$target"
  fresh="$build/corpus-$target"
  mkdir -p "$corpus" "$fresh"
  echo "== $target: ${seconds}s over $(find "$corpus" -type f | wc -l) committed inputs"
  # New inputs go to the scratch folder (the first one); a crashing input
  # goes next to the committed ones.
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$corpus/" "$fresh" "$corpus" >"$build/$target.log" 2>&1; then
    tail -n 40 "$build/$target.log"
    echo "== $target: FAILED; the input is kept in $corpus"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/$target.log" || true
  fi
done
exit "$status"
