#!/usr/bin/env bash
# bandjpeg-view in a real window: Wine (with a desktop of its own) on Xvfb.
# Screenshots of the picture area are compared with libjpeg-turbo's C-code
# decode (JSIMD_FORCENONE=1 djpeg -dct fast -nosmooth) scaled to the same
# rectangle; a different picture must clearly miss.
#
#   viewer/test-under-wine.sh BUILD_DIR
#
# BUILD_DIR is a Windows build (x86_64-w64-mingw32 or i686-w64-mingw32)
# holding viewer/bandjpeg-view.exe and bandjpeg.dll. Screenshots and reports
# are left in BUILD_DIR/viewer-test; window.png there is the README's
# screenshot. Xvfb takes the first free display from
# BANDJPEG_VIEWER_DISPLAY (default 90) on.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${BANDJPEG_CORPUS_DIR:-$root/../shared/corpus}
work=$build/viewer-test
tolerance=12 # mean absolute difference, in levels of 255

. "$root/scripts/apt-installed.sh"
exe=$build/viewer/bandjpeg-view.exe
[ -f "$exe" ] || { echo "viewer test: $exe is missing" >&2; exit 1; }
# The PE header's machine field: 0x014c is 32-bit x86, which wine32 runs.
pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$exe" | tr -d ' ')
need=()
for package in xvfb xdotool imagemagick wine wine64 libjpeg-turbo-progs libimage-exiftool-perl icoutils; do
  installed "$package" || need+=("$package")
done
if [ "$machine" = 014c ] && ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  need+=(wine32:i386)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "viewer test: missing packages: ${need[*]}" >&2
    exit 1
  fi
  echo "== installing: ${need[*]}"
  if [[ " ${need[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ ! -d "$corpus" ]; then
  echo "viewer test: skipped, no corpus at $corpus"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work"
cp "$exe" "$work/"
cp "$build/bandjpeg.dll" "$work/"

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Xvfb on a free display, Wine in a prefix of its own; both stopped at the end.
display=${BANDJPEG_VIEWER_DISPLAY:-90}
while [ -e /tmp/.X$display-lock ] || [ -e /tmp/.X11-unix/X$display ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
export WINEPREFIX=$build/viewer-wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
timeout 120 wineboot -i >/dev/null 2>&1 || true
wineserver -w
wineserver -p # kept running between the viewer's starts (each start then takes half a second)
set_dpi() { # Wine's DPI for the programs started from now on
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
set_dpi 96

section() { echo "== $* [${SECONDS} s]"; }
failures=0
check() { # message command...: the command must succeed
  local message=$1
  shift
  if "$@"; then echo "  ok   $message"; else echo "  FAIL $message"; failures=$((failures + 1)); fi
}
not() { ! "$@"; }
is() { [ "$1" = "$2" ]; }
matches() { [[ "$1" == $2 ]]; }

report=
start_viewer() { # name, viewer arguments...
  report=$work/$1.txt
  shift
  rm -f "$report"
  timeout 180 wine explorer /desktop=bandjpeg,1024x768 "$(winpath "$work/bandjpeg-view.exe")" \
    --report "$(winpath "$report")" "$@" >>"$work/wine.log" 2>&1 &
  viewer_pid=$!
}
# Waits until the report has COUNT lines matching PATTERN; prints the last.
wait_line() { # pattern count
  for _ in $(seq 1 600); do
    if [ -f "$report" ] && [ "$(grep -cE "$1" "$report" || true)" -ge "$2" ]; then
      sleep 0.3 # the X server has the last drawing
      grep -E "$1" "$report" | sed -n "$2p"
      return 0
    fi
    sleep 0.1
  done
  echo "  timed out waiting for '$1' in $report:" >&2
  cat "$report" >&2 2>/dev/null || true
  return 1
}
literal() { sed -E 's/[][\.*^$(){}?+|]/\\&/g' <<<"$1"; } # a file name as an extended regex
field() { sed -nE "s/.* $2=([^ ]*).*/\1/p" <<<"$1"; } # empty when the line has no such field
title() { sed -E 's/.* title="(.*)"$/\1/' <<<"$1"; }
quoted() { sed -E "s/.* $2=\"([^\"]*)\".*/\1/" <<<"$1"; } # a field written as name="..."
# Screenshot of the rectangle X,Y,W,H (screen coordinates) into FILE.
shoot() { # rect file
  local x y w h
  IFS=, read -r x y w h <<<"$1"
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
# Clicks into the window's picture area (keyboard focus), then types KEY.
press() { # line key
  local x y w h
  IFS=, read -r x y w h <<<"$(field "$1" view)"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  sleep 0.2
  xdotool key "$2"
}
close_viewer() { # line
  press "$1" Escape
  wait_line '^closed ' 1 >/dev/null
  echo "  ok   Esc closes the window"
  for _ in $(seq 1 300); do kill -0 "$viewer_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$viewer_pid" 2>/dev/null || true
  viewer_pid=
}
# Mean absolute difference of two pictures, in levels of 255.
mad() {
  { compare -metric MAE "$1" "$2" null: 2>&1 || true; } | sed -E 's/.*\(([^)]*)\).*/\1/' | awk '{ printf "%.2f", $1 * 255 }'
}
# The worst of the mean absolute differences over eight horizontal strips:
# a band missing or misplaced shows there even when the whole mean hides it.
worst_strip() {
  local w h worst=0 value
  read -r w h < <(identify -format '%w %h' "$1")
  for i in 0 1 2 3 4 5 6 7; do
    local y0=$((i * h / 8)) y1=$(((i + 1) * h / 8))
    [ $y1 -gt $y0 ] || continue
    convert "$1" -crop "${w}x$((y1 - y0))+0+$y0" +repage "$work/strip-a.png"
    convert "$2" -crop "${w}x$((y1 - y0))+0+$y0" +repage "$work/strip-b.png"
    value=$(mad "$work/strip-a.png" "$work/strip-b.png")
    worst=$(awk -v a="$value" -v b="$worst" 'BEGIN { print (a > b) ? a : b }')
  done
  echo "$worst"
}
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
reference() { # jpeg, out.ppm: libjpeg-turbo's C code, fast integer IDCT, no fancy upsampling
  JSIMD_FORCENONE=1 djpeg -dct fast -nosmooth -ppm "$1" >"$2" 2>/dev/null || [ -s "$2" ]
}
scaled() { # ppm, rect, out.png: the viewer's rule, area-averaged to the picture rectangle
  local x y w h
  IFS=, read -r x y w h <<<"$2"
  convert "$1" -scale "${w}x${h}!" "$3"
}
# The folder's JPEG files (.jpg, .jpeg, .jpe, .jfif) in Explorer's order as
# StrCmpLogicalW gives it under Wine for names like these: runs of digits by
# their value, the rest ignoring case; then by the characters.
next_name() { # folder name step
  local names
  mapfile -t names < <(ls "$1" | grep -iE '\.(jpe?g|jpe|jfif)$' |
    perl -ne 'chomp; my $k = lc; $k =~ s/(\d+)/sprintf("%020d", $1)/ge; print "$k\t$_\n"' | LC_ALL=C sort | cut -f2)
  for i in "${!names[@]}"; do
    if [ "${names[$i]}" = "$2" ]; then
      echo "${names[$(((i + $3 + ${#names[@]}) % ${#names[@]}))]}"
      return
    fi
  done
}
# Clicks into a message box without a window of its own (no desktop) and
# presses Return.
dismiss_box() { # title
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for _ in $(seq 1 100); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 20)) click 1
  sleep 0.3
  xdotool key Return
}

photo=Canon_PowerShot_S40.jpg # 480 x 360 with a 160 x 120 Exif thumbnail
large=Reconyx_HC500_Hyperfire.jpg
reference "$corpus/$photo" "$work/photo.ppm"
reference "$corpus/$large" "$work/large.ppm"
exiftool -b -ThumbnailImage "$corpus/$photo" >"$work/thumb.jpg"
exiftool -b -ThumbnailImage "$corpus/corrupted.jpg" >"$work/other-thumb.jpg"
reference "$work/thumb.jpg" "$work/thumb.ppm"
reference "$work/other-thumb.jpg" "$work/other-thumb.ppm"

section "resources: manifest, icon, shortcut table, version information"
resources=$(wrestool -l "$exe" 2>/dev/null || true)
for kind in 24:manifest 14:icon 9:shortcut 16:version; do
  check "a ${kind#*:} resource" matches "$resources" "*--type=${kind%%:*} *"
done
manifest=$(wrestool -x --raw --type=24 "$exe" 2>/dev/null | tr -d '\r' || true)
check "the manifest asks for per-monitor DPI awareness, version 2 where there is one" \
  matches "$manifest" "*<dpiAwareness*>PerMonitorV2, PerMonitor</dpiAwareness>*"
check "  and for common controls 6" matches "$manifest" '*Microsoft.Windows.Common-Controls*version="6.0.0.0"*'
version=$(sed -nE 's/^project\(bandjpeg VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
strings=$(wrestool -x --raw --type=16 "$exe" 2>/dev/null | tr -d '\0' || true)
check "the version information says the project's version $version" matches "$strings" "*ProductVersion$version*"
wrestool -x --type=14 "$exe" >"$work/icon.ico" 2>/dev/null || true
sizes=$(identify -format '%wx%h ' "$work/icon.ico" 2>/dev/null || true)
check "the icon at 16, 32 and 48 pixels: $sizes" matches "$sizes" "*16x16*32x32*48x48*"

section "--budget: read in 64 bits, refused when it does not fit in the library's 32"
budget_refused() { # value
  report=$work/budget.txt
  rm -f "$report" "$work/budget.status"
  (
    cd "$work"
    status=0
    timeout 60 wine bandjpeg-view.exe --report "$(winpath "$report")" --budget "$1" \
      "$(winpath "$corpus/$photo")" >>"$work/wine.log" 2>&1 || status=$?
    echo "$status" >"$work/budget.status"
  ) &
  local line status=
  if line=$(wait_line '^usage ' 1 2>/dev/null); then
    dismiss_box '^bandjpeg-view$' || true
  fi
  for _ in $(seq 1 200); do [ -s "$work/budget.status" ] && break; sleep 0.1; done
  [ -s "$work/budget.status" ] && status=$(cat "$work/budget.status")
  check "--budget '$1' refused in words: ${line:-no message}" matches "$line" "*takes a number of bytes from 0 to 4294967295*"
  local opened
  opened=$(grep -c '^opening ' "$report" 2>/dev/null || true)
  check "  exit status ${status:-none} (2), ${opened:-0} files opened" [ "$status" = 2 -a "${opened:-0}" = 0 ]
  [ -n "$status" ] || { wineserver -k 2>/dev/null || true; wineserver -w; wineserver -p; }
}
for value in 4294967296 99999999999 -1; do budget_refused "$value"; done
start_viewer budget --size 320x240 --budget 4294967295 "$(winpath "$corpus/$photo")"
line=$(wait_line '^done ' 1)
check "--budget 4294967295, the most there is, is taken: the 360 rows in $(field "$line" bands) band" \
  is "$(field "$line" bands)" 1
close_viewer "$line"

section "thumbnail first, then the photograph, then the next and previous file ($photo, 320x240)"
start_viewer photo --size 320x240 --hold-after-thumb "$(winpath "$corpus/$photo")"
line=$(wait_line '^thumbnail ' 1)
rect=$(field "$line" picture)
shoot "$rect" "$work/thumb-shot.png"
scaled "$work/thumb.ppm" "$rect" "$work/thumb-ref.png"
scaled "$work/other-thumb.ppm" "$rect" "$work/other-thumb-ref.png"
same=$(mad "$work/thumb-shot.png" "$work/thumb-ref.png")
other=$(mad "$work/thumb-shot.png" "$work/other-thumb-ref.png")
check "thumbnail screenshot vs its scaled thumbnail: $same (tolerance $tolerance)" below "$same" $tolerance
check "negative control, another file's thumbnail: $other" not below "$other" $tolerance
scaled "$work/photo.ppm" "$rect" "$work/thumb-photo-ref.png"
photograph=$(mad "$work/thumb-shot.png" "$work/thumb-photo-ref.png")
check "  it is the thumbnail, not yet the photograph: $same < $photograph" below "$same" "$photograph"
press "$line" space
line=$(wait_line '^done ' 1)
rect=$(field "$line" picture)
shoot "$rect" "$work/photo-shot.png"
scaled "$work/photo.ppm" "$rect" "$work/photo-ref.png"
scaled "$work/large.ppm" "$rect" "$work/other-ref.png"
same=$(mad "$work/photo-shot.png" "$work/photo-ref.png")
other=$(mad "$work/photo-shot.png" "$work/other-ref.png")
check "photograph (fitted to $rect) vs the scaled reference: $same" below "$same" $tolerance
worst=$(worst_strip "$work/photo-shot.png" "$work/photo-ref.png")
check "  and its worst eighth, top to bottom: $worst" below "$worst" $tolerance
check "negative control, a different photograph: $other" not below "$other" $tolerance
check "title: $(title "$line")" is "$(title "$line")" "$photo — bandjpeg-view"
expected=$(next_name "$corpus" "$photo" 1)
press "$line" Right
line=$(wait_line "^(done|error) .*title=\"$(literal "$expected") " 1)
echo "  ok   Right opens the next file: $(title "$line")"
press "$line" Left
line=$(wait_line "^(done|error) .*title=\"$(literal "$photo") " 2)
echo "  ok   Left goes back: $(title "$line")"
close_viewer "$line"

section "the thumbnail has the photograph's shape: 600x400, its 160x120 thumbnail padded as Canon's are"
# Rows 0-6 and 114-119 of the thumbnail are black bars; the preview must take
# rows 7-112 (the whole rows inside the 3:2 part), so that the photograph's
# bands replace it without a jump.
convert "$work/large.ppm" -gravity center -crop 2048x1365+0+0 +repage -scale '600x400!' ppm:- |
  cjpeg -quality 90 >"$work/wide.jpg"
convert "$work/wide.jpg" -scale '160x107!' -background black -gravity north -splice 0x7 -gravity south \
  -splice 0x6 ppm:- | cjpeg -quality 90 >"$work/wide-thumb.jpg"
exiftool -q -overwrite_original "-ThumbnailImage<=$work/wide-thumb.jpg" "$work/wide.jpg"
reference "$work/wide-thumb.jpg" "$work/wide-thumb.ppm"
start_viewer wide --size 640x480 --hold-after-thumb "$(winpath "$work/wide.jpg")"
line=$(wait_line '^thumbnail ' 1)
check "the thumbnail's part used: columns 0-159, rows 7-112 (crop=$(field "$line" crop))" \
  is "$(field "$line" crop)" 0,7,160,113
preview=$(field "$line" picture)
shoot "$preview" "$work/wide-preview.png"
press "$line" space
line=$(wait_line '^done ' 1)
rect=$(field "$line" picture)
shoot "$rect" "$work/wide-shot.png"
check "the picture stays where the thumbnail was: $preview, then $rect" is "$rect" "$preview"
# Compared at the thumbnail's own resolution, where only shape and place tell.
for name in wide-preview wide-shot; do convert "$work/$name.png" -scale '150x100!' "$work/$name-small.png"; done
convert "$work/wide-thumb.ppm" -scale '150x100!' "$work/wide-stretched-small.png" # the whole thumbnail stretched
same=$(mad "$work/wide-preview-small.png" "$work/wide-shot-small.png")
other=$(mad "$work/wide-stretched-small.png" "$work/wide-shot-small.png")
check "the preview against the decoded photograph: $same (tolerance $tolerance)" below "$same" $tolerance
check "negative control, the whole thumbnail with its bars stretched: $other" not below "$other" $tolerance
close_viewer "$line"

section "fit, 1:1 and panning ($large, 640x480)"
start_viewer large --size 640x480 "$(winpath "$corpus/$large")"
line=$(wait_line '^done ' 1)
large_peak=$(field "$line" peak_working_set)
rect=$(field "$line" picture)
shoot "$rect" "$work/large-shot.png"
shoot "$(field "$line" window)" "$work/window.png"
scaled "$work/large.ppm" "$rect" "$work/large-ref.png"
scaled "$work/photo.ppm" "$rect" "$work/large-other-ref.png"
same=$(mad "$work/large-shot.png" "$work/large-ref.png")
other=$(mad "$work/large-shot.png" "$work/large-other-ref.png")
check "photograph (fitted to $rect) vs the scaled reference: $same" below "$same" $tolerance
worst=$(worst_strip "$work/large-shot.png" "$work/large-ref.png")
check "  and its worst eighth, top to bottom: $worst" below "$worst" $tolerance
check "negative control, a different photograph: $other" not below "$other" $tolerance
press "$line" f
line=$(wait_line '^done ' 2)
rect=$(field "$line" picture)
shoot "$rect" "$work/one-shot.png"
convert "$work/large.ppm" -crop "640x480+704+528" +repage "$work/one-ref.png" # centred: (2048-640)/2, (1536-480)/2
same=$(mad "$work/one-shot.png" "$work/one-ref.png")
check "F: 1:1 view of the middle equals the reference exactly ($same; $(field "$line" rows) of 1536 rows decoded)" is "$same" 0.00
press "$line" Right # pans by an eighth of the view
line=$(wait_line '^done ' 3)
shoot "$(field "$line" picture)" "$work/pan-shot.png"
convert "$work/large.ppm" -crop "640x480+784+528" +repage "$work/pan-ref.png"
same=$(mad "$work/pan-shot.png" "$work/pan-ref.png")
check "Right in 1:1 pans 80 pixels; the view decoded again equals the reference ($same)" is "$same" 0.00
press "$line" Down # 60 pixels: the rows the decode stopped after lie ahead, so it goes on
line=$(wait_line '^done ' 4)
shoot "$(field "$line" picture)" "$work/down-shot.png"
convert "$work/large.ppm" -crop "640x480+784+588" +repage "$work/down-ref.png"
same=$(mad "$work/down-shot.png" "$work/down-ref.png")
check "Down pans 60 pixels; equal to the reference ($same)" is "$same" 0.00
check "  the decode went on where it stopped: $(field "$line" bands) more band(s), row $(field "$line" rows)" \
  [ "$(field "$line" bands)" -le 2 ]
close_viewer "$line"

section "resizing by dragging the frame's corner ($large, from 480x360)"
start_viewer resize --size 480x360 "$(winpath "$corpus/$large")"
line=$(wait_line '^done ' 1)
before=$(field "$line" view)
IFS=, read -r x y w h <<<"$(field "$line" window)"
xdotool mousemove $((x + w - 2)) $((y + h - 2))
sleep 0.2
xdotool mousedown 1
for step in 1 2 3 4; do
  xdotool mousemove $((x + w - 2 + step * 40)) $((y + h - 2 + step * 30))
  sleep 0.1
done
xdotool mouseup 1
# the last line a done line for a new view, and nothing after it for a moment
for _ in $(seq 1 100); do
  sleep 0.3
  line=$(tail -n 1 "$report")
  if [[ "$line" == done* ]] && [ "$(field "$line" view)" != "$before" ] && [ "$line" = "$(tail -n 1 "$report")" ]; then
    sleep 0.5
    [ "$line" = "$(tail -n 1 "$report")" ] && break
  fi
done
rect=$(field "$line" picture)
check "the view follows the window: $before -> $(field "$line" view), picture $rect" not is "$(field "$line" view)" "$before"
shoot "$rect" "$work/resize-shot.png"
scaled "$work/large.ppm" "$rect" "$work/resize-ref.png"
same=$(mad "$work/resize-shot.png" "$work/resize-ref.png")
worst=$(worst_strip "$work/resize-shot.png" "$work/resize-ref.png")
check "decoded again for the new size: $same, worst eighth $worst" below "$worst" $tolerance
close_viewer "$line"

section "peak working set: $large and a generated 8192x8192 photograph"
convert "$work/large.ppm" -scale '8192x8192!' ppm:- | cjpeg -quality 85 >"$work/big8192.jpg"
start_viewer big --size 640x480 "$(winpath "$work/big8192.jpg")"
line=$(wait_line '^done ' 1)
big_peak=$(field "$line" peak_working_set)
difference=$((big_peak - large_peak))
echo "  $large: $((large_peak / 1024)) KiB; 8192x8192 ($(($(stat -c %s "$work/big8192.jpg") / 1024)) KiB file," \
  "$(field "$line" bands) bands, $(field "$line" ms) ms): $((big_peak / 1024)) KiB; difference $((difference / 1024)) KiB"
longest=$(field "$line" longest_band_ms)
check "responsive: the message loop waited at most $longest ms for one band (of $(field "$line" ms) ms)" \
  below "$longest" 250
check "peak working sets within 8 MiB of each other (a whole-image bitmap of 8192x8192 takes 192 MiB)" \
  [ "${difference#-}" -lt $((8 * 1024 * 1024)) ]
close_viewer "$line"

section "switching files while a large photograph decodes cancels it"
mkdir -p "$work/cancel"
exiftool -q "-ThumbnailImage<=$work/thumb.jpg" -o "$work/cancel/a-large.jpg" "$work/big8192.jpg"
cp "$corpus/$photo" "$work/cancel/b-next.jpg"
start_viewer cancel --size 640x480 --hold-after-thumb "$(winpath "$work/cancel/a-large.jpg")"
line=$(wait_line '^thumbnail ' 1)
press "$line" space
sleep 0.2
xdotool key Right # the 512 bands take most of a second
line=$(wait_line '^cancelled ' 1)
check "the decode was under way: $(field "$line" rows) of 8192 rows" \
  [ "$(field "$line" rows)" -gt 0 -a "$(field "$line" rows)" -lt 8192 ]
line=$(wait_line '^(done|error) ' 1)
check "Right during the decode opens the next file at once: $(title "$line")" \
  matches "$(title "$line")" "b-next.jpg — bandjpeg-view"
close_viewer "$line"

section "a damaged file and a refused one"
start_viewer damaged --size 640x480 "$(winpath "$corpus/corrupted.jpg")"
line=$(wait_line '^error ' 1)
check "damaged: $(title "$line")" matches "$(title "$line")" "corrupted.jpg — error: *row $(field "$line" rows) of 2736 \\(JD_E_* 0x0E0000*"
shoot "$(field "$line" window)" "$work/damaged-window.png"
rows=$(field "$line" rows)
rect=$(field "$line" picture)
IFS=, read -r x y w h <<<"$rect"
shown=$((rows * h / 2736 * 9 / 10)) # the rows decoded before the failure, less a margin
shoot "$x,$y,$w,$shown" "$work/damaged-shot.png"
reference "$corpus/corrupted.jpg" "$work/damaged.ppm"
convert "$work/damaged.ppm" -scale "${w}x${h}!" -crop "${w}x${shown}+0+0" +repage "$work/damaged-ref.png"
same=$(mad "$work/damaged-shot.png" "$work/damaged-ref.png")
check "the $rows rows decoded before the failure stay shown: $same over the top $shown rows" below "$same" $tolerance
expected=$(next_name "$corpus" corrupted.jpg 1)
press "$line" Next
line=$(wait_line "^(done|error) .*title=\"$(literal "$expected") " 1)
echo "  ok   PgDn after the error opens the next file: $(title "$line")"
close_viewer "$line"

start_viewer refused --size 320x240 "$(winpath "$corpus/tests/32-lens_data.jpeg")"
line=$(wait_line '^error ' 1)
check "refused: $(title "$line")" \
  matches "$(title "$line")" "*progressive JPEG (SOF2) at byte * is not supported (JD_E_UNSUPPORTED_MARKER 0x0E000001)*"
exiftool -q -q -b -ThumbnailImage "$corpus/tests/32-lens_data.jpeg" >"$work/lens-thumb.jpg" || true
if [ -s "$work/lens-thumb.jpg" ]; then
  reference "$work/lens-thumb.jpg" "$work/lens-thumb.ppm"
  rect=$(field "$line" picture)
  shoot "$rect" "$work/lens-shot.png"
  scaled "$work/lens-thumb.ppm" "$rect" "$work/lens-ref.png"
  same=$(mad "$work/lens-shot.png" "$work/lens-ref.png")
  check "  its Exif thumbnail is shown ($rect): $same" below "$same" $tolerance
fi
expected=$(next_name "$corpus/tests" 32-lens_data.jpeg -1)
press "$line" Prior
line=$(wait_line "^(done|error) .*title=\"$(literal "$expected") " 1)
echo "  ok   PgUp opens the previous file: $(title "$line")"
close_viewer "$line"

section "a refused photograph shows its thumbnail, the reason in the banner below it"
# A progressive photograph with a baseline Exif thumbnail of another picture.
cjpeg -progressive -quality 85 "$work/photo.ppm" >"$work/progressive.jpg"
convert "$work/large.ppm" -scale '160x120!' ppm:- | cjpeg -quality 90 >"$work/progressive-thumb.jpg"
exiftool -q -overwrite_original "-ThumbnailImage<=$work/progressive-thumb.jpg" "$work/progressive.jpg"
reference "$work/progressive-thumb.jpg" "$work/progressive-thumb.ppm"
start_viewer progressive --size 320x240 "$(winpath "$work/progressive.jpg")"
line=$(wait_line '^error ' 1)
check "the reason: $(title "$line")" matches "$(title "$line")" "*progressive JPEG (SOF2) at byte * is not supported*"
rect=$(field "$line" picture)
IFS=, read -r _ y _ h <<<"$rect"
IFS=, read -r _ banner_y _ banner_h <<<"$(field "$line" banner)"
check "the thumbnail ($rect) above the banner (${banner_h} pixels from $banner_y)" \
  [ "${h:-0}" -gt 0 -a $((y + h)) -le "${banner_y:-0}" ]
if [ "${h:-0}" -gt 0 ]; then
  shoot "$rect" "$work/progressive-shot.png"
  scaled "$work/progressive-thumb.ppm" "$rect" "$work/progressive-ref.png"
  scaled "$work/thumb.ppm" "$rect" "$work/progressive-other.png"
  same=$(mad "$work/progressive-shot.png" "$work/progressive-ref.png")
  other=$(mad "$work/progressive-shot.png" "$work/progressive-other.png")
  check "  the thumbnail's screenshot vs the thumbnail scaled to it: $same" below "$same" $tolerance
  check "  negative control, another thumbnail: $other" not below "$other" $tolerance
fi
close_viewer "$line"

# Its thumbnail refused too: the banner gives both reasons.
cp "$work/progressive.jpg" "$work/progressive-both.jpg"
cjpeg -progressive -quality 90 "$work/progressive-thumb.ppm" >"$work/progressive-thumb-progressive.jpg"
exiftool -q -overwrite_original "-ThumbnailImage<=$work/progressive-thumb-progressive.jpg" "$work/progressive-both.jpg"
start_viewer progressive-both --size 320x240 "$(winpath "$work/progressive-both.jpg")"
line=$(wait_line '^error ' 1)
check "a refused thumbnail of a refused photograph: $(title "$line")" \
  matches "$(title "$line")" "*progressive JPEG (SOF2) at byte * is not supported*; the Exif thumbnail*progressive JPEG (SOF2)*"
close_viewer "$line"

section "a file that keeps the window waiting (a pipe whose writer sends nothing): the window answers"
mkdir -p "$work/stalled"
rm -f "$work/stalled/a-stalled.jpg"
mkfifo "$work/stalled/a-stalled.jpg"
cp "$corpus/$photo" "$work/stalled/b-next.jpg"
exec 3<>"$work/stalled/a-stalled.jpg" # a writer that sends nothing: a read waits until it closes
start_viewer stalled --size 320x240 "$(winpath "$work/stalled/a-stalled.jpg")" 3>&-
line=$(wait_line '^opening ' 1)
asked=$SECONDS
press "$line" Right
line=$(wait_line '^(done|error) .*title="b-next\.jpg ' 1)
check "Right opens the next file while the read still waits ($((SECONDS - asked)) s): $(title "$line")" \
  matches "$(title "$line")" "b-next.jpg — bandjpeg-view"
check "  the waiting file was neither taken as empty nor given up on with an error" \
  not grep -q '^error .*title="a-stalled' "$report"
exec 3>&- # the read ends
close_viewer "$line"

section "wrapping at the end of the folder"
last=$(next_name "$corpus" Canon_40D.jpg -1)
start_viewer wrap --size 320x240 "$(winpath "$corpus/$last")"
line=$(wait_line '^(done|error) ' 1)
first=$(next_name "$corpus" "$last" 1)
press "$line" Right
line=$(wait_line "^(done|error) .*title=\"$(literal "$first") " 1)
echo "  ok   Right on the last file ($last) opens the first: $(title "$line")"
close_viewer "$line"

section "next and previous in Explorer's order (IMG_9 before IMG_10), .jpe and .jfif too"
mkdir -p "$work/order"
for name in IMG_2.jpg IMG_9.jpg IMG_10.jpg IMG_11.jpe IMG_12.jfif; do cp "$corpus/Canon_40D.jpg" "$work/order/$name"; done
echo "not a picture" >"$work/order/IMG_10.txt"
start_viewer order --size 320x240 "$(winpath "$work/order/IMG_9.jpg")"
line=$(wait_line '^done ' 1)
for expected in IMG_10.jpg IMG_11.jpe IMG_12.jfif IMG_2.jpg; do
  press "$line" Right
  line=$(wait_line "^(done|error) .*title=\"$(literal "$expected") " 1)
  echo "  ok   Right opens $(title "$line")"
done
press "$line" Left
line=$(wait_line "^(done|error) .*title=\"IMG_12\.jfif " 1)
echo "  ok   Left from the first wraps to the last: $(title "$line")"
close_viewer "$line"

section "S plays the related sound file named in the Exif block; the status says what happened"
mkdir -p "$work/sound"
exiftool -q -RelatedSoundFile=CLIP0001.WAV -o "$work/sound/with-sound.jpg" "$corpus/$photo"
exiftool -q -RelatedSoundFile=CLIP0002.WAV -o "$work/sound/bad-sound.jpg" "$corpus/$photo"
# ten seconds of silence: RIFF/WAVE, PCM, mono, 8 kHz, 8-bit
{
  printf 'RIFF\xa4\x38\x01\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00'
  printf '\x01\x00\x08\x00data\x80\x38\x01\x00'
  head -c 80000 /dev/zero | tr '\0' '\200'
} >"$work/sound/CLIP0001.WAV"
echo "not a sound" >"$work/sound/CLIP0002.WAV"
# ALSA's null device gives Wine a sound output that plays nothing.
printf '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\nctl.!default { type null }\n' >"$work/asound.conf"
ALSA_CONFIG_PATH=$work/asound.conf start_viewer sound --size 320x240 "$(winpath "$work/sound/with-sound.jpg")"
line=$(wait_line '^done ' 1)
press "$line" s
line=$(wait_line '^sound ' 1)
alsa_devices=$(field "$line" devices)
if [ "$alsa_devices" = 0 ]; then
  echo "  --   no sound device under this Wine even with ALSA's null device: playing not checked"
else
  check "S plays $(field "$line" name) (played=$(field "$line" played)): $(quoted "$line" status)" \
    matches "$line" 'sound name="CLIP0001.WAV" found=1 played=1 *status="playing CLIP0001.WAV"*'
  press "$line" Right
  line=$(wait_line '^(done|error) .*title="bad-sound\.jpg ' 1)
  check "opening another picture stops it" grep -q '^sound-stopped ' "$report"
fi
[[ "$(title "$line")" == bad-sound.jpg* ]] || {
  press "$line" Right
  line=$(wait_line '^(done|error) .*title="bad-sound\.jpg ' 1)
}
press "$line" s
line=$(wait_line '^sound ' 2)
check "a sound file that is no WAVE sound is not played, and the status says why: $(quoted "$line" status)" \
  matches "$line" '*played=0 *status="sound: CLIP0002.WAV cannot be played: it is not a WAVE sound"*'
close_viewer "$line"
# ALSA with no device at all: Wine has no sound output.
if [ -n "$alsa_devices" ] && [ "$alsa_devices" -gt 0 ]; then
  printf '</usr/share/alsa/alsa.conf>\npcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n' \
    >"$work/asound-none.conf"
  ALSA_CONFIG_PATH=$work/asound-none.conf start_viewer no-device --size 320x240 "$(winpath "$work/sound/with-sound.jpg")"
  line=$(wait_line '^done ' 1)
  press "$line" s
  line=$(wait_line '^sound ' 1)
  check "without a sound device nothing claims to play (devices=$(field "$line" devices)): $(quoted "$line" status)" \
    matches "$line" '*played=0 *status="sound: CLIP0001.WAV cannot be played: there is no sound output device"*'
  close_viewer "$line"
fi

section "without a FILE: the Open dialog"
start_viewer dialog --size 640x480
line=$(wait_line '^open-dialog ' 1)
sleep 1
dialog=$(xdotool search --name '^Open a picture$' | head -1)
check "the Open dialog is shown" [ -n "$dialog" ]
if [ -n "$dialog" ]; then
  xdotool mousemove --window "$dialog" 120 8 click 1 # its title bar: the keys go to the dialog
  sleep 0.3
  xdotool type --delay 10 "$(winpath "$corpus/Canon_40D.jpg")"
  xdotool key Return
  line=$(wait_line '^(done|error) ' 1)
  check "a file named in it opens: $(title "$line")" is "$(title "$line")" "Canon_40D.jpg — bandjpeg-view"
fi
close_viewer "$line"

section "144 DPI (Wine's LogPixels): the window, its parts and the banner scaled"
set_dpi 144
mkdir -p "$work/dpi"
cp "$corpus/$photo" "$work/dpi/a-photo.jpg"
cp "$work/progressive.jpg" "$work/dpi/b-refused.jpg"
start_viewer dpi --size 320x240 "$(winpath "$work/dpi/a-photo.jpg")"
line=$(wait_line '^done ' 1)
shoot "$(field "$line" window)" "$work/dpi-window.png"
check "the viewer sees $(field "$line" dpi) DPI" is "$(field "$line" dpi)" 144
IFS=, read -r _ _ w h <<<"$(field "$line" view)"
check "--size 320x240 is the picture area at 100 %: ${w}x$h at 150 %" is "${w}x$h" 480x360
rect=$(field "$line" picture)
shoot "$rect" "$work/dpi-shot.png"
scaled "$work/photo.ppm" "$rect" "$work/dpi-ref.png"
same=$(mad "$work/dpi-shot.png" "$work/dpi-ref.png")
check "the photograph fills it ($rect): $same" below "$same" $tolerance
# The date's part: its text (dark on light) must end clear of the part's
# right edge, where the status bar would clip it.
part=$(field "$line" date_part)
text_w=0 gap=0
if [ -n "$part" ]; then
  IFS=, read -r x y w h <<<"$part"
  shoot "$((x + 3)),$((y + 3)),$((w - 6)),$((h - 6))" "$work/dpi-date.png"
  read -r text_w text_x < <(convert "$work/dpi-date.png" -colorspace gray -threshold 50% -negate -trim \
    -format '%w %X\n' info: 2>/dev/null || echo "0 0")
  gap=$((w - 6 - text_x - text_w))
fi
check "the date fits its part (${part:-not reported}): $text_w pixels of text, $gap clear at the right" \
  [ "$text_w" -gt 60 -a "$gap" -ge 4 ]
press "$line" Right
line=$(wait_line '^error ' 1)
shoot "$(field "$line" window)" "$work/dpi-refused-window.png"
IFS=, read -r x y w h <<<"$(field "$line" banner)"
# the banner's height as drawn: the dark red rows in a column near its left
shoot "$((x + 2)),$(field "$line" view | cut -d, -f2),1,$(field "$line" view | cut -d, -f4)" "$work/dpi-column.png"
red=$(convert "$work/dpi-column.png" txt:- | grep -c '#800000' || true)
check "the banner is 48 pixels at 100 %: $red drawn at 150 % (reported ${h:-none})" [ "$red" -ge 72 ]
close_viewer "$line"
set_dpi 96

if [ "$failures" -gt 0 ]; then
  echo "viewer test: $failures failed in $SECONDS s (screenshots and reports in $work)"
  exit 1
fi
echo "viewer test: all passed in $SECONDS s"
