# Launcher benchmark: ext_program_exe + wait against posix_spawn.
if(benchmark_FOUND)
  add_executable(bench_ext_program EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/bench_ext_program.cpp)
  target_link_libraries(bench_ext_program PRIVATE hostid_tool benchmark::benchmark)
  add_dependencies(benchmarks bench_ext_program)
endif()
