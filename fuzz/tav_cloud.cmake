# Fuzz targets of the cloud identifier's HTTP client: reply parsing, URL host
# and port parsing, and the zone digest's normalisation. The parsing sources
# are compiled into each target so that libFuzzer sees their coverage.
set(TAV_CLOUD_FUZZ_SOURCES
    ${PROJECT_SOURCE_DIR}/tav/src/tav_http.cpp
    ${PROJECT_SOURCE_DIR}/tav/src/tav_create_digest.cpp)

# tav_cloud_add_fuzzer(NAME CORPUS): builds fuzz_NAME from fuzz_NAME.cpp and
# runs it for a short bounded time as a test labelled "fuzz".
function(tav_cloud_add_fuzzer name corpus)
  set(target fuzz_${name})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${TAV_CLOUD_FUZZ_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tav/src)
  target_link_libraries(${target} PRIVATE tav_internal)
  # New inputs go to the build tree; the seeds in the source tree stay as they are.
  set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
  file(MAKE_DIRECTORY ${work_corpus})
  add_test(NAME ${target}
           COMMAND ${target} -max_total_time=15 -rss_limit_mb=2048 -timeout=10
                   -dict=${CMAKE_CURRENT_LIST_DIR}/http.dict
                   ${work_corpus} ${CMAKE_CURRENT_LIST_DIR}/corpus/${corpus})
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

tav_cloud_add_fuzzer(http_reply http_reply)
tav_cloud_add_fuzzer(url url)
tav_cloud_add_fuzzer(zone_digest zone_digest)
