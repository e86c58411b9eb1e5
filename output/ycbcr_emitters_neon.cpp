// The emitters of ycbcr_emitters.cpp with NEON: one row of up to 16 pixels
// at a time, for the four YCbCr layouts and grey, in 16-bit lanes
// throughout. The samples are taken as bytes straight from their 32-bit
// words; each chroma term is computed from the centred chroma by the
// 16-bit forms of colour_constants.h (exact for every chroma sample, the
// green products alone widened to 32 bits and narrowed at once), added to
// the luma by a widening addition and clamped by a saturating narrow; vst3
// interleaves blue, green and red. So the bytes equal the scalar
// emitters' exactly. The edge forms build a clipped MCU's row whole and copy
// out only its cols pixels.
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

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BANDJPEG_LITTLE_ENDIAN 1
#else
#define BANDJPEG_LITTLE_ENDIAN 0
#endif

namespace {

// Eight samples (0-255, one 32-bit word each) as bytes: on a little-endian
// processor a word's first byte is its value, and a four-way
// de-interleaving load picks out the first bytes in one instruction.
BANDJPEG_INLINE uint8x8_t LoadSampleBytes(const int32_t* samples) {
#if BANDJPEG_LITTLE_ENDIAN
    return vld4_u8(reinterpret_cast<const uint8_t*>(samples)).val[0];
#else
    const uint32_t* words = reinterpret_cast<const uint32_t*>(samples);
    return vmovn_u16(vcombine_u16(vmovn_u32(vld1q_u32(words)), vmovn_u32(vld1q_u32(words + 4))));
#endif
}

#if defined(__aarch64__)
// The same for sixteen samples (for aarch64's two chroma rows at a time).
BANDJPEG_INLINE uint8x16_t LoadSampleBytes16(const int32_t* samples) {
#if BANDJPEG_LITTLE_ENDIAN
    return vld4q_u8(reinterpret_cast<const uint8_t*>(samples)).val[0];
#else
    return vcombine_u8(LoadSampleBytes(samples), LoadSampleBytes(samples + 8));
#endif
}
#endif

// The 16-bit multipliers of colour_constants.h as the lanes of one register
// (one multiply by a lane each): kBlueFraction, kRedFraction,
// kCbGreenFactor, kCrGreenFraction.
BANDJPEG_INLINE int16x4_t LoadColourMultipliers() {
    static const int16_t kLanes[4] = {kBlueFraction, kRedFraction, kCbGreenFactor, kCrGreenFraction};
    return vld1_s16(kLanes);
}

// Blue, green and red terms of eight chroma pairs. Each lies within
// -227..226, so it and a luma sample (0-255) add exactly in 16 bits.
struct ChromaTerms {
    int16x8_t blue;
    int16x8_t green;
    int16x8_t red;
};

// c - 128 for eight chroma bytes, by a widening subtraction (whose wrapped
// 16-bit result is the signed difference).
BANDJPEG_INLINE int16x8_t Centred(uint8x8_t chroma) {
    return vreinterpretq_s16_u16(vsubl_u8(chroma, vdup_n_u8(128)));
}

// The terms of colour_constants.h for centred chroma dcb, dcr.
BANDJPEG_INLINE ChromaTerms TermsOf(int16x8_t dcb, int16x8_t dcr, int16x4_t k) {
    ChromaTerms terms;
#if defined(__aarch64__)
    // (a + b + 32768) >> 16 of the two products, narrowed: one rounding
    // high-half addition per four lanes.
    int32x4_t cbLow = vmull_lane_s16(vget_low_s16(dcb), k, 2),
              crLow = vmull_lane_s16(vget_low_s16(dcr), k, 3);
    int32x4_t cbHigh = vmull_high_lane_s16(dcb, k, 2), crHigh = vmull_high_lane_s16(dcr, k, 3);
    int16x8_t green = vraddhn_high_s32(vraddhn_s32(cbLow, crLow), cbHigh, crHigh);
#else
    // The same sum by a multiply-accumulate, then a rounding narrowing
    // shift: two 32-bit registers live rather than four.
    int16x4_t greenLow =
        vrshrn_n_s32(vmlal_lane_s16(vmull_lane_s16(vget_low_s16(dcb), k, 2), vget_low_s16(dcr), k, 3), 16);
    int16x4_t greenHigh =
        vrshrn_n_s32(vmlal_lane_s16(vmull_lane_s16(vget_high_s16(dcb), k, 2), vget_high_s16(dcr), k, 3), 16);
    int16x8_t green = vcombine_s16(greenLow, greenHigh);
#endif
    terms.green = vsubq_s16(green, dcr);
    terms.blue = vaddq_s16(dcb, vqrdmulhq_lane_s16(dcb, k, 0));
    terms.red = vaddq_s16(dcr, vqrdmulhq_lane_s16(dcr, k, 1));
    return terms;
}

BANDJPEG_INLINE ChromaTerms ComputeTerms(const int32_t* cb, const int32_t* cr, int16x4_t k) {
    return TermsOf(Centred(LoadSampleBytes(cb)), Centred(LoadSampleBytes(cr)), k);
}

// Y + term for eight pixels, clamped to 0-255 by the saturating narrow; the
// widening addition of the luma bytes wraps to the signed sum.
BANDJPEG_INLINE uint8x8_t Channel(uint8x8_t y, int16x8_t term) {
    return vqmovun_s16(vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(term), y)));
}

// Writes 3 * cols bytes of the 48 (or 24) in pixels.
BANDJPEG_INLINE void CopyClipped(const uint8_t* pixels, uint8_t* out, uint32_t cols) {
    std::memcpy(out, pixels, 3 * size_t{cols});
}

// Rows of sixteen pixels whose chroma covers two columns each: the luma is
// split into its even and its odd pixels (by a de-interleaving load of the
// samples' 16-bit halves), each added to the terms as they are, and each
// channel's bytes are zipped back.
BANDJPEG_INLINE void EmitRow16(const int32_t* luma, const ChromaTerms& terms, uint8_t* out, uint32_t cols) {
#if BANDJPEG_LITTLE_ENDIAN
    int16x8x4_t halves = vld4q_s16(reinterpret_cast<const int16_t*>(luma));
    int16x8_t even = halves.val[0], odd = halves.val[2];
#else
    int32x4x2_t words = vld2q_s32(luma), next = vld2q_s32(luma + 8);
    int16x8_t even = vcombine_s16(vmovn_s32(words.val[0]), vmovn_s32(next.val[0]));
    int16x8_t odd = vcombine_s16(vmovn_s32(words.val[1]), vmovn_s32(next.val[1]));
#endif
#if defined(__aarch64__)
    // One zip of the two halves' bytes per channel, one vst3 of sixteen
    // pixels.
    auto channel = [&](int16x8_t term) {
        return vzip1q_u8(vcombine_u8(vqmovun_s16(vaddq_s16(even, term)), vdup_n_u8(0)),
                         vcombine_u8(vqmovun_s16(vaddq_s16(odd, term)), vdup_n_u8(0)));
    };
    const uint8x16x3_t pixels = {{channel(terms.blue), channel(terms.green), channel(terms.red)}};
    if (cols == 16) {
        vst3q_u8(out, pixels);
    } else {
        uint8_t row[48];
        vst3q_u8(row, pixels);
        CopyClipped(row, out, cols);
    }
#else
    // The zip in place, two vst3 of eight pixels.
    auto channel = [&](int16x8_t term) {
        return vzip_u8(vqmovun_s16(vaddq_s16(even, term)), vqmovun_s16(vaddq_s16(odd, term)));
    };
    uint8x8x2_t blue = channel(terms.blue), green = channel(terms.green), red = channel(terms.red);
    const uint8x8x3_t left = {{blue.val[0], green.val[0], red.val[0]}};
    const uint8x8x3_t right = {{blue.val[1], green.val[1], red.val[1]}};
    if (cols == 16) {
        vst3_u8(out, left);
        vst3_u8(out + 24, right);
    } else {
        uint8_t row[48];
        vst3_u8(row, left);
        vst3_u8(row + 24, right);
        CopyClipped(row, out, cols);
    }
#endif
}

// Eight pixels of luma y and their terms, stored or clipped.
BANDJPEG_INLINE void EmitPixels8(uint8x8_t y, const ChromaTerms& terms, uint8_t* out, uint32_t cols) {
    const uint8x8x3_t pixels = {{Channel(y, terms.blue), Channel(y, terms.green), Channel(y, terms.red)}};
    if (cols == 8) {
        vst3_u8(out, pixels);
    } else {
        uint8_t row[24];
        vst3_u8(row, pixels);
        CopyClipped(row, out, cols);
    }
}

// Chroma row i of the planes: one or two luma rows from upper down.
template <int H, int V, bool kWhole>
BANDJPEG_INLINE void EmitChromaRow(const int32_t* lumaEven, const int32_t* cb, uint32_t i, uint8_t* upper,
                                   size_t stride, uint32_t cols, uint32_t rows, int16x4_t k) {
    constexpr int lumaWidth = 8 * H;
    const int32_t* lumaOdd = lumaEven + 32 * H * V;
    const int32_t* cr = cb + 64;
    const bool lower = V == 2 && (kWhole || 2 * i + 1 < rows);
    if (H == 2) {
        ChromaTerms terms = ComputeTerms(cb + 8 * i, cr + 8 * i, k);
        EmitRow16(lumaEven + lumaWidth * i, terms, upper, cols);
        if (lower) EmitRow16(lumaOdd + lumaWidth * i, terms, upper - stride, cols);
    } else {
        ChromaTerms terms = ComputeTerms(cb + 8 * i, cr + 8 * i, k);
        EmitPixels8(LoadSampleBytes(lumaEven + lumaWidth * i), terms, upper, cols);
        if (lower) EmitPixels8(LoadSampleBytes(lumaOdd + lumaWidth * i), terms, upper - stride, cols);
    }
}

#if defined(__aarch64__)
// Chroma rows i and i + 1 of a whole MCU with one column per chroma sample,
// each plane's bytes of both rows in one load: the even (and odd) luma rows
// of the two chroma rows lie one after the other.
template <int V>
BANDJPEG_INLINE void EmitChromaRowPair(const int32_t* luma, const int32_t* cb, uint32_t i, uint8_t* upper,
                                       size_t stride, int16x4_t k) {
    const uint8x16_t cbBytes = LoadSampleBytes16(cb + 8 * i), crBytes = LoadSampleBytes16(cb + 64 + 8 * i);
    const uint8x16_t centre = vdupq_n_u8(128);
    const ChromaTerms first = TermsOf(Centred(vget_low_u8(cbBytes)), Centred(vget_low_u8(crBytes)), k);
    const ChromaTerms second = TermsOf(vreinterpretq_s16_u16(vsubl_high_u8(cbBytes, centre)),
                                       vreinterpretq_s16_u16(vsubl_high_u8(crBytes, centre)), k);
    auto channel = [](uint8x16_t y, int16x8_t term) {
        return vqmovun_s16(vreinterpretq_s16_u16(vaddw_high_u8(vreinterpretq_u16_s16(term), y)));
    };
#pragma GCC unroll 2
    for (int half = 0; half < V; ++half) {
        uint8x16_t y = LoadSampleBytes16(luma + 32 * V * half + 8 * i);
        uint8_t* out = upper - half * stride;
        EmitPixels8(vget_low_u8(y), first, out, 8);
        const uint8x8x3_t below = {
            {channel(y, second.blue), channel(y, second.green), channel(y, second.red)}};
        vst3_u8(out - V * stride, below);
    }
}
#endif

// The planes of mcu_layouts.cpp: luma first (even rows, then odd rows when
// V = 2), then 8 x 8 Cb, then 8 x 8 Cr. The lone last row of an odd row
// count takes the next even luma row and the next chroma row. kWhole: the
// MCU is not clipped (cols and rows are its size), and its rows are
// unrolled, except for two columns per chroma sample on 32-bit ARM, where
// gcc 12 then spills; on aarch64 two chroma rows at a time for one column
// per chroma sample.
template <int H, int V, bool kWhole>
BANDJPEG_INLINE void EmitMcuPlanes(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    if (kWhole) cols = 8 * H, rows = 8 * V;
    const int32_t* luma = image->sampleBuffer;
    const int32_t* cb = luma + 64 * H * V;
    const size_t stride = image->rowStride;
    const int16x4_t k = LoadColourMultipliers();
#if defined(__aarch64__)
    if (kWhole && H == 1) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 8; i += 2)
            EmitChromaRowPair<V>(luma, cb, i, dest - V * i * stride, stride, k);
        return;
    }
    constexpr bool unrolled = kWhole;
#else
    constexpr bool unrolled = kWhole && H == 1;
#endif
    if (unrolled) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < 8; ++i)
            EmitChromaRow<H, V, kWhole>(luma, cb, i, dest - V * i * stride, stride, cols, rows, k);
    } else {
        for (uint32_t i = 0; i * V < rows; ++i)
            EmitChromaRow<H, V, kWhole>(luma, cb, i, dest - V * i * stride, stride, cols, rows, k);
    }
}

// Eight grey pixels from their bytes, stored or clipped.
BANDJPEG_INLINE void EmitGrey8(uint8x8_t grey, uint8_t* out, uint32_t cols) {
    const uint8x8x3_t pixels = {{grey, grey, grey}};
    if (cols == 8) {
        vst3_u8(out, pixels);
    } else {
        uint8_t row[24];
        vst3_u8(row, pixels);
        CopyClipped(row, out, cols);
    }
}

}  // namespace

void EmitMcuH2V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 2, true>(image, dest, cols, rows);
}

void EmitMcuH2V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 1, true>(image, dest, cols, rows);
}

void EmitMcuH1V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 2, true>(image, dest, cols, rows);
}

void EmitMcuH1V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 1, true>(image, dest, cols, rows);
}

void EmitMcuH2V2EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 2, false>(image, dest, cols, rows);
}

void EmitMcuH2V1EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<2, 1, false>(image, dest, cols, rows);
}

void EmitMcuH1V2EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 2, false>(image, dest, cols, rows);
}

void EmitMcuH1V1EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuPlanes<1, 1, false>(image, dest, cols, rows);
}

// Grey: the one sample (0-255 already: the inverse DCT clamps it) three
// times per pixel, a row at a time (its bytes straight into the three
// registers of the interleaving store); a whole MCU.
void EmitMcuGrayNeon(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    const int32_t* luma = image->sampleBuffer;
    const size_t stride = image->rowStride;
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r, luma += 8, dest -= stride) {
        const uint8x8_t grey = LoadSampleBytes(luma);
        const uint8x8x3_t pixels = {{grey, grey, grey}};
        vst3_u8(dest, pixels);
    }
}

// The same for the top-left cols x rows of an MCU at the image's edge.
void EmitMcuGrayEdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    const int32_t* luma = image->sampleBuffer;
    const size_t stride = image->rowStride;
    for (uint32_t r = 0; r < rows; ++r) EmitGrey8(LoadSampleBytes(luma + 8 * r), dest - r * stride, cols);
}

#endif
