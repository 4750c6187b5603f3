# Hardware-address scan: the full index-by-index scan against the scan over
# the listed interfaces, in one run (bench_ether_scan.sh).
if(benchmark_FOUND)
  add_executable(bench_ether_scan EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/ether_scan_bench.cpp)
  target_link_libraries(bench_ether_scan PRIVATE tav_internal benchmark::benchmark)
  add_dependencies(benchmarks bench_ether_scan)
endif()
