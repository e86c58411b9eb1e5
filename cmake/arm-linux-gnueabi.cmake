# Cross build for 32-bit ARM, soft-float (Debian's armel: ARMv5TE, the
# XScale-class cores without NEON or VFP).
set(BANDJPEG_ARM_TRIPLET arm-linux-gnueabi)
set(BANDJPEG_ARM_PROCESSOR arm)
set(BANDJPEG_ARM_EMULATOR qemu-arm)
set(BANDJPEG_ARM_DEB_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-common.cmake)
