// Exif metadata: the APP1 reader (Exif 2.x, TIFF 6.0 structure).
#ifndef BANDJPEG_EXIF_READER_H
#define BANDJPEG_EXIF_READER_H

#include <cstddef>
#include <cstdint>

#include "jpeg_image.h"

// Thumbnails nested deeper than this are not made: a crafted file could
// otherwise nest them until the stack runs out.
constexpr uint32_t kMaxThumbnailDepth = 3;

void ReadExifSegment(JpegImage* image);

// A capture date and time as the queries hand it out.
struct ExifDate {
    uint16_t year, month, day, hour, minute, second;
};

// True when the first 19 of length characters are the Exif form
// "YYYY:MM:DD HH:MM:SS" in digits (Exif 2.2 4.6.5) and name a real time
// from 1601 on; date is written only then.
bool ParseExifDate(const char* text, size_t length, ExifDate* date);

#endif
