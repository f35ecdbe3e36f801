#!/usr/bin/env bash
# What the progress in the terminal's title costs a run: Quenda copies the
# same small files in a terminal (a tmux window) with a terminal that shows
# titles and with TERM=dumb, which shows none, interleaved, and prints the
# median of each.
#
#   ./bench/title_cost.sh [files, default 20000] [rounds, default 5]
#
# Builds the Release program into build/bench-title; works in a temporary
# folder below $TMPDIR (a RAM disk where /tmp is one).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
files=${1:-20000}
rounds=${2:-5}
build="$repo/build/bench-title"
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUENDA_TESTS=OFF >/dev/null
cmake --build "$build" --target quenda >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
for i in $(seq 1 "$files"); do echo "$i" > "$work/src/f$i.txt"; done
cat > "$work/one.sh" <<EOF
#!/usr/bin/env bash
# One run into a fresh target with the terminal type \$1; its seconds go to times.txt.
cd "$work"
rm -rf dst
mkdir dst
start=\$(date +%s%N)
TERM=\$1 "$build/quenda" src dst > /dev/tty
end=\$(date +%s%N)
echo "\$1 \$(( (end - start) / 1000000 ))" >> times.txt
EOF
chmod +x "$work/one.sh"
socket="quenda-title-cost-$$"
tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 50 \
  "for r in \$(seq 1 $rounds); do '$work/one.sh' xterm; '$work/one.sh' dumb; done"
while tmux -L "$socket" has-session 2>/dev/null; do sleep 1; done
python3 - "$work/times.txt" <<'EOF'
import statistics
import sys

times = {}
for line in open(sys.argv[1]):
    kind, ms = line.split()
    times.setdefault(kind, []).append(int(ms))
for kind, label in (("xterm", "with the title"), ("dumb", "without (TERM=dumb)")):
    print(f"{label:22} median {statistics.median(times[kind])} ms over {len(times[kind])} runs: {sorted(times[kind])}")
EOF
