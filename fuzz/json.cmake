# Fuzz target of the JSON string escaping used by the explanations: any
# bytes in, valid UTF-8 JSON out, and the bytes come back.
add_executable(fuzz_json_string ${CMAKE_CURRENT_LIST_DIR}/fuzz_json_string.cpp
                                ${PROJECT_SOURCE_DIR}/tav/src/tav_json.cpp)
target_compile_options(fuzz_json_string PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_json_string PRIVATE -fsanitize=fuzzer,address,undefined)
target_include_directories(fuzz_json_string PRIVATE ${PROJECT_SOURCE_DIR}/tav/src)
set(json_work_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_json_string)
file(MAKE_DIRECTORY ${json_work_corpus})
add_test(NAME fuzz_json_string
         COMMAND fuzz_json_string -max_total_time=15 -rss_limit_mb=2048 -timeout=10
                 ${json_work_corpus} ${CMAKE_CURRENT_LIST_DIR}/corpus/json_string)
set_tests_properties(fuzz_json_string PROPERTIES LABELS fuzz TIMEOUT 120)
