#!/usr/bin/env bash
# 32-bit ARM: cross-build the library and the whole test suite with Debian's
# arm-linux-gnueabihf toolchain and run the suite under qemu-user. This checks
# 4-byte pointers, alignment and an unsigned char. GoogleTest and libjpeg for
# armhf come from Debian's multiarch packages.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build_dir="${BANDJPEG_ARM_BUILD_DIR:-build-arm}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Installed for this machine's architecture (a package installed for armhf
# too is listed once per architecture, which dpkg -s refuses to answer).
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1:$(dpkg --print-architecture)" 2>/dev/null ||
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null)
  [ "$status" = "install ok installed" ]
}

need=()
for package in cmake pkg-config g++-arm-linux-gnueabihf qemu-user libgtest-dev:armhf \
    libjpeg62-turbo-dev:armhf; do
  installed "$package" || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $sudo dpkg --add-architecture armhf
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DBANDJPEG_WERROR=ON
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
