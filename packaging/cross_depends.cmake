# Run by cpack in a cross build, before it makes the Debian package: the Depends field from
# what the binary needs, as dpkg-shlibdeps would make it natively.
#   libc6 (>= V)        V: the newest GLIBC_ symbol version the binary needs
#   libstdc++6 (>= N)   N: the major version of the compiler that built it, when it needs libstdc++
#   libgcc-s1 (>= 3.0)  when it needs libgcc_s
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# cpack reads this before it installs the files it packs: the build's binary needs what the
# stripped copy in the package needs (stripping keeps the dynamic symbols).
set(binary ${CPACK_QUORVANE_BINARY})
execute_process(COMMAND ${CPACK_QUORVANE_OBJDUMP} -p -T ${binary}
                OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${CPACK_QUORVANE_OBJDUMP} cannot read ${binary}")
endif()
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${dump}")
set(glibc 0)
foreach(version ${versions})
  string(REPLACE "GLIBC_" "" version ${version})
  if(version VERSION_GREATER glibc)
    set(glibc ${version})
  endif()
endforeach()
set(depends "libc6 (>= ${glibc})")
if(dump MATCHES "NEEDED +libgcc_s\\.so\\.1")
  list(APPEND depends "libgcc-s1 (>= 3.0)")
endif()
if(dump MATCHES "NEEDED +libstdc\\+\\+\\.so\\.6")
  list(APPEND depends "libstdc++6 (>= ${CPACK_QUORVANE_CXX_MAJOR})")
endif()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
