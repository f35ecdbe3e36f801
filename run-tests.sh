#!/usr/bin/env bash
# Runs every test: unit tests and the end-to-end suite on a sanitizer build
# and on a ThreadSanitizer build, then the end-to-end suite against the
# cross-built Quenda.exe under Wine.
# Installs what it needs on a fresh Debian machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh" test
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
jobs=$(nproc 2>/dev/null || echo 2)

echo "== Native build (Debug, AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S "$root" -B "$root/build/test" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DQUENDA_SANITIZE=ON >/dev/null
cmake --build "$root/build/test" -j "$jobs"
echo "== Unit and end-to-end tests"
(cd "$root/build/test" && ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer build: unit and end-to-end tests with copies side by side"
cmake -S "$root" -B "$root/build/tsan" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDA_SANITIZE_THREAD=ON >/dev/null
cmake --build "$root/build/tsan" -j "$jobs"
(cd "$root/build/tsan" && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$jobs")

echo "== Fuzzing (libFuzzer, 20 s per target)"
FUZZ_BUILD="$root/build/fuzz" "$root/tests/fuzz/run_fuzz.sh" 20

if [ -f "$root/cmake/mingw-w64-x86_64.cmake" ]; then
  echo "== Windows build (mingw-w64) and its end-to-end tests under Wine"
  cmake -S "$root" -B "$root/build/windows" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$root/build/windows" -j "$jobs"
  python3 "$root/tests/e2e/run_e2e.py" --program "$root/build/windows/Quenda.exe" --wine
fi
echo "== All tests passed"
