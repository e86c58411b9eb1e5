# Shared by the two mingw-w64 toolchain files, which set BANDJPEG_MINGW_PREFIX.
set(CMAKE_C_COMPILER ${BANDJPEG_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BANDJPEG_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BANDJPEG_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BANDJPEG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must never offer the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${BANDJPEG_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Everything linked statically (the C and C++ runtimes and winpthread), so a
# DLL or program needs only the system's own DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# The tests run under Wine, quietly; WINEPREFIX comes from the caller.
# Without Wine the DLL and the programs build all the same and configure
# skips the tests.
find_program(BANDJPEG_WINE wine)
if(BANDJPEG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${BANDJPEG_WINE})
endif()
# Named by configure when it skips the tests for want of it.
if(BANDJPEG_MINGW_PREFIX MATCHES "^i686")
  set(BANDJPEG_CROSS_EMULATOR_HINT "wine (Debian: wine and wine32:i386)")
else()
  set(BANDJPEG_CROSS_EMULATOR_HINT "wine (Debian: wine and wine64)")
endif()
