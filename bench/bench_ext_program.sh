#!/usr/bin/env bash
# Launcher start-up cost against posix_spawn, soft limit of 1048576 files.
set -euo pipefail
build=${1:-build}
exe="$build/bin/bench_ext_program"
if [ ! -x "$exe" ]; then
  echo "bench_ext_program was not built (Google Benchmark missing?)"
  exit 0
fi
"$exe" --benchmark_min_time=1
