#!/usr/bin/env bash
# ARM: cross-build the library and the whole test suite with Debian's
# toolchain for the target and run the suite under qemu-user.
#   .ci/arm.sh [armhf|arm64|armel]   (armhf when none is given)
# armhf checks 4-byte pointers, alignment and an unsigned char. The suite
# runs with the NEON forms (checked to be in use), then again: on arm64
# capped to the scalar forms (BANDJPEG_SIMD=scalar), on armhf on a
# Cortex-A9 without NEON, where the kernel's HWCAP must lead to the scalar
# forms and an instruction of NEON outside the NEON forms' guarded calls
# stops the test that runs it. armel (ARMv5TE, soft-float, no NEON or VFP)
# runs once, on an XScale PXA270, after a check that no instruction of the
# library is one of VFP or NEON.
# GoogleTest and libjpeg for armhf and arm64 come from Debian's multiarch
# packages. Debian's armel libc6 can lag this machine's by a point release,
# and multiarch installs need equal versions, so for armel GoogleTest is built
# from its sources (googletest) and libjpeg is taken from Debian's armel
# packages, unpacked into the build (they need libc6 only to install; the
# cross toolchain's libc serves at run time).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${BANDJPEG_JOBS:-$(nproc)}"
target="${1:-armhf}"
case "$target" in
  armhf)
    triplet=arm-linux-gnueabihf
    emulator=qemu-arm
    build_dir="${BANDJPEG_ARM_BUILD_DIR:-build-arm}"
    ;;
  arm64)
    triplet=aarch64-linux-gnu
    emulator=qemu-aarch64
    build_dir="${BANDJPEG_ARM_BUILD_DIR:-build-arm64}"
    ;;
  armel)
    triplet=arm-linux-gnueabi
    emulator=qemu-arm
    build_dir="${BANDJPEG_ARM_BUILD_DIR:-build-armel}"
    ;;
  *)
    echo "usage: .ci/arm.sh [armhf|arm64|armel]" >&2
    exit 2
    ;;
esac
toolchain=cmake/$triplet.cmake
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

. scripts/apt-installed.sh

packages=(cmake pkg-config "g++-$triplet" qemu-user)
if [ "$target" = armel ]; then
  packages+=(googletest)
else
  packages+=("libgtest-dev:$target" "libjpeg62-turbo-dev:$target")
fi
need=()
for package in "${packages[@]}"; do
  installed "$package" || need+=("$package")
done
# apt-get download of the armel libjpeg needs armel among apt's architectures.
add_architecture=false
dpkg --print-foreign-architectures | grep -qx "$target" || add_architecture=true
if [ ${#need[@]} -gt 0 ] || { [ "$target" = armel ] && $add_architecture; }; then
  echo "== installing: ${need[*]}"
  if $add_architecture; then
    $sudo dpkg --add-architecture "$target"
  fi
  $sudo apt-get update -qq
  if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
  fi
fi
command -v "$emulator" >/dev/null || { echo "$emulator is missing" >&2; exit 1; }

configure=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBANDJPEG_WERROR=ON)
if [ "$target" = armel ]; then
  # libjpeg62-turbo(-dev):armel unpacked; its headers in one folder (jconfig.h
  # lives in the multiarch include folder, which the cross compiler does not
  # search). The library is linked by its path, so the programs find it there.
  libjpeg="$PWD/$build_dir-libjpeg"
  if [ ! -f "$libjpeg/include/jpeglib.h" ]; then
    echo "== armel: libjpeg from Debian's armel packages"
    rm -rf "$libjpeg"
    mkdir -p "$libjpeg/download" "$libjpeg/include" "$libjpeg/lib"
    # (As root, apt warns that it downloads unsandboxed; only a failure is shown.)
    if ! (cd "$libjpeg/download" &&
      apt-get download -qq libjpeg62-turbo:armel libjpeg62-turbo-dev:armel >/dev/null 2>../download.log); then
      cat "$libjpeg/download.log" >&2
      echo "armel: apt-get download of Debian's armel libjpeg failed" >&2
      exit 1
    fi
    for deb in "$libjpeg"/download/*.deb; do dpkg-deb -x "$deb" "$libjpeg/root"; done
    cp "$libjpeg"/root/usr/include/{jpeglib.h,jmorecfg.h,jerror.h} \
      "$libjpeg/root/usr/include/$triplet/jconfig.h" "$libjpeg/include/"
    cp -P "$libjpeg/root/usr/lib/$triplet"/libjpeg.so* "$libjpeg/lib/"
  fi
  configure+=(-DJPEG_INCLUDE_DIR="$libjpeg/include" -DJPEG_LIBRARY="$libjpeg/lib/libjpeg.so"
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
fi
cmake -S . -B "$build_dir" "${configure[@]}"
cmake --build "$build_dir" -j"$jobs"

if [ "$target" = armel ]; then
  # VFP and NEON instructions all have names starting with v (vldr, vmov,
  # vadd.f64, vld1.8...); none may be in the library the suite then runs.
  library=$(find "$build_dir" -maxdepth 1 -name 'libbandjpeg.so.*.*')
  float=$("$triplet-objdump" -d --no-show-raw-insn "$library" | awk -F'\t' '$2 ~ /^v[a-z]/' | head -5)
  if [ -n "$float" ]; then
    echo "$float"
    echo "armel: $library has VFP or NEON instructions" >&2
    exit 1
  fi
  echo "== armel: the suite on an XScale PXA270 (ARMv5TE, no VFP or NEON)"
  QEMU_CPU=pxa270 ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
  exit 0
fi

ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"

# The run above must have used NEON: its forms' comparisons with the scalar
# ones ran instead of skipping (they skip where the processor lacks NEON).
neon_tests=$(ctest --test-dir "$build_dir" -R 'SimdForm.*/neon' 2>&1)
if ! grep -q "tests passed, 0 tests failed" <<<"$neon_tests" || grep -q "Skipped" <<<"$neon_tests"; then
  echo "$neon_tests"
  echo "the NEON forms were not in use on $target" >&2
  exit 1
fi

if [ "$target" = arm64 ]; then
  echo "== NEON in use on $target; the suite again with the scalar kernels (BANDJPEG_SIMD=scalar)"
  BANDJPEG_SIMD=scalar ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
  exit 0
fi

# armhf on a core without NEON: the level found must be scalar (the NEON
# forms' comparisons skip), and the whole suite must pass there.
echo "== NEON in use on $target; the suite again on a Cortex-A9 without NEON"
export QEMU_CPU=cortex-a9,neon=off
level=$("$emulator" -L "/usr/$triplet" "$build_dir/bench/bandjpeg_count" --level)
neon_tests=$(ctest --test-dir "$build_dir" -R 'SimdForm.*/neon' 2>&1)
if [ "$level" != scalar ] || ! grep -q "Skipped" <<<"$neon_tests"; then
  echo "$neon_tests"
  echo "$target without NEON: the kernels chose '$level', not the scalar forms" >&2
  exit 1
fi
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
