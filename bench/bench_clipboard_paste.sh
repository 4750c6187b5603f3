#!/usr/bin/env bash
# Time of one paste (`xclip -o`) served by our clipboard owner, against the
# same paste served by an `xclip -i` owner, measured in one run on a private
# Xvfb. Prints both means and their ratio (ours / xclip's; 1.0 or less is
# the goal).
set -euo pipefail
build=${1:-build}
owner_exe="$build/bin/clipboard_bench_owner"
runs=${CLIPBOARD_BENCH_RUNS:-300}
text="0a1b2c3d4e5f"

for tool in Xvfb xclip; do
  command -v "$tool" >/dev/null || { echo "bench_clipboard_paste: skipped, $tool is not installed"; exit 0; }
done
[ -x "$owner_exe" ] || { echo "bench_clipboard_paste: $owner_exe is missing (build the benchmarks target)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  # The owners first, the server last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A private server; it writes its display number once it accepts clients.
Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 640x480x24 >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "bench_clipboard_paste: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# Waits until pasting `selection` gives the text.
wait_for_owner() {
  for _ in $(seq 200); do
    [ "$(xclip -o -selection "$1" 2>/dev/null)" = "$text" ] && return 0
    sleep 0.05
  done
  echo "bench_clipboard_paste: no owner of $1"; exit 1
}

# Ours on CLIPBOARD, xclip's on PRIMARY: the two pastes alternate, so both
# see the same machine load.
"$owner_exe" "$text" &
pids+=($!)
wait_for_owner clipboard
printf %s "$text" | xclip -i -quiet -selection primary >/dev/null 2>&1 &
pids+=($!)
wait_for_owner primary

now_ns() { date +%s%N; }
ours=0 theirs=0
for _ in $(seq "$runs"); do
  t0=$(now_ns); xclip -o -selection clipboard >/dev/null; t1=$(now_ns)
  xclip -o -selection primary >/dev/null; t2=$(now_ns)
  ours=$((ours + t1 - t0)); theirs=$((theirs + t2 - t1))
done

awk -v ours="$ours" -v theirs="$theirs" -v runs="$runs" 'BEGIN {
  printf "paste from our owner:   %.3f ms (mean of %d)\n", ours / runs / 1e6, runs
  printf "paste from xclip -i:    %.3f ms (mean of %d)\n", theirs / runs / 1e6, runs
  printf "ratio ours/xclip:       %.3f\n", ours / theirs
}'
