# hostid_man_page(<page.N>): a manual page in man(7) source beside its
# program. The release and its date are filled in (@PROJECT_VERSION@,
# @HOSTID_RELEASE_DATE@), the page is compressed as Debian wants it
# (gzip -9n: no name, no time stamp) and installed with the tool's package.
# The configured pages land in <build>/man, where the tests check them.
function(hostid_man_page source)
  get_filename_component(page ${source} NAME)
  string(REGEX MATCH "[0-9]$" section ${page})
  set(configured ${CMAKE_BINARY_DIR}/man/${page})
  configure_file(${source} ${configured} @ONLY)
  execute_process(COMMAND gzip -9n -c ${configured} OUTPUT_FILE ${configured}.gz
                  RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip of ${page} failed: ${gzip_status}")
  endif()
  install(FILES ${configured}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tool)
endfunction()
