# hostid_runtime_package(<var> <library file> <fallback>): the Debian package
# that ships <library file> (its real file, symlinks followed), found with
# dpkg-query; <fallback> when dpkg does not know the file. For libraries the
# code loads with dlopen, which dpkg-shlibdeps cannot see.
function(hostid_runtime_package var library fallback)
  execute_process(COMMAND realpath -e ${library}
                  OUTPUT_VARIABLE real OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(owner "")
  if(real)
    execute_process(COMMAND dpkg-query -S ${real}
                    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  string(REGEX MATCH "^[^:,]+" package "${owner}")
  if(NOT package)
    set(package ${fallback})
  endif()
  set(${var} ${package} PARENT_SCOPE)
endfunction()
