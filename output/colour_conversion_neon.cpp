// The colour converters of colour_conversion.cpp with NEON: one row of up to
// 16 pixels at a time, for the four YCbCr layouts and grey. The colour terms
// are computed by the tables' own formulas in 32-bit lanes, added to the luma
// in 16-bit lanes (exact: both are small) and clamped by saturating narrows,
// and vst3 interleaves blue, green and red, so the bytes equal the scalar
// converters' exactly. A clipped MCU's row is built whole
// and only its cols pixels are copied out.
// On 32-bit ARM this file is compiled for NEON and only called where the
// processor has it; on aarch64 NEON is always there.
#include <cstddef>
#include <cstring>

#include "colour_constants.h"
#include "pixel_output.h"

#if BANDJPEG_NEON
#if defined(__arm__) && !defined(__ARM_NEON)
#pragma GCC target("fpu=neon")
#endif
#include <arm_neon.h>

#define BANDJPEG_INLINE inline __attribute__((always_inline))

namespace {

// Blue, green and red terms of eight chroma pairs. Each lies within
// -227..226, so it and a luma sample (0-255) add exactly in 16 bits.
struct ChromaTerms {
    int16x8_t blue;
    int16x8_t green;
    int16x8_t red;
};

// cbToB, crToR: (k * (c - 128) + 32768) >> 16; the green term:
// (-22554 * (cb - 128) + 32768 - 46802 * (cr - 128)) >> 16. In 32 bits, then
// narrowed by the shift (the results fit in 16 bits, so nothing is lost).
// The multipliers come as vector lanes (one multiply-add by a lane each).
BANDJPEG_INLINE ChromaTerms ComputeTerms(const int32_t* cb, const int32_t* cr) {
    static const int32_t kLanes[4] = {kCbToBlue, kCrToRed, -kCbToGreen, -kCrToGreen};
    const int32x2_t blueRed = vld1_s32(kLanes), green = vld1_s32(kLanes + 2);
    const int32x4_t centre = vdupq_n_s32(128);
    const int32x4_t half = vdupq_n_s32(kColourHalf);
    int32x4_t dcb0 = vsubq_s32(vld1q_s32(cb), centre), dcb1 = vsubq_s32(vld1q_s32(cb + 4), centre);
    int32x4_t dcr0 = vsubq_s32(vld1q_s32(cr), centre), dcr1 = vsubq_s32(vld1q_s32(cr + 4), centre);
    ChromaTerms terms;
    terms.blue = vcombine_s16(vshrn_n_s32(vmlaq_lane_s32(half, dcb0, blueRed, 0), 16),
                              vshrn_n_s32(vmlaq_lane_s32(half, dcb1, blueRed, 0), 16));
    terms.red = vcombine_s16(vshrn_n_s32(vmlaq_lane_s32(half, dcr0, blueRed, 1), 16),
                             vshrn_n_s32(vmlaq_lane_s32(half, dcr1, blueRed, 1), 16));
    int32x4_t green0 = vmlaq_lane_s32(vmlaq_lane_s32(half, dcb0, green, 0), dcr0, green, 1);
    int32x4_t green1 = vmlaq_lane_s32(vmlaq_lane_s32(half, dcb1, green, 0), dcr1, green, 1);
    terms.green = vcombine_s16(vshrn_n_s32(green0, 16), vshrn_n_s32(green1, 16));
    return terms;
}

// The terms of one chroma row spread over sixteen pixels (two each).
struct WideTerms {
    int16x8x2_t blue;
    int16x8x2_t green;
    int16x8x2_t red;
};

// A term's 32-bit sum holds the term in its upper half (the shift by 16);
// shifting that into the lower half too gives the term in both 16-bit lanes,
// that is, once for each of the two pixels its chroma covers, in one
// instruction and on either byte order.
BANDJPEG_INLINE int16x8_t TermTwice(int32x4_t sum) {
    uint32x4_t bits = vreinterpretq_u32_s32(sum);
    return vreinterpretq_s16_u32(vsriq_n_u32(bits, bits, 16));
}

// The terms of ComputeTerms, each already spread over its two pixels.
BANDJPEG_INLINE WideTerms ComputeWideTerms(const int32_t* cb, const int32_t* cr) {
    static const int32_t kLanes[4] = {kCbToBlue, kCrToRed, -kCbToGreen, -kCrToGreen};
    const int32x2_t blueRed = vld1_s32(kLanes), green = vld1_s32(kLanes + 2);
    const int32x4_t centre = vdupq_n_s32(128);
    const int32x4_t half = vdupq_n_s32(kColourHalf);
    int32x4_t dcb0 = vsubq_s32(vld1q_s32(cb), centre), dcb1 = vsubq_s32(vld1q_s32(cb + 4), centre);
    int32x4_t dcr0 = vsubq_s32(vld1q_s32(cr), centre), dcr1 = vsubq_s32(vld1q_s32(cr + 4), centre);
    WideTerms terms;
    terms.blue.val[0] = TermTwice(vmlaq_lane_s32(half, dcb0, blueRed, 0));
    terms.blue.val[1] = TermTwice(vmlaq_lane_s32(half, dcb1, blueRed, 0));
    terms.red.val[0] = TermTwice(vmlaq_lane_s32(half, dcr0, blueRed, 1));
    terms.red.val[1] = TermTwice(vmlaq_lane_s32(half, dcr1, blueRed, 1));
    terms.green.val[0] = TermTwice(vmlaq_lane_s32(vmlaq_lane_s32(half, dcb0, green, 0), dcr0, green, 1));
    terms.green.val[1] = TermTwice(vmlaq_lane_s32(vmlaq_lane_s32(half, dcb1, green, 0), dcr1, green, 1));
    return terms;
}

// Eight luma samples (0-255) as 16-bit lanes: on a little-endian processor
// the low half of each 32-bit sample is its value, and a de-interleaving
// load picks the low halves out in one instruction.
BANDJPEG_INLINE int16x8_t LoadLuma(const int32_t* luma) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return vld2q_s16(reinterpret_cast<const int16_t*>(luma)).val[0];
#else
    return vcombine_s16(vmovn_s32(vld1q_s32(luma)), vmovn_s32(vld1q_s32(luma + 4)));
#endif
}

// Y + term for eight pixels, clamped to 0-255 by the saturating narrow.
BANDJPEG_INLINE uint8x8_t Channel(int16x8_t y, int16x8_t term) { return vqmovun_s16(vaddq_s16(y, term)); }

// Writes 3 * cols bytes of the 48 (or 24) in pixels.
BANDJPEG_INLINE void CopyClipped(const uint8_t* pixels, uint8_t* out, uint32_t cols) {
    std::memcpy(out, pixels, 3 * size_t{cols});
}

// One row of sixteen pixels whose chroma covers two columns each, stored as
// two runs of eight (one vst3 of d registers each, as a vst3 of q registers
// would be).
BANDJPEG_INLINE void EmitRow16(const int32_t* luma, const WideTerms& terms, uint8_t* out, uint32_t cols) {
    uint8_t row[48];
    uint8_t* target = cols == 16 ? out : row;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        int16x8_t y = LoadLuma(luma + 8 * h);
        uint8x8x3_t pixels;
        pixels.val[0] = Channel(y, terms.blue.val[h]);
        pixels.val[1] = Channel(y, terms.green.val[h]);
        pixels.val[2] = Channel(y, terms.red.val[h]);
        vst3_u8(target + 24 * h, pixels);
    }
    if (cols != 16) CopyClipped(row, out, cols);
}

// One row of eight pixels, a chroma pair each.
BANDJPEG_INLINE void EmitRow8(const int32_t* luma, const ChromaTerms& terms, uint8_t* out, uint32_t cols) {
    int16x8_t y = LoadLuma(luma);
    uint8x8x3_t pixels;
    pixels.val[0] = Channel(y, terms.blue);
    pixels.val[1] = Channel(y, terms.green);
    pixels.val[2] = Channel(y, terms.red);
    if (cols == 8) {
        vst3_u8(out, pixels);
    } else {
        uint8_t row[24];
        vst3_u8(row, pixels);
        CopyClipped(row, out, cols);
    }
}

// The planes of mcu_layouts.cpp: luma first (even rows, then odd rows when
// V = 2), then 8 x 8 Cb, then 8 x 8 Cr. The lone last row of an odd row
// count takes the next even luma row and the next chroma row.
template <int H, int V>
void EmitMcuYccNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    constexpr int lumaWidth = 8 * H;
    constexpr int lumaSamples = 64 * H * V;
    const int32_t* lumaEven = image->sampleBuffer;
    const int32_t* lumaOdd = lumaEven + lumaSamples / 2;
    const int32_t* cb = lumaEven + lumaSamples;
    const int32_t* cr = cb + 64;
    const size_t stride = image->rowStride;
    for (uint32_t i = 0; i * V < rows; ++i) {
        uint8_t* upper = dest - size_t{V * i} * stride;
        if (H == 2) {
            WideTerms wide = ComputeWideTerms(cb + 8 * i, cr + 8 * i);
            EmitRow16(lumaEven + lumaWidth * i, wide, upper, cols);
            if (V == 2 && 2 * i + 1 < rows) EmitRow16(lumaOdd + lumaWidth * i, wide, upper - stride, cols);
        } else {
            ChromaTerms terms = ComputeTerms(cb + 8 * i, cr + 8 * i);
            EmitRow8(lumaEven + lumaWidth * i, terms, upper, cols);
            if (V == 2 && 2 * i + 1 < rows) EmitRow8(lumaOdd + lumaWidth * i, terms, upper - stride, cols);
        }
    }
}

}  // namespace

void EmitMcuH2V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccNeon<2, 2>(image, dest, cols, rows);
}

void EmitMcuH2V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccNeon<2, 1>(image, dest, cols, rows);
}

void EmitMcuH1V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccNeon<1, 2>(image, dest, cols, rows);
}

void EmitMcuH1V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccNeon<1, 1>(image, dest, cols, rows);
}

// Grey: the one sample, clamped, three times per pixel.
void EmitMcuGrayNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    const int32_t* luma = image->sampleBuffer;
    const size_t stride = image->rowStride;
    for (uint32_t r = 0; r < rows; ++r, luma += 8) {
        int16x8_t narrow = vcombine_s16(vqmovn_s32(vld1q_s32(luma)), vqmovn_s32(vld1q_s32(luma + 4)));
        uint8x8_t grey = vqmovun_s16(narrow);
        uint8x8x3_t pixels = {{grey, grey, grey}};
        uint8_t* out = dest - r * stride;
        if (cols == 8) {
            vst3_u8(out, pixels);
        } else {
            uint8_t row[24];
            vst3_u8(row, pixels);
            CopyClipped(row, out, cols);
        }
    }
}

#endif
