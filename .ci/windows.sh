#!/usr/bin/env bash
# Windows: bandjpeg.dll, the whole test suite and the Windows hosts' tests
# for x86_64 and i686, built with Debian's mingw-w64 (-posix compilers) and
# run under Wine on the real GDI and kernel. The suite's reference is
# libjpeg-turbo's C code built here for Windows; the Windows host test's
# inputs (fixtures, reference images, the Linux build's facts) are made here
# on the build machine. Each test program runs once (one Wine start per
# program), in one Wine prefix per architecture made once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${BANDJPEG_JOBS:-$(nproc)}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

. scripts/apt-installed.sh

# dpkg-dev: apt-get source unpacks with dpkg-source (absent from a minimal system).
need=()
for package in cmake g++ pkg-config libgtest-dev libjpeg62-turbo-dev libjpeg-turbo-progs \
    libimage-exiftool-perl dpkg-dev mingw-w64 wine wine64 wine32:i386; do
  installed "$package" || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

# Wine quiet, its ANSI code page 1252 (it follows the locale), no display
# needed: memory DCs and DIB sections work without one.
export WINEDEBUG=-all
if locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
  export LC_ALL=en_US.UTF-8
else
  export LC_ALL=C.UTF-8
fi
prefixes=()
stop_wine() {
  for prefix in "${prefixes[@]}"; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
}
trap stop_wine EXIT

# libjpeg-turbo for Windows, the whole suite's reference decoder and fixture
# encoder: Debian's source package, its C code only (SIMD off), static.
echo "== Windows: libjpeg-turbo from Debian's source package"
libjpeg=$root/build-windows-libjpeg
if [ ! -f "$libjpeg/source/jpeglib.h" ]; then
  if ! apt-cache showsrc libjpeg-turbo 2>/dev/null | grep -q '^Package: libjpeg-turbo'; then
    # Source packages from the mirrors the binary ones come from.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $sudo tee /etc/apt/sources.list.d/bandjpeg-deb-src.sources >/dev/null
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        $sudo tee /etc/apt/sources.list.d/bandjpeg-deb-src.list >/dev/null
    fi
    $sudo apt-get update -qq
  fi
  rm -rf "$libjpeg"
  mkdir -p "$libjpeg/download"
  (cd "$libjpeg/download" && apt-get source -qq libjpeg-turbo >/dev/null 2>&1)
  mv "$libjpeg"/download/libjpeg-turbo-*/ "$libjpeg/source"
fi
build_libjpeg() {
  local triplet=$1 processor=$2 out=$libjpeg/$1
  [ -f "$out/lib/libjpeg.a" ] && return
  cmake -S "$libjpeg/source" -B "$out/build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$processor" \
    -DCMAKE_C_COMPILER="$triplet-gcc-posix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DWITH_SIMD=0 -DENABLE_SHARED=0 -DWITH_TURBOJPEG=0 >/dev/null
  cmake --build "$out/build" -j"$jobs" --target jpeg-static >/dev/null
  mkdir -p "$out/include" "$out/lib"
  cp "$libjpeg/source"/{jpeglib.h,jmorecfg.h,jerror.h} "$out/build/jconfig.h" "$out/include/"
  cp "$out/build/libjpeg.a" "$out/lib/"
}
build_libjpeg x86_64-w64-mingw32 AMD64
build_libjpeg i686-w64-mingw32 X86

# The facts come from a build of this machine: BANDJPEG_FACTS_BUILD, a
# configured build to reuse (.ci/run gives its test build), else one made here.
echo "== Windows: inputs made on the build machine"
facts_build=${BANDJPEG_FACTS_BUILD:-build-windows-facts}
if [ -z "${BANDJPEG_FACTS_BUILD:-}" ]; then
  cmake -S . -B "$facts_build" -DBANDJPEG_TOOLS=OFF >/dev/null
fi
cmake --build "$facts_build" -j"$jobs" --target jpeg_facts >/dev/null
inputs=$root/build-windows-inputs
bash tests/windows/make_inputs.sh "$inputs" "$facts_build/tests/jpeg_facts" ../shared/corpus
fixtures=$(sed 's|^|Z:|' "$inputs/fixtures.txt" | paste -sd';')

for arch in win64 win32; do
  case $arch in
    win64) triplet=x86_64-w64-mingw32 ;;
    win32) triplet=i686-w64-mingw32 ;;
  esac
  build=build-$arch
  echo "== Windows $arch: build ($triplet)"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" -DBANDJPEG_WERROR=ON \
    -DJPEG_INCLUDE_DIR="$libjpeg/$triplet/include" -DJPEG_LIBRARY="$libjpeg/$triplet/lib/libjpeg.a" \
    -DBANDJPEG_WINDOWS_MANIFEST="Z:$inputs/manifest.txt" -DBANDJPEG_WINDOWS_FIXTURES="$fixtures" >/dev/null
  cmake --build "$build" -j"$jobs"

  # The 18 exports at ordinals 1-18 in bandjpeg.def's order, and no DLL
  # beside the system's own imported.
  dump=$("$triplet-objdump" -p "$build/bandjpeg.dll")
  expected=$(awk '/@[0-9]+/ { sub("@", "", $2); print $2 - 1, $1 }' interface/bandjpeg.def | sort -n)
  actual=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' | sort -n)
  if [ "$expected" != "$actual" ]; then
    echo "bandjpeg.dll ($arch) exports differ from bandjpeg.def:"; diff <(echo "$expected") <(echo "$actual") || true
    exit 1
  fi
  imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort -f | paste -sd' ')
  for dll in $imports; do
    case ${dll,,} in
      kernel32.dll | user32.dll | gdi32.dll | msvcrt.dll) ;;
      *) echo "bandjpeg.dll ($arch) imports $dll, not a system DLL"; exit 1 ;;
    esac
  done
  echo "bandjpeg.dll ($arch): 18 exports at ordinals 1-18 as in bandjpeg.def; imports $imports"

  echo "== Windows $arch: tests under Wine"
  prefix=$root/$build/wineprefix
  prefixes+=("$prefix")
  if [ ! -f "$prefix/system.reg" ]; then
    WINEARCH=$arch WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
  fi
  WINEPREFIX=$prefix ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$jobs"

  # The program on the fixtures and a few photographs, in one Wine start,
  # and a thumbnail, each equal to libjpeg-turbo's C code.
  echo "== Windows $arch: the bandjpeg program under Wine"
  out=$root/$build/program-check
  rm -rf "$out"
  mkdir -p "$out"
  mapfile -t photos < <(cut -f1,2 "$inputs/manifest.txt" | grep -v -e '/fixtures/' -e $'\t-$' | cut -f1 | sed 's/^Z://' | head -n 3)
  mapfile -t decoded < <(cat "$inputs/fixtures.txt"; printf '%s\n' "${photos[@]}")
  wine_run() { WINEPREFIX=$prefix WINEPATH="Z:$root/$build" wine "$build/tools/bandjpeg.exe" "$@"; }
  wine_run decode --format ppm -o "Z:$out" $(printf 'Z:%s ' "${decoded[@]}")
  # A name that begins with "/" (Wine takes it on the current drive, Z:) is a
  # file, not a Windows-style option: FILE before OUT all the same.
  wine_run decode --thumbnail --format ppm "$inputs/fixtures/exif.jpg" "Z:$out/exif-thumbnail.ppm"
  exiftool -q -q -b -ThumbnailImage "$inputs/fixtures/exif.jpg" > "$out/exif-thumbnail.jpg"
  for file in "${decoded[@]}" "$out/exif-thumbnail.jpg"; do
    base=$(basename "${file%.*}")
    ours=$(ls "$out/$base".p[pg]m 2>/dev/null | head -n 1)
    if [ -z "$ours" ] || ! JSIMD_FORCENONE=1 djpeg -dct fast -nosmooth -pnm "$file" | cmp -s - "$ours"; then
      echo "bandjpeg.exe ($arch): $file does not decode as libjpeg-turbo's C code does"
      exit 1
    fi
  done
  echo "bandjpeg.exe ($arch): $(( ${#decoded[@]} + 1 )) files (grey, 4:2:2, 4:4:0, restarts, photographs, a thumbnail) equal to libjpeg-turbo"
done

# The picture viewer in a real window: Wine on Xvfb, screenshots compared
# with libjpeg-turbo's decode (viewer/test-under-wine.sh; under two minutes
# each), the 32-bit one through Wine's 32-bit support.
for arch in win64 win32; do
  echo "== Windows $arch: bandjpeg-view in a window (Wine on Xvfb)"
  bash viewer/test-under-wine.sh "build-$arch"
done
