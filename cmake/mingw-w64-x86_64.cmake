# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The programs are linked statically, so they need no runtime DLLs beside
# them; ctest runs them through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(STATION_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${STATION_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STATION_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${STATION_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STATION_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(STATION_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${STATION_WINE})

# Listing the tests of a test program needs Wine: do it when ctest runs,
# not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Where Debian's googletest package puts the GoogleTest sources; the Windows
# build compiles GoogleTest from them (src/platform/win32/CMakeLists.txt).
set(STATION_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")

# The Qt parts are Linux only.
set(STATION_WITH_QT OFF CACHE BOOL "Build the Qt raster canvas, PNG snapshots and the Linux station" FORCE)
