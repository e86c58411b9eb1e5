# Shared by the ARM Linux toolchain files, which set BANDJPEG_ARM_TRIPLET
# (Debian's cross toolchain and multiarch folder), BANDJPEG_ARM_PROCESSOR,
# BANDJPEG_ARM_EMULATOR (the qemu-user program that runs the target's
# binaries) and BANDJPEG_ARM_DEB_ARCH (Debian's name of the architecture). GoogleTest and libjpeg come from Debian's multiarch packages of
# the target (.ci/arm.sh installs them); ctest runs every test binary, and
# the test discovery, under qemu-user. Without qemu-user the library and the
# program build all the same and configure skips the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${BANDJPEG_ARM_PROCESSOR})
set(CMAKE_C_COMPILER ${BANDJPEG_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BANDJPEG_ARM_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${BANDJPEG_ARM_TRIPLET})

# Libraries and packages of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${BANDJPEG_ARM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must see the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${BANDJPEG_ARM_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(BANDJPEG_QEMU ${BANDJPEG_ARM_EMULATOR})
if(BANDJPEG_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BANDJPEG_QEMU} -L /usr/${BANDJPEG_ARM_TRIPLET})
endif()
# Named by configure when it skips the tests for want of it.
set(BANDJPEG_CROSS_EMULATOR_HINT "${BANDJPEG_ARM_EMULATOR} (Debian: qemu-user)")
