# Cross build for 32-bit ARM, hard-float (Debian's armhf: ARMv7-A with VFPv3,
# NEON optional and found at run time).
set(BANDJPEG_ARM_TRIPLET arm-linux-gnueabihf)
set(BANDJPEG_ARM_PROCESSOR arm)
set(BANDJPEG_ARM_EMULATOR qemu-arm)
set(BANDJPEG_ARM_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-common.cmake)
