// The YCbCr and grey emitters: YCbCr -> blue, green, red straight into the
// band bitmap, with chroma upsampling by replication merged in: each chroma
// pair is converted once and its three offsets serve the one, two or four
// pixels it covers. Each layout has a whole-MCU form and an edge form.
// Row j of an MCU goes rowStride bytes below row j - 1 (bottom-up DIB).
// Each pixel's three bytes are stored as soon as they are looked up: written
// so, the compiler keeps plain byte stores, where gathering a row's bytes in
// registers first (GCC's vectorizer does, at -O2 and -O3) costs a shift and
// an OR per byte and measured slower.
#include <cstddef>
#include <cstring>

#include "colour_constants.h"
#include "pixel_output.h"

// A row's few chroma samples unrolled; other compilers do without.
#if defined(__GNUC__)
#define BANDJPEG_UNROLL_ROW _Pragma("GCC unroll 8")
#else
#define BANDJPEG_UNROLL_ROW
#endif

namespace {

// Whether a word may be stored at any address. Without unaligned stores
// (ARMv5) a word copied to the bitmap is a call to memcpy, and the grey
// pixels go out byte by byte.
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
constexpr bool kUnalignedWords = false;
#else
constexpr bool kUnalignedWords = true;
#endif

// One 32-bit word of the bitmap's bytes, first byte in the low bits; the
// bitmap's rows have no alignment a word could rely on.
inline void PutWord(uint8_t* out, uint32_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    std::memcpy(out, &word, 4);
}

struct Pixel {
    uint32_t blue;
    uint32_t green;
    uint32_t red;
};

inline void PutOne(uint8_t* out, const Pixel& p) {
    out[0] = static_cast<uint8_t>(p.blue);
    out[1] = static_cast<uint8_t>(p.green);
    out[2] = static_cast<uint8_t>(p.red);
}

// The range limit shifted by one chroma sample's three offsets: indexed by
// luma (0-255), it gives that pixel's clamped blue, green and red.
struct ChromaLimits {
    const uint8_t* blue;
    const uint8_t* green;
    const uint8_t* red;

    Pixel At(int32_t y) const {
        // Samples are 0-255: an unsigned index needs no sign extension.
        uint32_t index = static_cast<uint32_t>(y);
        return {blue[index], green[index], red[index]};
    }
};

// cbToG[cb] + crToG[cr] = kGreenBase - cb * kCbToGreen - cr * kCrToGreen
// exactly: the green sum before its shift.
constexpr ptrdiff_t kGreenBase = kColourHalf + 128 * (ptrdiff_t{kCbToGreen} + kCrToGreen);

struct ColourTables {
    const uint8_t* rangeLimit;
    const uint8_t* const* crToR;
    const uint8_t* const* cbToB;
    ptrdiff_t greenBase;

    explicit ColourTables(const JpegImage* image)
        : rangeLimit(image->sampleRangeLimit),
          crToR(image->crToR),
          cbToB(image->cbToB),
          greenBase(kGreenBase) {
#if defined(__arm__)
        // Held in a register on 32-bit ARM: a multiply-add each for cb and
        // cr, where the constant, which no immediate there encodes, took two
        // adds (an empty asm hides its value from the compiler).
        __asm__("" : "+r"(greenBase));
#endif
    }

    // Blue and red are looked up as the shifted range limits themselves;
    // green by two multiplications rather than two more table pointers to
    // keep in registers (pointer-wide, it needs no sign extension).
    ChromaLimits Limits(int32_t cbSample, int32_t crSample) const {
        ptrdiff_t cb = cbSample, cr = crSample;
        ptrdiff_t green = (greenBase - cb * kCbToGreen - cr * kCrToGreen) >> 16;
        return {cbToB[cb], rangeLimit + green, crToR[cr]};
    }
};

// One chroma row's worth of pixels: with H = 2 a chroma sample covers two
// columns (the odd last column takes its own sample); with two rows it also
// covers the pixel below, taken from the odd-row luma. kCols, when not 0, is
// the MCU's full width, known to the compiler.
template <int H, bool twoRows, uint32_t kCols>
inline void EmitChromaRow(const ColourTables& tables, const int32_t* lumaUpper, const int32_t* lumaLower,
                          const int32_t* cb, const int32_t* cr, uint8_t* upper, uint8_t* lower,
                          uint32_t cols) {
    if (kCols != 0) cols = kCols;
    const uint32_t samples = cols / H;
    BANDJPEG_UNROLL_ROW
    for (uint32_t c = 0; c < samples; ++c) {
        ChromaLimits limits = tables.Limits(cb[c], cr[c]);
        PutOne(upper + 3 * H * c, limits.At(lumaUpper[H * c]));
        if (H == 2) PutOne(upper + 3 * H * c + 3, limits.At(lumaUpper[H * c + 1]));
        if (twoRows) {
            PutOne(lower + 3 * H * c, limits.At(lumaLower[H * c]));
            if (H == 2) PutOne(lower + 3 * H * c + 3, limits.At(lumaLower[H * c + 1]));
        }
    }
    if (H == 2 && (cols & 1)) {
        ChromaLimits limits = tables.Limits(cb[samples], cr[samples]);
        PutOne(upper + 3 * (cols - 1), limits.At(lumaUpper[cols - 1]));
        if (twoRows) PutOne(lower + 3 * (cols - 1), limits.At(lumaLower[cols - 1]));
    }
}

// The planes of mcu_layouts.cpp: luma first (even rows, then odd rows when
// V = 2), then 8 x 8 Cb, then 8 x 8 Cr. kWhole: a whole MCU, its size known
// to the compiler (cols and rows are not read); otherwise the top-left cols x
// rows of one at the image's right or bottom edge.
template <int H, int V, bool kWhole>
inline void EmitMcuPlanes(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    constexpr int lumaWidth = 8 * H;
    constexpr int lumaSamples = 64 * H * V;
    const ColourTables tables(image);
    const int32_t* lumaEven = image->sampleBuffer;
    const int32_t* lumaOdd = lumaEven + lumaSamples / 2;
    const int32_t* cb = lumaEven + lumaSamples;
    const int32_t* cr = cb + 64;
    const size_t stride = image->rowStride;
    if (kWhole) rows = 8 * V;

    const uint32_t chromaRows = rows / V;
    for (uint32_t i = 0; i < chromaRows; ++i) {
        uint8_t* upper = dest - size_t{V * i} * stride;
        EmitChromaRow<H, V == 2, kWhole ? 8 * H : 0>(tables, lumaEven + lumaWidth * i,
                                                     lumaOdd + lumaWidth * i, cb + 8 * i, cr + 8 * i, upper,
                                                     upper - (V - 1) * stride, cols);
    }
    // With V = 2 and an odd row count the last row stands alone: its luma is
    // the next even row, its chroma the next chroma row.
    if (V == 2 && (rows & 1)) {
        const int32_t* luma = lumaEven + lumaWidth * chromaRows;
        uint8_t* last = dest - size_t{rows - 1} * stride;
        EmitChromaRow<H, false, 0>(tables, luma, luma, cb + 8 * chromaRows, cr + 8 * chromaRows, last, last,
                                   cols);
    }
}

// Grey samples are 0-255 already (the inverse DCT clamps them): each becomes
// its B = G = R triplet by multiplication, four pixels to three words (where
// words can be stored at any address; else three bytes a pixel).
template <bool kWhole>
inline void EmitGreyPlane(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    if (kWhole) cols = rows = 8;
    const int32_t* luma = image->sampleBuffer;
    const size_t stride = image->rowStride;
    const uint32_t groups = kUnalignedWords ? cols / 4 : 0;
    for (uint32_t r = 0; r < rows; ++r, luma += 8) {
        uint8_t* pixel = dest - r * stride;
        for (uint32_t g = 0; g < groups; ++g, pixel += 12) {
            uint32_t v0 = static_cast<uint8_t>(luma[4 * g]), v1 = static_cast<uint8_t>(luma[4 * g + 1]);
            uint32_t v2 = static_cast<uint8_t>(luma[4 * g + 2]), v3 = static_cast<uint8_t>(luma[4 * g + 3]);
            PutWord(pixel, v0 * 0x00010101u | v1 << 24);
            PutWord(pixel + 4, v1 * 0x00000101u | v2 * 0x01010000u);
            PutWord(pixel + 8, v2 | v3 * 0x01010100u);
        }
        BANDJPEG_UNROLL_ROW
        for (uint32_t c = 4 * groups; c < cols; ++c, pixel += 3) {
            uint8_t v = static_cast<uint8_t>(luma[c]);
            pixel[0] = v;
            pixel[1] = v;
            pixel[2] = v;
        }
    }
}

}  // namespace

void EmitMcuH2V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 2, true>(image, dest, cols, rows);
}

void EmitMcuH2V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 1, true>(image, dest, cols, rows);
}

void EmitMcuH1V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 2, true>(image, dest, cols, rows);
}

void EmitMcuH1V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 1, true>(image, dest, cols, rows);
}

void EmitMcuGray(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitGreyPlane<true>(image, dest, cols, rows);
}

void EmitMcuH2V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 2, false>(image, dest, cols, rows);
}

void EmitMcuH2V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 1, false>(image, dest, cols, rows);
}

void EmitMcuH1V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 2, false>(image, dest, cols, rows);
}

void EmitMcuH1V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 1, false>(image, dest, cols, rows);
}

void EmitMcuGrayEdge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitGreyPlane<false>(image, dest, cols, rows);
}
