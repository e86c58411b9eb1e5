#!/usr/bin/env bash
# Makes the Windows tests' inputs on the build machine: fixtures from
# libjpeg's encoder and exiftool (grey, 4:2:2, 4:4:0, restarts, an Exif block
# with a date, a Windows-1252 sound-file name and a thumbnail, an impossible
# date), reference BMPs from libjpeg-turbo's C code (fast integer IDCT, no
# fancy upsampling: our arithmetic) for every image and thumbnail the Linux
# build decodes, and the manifest with the Linux build's facts line of each
# file.
#
# Usage: make_inputs.sh OUTDIR JPEG_FACTS [CORPUS_DIR]
# Writes OUTDIR/manifest.txt (paths as Wine sees them, on drive Z:) and
# OUTDIR/fixtures.txt (the fixtures, one per line, for the stack test).
set -euo pipefail
out=$1
facts_program=$2
corpus=${3:-}
here="$(cd "$(dirname "$0")" && pwd)"
sample="$here/../../samples/sample.jpg"
export JSIMD_FORCENONE=1

rm -rf "$out"
mkdir -p "$out/fixtures" "$out/references"
out="$(cd "$out" && pwd)"
fixtures="$out/fixtures"

djpeg -outfile "$fixtures/base.ppm" "$sample"
djpeg -scale 1/4 -outfile "$fixtures/small.ppm" "$sample"
cjpeg -grayscale -outfile "$fixtures/grey.jpg" "$fixtures/base.ppm"
cjpeg -sample 2x1 -outfile "$fixtures/h2v1.jpg" "$fixtures/base.ppm"
cjpeg -sample 1x2 -outfile "$fixtures/h1v2.jpg" "$fixtures/base.ppm"
cjpeg -sample 1x1 -restart 5B -outfile "$fixtures/h1v1_restarts.jpg" "$fixtures/base.ppm"
cjpeg -sample 2x2 -outfile "$fixtures/exif.jpg" "$fixtures/base.ppm"
cjpeg -sample 2x1 -outfile "$fixtures/thumbnail.jpg" "$fixtures/small.ppm"
# The sound-file name as Windows-1252 bytes: G r f6 df e 80 9f .WAV, so the
# ANSI conversion must give U+00F6 U+00DF U+20AC U+0178.
exiftool -q -overwrite_original -charset exif=cp1252 -DateTimeOriginal='2004:05:06 07:08:09' \
  -RelatedSoundFile='Größe€Ÿ.WAV' "-ThumbnailImage<=$fixtures/thumbnail.jpg" "$fixtures/exif.jpg"
cp "$fixtures/grey.jpg" "$fixtures/bad_date.jpg"
exiftool -q -overwrite_original -DateTimeOriginal='2001:02:29 12:00:00' "$fixtures/bad_date.jpg"
rm -f "$fixtures/base.ppm" "$fixtures/small.ppm"

files=("$fixtures"/*.jpg)
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  corpus="$(cd "$corpus" && pwd)"
  while IFS= read -r -d '' file; do files+=("$file"); done < <(find "$corpus" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)
fi
printf '%s\n' "$fixtures"/*.jpg > "$out/fixtures.txt"

mapfile -t facts < <("$facts_program" "${files[@]}")
if [ ${#facts[@]} -ne ${#files[@]} ]; then
  echo "make_inputs: $facts_program gave ${#facts[@]} lines for ${#files[@]} files" >&2
  exit 1
fi
exif_facts=$(printf '%s\n' "${facts[@]}" | grep -c '0047 0072 00f6 00df 0065 20ac 0178' || true)
if [ "$exif_facts" -lt 1 ]; then
  echo "make_inputs: the Windows-1252 sound-file name did not come through (exiftool?)" >&2
  exit 1
fi

manifest="$out/manifest.txt"
: > "$manifest"
images=0
thumbnails=0
for i in "${!files[@]}"; do
  file=${files[$i]}
  line=${facts[$i]}
  name=$(printf '%04d' "$i")
  main=${line%% | *}
  thumb=${line#* | }
  image_ref=-
  thumb_ref=-
  if [[ $main == "headers 00000000 "* && $main == *" decode 00000000" ]]; then
    image_ref="$out/references/$name.bmp"
    djpeg -dct fast -nosmooth -bmp -outfile "$image_ref" "$file"
    images=$((images + 1))
  fi
  if [[ $thumb == "jpeg thumbnail 1 headers 00000000 "* && $thumb == *" decode 00000000" ]]; then
    exiftool -q -q -b -ThumbnailImage "$file" > "$out/references/$name-thumbnail.jpg"
    thumb_ref="$out/references/$name-thumbnail.bmp"
    djpeg -dct fast -nosmooth -bmp -outfile "$thumb_ref" "$out/references/$name-thumbnail.jpg"
    thumbnails=$((thumbnails + 1))
  fi
  printf 'Z:%s\t%s\t%s\t%s\n' "$file" "${image_ref/#\//Z:/}" "${thumb_ref/#\//Z:/}" "$line" >> "$manifest"
done
echo "make_inputs: ${#files[@]} files, $images reference images, $thumbnails reference thumbnails"
