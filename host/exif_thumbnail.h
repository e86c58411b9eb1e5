// Where in a file the decoder finds its Exif thumbnail, found by the host
// from the bytes alone: the library hands out the thumbnail's record, not
// its bytes, and the words for a refused thumbnail come from its bytes.
#ifndef BANDJPEG_HOST_EXIF_THUMBNAIL_H
#define BANDJPEG_HOST_EXIF_THUMBNAIL_H

#include <cstddef>
#include <cstdint>

// The bytes the decoder makes the thumbnail record of (IFD1's
// JPEGInterchangeFormat and its length, by the decoder's rules: see
// docs/behaviour.md, "Exif"): their offset in data and their length.
// False when it makes none.
bool FindExifThumbnail(const uint8_t* data, size_t size, size_t* offset, size_t* length);

#endif
