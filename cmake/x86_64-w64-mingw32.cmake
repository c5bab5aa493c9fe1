# Cross-building quorvane.exe for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
# The posix-threads variant of the compiler is taken, so that std::thread works; the program is
# linked statically and needs no DLL beyond the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann/json is header-only, so the build host's copy serves: it is found through a root that
# holds it alone, since all of /usr/include would hide MinGW's own C headers.
set(header_only_root ${CMAKE_BINARY_DIR}/header-only-root)
file(MAKE_DIRECTORY ${header_only_root}/include ${header_only_root}/share/cmake)
file(CREATE_LINK /usr/include/nlohmann ${header_only_root}/include/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/share/cmake/nlohmann_json ${header_only_root}/share/cmake/nlohmann_json
     SYMBOLIC)
list(APPEND CMAKE_FIND_ROOT_PATH ${header_only_root})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs built here run on the build host under wine.
find_program(QUORVANE_WINE wine)
if(QUORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_WINE})
endif()
