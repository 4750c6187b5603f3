# Whole-process cost of the tool (bench_process.sh): the timer that starts the
# programs, and the smallest C program that prints one line as the yardstick.
add_executable(bench_process_timer EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/process_timer.cpp)
add_dependencies(benchmarks bench_process_timer)
add_executable(bench_print_line EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/print_line.c)
add_dependencies(benchmarks bench_print_line)
