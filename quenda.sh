#!/usr/bin/env bash
# Runs Quenda, building it on first use: ./quenda.sh <source> <target> [switches]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$root/build/release"
# A folder the calling user may write: the repository's, or, where another
# user (root) built it or it is read-only, one of the user's own.
writable() {
  local dir="$1"
  while [ ! -e "$dir" ]; do dir="$(dirname "$dir")"; done
  [ -d "$dir" ] && [ -w "$dir" ] && { [ "$dir" != "$1" ] || [ ! -e "$1/CMakeCache.txt" ] || [ -w "$1/CMakeCache.txt" ]; }
}
if ! writable "$build"; then
  build="${XDG_CACHE_HOME:-$HOME/.cache}/quenda/build-$(printf '%s' "$root" | cksum | cut -d' ' -f1)"
  mkdir -p "$build"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/setup.sh" build >&2
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUENDA_TESTS=OFF >&2
fi
# Up to date after a change of the sources; quiet when nothing is to do.
cmake --build "$build" --target quenda >/dev/null || cmake --build "$build" --target quenda >&2
exec "$build/quenda" "$@"
