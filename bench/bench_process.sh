#!/usr/bin/env bash
# Whole-process cost of `get_hostid --text` (no display) against the smallest
# C program that prints one line: both started alike by bench_process_timer,
# alternately, many runs each; prints both medians and their ratio.
# $1: build directory. BENCH_PROCESS_RUNS overrides the number of runs.
set -euo pipefail
build=${1:-build}
runs=${BENCH_PROCESS_RUNS:-400}
timer="$build/bin/bench_process_timer"
tool="$build/bin/get_hostid"
line="$build/bin/bench_print_line"
for f in "$timer" "$tool" "$line"; do
  if [ ! -x "$f" ]; then
    echo "$f not built; skipped"
    exit 0
  fi
done
env -u DISPLAY "$timer" "$runs" -- "$line" -- "$tool" --text
