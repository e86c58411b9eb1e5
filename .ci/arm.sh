#!/usr/bin/env bash
# ARM: cross-build the library and the whole test suite with Debian's
# toolchain for the target and run the suite under qemu-user.
#   .ci/arm.sh [armhf|arm64]   (armhf when none is given)
# armhf checks 4-byte pointers, alignment and an unsigned char. The suite
# runs twice: with the NEON forms (checked to be in use), then capped to the
# scalar ones. GoogleTest and libjpeg for the
# target come from Debian's multiarch packages.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${BANDJPEG_JOBS:-$(nproc)}"
target="${1:-armhf}"
case "$target" in
  armhf)
    triplet=arm-linux-gnueabihf
    toolchain=cmake/arm-linux-gnueabihf.cmake
    emulator=qemu-arm
    build_dir="${BANDJPEG_ARM_BUILD_DIR:-build-arm}"
    ;;
  arm64)
    triplet=aarch64-linux-gnu
    toolchain=cmake/aarch64-linux-gnu.cmake
    emulator=qemu-aarch64
    build_dir="${BANDJPEG_ARM_BUILD_DIR:-build-arm64}"
    ;;
  *)
    echo "usage: .ci/arm.sh [armhf|arm64]" >&2
    exit 2
    ;;
esac
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

. scripts/apt-installed.sh

need=()
for package in cmake pkg-config "g++-$triplet" qemu-user "libgtest-dev:$target" \
    "libjpeg62-turbo-dev:$target"; do
  installed "$package" || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx "$target"; then
    $sudo dpkg --add-architecture "$target"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
command -v "$emulator" >/dev/null || { echo "$emulator is missing" >&2; exit 1; }

cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBANDJPEG_WERROR=ON
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"

# The run above must have used NEON: its forms' comparisons with the scalar
# ones ran instead of skipping (they skip where the processor lacks NEON).
neon_tests=$(ctest --test-dir "$build_dir" -R 'SimdForm.*/neon' 2>&1)
if ! grep -q "tests passed, 0 tests failed" <<<"$neon_tests" || grep -q "Skipped" <<<"$neon_tests"; then
  echo "$neon_tests"
  echo "the NEON forms were not in use on $target" >&2
  exit 1
fi
echo "== NEON in use on $target; the suite again with the scalar kernels (BANDJPEG_SIMD=scalar)"
BANDJPEG_SIMD=scalar ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
