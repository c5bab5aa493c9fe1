# The release's names, all made from QUORVANE_RELEASE and QUORVANE_STAGE (top CMakeLists.txt):
#   QUORVANE_RELEASE          4.62        --version, the man page
#   QUORVANE_RELEASE_WORDS    4.62 beta   the credit line
#   QUORVANE_TITLE_RELEASE    4.62<E1>eta the title: a Greek stage's initial is its code page
#                                         437 letter (alpha 0xE0, beta 0xE1)
#   QUORVANE_PACKAGE_VERSION  4.62~beta   the Debian package
#   QUORVANE_HOST_NAME        Linux       the credit line's host ("Windows" for Windows)
if(QUORVANE_STAGE STREQUAL "")
  set(QUORVANE_RELEASE_WORDS "${QUORVANE_RELEASE}")
  set(QUORVANE_TITLE_RELEASE "\"${QUORVANE_RELEASE}\"")
  set(QUORVANE_PACKAGE_VERSION "${QUORVANE_RELEASE}")
else()
  set(QUORVANE_RELEASE_WORDS "${QUORVANE_RELEASE} ${QUORVANE_STAGE}")
  set(QUORVANE_PACKAGE_VERSION "${QUORVANE_RELEASE}~${QUORVANE_STAGE}")
  string(REGEX MATCH "^(alpha|beta)(.*)$" greek "${QUORVANE_STAGE}")
  if(CMAKE_MATCH_1 STREQUAL "alpha")
    set(QUORVANE_TITLE_RELEASE "\"${QUORVANE_RELEASE}\" \"\\xE0\" \"lpha${CMAKE_MATCH_2}\"")
  elseif(CMAKE_MATCH_1 STREQUAL "beta")
    set(QUORVANE_TITLE_RELEASE "\"${QUORVANE_RELEASE}\" \"\\xE1\" \"eta${CMAKE_MATCH_2}\"")
  else()
    set(QUORVANE_TITLE_RELEASE "\"${QUORVANE_RELEASE_WORDS}\"")
  endif()
endif()
# The host the build is for, as the credit line names it ("for Linux hosts").
if(WIN32)
  set(QUORVANE_HOST_NAME Windows)
else()
  set(QUORVANE_HOST_NAME ${CMAKE_SYSTEM_NAME})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/run/version.h @ONLY)
