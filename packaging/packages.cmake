# Debian packages, one per install component, built by CPack
# (`cpack -G DEB` in the build folder, or `make package`). Each package gets
# its copyright file and changelog under /usr/share/doc/<package>.
#
# component=package: the tool with tav_hostids and the manual pages, one
# runtime package per shared library (named after its soname), one
# development package per library.
set(HOSTID_PACKAGES
  "tool=tessane-hostid"
  "tav=libtav${PROJECT_VERSION_MAJOR}"
  "tav_dev=libtav-dev"
  "clipboard=libtessane-clipboard${PROJECT_VERSION_MAJOR}"
  "clipboard_dev=libtessane-clipboard-dev")

set(HOSTID_PACKAGE_SUMMARY_tool "Shows this machine's HostID for the Tessane licence form")
set(HOSTID_PACKAGE_DETAILS_tool
  "get_hostid works out the machine's HostID (a hardware address or the\n"
  "user name), copies it to the clipboard and shows it in a dialog or on\n"
  "the console. tav_hostids prints every host identifier of the kinds asked\n"
  "for.")
set(HOSTID_PACKAGE_SECTION_tool utils)
set(HOSTID_PACKAGE_SUMMARY_tav "Tessane host-identification library")
set(HOSTID_PACKAGE_DETAILS_tav
  "Gathers identifiers of this machine (hardware, IPv4 and IPv6 addresses,\n"
  "host and user names, a Google Cloud instance identifier, kinds defined\n"
  "by the application) and writes them in fixed text forms. C API.")
set(HOSTID_PACKAGE_SECTION_tav libs)
set(HOSTID_PACKAGE_SUMMARY_tav_dev "Tessane host-identification library - development files")
set(HOSTID_PACKAGE_DETAILS_tav_dev
  "Headers (tav.h, tav_explain.h), static library, pkg-config file (tav)\n"
  "and CMake package (find_package(tav), target tav::tav) of the Tessane\n"
  "host-identification library.")
set(HOSTID_PACKAGE_SECTION_tav_dev libdevel)
set(HOSTID_PACKAGE_SUMMARY_clipboard "Tessane clipboard library for X11 selections")
set(HOSTID_PACKAGE_DETAILS_clipboard
  "Owns the CLIPBOARD and PRIMARY selections from a connection, window and\n"
  "event thread of its own, serves them to other clients for as long as a\n"
  "context lives, and reads the text other clients hold. C API.")
set(HOSTID_PACKAGE_SECTION_clipboard libs)
set(HOSTID_PACKAGE_SUMMARY_clipboard_dev "Tessane clipboard library - development files")
set(HOSTID_PACKAGE_DETAILS_clipboard_dev
  "Header, static library, pkg-config file (tessane-clipboard) and CMake\n"
  "package (find_package(tessane-clipboard), target tessane::clipboard) of\n"
  "the Tessane clipboard library.")
set(HOSTID_PACKAGE_SECTION_clipboard_dev libdevel)

# The tool has both libraries linked in, so it needs what they load at run
# time too (libcrypto, libwayland-client).
foreach(library IN ITEMS tav clipboard)
  get_property(runtime_depends GLOBAL PROPERTY HOSTID_DEB_DEPENDS_${library})
  set_property(GLOBAL APPEND PROPERTY HOSTID_DEB_DEPENDS_tool ${runtime_depends})
endforeach()
set_property(GLOBAL APPEND PROPERTY HOSTID_DEB_DEPENDS_tav_dev
  "libtav${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set_property(GLOBAL APPEND PROPERTY HOSTID_DEB_DEPENDS_clipboard_dev
  "libtessane-clipboard${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")

execute_process(COMMAND date -u -R -d "${HOSTID_RELEASE_DATE}"
                OUTPUT_VARIABLE DEB_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
string(SUBSTRING "${HOSTID_RELEASE_DATE}" 0 4 HOSTID_RELEASE_YEAR)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)

set(CPACK_COMPONENTS_ALL)
foreach(entry IN LISTS HOSTID_PACKAGES)
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 DEB_PACKAGE)
  string(TOUPPER ${component} COMP)
  list(APPEND CPACK_COMPONENTS_ALL ${component})

  set(CPACK_DEBIAN_${COMP}_PACKAGE_NAME ${DEB_PACKAGE})
  set(CPACK_DEBIAN_${COMP}_PACKAGE_SECTION ${HOSTID_PACKAGE_SECTION_${component}})
  list(JOIN HOSTID_PACKAGE_DETAILS_${component} "" details)
  set(CPACK_DEBIAN_${COMP}_DESCRIPTION "${HOSTID_PACKAGE_SUMMARY_${component}}\n${details}")
  get_property(depends GLOBAL PROPERTY HOSTID_DEB_DEPENDS_${component})
  list(JOIN depends ", " depends)
  set(CPACK_DEBIAN_${COMP}_PACKAGE_DEPENDS "${depends}")

  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DEB_PACKAGE})
  set(changelog ${CMAKE_BINARY_DIR}/packaging/${DEB_PACKAGE}/changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${changelog} @ONLY)
  execute_process(COMMAND gzip -9n -c ${changelog} OUTPUT_FILE ${changelog}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${changelog}.gz
          DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

# Runtime dependencies come from the ELF files (dpkg-shlibdeps); the
# libraries' packages declare their sonames (shlibs) for packages built on them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TAV_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_CLIPBOARD_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The shared libraries' packages activate dpkg's ldconfig trigger (Debian
# policy 8.1.1). CPack still adds its own ldconfig calls to postinst and
# postrm, which lintian notes with a warning; they are harmless.
set(CPACK_DEBIAN_TAV_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_CLIPBOARD_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "zenity | kdialog | xterm")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME tessane-hostid)
set(CPACK_PACKAGE_VENDOR Tessane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessane <${HOSTID_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessane <${HOSTID_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install step sees the final prefix (/usr) and a staging DESTDIR, so
# that the .pc files name /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
