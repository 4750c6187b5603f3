#!/usr/bin/env bash
# Large texts, 1, 10 and 40 MB, on a private Xvfb, each pair measured
# interleaved in one run and compared by medians:
#   sending: `xclip -o` served by our owner against `xclip -o` served by an
#            `xclip -i` owner;
#   reading: clipboard_text_ex (clipboard_bench_reader) against `xclip -o`,
#            both reading from the same `xclip -i` owner.
# A ratio (ours / xclip's) of 1.0 or less is the goal.
set -euo pipefail
build=${1:-build}
owner_exe="$build/bin/clipboard_bench_owner"
reader_exe="$build/bin/clipboard_bench_reader"
sizes_mb=${CLIPBOARD_BENCH_SIZES:-"1 10 40"}

for tool in Xvfb xclip; do
  command -v "$tool" >/dev/null || { echo "bench_clipboard_large: skipped, $tool is not installed"; exit 0; }
done
for exe in "$owner_exe" "$reader_exe"; do
  [ -x "$exe" ] || { echo "bench_clipboard_large: $exe is missing (build the benchmarks target)"; exit 1; }
done

work=$(mktemp -d)
server=
owners=()
stop_owners() {
  for pid in "${owners[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  owners=()
}
cleanup() {
  stop_owners
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 640x480x24 >"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "bench_clipboard_large: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

now_ns() { date +%s%N; }
# Median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Waits until `command...` writes exactly `size` bytes.
wait_for_size() {
  local size=$1; shift
  for _ in $(seq 400); do
    [ "$("$@" 2>/dev/null | wc -c)" = "$size" ] && return 0
    sleep 0.05
  done
  echo "bench_clipboard_large: no whole text from: $*"; exit 1
}

# Runs `a` and `b` (each a shell command writing the text) in turn, `runs`
# times, the first of each pair alternating, checking each output's size;
# records microseconds in files a, b.
interleave() {
  local runs=$1 size=$2 a=$3 b=$4
  : >"$work/a"; : >"$work/b"
  for run in $(seq "$runs"); do
    local order="a b"
    [ $((run % 2)) -eq 0 ] && order="b a"
    for side in $order; do
      local cmd=${!side}
      local t0 t1 got
      t0=$(now_ns); got=$(eval "$cmd" | wc -c); t1=$(now_ns)
      [ "$got" = "$size" ] || { echo "bench_clipboard_large: '$cmd' gave $got of $size bytes"; exit 1; }
      echo $(((t1 - t0) / 1000)) >>"$work/$side"
    done
  done
}

report() {
  local what=$1 mb=$2
  local ma mb_ ratio
  ma=$(median <"$work/a"); mb_=$(median <"$work/b")
  ratio=$(awk -v a="$ma" -v b="$mb_" 'BEGIN { printf "%.2f", a / b }')
  awk -v w="$what" -v s="$mb" -v a="$ma" -v b="$mb_" -v r="$ratio" -v n="$(wc -l <"$work/a")" \
    'BEGIN { printf "%-8s %3d MB: ours %8.1f ms, xclip %8.1f ms (medians of %d), ratio %s\n", w, s, a / 1000, b / 1000, n, r }'
}

for mb in $sizes_mb; do
  size=$((mb * 1024 * 1024))
  runs=$(( mb >= 40 ? 11 : 21 ))
  (yes 'The quick brown fox jumps over the lazy dog 0123456789' || true) | head -c "$size" >"$work/text"

  # Sending: ours on CLIPBOARD, xclip's on PRIMARY.
  "$owner_exe" - <"$work/text" &
  owners+=($!)
  xclip -i -quiet -selection primary <"$work/text" >/dev/null 2>&1 &
  owners+=($!)
  wait_for_size "$size" xclip -o -selection clipboard
  wait_for_size "$size" xclip -o -selection primary
  interleave "$runs" "$size" "xclip -o -selection clipboard" "xclip -o -selection primary"
  report sending "$mb"
  stop_owners

  # Reading: both readers ask the same xclip -i owner of CLIPBOARD.
  xclip -i -quiet -selection clipboard <"$work/text" >/dev/null 2>&1 &
  owners+=($!)
  wait_for_size "$size" xclip -o -selection clipboard
  interleave "$runs" "$size" "$reader_exe" "xclip -o -selection clipboard"
  report reading "$mb"
  stop_owners
done
