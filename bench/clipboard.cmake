# Paste and read latency of the clipboard against xclip's
# (bench_clipboard_paste.sh, bench_clipboard_large.sh).
add_executable(clipboard_bench_owner EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/clipboard_bench_owner.cpp)
target_link_libraries(clipboard_bench_owner PRIVATE clipboard)
add_executable(clipboard_bench_reader EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/clipboard_bench_reader.cpp)
target_link_libraries(clipboard_bench_reader PRIVATE clipboard)
add_dependencies(benchmarks clipboard_bench_owner clipboard_bench_reader)

# Time of clipboard_free with a clipboard manager against none (bench_clipboard_handoff.sh).
add_executable(clipboard_bench_handoff EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/clipboard_bench_handoff.cpp)
target_link_libraries(clipboard_bench_handoff PRIVATE clipboard)
add_dependencies(benchmarks clipboard_bench_handoff)
