#!/usr/bin/env bash
# The example host (examples/band_to_bmp.c) decodes the sample and its
# thumbnail as the bandjpeg program does, built three ways:
#   build-tree EXAMPLE PROGRAM SAMPLE WORK
#       the example as built in this tree (EMULATOR, if set, runs both)
#   installed BUILD_DIR SOURCE_DIR SAMPLE WORK
#       installed into WORK/prefix, then built with pkg-config (shared and
#       static), with find_package, and inside a host project through
#       add_subdirectory; the installed program is the reference. Also: the
#       installed files, SONAMEs and one version in all of them
set -euo pipefail
mode=$1
budget=20000 # a band of 16 rows for the sample, 32 for its thumbnail

# Same picture: the same width and height and the same rows from each
# file's pixel offset on.
same_bmp() {
  local a=$1 b=$2 offset_a offset_b
  offset_a=$(od -An -tu4 -j10 -N4 "$a" | tr -d ' ')
  offset_b=$(od -An -tu4 -j10 -N4 "$b" | tr -d ' ')
  if [ "$(od -An -tx1 -j18 -N8 "$a")" != "$(od -An -tx1 -j18 -N8 "$b")" ] ||
    ! cmp -s <(tail -c +$((offset_a + 1)) "$a") <(tail -c +$((offset_b + 1)) "$b"); then
    echo "FAILED: $a differs from $b"
    exit 1
  fi
}

# check HOW EXAMPLE PROGRAM [LAUNCHER...]: the example's image and thumbnail
# equal the program's.
check() {
  local how=$1 example=$2 program=$3
  shift 3
  "$@" "$example" "$sample" "$budget" "$work/$how.bmp" "$work/$how-thumb.bmp" >"$work/$how.txt"
  "$@" "$program" decode "$sample" "$work/reference.bmp"
  "$@" "$program" decode --thumbnail "$sample" "$work/reference-thumb.bmp"
  same_bmp "$work/$how.bmp" "$work/reference.bmp"
  same_bmp "$work/$how-thumb.bmp" "$work/reference-thumb.bmp"
  grep -q "band: 16 rows" "$work/$how.txt" || { echo "FAILED: $how: no 16-row band"; cat "$work/$how.txt"; exit 1; }
  echo "ok: $how"
}

if [ "$mode" = build-tree ]; then
  example=$2 program=$3 sample=$4 work=$5
  rm -rf "$work" && mkdir -p "$work"
  # shellcheck disable=SC2086 # the emulator is a command with arguments
  check build-tree "$example" "$program" ${EMULATOR:-}
  exit 0
fi

build=$2 source=$3 sample=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name bandjpeg.pc)")/..
program=$prefix/bin/bandjpeg
for file in bin/bandjpeg include/bandjpeg/bandjpeg.h include/bandjpeg/platform.h share/man/man1/bandjpeg.1 \
  share/doc/bandjpeg/README.md share/doc/bandjpeg/LICENSE; do
  [ -f "$prefix/$file" ] || { echo "FAILED: $file is not installed"; exit 1; }
done
for library in libbandjpeg libbandjpeg_platform; do
  grep -q "SONAME.*\[$library\.so\.[0-9]*\]" <<<"$(readelf -d "$libdir/$library.so")" ||
    { echo "FAILED: $library.so has no SONAME"; exit 1; }
done
[ -f "$libdir/libbandjpeg.a" ] || { echo "FAILED: libbandjpeg.a is not installed"; exit 1; }

# One version everywhere: the package's, the program's and the SONAMEs' major.
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$libdir/cmake/bandjpeg/bandjpegConfigVersion.cmake")
grep -qx "Version: $version" "$libdir/pkgconfig/bandjpeg.pc" || { echo "FAILED: bandjpeg.pc is not $version"; exit 1; }
grep -qx "bandjpeg $version" <<<"$("$program" --version)" || { echo "FAILED: bandjpeg --version is not $version"; exit 1; }
for library in libbandjpeg libbandjpeg_platform; do
  grep -q "SONAME.*\[$library\.so\.${version%%.*}\]" <<<"$(readelf -d "$libdir/$library.so")" ||
    { echo "FAILED: $library.so's SONAME is not major ${version%%.*}"; exit 1; }
done
echo "ok: version $version"

cc=${CC:-cc}
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  # shellcheck disable=SC2046 # pkg-config prints separate flags
  "$cc" "$source/examples/band_to_bmp.c" $(pkg-config --cflags --libs bandjpeg) -o "$work/pkg-config-example"
  LD_LIBRARY_PATH=$libdir check pkg-config "$work/pkg-config-example" "$program"
  # Static: libbandjpeg.a with what Libs.private adds; the platform library
  # stays shared.
  # shellcheck disable=SC2046
  "$cc" "$source/examples/band_to_bmp.c" $(pkg-config --cflags bandjpeg) -L"$libdir" -Wl,-Bstatic -lbandjpeg \
    -Wl,-Bdynamic $(pkg-config --static --libs bandjpeg) -o "$work/static-example"
  if grep -q "NEEDED.*libbandjpeg\.so" <<<"$(readelf -d "$work/static-example")"; then
    echo "FAILED: the static link still needs libbandjpeg.so"
    exit 1
  fi
  LD_LIBRARY_PATH=$libdir check pkg-config-static "$work/static-example" "$program"
else
  echo "skipped: pkg-config is not installed (scripts/install-deps tests installs it)"
fi

cmake -S "$source/examples" -B "$work/find-package" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  >"$work/find-package.log" || { cat "$work/find-package.log"; exit 1; }
cmake --build "$work/find-package" >>"$work/find-package.log" || { cat "$work/find-package.log"; exit 1; }
check find-package "$work/find-package/band_to_bmp" "$program"

# A host project with bandjpeg as a subproject: bandjpeg::bandjpeg is there,
# and none of the program, tests or benchmark is built.
mkdir -p "$work/host"
cat >"$work/host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(host C)
add_subdirectory("$source" bandjpeg)
foreach(target bandjpeg_tool bandjpeg_bench marker_walker_test gtest)
  if(TARGET \${target})
    message(FATAL_ERROR "\${target} is built in a subproject")
  endif()
endforeach()
add_executable(band_to_bmp "$source/examples/band_to_bmp.c")
target_link_libraries(band_to_bmp PRIVATE bandjpeg::bandjpeg)
CMAKE
cmake -S "$work/host" -B "$work/host/build" -DCMAKE_C_COMPILER="$cc" >"$work/host.log" 2>&1 ||
  { cat "$work/host.log"; exit 1; }
cmake --build "$work/host/build" -j4 >>"$work/host.log" 2>&1 || { cat "$work/host.log"; exit 1; }
check subproject "$work/host/build/band_to_bmp" "$program"
