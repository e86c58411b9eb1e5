/* The bytes of one row of a 24-bit DIB, for hosts in C and C++: 3 * width
   rounded up to a multiple of 4. The band bitmap's rows are laid out so
   (its pixels at 3 * x, the rest of the row padding), and so are a 24-bit
   BMP file's. The library computes the same for itself (rowStride). */
#ifndef BANDJPEG_HOST_DIB_STRIDE_H
#define BANDJPEG_HOST_DIB_STRIDE_H

#include <stdint.h>

/* Exact for every width a JPEG frame can give (at most 65535). */
static inline uint32_t DibStride(uint32_t width) { return (width * 3u + 3u) & ~3u; }

#endif
