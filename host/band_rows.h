// The rows a band delivered, read out of its bitmap: a 24-bit bottom-up DIB
// whose top row is the band's first image row.
#ifndef BANDJPEG_HOST_BAND_ROWS_H
#define BANDJPEG_HOST_BAND_ROWS_H

#include <cstddef>
#include <cstdint>

#include "platform.h"

struct BandRows {
    const uint8_t* bits = nullptr;  // the bitmap's first byte (its bottom row)
    size_t stride = 0;              // 3 * width rounded up to 4
    uint32_t width = 0;
    uint32_t height = 0;  // rows of the bitmap, not of the image
};

// The 24-bit DIB selected into the band's DC; false when there is none.
bool OpenBandRows(HDC band, BandRows* rows);

// Delivered row k of the band (0 = the first), width BGR pixels.
inline const uint8_t* BandRow(const BandRows& band, uint32_t k) {
    return band.bits + (size_t{band.height} - 1 - k) * band.stride;
}

// The first `count` delivered rows, top-down, 3 * width bytes each.
void CopyBandRows(const BandRows& band, uint32_t count, uint8_t* out);

#endif
