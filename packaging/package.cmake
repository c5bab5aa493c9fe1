# Installing, and the Debian package that cpack -G DEB makes from the same rules:
#   bin/quorvane
#   share/man/man1/quorvane.1.gz
#   share/doc/quorvane/  README.md, changelog.gz, copyright, examples/demo-board/
include(GNUInstallDirs)

set(QUORVANE_MAINTAINER "QUORVANE developers <maintainers@quorvane.org>" CACHE STRING
    "The package's Maintainer field: a name and a mail address")

# The .comment section only names the compilers that built the program.
# CMAKE_OBJCOPY is the toolchain's own, so that a cross build strips with its binutils.
if(CMAKE_OBJCOPY AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  add_custom_command(TARGET quorvane POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:quorvane>)
endif()

# The man page and the changelog go compressed, without a time stamp (gzip -n), so that two
# builds make the same bytes.
find_program(QUORVANE_GZIP gzip)
set(quorvane_doc_dir ${CMAKE_CURRENT_LIST_DIR}/../doc)
set(quorvane_gzipped ${CMAKE_CURRENT_BINARY_DIR}/gzipped)
if(QUORVANE_GZIP)
  set(man_page ${quorvane_gzipped}/quorvane.1.gz)
  set(changelog ${quorvane_gzipped}/changelog.gz)
  foreach(pair "${quorvane_doc_dir}/quorvane.1|${man_page}"
               "${CMAKE_CURRENT_LIST_DIR}/changelog|${changelog}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 plain)
    list(GET pair 1 packed)
    add_custom_command(OUTPUT ${packed} DEPENDS ${plain}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${quorvane_gzipped}
        COMMAND ${QUORVANE_GZIP} -9nc ${plain} > ${packed} VERBATIM)
  endforeach()
  add_custom_target(quorvane_gzipped ALL DEPENDS ${man_page} ${changelog})
else()
  set(man_page ${quorvane_doc_dir}/quorvane.1)
  set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
endif()

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md ${changelog}
              ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../examples/demo-board
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${QUORVANE_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "QUORVANE developers")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "censor a Telegard BBS message base in place")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "QUORVANE overwrites every forbidden word of a short list, in every message\n"
    "board file of a Telegard bulletin-board system, by a beep word of the same\n"
    "length, so that no file changes size. It runs in the board's main directory,\n"
    "by hand or from cron.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/../LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${QUORVANE_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # dpkg-shlibdeps finds no target libraries in a cross build: the architecture is the
  # target's, and the dependencies are worked out, when cpack runs, from what the binary
  # needs (cross_depends.cmake).
  set(debian_architectures "x86_64=amd64" "aarch64=arm64" "armv7l=armhf" "i686=i386")
  foreach(pair ${debian_architectures})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 processor)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL processor)
      list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    endif()
  endforeach()
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: no package")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_QUORVANE_OBJDUMP ${CMAKE_OBJDUMP})
  set(CPACK_QUORVANE_BINARY ${CMAKE_BINARY_DIR}/quorvane${CMAKE_EXECUTABLE_SUFFIX})
  string(REGEX MATCH "^[0-9]+" CPACK_QUORVANE_CXX_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cross_depends.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
