#!/usr/bin/env bash
# Hardware-address scan: full index-by-index scan against the scan over the
# listed interfaces. $1: build directory. Runs on this machine's interfaces,
# then (as root) again in a private network namespace holding 64 veth
# interfaces, where nothing leaves the namespace.
set -euo pipefail
build=${1:-build}
bin="$build/bin/bench_ether_scan"
if [ ! -x "$bin" ]; then
  echo "bench_ether_scan not built (Google Benchmark missing?); skipped"
  exit 0
fi
echo "-- this machine's interfaces"
"$bin"
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  echo "-- private namespace with 64 veth interfaces"
  unshare -n sh -c '
    set -e
    i=0
    while [ $i -lt 32 ]; do
      ip link add name va$i index $((10 + i * 7)) type veth peer name vb$i index $((20000 + i * 13))
      i=$((i + 1))
    done
    exec "$0"' "$bin"
fi
