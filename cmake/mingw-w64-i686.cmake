# Cross build for 32-bit Windows (Windows 7 and later on x86) with Debian's
# mingw-w64 (posix threads):
#
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# The same program as the 64-bit build, linked statically. This machine's
# Wine runs 64-bit programs only, so the tests are off by default here: the
# 32-bit build is checked by its imports (tests/win32/check_imports.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(STATION_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${STATION_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STATION_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${STATION_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STATION_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# A 32-bit Wine would run the test programs; this machine has none.
find_program(STATION_WINE NAMES wine)
if(STATION_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STATION_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(STATION_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
set(STATION_TESTS OFF CACHE BOOL "Build the tests")

# The Qt parts are Linux only.
set(STATION_WITH_QT OFF CACHE BOOL "Build the Qt raster canvas, PNG snapshots and the Linux station" FORCE)
