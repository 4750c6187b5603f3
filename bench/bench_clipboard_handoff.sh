#!/usr/bin/env bash
# Time clipboard_free takes to hand a text to a clipboard manager
# (xfsettingsd, which answers the hand-off), against the same release with
# no manager running, in one run on a private Xvfb. Prints both means, the
# largest time with the manager, how many texts the manager kept, and the
# ratio. The hand-off should stay well under 50 ms.
set -euo pipefail
build=${1:-build}
exe="$build/bin/clipboard_bench_handoff"
runs=${CLIPBOARD_HANDOFF_RUNS:-100}

for tool in Xvfb xfsettingsd dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "bench_clipboard_handoff: skipped, $tool is not installed"; exit 0; }
done
[ -x "$exe" ] || { echo "bench_clipboard_handoff: $exe is missing (build the benchmarks target)"; exit 1; }

work=$(mktemp -d)
server=""
manager=""
cleanup() {
  # The manager's process group (its session bus with it), then the server.
  [ -n "$manager" ] && { kill -TERM -- "-$manager" 2>/dev/null || true; sleep 0.3; kill -KILL -- "-$manager" 2>/dev/null || true; }
  [ -n "$server" ] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 640x480x24 >"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "bench_clipboard_handoff: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# The manager's settings and runtime files stay in the work folder.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share" NO_AT_BRIDGE=1

baseline=$("$exe" "no manager" "$runs")

setsid dbus-run-session -- xfsettingsd -D >/dev/null 2>&1 &
manager=$!
# Ready once a probe text outlives its owner.
ready() { [ "$("$exe" probe 1 | cut -d' ' -f3)" = 1 ]; }
for _ in $(seq 100); do ready && break; sleep 0.1; done
ready || { echo "bench_clipboard_handoff: xfsettingsd does not take the hand-off"; exit 1; }
handoff=$("$exe" "0a1b2c3d4e5f" "$runs")

awk -v base="$baseline" -v hand="$handoff" -v runs="$runs" 'BEGIN {
  split(base, b, " "); split(hand, h, " ")
  printf "free, no manager:        %.3f ms (mean of %d)\n", b[1], runs
  printf "free with xfsettingsd:   %.3f ms (mean of %d), largest %.3f ms, kept %d of %d\n", h[1], runs, h[2], h[3], runs
  printf "ratio manager/none:      %.1f\n", (b[1] > 0 ? h[1] / b[1] : 0)
}'
