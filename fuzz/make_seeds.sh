#!/usr/bin/env bash
# Writes the fuzzer's seed corpus into DIR: small baseline images of every
# layout (4:2:0, 4:2:2, 4:4:0, 4:4:4, grey; RGB at each sampling), with and
# without restart markers, made by libjpeg's cjpeg, and Exif files with a JPEG thumbnail,
# a capture date and a related sound file in both byte orders (exiftool);
# then files edited byte by byte (perl) for what the encoders do not write:
# 16-bit quantisation tables, a scan in another component order, COM and
# other APPn segments, a chain of IFDs longer than the reader walks,
# thumbnails nested deeper than the reader follows, and a fan-out of them.
# Usage: fuzz/make_seeds.sh DIR
set -euo pipefail
out=${1:?usage: make_seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A binary PPM (or PGM) with gradients and a little noise, so that DC and AC
# coefficients of every size turn up.
picture() { # width height channels file
  LC_ALL=C awk -v w="$1" -v h="$2" -v c="$3" 'BEGIN {
    printf "%s\n%d %d\n255\n", (c == 3 ? "P6" : "P5"), w, h
    seed = 7
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) for (k = 0; k < c; k++) {
      seed = (seed * 1103515245 + 12345) % 2147483648
      v = (x * 255 / w + y * 97 / h + k * 60 + (seed % 40)) % 256
      if ((x / 4 + y / 4) % 2 >= 1 && k == 0) v = 255 - v
      printf "%c", int(v)
    }
  }' > "$4"
}

picture 35 19 3 "$work/colour.ppm"
picture 35 19 1 "$work/grey.pgm"
picture 16 12 3 "$work/thumb.ppm"
picture 48 40 3 "$work/host.ppm"

for sampling in 2x2 2x1 1x2 1x1; do
  cjpeg -baseline -quality 80 -sample "$sampling" -outfile "$out/layout_$sampling.jpg" "$work/colour.ppm"
  cjpeg -baseline -quality 60 -sample "$sampling" -restart 1B -outfile "$out/restart_$sampling.jpg" "$work/colour.ppm"
  # R, G, B components (Adobe transform 0): the RGB emitters.
  cjpeg -baseline -quality 80 -rgb -sample "$sampling" -outfile "$out/rgb_$sampling.jpg" "$work/colour.ppm"
done
cjpeg -baseline -quality 80 -grayscale -outfile "$out/layout_grey.jpg" "$work/grey.pgm"
cjpeg -baseline -quality 60 -grayscale -restart 2B -outfile "$out/restart_grey.jpg" "$work/grey.pgm"
cjpeg -baseline -quality 95 -optimize -sample 2x2 -restart 3B -outfile "$out/optimised_2x2.jpg" "$work/colour.ppm"

cjpeg -baseline -quality 50 -sample 2x2 -outfile "$work/thumb.jpg" "$work/thumb.ppm"
cjpeg -baseline -quality 70 -sample 2x1 -restart 2B -outfile "$work/host.jpg" "$work/host.ppm"
for order in II MM; do
  exiftool -q -m -ExifByteOrder="$order" "-ThumbnailImage<=$work/thumb.jpg" \
    -DateTimeOriginal="2004:05:06 07:08:09" -RelatedSoundFile="SND00042.WAV" \
    -o "$out/exif_thumbnail_$order.jpg" "$work/host.jpg"
done

# Dates in IFD0 (DateTime, 0x0132) only, and a zeroed DateTimeOriginal.
exiftool -q -m -ExifByteOrder=MM -ModifyDate="2010:11:12 13:14:15" -o "$out/exif_ifd0_date_MM.jpg" "$work/host.jpg"
# exiftool refuses to write a zero date: a placeholder of its length is replaced.
exiftool -q -m -ExifByteOrder=II -DateTimeOriginal="1999:09:09 09:09:09" -RelatedSoundFile="A.WAV" \
  -o "$work/dated.jpg" "$work/host.jpg"
perl -0777 -pe 's/1999:09:09 09:09:09/0000:00:00 00:00:00/' "$work/dated.jpg" > "$out/exif_zero_date_II.jpg"

# Thumbnails nested five deep: the reader makes records of the first three
# levels and leaves the fourth unread.
picture 8 8 3 "$work/tiny.ppm"
cjpeg -baseline -quality 30 -sample 1x1 -outfile "$work/nest4.jpg" "$work/tiny.ppm"
for level in 3 2 1; do
  exiftool -q -m -ExifByteOrder=II "-ThumbnailImage<=$work/nest$((level + 1)).jpg" \
    -o "$work/nest$level.jpg" "$work/nest4.jpg"
done
exiftool -q -m -ExifByteOrder=MM "-ThumbnailImage<=$work/nest1.jpg" -o "$out/exif_nested_thumbnails.jpg" \
  "$work/host.jpg"

# Baseline, but in three non-interleaved scans (the decoder refuses those).
printf '0;\n1;\n2;\n' > "$work/scans.txt"
cjpeg -baseline -quality 80 -sample 1x1 -scans "$work/scans.txt" -outfile "$out/separate_scans.jpg" \
  "$work/colour.ppm"

# Byte edits of the segments before SOS (T.81 B.2): MODE IN OUT.
edit() {
  perl -e '
    use strict; use warnings;
    my ($mode, $in, $out) = @ARGV;
    open(my $f, "<:raw", $in) or die "$in: $!"; local $/; my $d = <$f>; close $f;
    substr($d, 0, 2) eq "\xFF\xD8" or die "$in: no SOI";
    my ($pos, @segments) = (2);
    while (1) {
      my ($marker, $length) = unpack("n n", substr($d, $pos, 4));
      last if $marker == 0xFFDA;
      push @segments, [$marker, substr($d, $pos + 4, $length - 2)];
      $pos += 2 + $length;
    }
    my $rest = substr($d, $pos);  # SOS and the entropy-coded data
    my $segment = sub { pack("n n", $_[0], length($_[1]) + 2) . $_[1] };
    if ($mode eq "dqt16") {    # every table again with 16-bit entries (Pq = 1)
      for my $s (grep { $_->[0] == 0xFFDB } @segments) {
        my ($p, $new) = ($s->[1], "");
        while (length $p) {
          my $pqtq = ord($p);
          $new .= chr(0x10 | ($pqtq & 15)) . pack("n64", unpack("C64", substr($p, 1, 64)));
          $p = substr($p, 65);
        }
        $s->[1] = $new;
      }
    } elsif ($mode eq "reverse_scan") {   # the SOS names its components last first
      my ($length, $n) = unpack("n C", substr($rest, 2, 3));
      my @pairs = reverse unpack("(a2)$n", substr($rest, 5, 2 * $n));
      substr($rest, 5, 2 * $n) = join("", @pairs);
    } elsif ($mode eq "segments") {   # COM, APP2, APP14 and an empty COM first
      unshift @segments, [0xFFFE, ""], [0xFFFE, "made by make_seeds.sh"],
        [0xFFE2, "ICC_PROFILE\x00\x01\x01"], [0xFFEE, "Adobe\x00\x64\x00\x00\x00\x00\x01"];
    } elsif ($mode eq "ifd_chain") {  # IFD0 with a date, then 19 empty IFDs chained
      my ($ifds, $first, $date) = (20, 8, "2001:02:03 04:05:06\x00");
      my $dateAt = $first + 18 + 6 * ($ifds - 1);
      my $tiff = "II*\x00" . pack("V", $first);
      $tiff .= pack("v v v V V V", 1, 0x0132, 2, length($date), $dateAt, $first + 18);
      for my $i (1 .. $ifds - 1) {
        my $next = $i == $ifds - 1 ? 0 : $first + 18 + 6 * $i;
        $tiff .= pack("v V", 0, $next);
      }
      $tiff .= $date;
      unshift @segments, [0xFFE1, "Exif\x00\x00" . $tiff];
    } else { die "unknown mode $mode" }
    open(my $o, ">:raw", $out) or die "$out: $!";
    print $o "\xFF\xD8", (map { $segment->(@$_) } @segments), $rest;
  ' "$@"
}
edit dqt16 "$out/layout_2x2.jpg" "$out/dqt16_2x2.jpg"
edit dqt16 "$out/restart_grey.jpg" "$out/dqt16_restart_grey.jpg"
edit reverse_scan "$out/layout_1x1.jpg" "$out/scan_order_1x1.jpg"
edit reverse_scan "$out/restart_2x1.jpg" "$out/scan_order_restart_2x1.jpg"
edit segments "$out/layout_1x2.jpg" "$out/segments_1x2.jpg"
edit ifd_chain "$out/layout_grey.jpg" "$out/exif_ifd_chain.jpg"

# A thumbnail fan-out: three levels of thumbnails inside the grey image,
# each directory giving its thumbnail's length 8 times. A reader that made a
# record per length entry made 8^3 of the innermost; the target's bound on
# the header walk's time stops any such growth.
perl -e '
  use strict; use warnings;
  my ($in, $out) = @ARGV;
  open(my $f, "<:raw", $in) or die "$in: $!"; local $/; my $base = <$f>; close $f;
  my $jpeg = $base;
  for my $level (1 .. 3) {
    my $tiff = "II*\x00" . pack("V", 8 + length($jpeg)) . $jpeg;  # IFD0 after the thumbnail
    my @entries = ([0x0103, 3, 1, 6], [0x0201, 4, 1, 8], map { [0x0202, 4, 1, length($jpeg)] } 1 .. 8);
    $tiff .= pack("v", scalar @entries) . join("", map { pack("v v V V", @$_) } @entries) . pack("V", 0);
    my $app1 = "Exif\x00\x00" . $tiff;
    $jpeg = "\xFF\xD8" . pack("n n", 0xFFE1, length($app1) + 2) . $app1 . substr($base, 2);
  }
  open(my $o, ">:raw", $out) or die "$out: $!";
  print $o $jpeg;
' "$out/layout_grey.jpg" "$out/exif_thumbnail_fan_out.jpg"

# Decompression bombs: 65535 x 65535 frames, grey and 4:2:0, whose Huffman
# tables make the all-ones pattern a code, with no entropy-coded data at all.
# The decoder must stop at the first MCU instead of decoding every row from
# the 1-bits it feeds at the EOI. Arguments: SOF0 and SOS payloads in hex.
bomb() {
  perl -e '
    use strict; use warnings;
    my ($sof, $sos, $out) = (pack("H*", $ARGV[0]), pack("H*", $ARGV[1]), $ARGV[2]);
    my $segment = sub { pack("n n", $_[0], length($_[1]) + 2) . $_[1] };
    my $table = sub { chr($_[0]) . "\x02" . ("\x00" x 15) . "\x00\x00" };  # two 1-bit codes
    open(my $o, ">:raw", $out) or die "$out: $!";
    print $o "\xFF\xD8", $segment->(0xFFDB, "\x00" . ("\x01" x 64)), $segment->(0xFFC4, $table->(0x00)),
      $segment->(0xFFC4, $table->(0x10)), $segment->(0xFFC0, $sof), $segment->(0xFFDA, $sos), "\xFF\xD9";
  ' "$@"
}
bomb 08ffffffff01011100 010100003f00 "$out/bomb_grey.jpg"
bomb 08ffffffff03012200021100031100 03010002000300003f00 "$out/bomb_2x2.jpg"
