#!/usr/bin/env bash
# Runs Quenda, building it on first use: ./quenda.sh <source> <target> [switches]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$root/build/release"
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/setup.sh" build >&2
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUENDA_TESTS=OFF >&2
fi
# Up to date after a change of the sources; quiet when nothing is to do.
cmake --build "$build" --target quenda >/dev/null || cmake --build "$build" --target quenda >&2
exec "$build/quenda" "$@"
