#!/usr/bin/env bash
# bandjpeg-view in a real window: Wine (with a desktop of its own) on Xvfb.
# Screenshots of the picture area are compared with libjpeg-turbo's C-code
# decode (JSIMD_FORCENONE=1 djpeg -dct fast -nosmooth) scaled to the same
# rectangle; a different picture must clearly miss.
#
#   viewer/test-under-wine.sh BUILD_DIR
#
# BUILD_DIR is a Windows build (x86_64-w64-mingw32) holding
# viewer/bandjpeg-view.exe and bandjpeg.dll. Screenshots and reports are left
# in BUILD_DIR/viewer-test; window.png there is the README's screenshot.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${BANDJPEG_CORPUS_DIR:-$root/../shared/corpus}
work=$build/viewer-test
tolerance=12 # mean absolute difference, in levels of 255

. "$root/scripts/apt-installed.sh"
need=()
for package in xvfb xdotool imagemagick wine wine64 libjpeg-turbo-progs libimage-exiftool-perl; do
  installed "$package" || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "viewer test: missing packages: ${need[*]}" >&2
    exit 1
  fi
  echo "== installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ ! -d "$corpus" ]; then
  echo "viewer test: skipped, no corpus at $corpus"
  exit 0
fi

exe=$build/viewer/bandjpeg-view.exe
[ -f "$exe" ] || { echo "viewer test: $exe is missing" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cp "$exe" "$work/"
cp "$build/bandjpeg.dll" "$work/"

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Xvfb on a free display, Wine in a prefix of its own; both stopped at the end.
display=90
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
field() { sed -E "s/.* $2=([^ ]*).*/\1/" <<<"$1"; }
title() { sed -E 's/.* title="(.*)"$/\1/' <<<"$1"; }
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
  wineserver -w 2>/dev/null || true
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
# The folder's JPEG files in the viewer's order: by name, ignoring case.
next_name() { # folder name step
  local names
  mapfile -t names < <(ls "$1" | grep -iE '\.jpe?g$' | awk '{ print tolower($0) "\t" $0 }' | LC_ALL=C sort | cut -f2)
  for i in "${!names[@]}"; do
    if [ "${names[$i]}" = "$2" ]; then
      echo "${names[$(((i + $3 + ${#names[@]}) % ${#names[@]}))]}"
      return
    fi
  done
}

photo=Canon_PowerShot_S40.jpg # 480 x 360 with a 160 x 120 Exif thumbnail
large=Reconyx_HC500_Hyperfire.jpg
reference "$corpus/$photo" "$work/photo.ppm"
reference "$corpus/$large" "$work/large.ppm"
exiftool -b -ThumbnailImage "$corpus/$photo" >"$work/thumb.jpg"
exiftool -b -ThumbnailImage "$corpus/corrupted.jpg" >"$work/other-thumb.jpg"
reference "$work/thumb.jpg" "$work/thumb.ppm"
reference "$work/other-thumb.jpg" "$work/other-thumb.ppm"

echo "== thumbnail first, then the photograph, then the next and previous file ($photo, 320x240)"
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

echo "== fit, 1:1 and panning ($large, 640x480)"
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
close_viewer "$line"

echo "== resizing by dragging the frame's corner ($large, from 480x360)"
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

echo "== peak working set: $large and a generated 8192x8192 photograph"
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

echo "== switching files while a large photograph decodes cancels it"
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

echo "== a damaged file and a refused one"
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
  matches "$(title "$line")" "*progressive JPEG (SOF2) is not supported (JD_E_UNSUPPORTED_MARKER 0x0E000001)*"
expected=$(next_name "$corpus/tests" 32-lens_data.jpeg -1)
press "$line" Prior
line=$(wait_line "^(done|error) .*title=\"$(literal "$expected") " 1)
echo "  ok   PgUp opens the previous file: $(title "$line")"
close_viewer "$line"

echo "== wrapping at the end of the folder"
last=$(next_name "$corpus" Canon_40D.jpg -1)
start_viewer wrap --size 320x240 "$(winpath "$corpus/$last")"
line=$(wait_line '^(done|error) ' 1)
first=$(next_name "$corpus" "$last" 1)
press "$line" Right
line=$(wait_line "^(done|error) .*title=\"$(literal "$first") " 1)
echo "  ok   Right on the last file ($last) opens the first: $(title "$line")"
close_viewer "$line"

echo "== S plays the related sound file named in the Exif block"
mkdir -p "$work/sound"
exiftool -q -RelatedSoundFile=CLIP0001.WAV -o "$work/sound/with-sound.jpg" "$corpus/$photo"
# a tenth of a second of silence: RIFF/WAVE, PCM, mono, 8 kHz, 8-bit
{
  printf 'RIFF\x4c\x03\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00'
  printf '\x01\x00\x08\x00data\x20\x03\x00\x00'
  head -c 800 /dev/zero | tr '\0' '\200'
} >"$work/sound/CLIP0001.WAV"
start_viewer sound --size 320x240 "$(winpath "$work/sound/with-sound.jpg")"
line=$(wait_line '^done ' 1)
press "$line" s
line=$(wait_line '^sound ' 1)
check "S finds $(field "$line" name) beside the picture (PlaySoundW gave $(field "$line" played))" \
  matches "$line" 'sound name="CLIP0001.WAV" found=1 played=[01] *'
close_viewer "$line"

echo "== without a FILE: the Open dialog"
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

if [ "$failures" -gt 0 ]; then
  echo "viewer test: $failures failed (screenshots and reports in $work)"
  exit 1
fi
echo "viewer test: all passed"
