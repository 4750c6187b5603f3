# hostid_public_library(<static target>
#   OBJECTS <object library>       compiled once for the archive and the shared library
#   OUTPUT_NAME <stem>              lib<stem>.a, lib<stem>.so.<major>
#   HEADERS <public headers...>     installed in include/tessane/
#   SYMBOL_PREFIX <prefix>          the only names the shared library exports
#   PACKAGE <name>                  <name>.pc and find_package(<name> CONFIG)
#   NAMESPACE <ns::> EXPORT_NAME <name>   the imported target <ns::><name>
#   DESCRIPTION <one line>
#   COMPONENT <runtime> DEV_COMPONENT <development>   install components (one .deb each)
#   SHARED_LIBS <targets or flags...>      what the shared library links, dynamically
#   PC_REQUIRES_PRIVATE <modules...> PC_LIBS_PRIVATE <flags...>  static linking from the .pc
#   PACKAGE_DEPENDS <debs...> DEV_PACKAGE_DEPENDS <debs...>)     beyond what dpkg-shlibdeps finds
#
# Makes <static target>_shared, names the archive alike, and installs both
# with the header, the pkg-config file and the CMake package files.
include(CMakePackageConfigHelpers)

function(hostid_public_library name)
  cmake_parse_arguments(L ""
    "OBJECTS;OUTPUT_NAME;SYMBOL_PREFIX;PACKAGE;NAMESPACE;EXPORT_NAME;DESCRIPTION;COMPONENT;DEV_COMPONENT"
    "HEADERS;SHARED_LIBS;PC_REQUIRES_PRIVATE;PC_LIBS_PRIVATE;PACKAGE_DEPENDS;DEV_PACKAGE_DEPENDS" ${ARGN})
  set(shared ${name}_shared)
  list(GET L_HEADERS 0 first_header)
  get_filename_component(header_dir ${first_header} DIRECTORY)

  # The public API alone is exported; everything else, including the C++
  # runtime's inline instances, stays local to the library.
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${L_OUTPUT_NAME}.map)
  file(WRITE ${version_script} "{\n  global: ${L_SYMBOL_PREFIX}*;\n  local: *;\n};\n")

  add_library(${shared} SHARED $<TARGET_OBJECTS:${L_OBJECTS}>)
  set_target_properties(${shared} PROPERTIES
    OUTPUT_NAME ${L_OUTPUT_NAME}
    EXPORT_NAME ${L_EXPORT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINKER_LANGUAGE CXX
    LINK_DEPENDS ${version_script})
  target_link_options(${shared} PRIVATE -Wl,--version-script=${version_script} -Wl,--as-needed)
  # Sanitizer runtimes resolve their hooks only in the final program.
  if(NOT HOSTID_SANITIZE)
    target_link_options(${shared} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${shared} PRIVATE ${L_SHARED_LIBS})
  target_include_directories(${shared} INTERFACE
    $<BUILD_INTERFACE:${header_dir}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tessane>)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})

  install(TARGETS ${shared} EXPORT ${L_PACKAGE}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${L_COMPONENT} NAMELINK_COMPONENT ${L_DEV_COMPONENT})
  install(TARGETS ${name} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${L_DEV_COMPONENT})
  # A stripped install (CPack's) keeps the archive's symbols but drops its
  # debugging information, as Debian's own static libraries do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/lib${L_OUTPUT_NAME}.a\")
    endif()
  " COMPONENT ${L_DEV_COMPONENT})
  install(FILES ${L_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessane COMPONENT ${L_DEV_COMPONENT})

  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${L_PACKAGE})
  install(EXPORT ${L_PACKAGE}-targets NAMESPACE ${L_NAMESPACE} DESTINATION ${cmake_dir}
    COMPONENT ${L_DEV_COMPONENT})
  set(LIB_PACKAGE ${L_PACKAGE})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/package-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}-config.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}-config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}-config-version.cmake
          DESTINATION ${cmake_dir} COMPONENT ${L_DEV_COMPONENT})

  hostid_install_pc_file()

  set_property(GLOBAL APPEND PROPERTY HOSTID_DEB_DEPENDS_${L_COMPONENT} ${L_PACKAGE_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY HOSTID_DEB_DEPENDS_${L_DEV_COMPONENT} ${L_DEV_PACKAGE_DEPENDS})
endfunction()

# The .pc file names its prefix, which is known only when installing
# (`cmake --install --prefix`, CPack's /usr): everything else is filled in
# now, the prefix by the install step.
macro(hostid_install_pc_file)
  set(PC_REQUIRES_PRIVATE_LINE "")
  if(L_PC_REQUIRES_PRIVATE)
    list(JOIN L_PC_REQUIRES_PRIVATE ", " requires)
    set(PC_REQUIRES_PRIVATE_LINE "Requires.private: ${requires}\n")
  endif()
  list(JOIN L_PC_LIBS_PRIVATE " " PC_LIBS_PRIVATE)
  set(pc_template ${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}.pc.in)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/library.pc.in ${pc_template} @ONLY)
  install(CODE "
    set(pc_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
    file(READ \"${pc_template}\" pc)
    string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
    message(STATUS \"Installing: \${pc_dir}/${L_PACKAGE}.pc\")
    file(MAKE_DIRECTORY \"\${pc_dir}\")
    file(WRITE \"\${pc_dir}/${L_PACKAGE}.pc\" \"\${pc}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_dir}/${L_PACKAGE}.pc\")
  " COMPONENT ${L_DEV_COMPONENT})
endmacro()
