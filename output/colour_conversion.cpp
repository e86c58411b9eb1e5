// YCbCr -> blue, green, red straight into the band bitmap, with chroma
// upsampling by replication merged in: each chroma pair is converted once
// and its three offsets serve the one, two or four pixels it covers.
// Row j of an MCU goes rowStride bytes below row j - 1 (bottom-up DIB).
#include <cstddef>

#include "pixel_output.h"

namespace {

struct ColourOffsets {
    int32_t blue;
    int32_t green;
    int32_t red;
};

struct ColourTables {
    const uint8_t* limit;
    const int32_t* crToR;
    const int32_t* cbToB;
    const int32_t* crToG;
    const int32_t* cbToG;

    explicit ColourTables(const JpegImage* image)
        : limit(image->sampleRangeLimit),
          crToR(image->crToR),
          cbToB(image->cbToB),
          crToG(image->crToG),
          cbToG(image->cbToG) {}

    ColourOffsets Offsets(int32_t cb, int32_t cr) const {
        return {cbToB[cb], (cbToG[cb] + crToG[cr]) >> 16, crToR[cr]};
    }

    void Put(uint8_t* pixel, int32_t y, const ColourOffsets& offsets) const {
        pixel[0] = limit[y + offsets.blue];
        pixel[1] = limit[y + offsets.green];
        pixel[2] = limit[y + offsets.red];
    }
};

// One chroma row's worth of pixels: with H = 2 a chroma sample covers two
// columns (the odd last column takes its own pair); with two rows it also
// covers the pixel below, taken from the odd-row luma.
template <int H, bool twoRows>
inline void EmitChromaRow(const ColourTables tables, const int32_t* lumaUpper, const int32_t* lumaLower,
                          const int32_t* cb, const int32_t* cr, uint8_t* upper, uint8_t* lower,
                          uint32_t cols) {
    if (H == 2) {
        uint32_t pairs = cols / 2;
        for (uint32_t p = 0; p < pairs; ++p, upper += 6, lower += 6) {
            ColourOffsets offsets = tables.Offsets(cb[p], cr[p]);
            tables.Put(upper, lumaUpper[2 * p], offsets);
            tables.Put(upper + 3, lumaUpper[2 * p + 1], offsets);
            if (twoRows) {
                tables.Put(lower, lumaLower[2 * p], offsets);
                tables.Put(lower + 3, lumaLower[2 * p + 1], offsets);
            }
        }
        if (cols & 1) {
            ColourOffsets offsets = tables.Offsets(cb[pairs], cr[pairs]);
            tables.Put(upper, lumaUpper[cols - 1], offsets);
            if (twoRows) tables.Put(lower, lumaLower[cols - 1], offsets);
        }
    } else {
        for (uint32_t c = 0; c < cols; ++c, upper += 3, lower += 3) {
            ColourOffsets offsets = tables.Offsets(cb[c], cr[c]);
            tables.Put(upper, lumaUpper[c], offsets);
            if (twoRows) tables.Put(lower, lumaLower[c], offsets);
        }
    }
}

// The planes of mcu_layouts.cpp: luma first (even rows, then odd rows when
// V = 2), then 8 x 8 Cb, then 8 x 8 Cr.
template <int H, int V>
void EmitMcuYcc(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    constexpr int lumaWidth = 8 * H;
    constexpr int lumaSamples = 64 * H * V;
    const ColourTables tables(image);
    const int32_t* lumaEven = image->sampleBuffer;
    const int32_t* lumaOdd = lumaEven + lumaSamples / 2;
    const int32_t* cb = lumaEven + lumaSamples;
    const int32_t* cr = cb + 64;
    const size_t stride = image->rowStride;

    uint32_t chromaRows = rows / V;
    for (uint32_t i = 0; i < chromaRows; ++i) {
        uint8_t* upper = dest - size_t{V * i} * stride;
        EmitChromaRow<H, V == 2>(tables, lumaEven + lumaWidth * i, lumaOdd + lumaWidth * i, cb + 8 * i,
                                 cr + 8 * i, upper, V == 2 ? upper - stride : upper, cols);
    }
    // With V = 2 and an odd row count the last row stands alone: its luma is
    // the next even row, its chroma the next chroma row. The row pointer
    // stands in for the unused lower row too: EmitChromaRow steps it along
    // without writing, and a null pointer may not be stepped.
    if (V == 2 && (rows & 1)) {
        uint8_t* last = dest - size_t{rows - 1} * stride;
        EmitChromaRow<H, false>(tables, lumaEven + lumaWidth * chromaRows, nullptr, cb + 8 * chromaRows,
                                cr + 8 * chromaRows, last, last, cols);
    }
}

}  // namespace

void EmitMcuH2V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYcc<2, 2>(image, dest, cols, rows);
}

void EmitMcuH2V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYcc<2, 1>(image, dest, cols, rows);
}

void EmitMcuH1V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYcc<1, 2>(image, dest, cols, rows);
}

void EmitMcuH1V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYcc<1, 1>(image, dest, cols, rows);
}

void EmitMcuGray(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    const uint8_t* limit = image->sampleRangeLimit;
    const int32_t* luma = image->sampleBuffer;
    const size_t stride = image->rowStride;
    for (uint32_t r = 0; r < rows; ++r, luma += 8) {
        uint8_t* pixel = dest - r * stride;
        for (uint32_t c = 0; c < cols; ++c, pixel += 3) pixel[0] = pixel[1] = pixel[2] = limit[luma[c]];
    }
}
