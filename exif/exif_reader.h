// Exif metadata: the APP1 reader (Exif 2.x, TIFF 6.0 structure).
#ifndef BANDJPEG_EXIF_READER_H
#define BANDJPEG_EXIF_READER_H

#include "jpeg_image.h"

// Thumbnails nested deeper than this are not made: a crafted file could
// otherwise nest them until the stack runs out.
constexpr uint32_t kMaxThumbnailDepth = 3;

void ReadExifSegment(JpegImage* image);

#endif
