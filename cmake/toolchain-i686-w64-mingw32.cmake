# Cross build of the Windows programs (32-bit console programs) with Debian's mingw-w64:
#   apt-get install g++-mingw-w64-i686 libz-mingw-w64-dev
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
# Everything, zlib and the C++ runtime included, is linked statically, so that each .exe runs
# alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZXM_MINGW_TRIPLE i686-w64-mingw32)
# The win32 thread model: the programs start no thread, and it needs no threading library.
set(CMAKE_C_COMPILER ${ZXM_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ZXM_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${ZXM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZXM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run on the build machine; the Windows programs are tested under wine instead
# (tests/windows/run.sh).
set(ZXM_BUILD_TESTS OFF CACHE BOOL "Build the unit and end-to-end tests")
