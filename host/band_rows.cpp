/*
 * Finds the 24-bit DIB selected into a band's DC and copies its rows out top-down without their
 * padding.
 */
#include "band_rows.h"

#include <cstring>

#include "dib_stride.h"

bool OpenBandRows(HDC band, BandRows* rows) {
    BITMAPINFOHEADER header;
    void* bits = nullptr;
    // A height of 0 or below is refused because BandRow counts rows up from the bitmap's bottom
    // and needs a positive height.
    if (band == nullptr || !GetSelectedDibSection(band, &header, &bits) || bits == nullptr ||
        header.biBitCount != 24 || header.biWidth <= 0 || header.biHeight <= 0)
        return false;
    rows->bits = static_cast<const uint8_t*>(bits);
    rows->width = static_cast<uint32_t>(header.biWidth);
    rows->height = static_cast<uint32_t>(header.biHeight);
    rows->stride = DibStride(rows->width);
    return true;
}

void CopyBandRows(const BandRows& band, uint32_t count, uint8_t* out) {
    const size_t bytes = size_t{band.width} * 3;
    for (uint32_t k = 0; k < count; ++k) std::memcpy(out + k * bytes, BandRow(band, k), bytes);
}
