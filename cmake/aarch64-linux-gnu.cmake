# Cross build for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 running a 64-bit system) with
# Debian's cross compiler and the cross libraries installed with it:
#
#   apt-get install g++-aarch64-linux-gnu qemu-user
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# ctest runs the tests of such a build through qemu's user-mode emulation, which starts the
# target's loader from the cross root and has it find the libraries there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUORVANE_CROSS_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and packages come from the cross root only, never from the host's own;
# programs (python3, qemu) from the host.
set(CMAKE_FIND_ROOT_PATH ${QUORVANE_CROSS_ROOT})
# The host's header-only packages (nlohmann/json) suit every processor: each is seen through a
# root of its own in the build tree, linked to the host's copy, so that the host's whole
# /usr/include never comes into the build.
set(noarch_root ${CMAKE_BINARY_DIR}/noarch-root/usr)
foreach(package nlohmann:nlohmann_json)
  string(REPLACE ":" ";" package ${package})
  list(GET package 0 headers)
  list(GET package 1 config)
  if(EXISTS /usr/include/${headers} AND EXISTS /usr/share/cmake/${config}
     AND NOT EXISTS ${noarch_root}/share/cmake/${config})
    file(MAKE_DIRECTORY ${noarch_root}/include ${noarch_root}/share/cmake)
    file(CREATE_LINK /usr/include/${headers} ${noarch_root}/include/${headers} SYMBOLIC)
    file(CREATE_LINK /usr/share/cmake/${config} ${noarch_root}/share/cmake/${config} SYMBOLIC)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/noarch-root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Not qemu's -L: that shows the cross root's own directories in place of the host's, "/" among
# them, where the program must see the machine's file system as it is.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 ${QUORVANE_CROSS_ROOT}/lib/ld-linux-aarch64.so.1
    --library-path ${QUORVANE_CROSS_ROOT}/lib)
