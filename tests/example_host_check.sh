#!/usr/bin/env bash
# The example host (examples/band_to_bmp.c) decodes the sample and its
# thumbnail as the bandjpeg program does, built three ways:
#   build-tree EXAMPLE PROGRAM SAMPLE WORK
#       the example as built in this tree (EMULATOR, if set, runs both)
#   installed BUILD_DIR SOURCE_DIR SAMPLE WORK
#       installed into WORK/prefix component by component, then built by
#       the C compiler (CC) with pkg-config (shared, and `cc -static`), with
#       find_package and inside a C-only host project through
#       add_subdirectory (each with the shared and the static library); the
#       installed program is the reference. Also: what each install
#       component holds, the SONAMEs and one version in all of them
#   packaged SOURCE_DIR SAMPLE WORK
#       as installed, against the Debian packages installed on this system
#       (scripts/fresh-machine-check --packages runs it on a fresh root):
#       pkg-config and find_package from their default places, no subproject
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

if [ "$mode" = installed ]; then
  build=$2 source=$(cd "$3" && pwd) sample=$4 work=$5
  rm -rf "$work" && mkdir -p "$work"
  prefix=$work/prefix

  # Each component holds its share (LIB is the library folder, VERSION the
  # project's, CONFIG the build type's): the shared libraries; the headers,
  # pkg-config file, CMake package, static archives, namelinks and docs; the
  # program and its manual page. Together they are the whole install.
  expected_Runtime='LIB/libbandjpeg.so.MAJOR LIB/libbandjpeg.so.VERSION LIB/libbandjpeg_platform.so.MAJOR
    LIB/libbandjpeg_platform.so.VERSION'
  expected_Development='include/bandjpeg/bandjpeg.h include/bandjpeg/platform.h
    LIB/cmake/bandjpeg/bandjpegConfig.cmake LIB/cmake/bandjpeg/bandjpegConfigVersion.cmake
    LIB/cmake/bandjpeg/bandjpegTargets-CONFIG.cmake LIB/cmake/bandjpeg/bandjpegTargets.cmake LIB/libbandjpeg.a
    LIB/libbandjpeg.so LIB/libbandjpeg_platform.a LIB/libbandjpeg_platform.so LIB/pkgconfig/bandjpeg.pc
    share/doc/bandjpeg/LICENSE share/doc/bandjpeg/README.md'
  expected_Tools='bin/bandjpeg share/man/man1/bandjpeg.1'
  listing() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n') |
      sed -e "s|^$libdir_rel/|LIB/|" -e "s|\.so\.$version\$|.so.VERSION|" -e "s|\.so\.${version%%.*}\$|.so.MAJOR|" \
        -e 's|bandjpegTargets-[a-z]*\.cmake$|bandjpegTargets-CONFIG.cmake|' | sort
  }
  cmake --install "$build" --prefix "$work/whole" >/dev/null
  libdir_rel=$(cd "$work/whole" && dirname "$(dirname "$(find . -name bandjpeg.pc -printf '%P\n')")")
  version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
    "$work/whole/$libdir_rel/cmake/bandjpeg/bandjpegConfigVersion.cmake")
  for component in Runtime Development Tools; do
    cmake --install "$build" --prefix "$work/components/$component" --component "$component" >/dev/null
    cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
    expected_name=expected_$component
    if ! diff -u <(tr -s ' \n' '\n' <<<"${!expected_name}" | grep . | sort) <(listing "$work/components/$component"); then
      echo "FAILED: the $component component does not hold what it should (- expected, + installed)"
      exit 1
    fi
  done
  if ! diff -u <(listing "$work/whole") <(listing "$prefix"); then
    echo "FAILED: the three components are not the whole install"
    exit 1
  fi
  echo "ok: components Runtime, Development, Tools"
  libdir=$prefix/$libdir_rel
  program=$prefix/bin/bandjpeg
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
  run_shared() { LD_LIBRARY_PATH=$libdir "$@"; }
elif [ "$mode" = packaged ]; then
  source=$2 sample=$3 work=$4
  rm -rf "$work" && mkdir -p "$work"
  program=$(command -v bandjpeg) || { echo "FAILED: no bandjpeg program installed"; exit 1; }
  libdir=$(pkg-config --variable=libdir bandjpeg) || { echo "FAILED: pkg-config does not know bandjpeg"; exit 1; }
  version=$(pkg-config --modversion bandjpeg)
  cmake_args=()
  run_shared() { "$@"; }
else
  echo "usage: example_host_check.sh build-tree|installed|packaged ..." >&2
  exit 2
fi

for library in libbandjpeg libbandjpeg_platform; do
  grep -q "SONAME.*\[$library\.so\.${version%%.*}\]" <<<"$(readelf -d "$libdir/$library.so")" ||
    { echo "FAILED: $library.so's SONAME is not $library.so.${version%%.*}"; exit 1; }
done
# One version everywhere: the package's, the program's and the SONAMEs' major.
grep -qx "Version: $version" "$libdir/pkgconfig/bandjpeg.pc" || { echo "FAILED: bandjpeg.pc is not $version"; exit 1; }
grep -qx "bandjpeg $version" <<<"$("$program" --version)" || { echo "FAILED: bandjpeg --version is not $version"; exit 1; }
echo "ok: version $version"

# A host linked with the static library needs none of bandjpeg's at run time.
no_bandjpeg_needed() {
  if grep -q "NEEDED.*libbandjpeg" <<<"$(readelf -d "$2")"; then
    echo "FAILED: $1: the static link still needs a shared library of bandjpeg's"
    exit 1
  fi
}

cc=${CC:-cc}
if command -v pkg-config >/dev/null; then
  # shellcheck disable=SC2046 # pkg-config prints separate flags
  "$cc" "$source/examples/band_to_bmp.c" $(pkg-config --cflags --libs bandjpeg) -o "$work/pkg-config-example"
  run_shared check pkg-config "$work/pkg-config-example" "$program"
  # The README's static link: every library an archive, the C++ runtime from
  # Libs.private.
  # shellcheck disable=SC2046
  "$cc" -static "$source/examples/band_to_bmp.c" $(pkg-config --cflags --static --libs bandjpeg) \
    -o "$work/static-example"
  if readelf -d "$work/static-example" | grep -q NEEDED; then
    echo "FAILED: cc -static with pkg-config --static gave a program that needs shared libraries"
    exit 1
  fi
  check pkg-config-static "$work/static-example" "$program"
else
  echo "skipped: pkg-config is not installed (scripts/install-deps tests installs it)"
fi

# cmake_build NAME SOURCE [ARGS...]: configure and build quietly, showing
# the log on failure.
cmake_build() {
  local name=$1 source_dir=$2
  shift 2
  { cmake -S "$source_dir" -B "$work/$name" -DCMAKE_C_COMPILER="$cc" "$@" && cmake --build "$work/$name" -j4; } \
    >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
}

# examples/CMakeLists.txt, a C-only project, with each library.
cmake_build find-package "$source/examples" ${cmake_args[@]+"${cmake_args[@]}"}
run_shared check find-package "$work/find-package/band_to_bmp" "$program"
cmake_build find-package-static "$source/examples" ${cmake_args[@]+"${cmake_args[@]}"} -DBAND_TO_BMP_STATIC=ON
no_bandjpeg_needed find-package-static "$work/find-package-static/band_to_bmp"
check find-package-static "$work/find-package-static/band_to_bmp" "$program"
[ "$mode" = installed ] || exit 0

# A C-only host project with bandjpeg as a subproject: bandjpeg::bandjpeg
# and bandjpeg::bandjpeg_static are there, the internal headers are not, and
# none of the program, tests or benchmark is built.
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
get_target_property(includes bandjpeg_static INTERFACE_INCLUDE_DIRECTORIES)
if(includes MATCHES "/(headers|scan|output|exif)(>|;|\\\$)")
  message(FATAL_ERROR "bandjpeg_static offers internal headers: \${includes}")
endif()
add_executable(band_to_bmp "$source/examples/band_to_bmp.c")
target_link_libraries(band_to_bmp PRIVATE bandjpeg::bandjpeg)
add_executable(band_to_bmp_static "$source/examples/band_to_bmp.c")
target_link_libraries(band_to_bmp_static PRIVATE bandjpeg::bandjpeg_static)
CMAKE
cmake_build host/build "$work/host"
check subproject "$work/host/build/band_to_bmp" "$program"
no_bandjpeg_needed subproject-static "$work/host/build/band_to_bmp_static"
check subproject-static "$work/host/build/band_to_bmp_static" "$program"
