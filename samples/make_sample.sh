#!/bin/sh
# Regenerates samples/sample.jpg: a synthetic 320x240 picture (gradients,
# discs and stripes drawn by the Python below, nothing photographed) encoded
# by libjpeg-turbo's cjpeg as baseline 4:2:0 with a restart interval of 7
# MCUs, then given an Exif APP1 by exiftool: DateTimeOriginal, a
# RelatedSoundFile name and a 160x120 JPEG thumbnail of the same picture.
# Needs python3, cjpeg (libjpeg-turbo-progs) and exiftool.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

picture() { # width height file: a binary PPM
    python3 - "$1" "$2" "$3" <<'PY'
import math, sys
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
out = bytearray(b"P6\n%d %d\n255\n" % (w, h))
for y in range(h):
    for x in range(w):
        u, v = x / w, y / h
        r = 255 * u
        g = 255 * v
        b = 128 + 100 * math.sin(6.0 * u + 4.0 * v)
        # a red and a blue disc with hard edges, stripes in the bottom band
        if (u - 0.3) ** 2 + (v - 0.4) ** 2 < 0.04:
            r, g, b = 230, 40, 30
        if (u - 0.72) ** 2 + (v - 0.55) ** 2 < 0.02:
            r, g, b = 20, 60, 220
        if v > 0.8 and int(x / (w / 40)) % 2 == 0:
            r, g, b = 250, 250, 250
        out += bytes(max(0, min(255, int(c))) for c in (r, g, b))
open(path, "wb").write(out)
PY
}

picture 320 240 "$work/main.ppm"
picture 160 120 "$work/thumb.ppm"
cjpeg -quality 80 -sample 2x2 -restart 7B -outfile "$work/sample.jpg" "$work/main.ppm"
cjpeg -quality 70 -sample 2x2 -outfile "$work/thumb.jpg" "$work/thumb.ppm"
exiftool -q -overwrite_original \
    -DateTimeOriginal="2026:12:22 14:30:15" \
    -RelatedSoundFile="SND_0042.WAV" \
    "-ThumbnailImage<=$work/thumb.jpg" \
    "$work/sample.jpg"
cp "$work/sample.jpg" "$here/sample.jpg"
