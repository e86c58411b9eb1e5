# Cross build for 64-bit ARM (Debian's arm64: NEON always there).
set(BANDJPEG_ARM_TRIPLET aarch64-linux-gnu)
set(BANDJPEG_ARM_PROCESSOR aarch64)
set(BANDJPEG_ARM_EMULATOR qemu-aarch64)
set(BANDJPEG_ARM_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-common.cmake)
