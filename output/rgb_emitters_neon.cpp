// The RGB emitters of rgb_emitters.cpp with NEON: one row of a whole MCU
// at a time, narrowed to bytes (the samples are 0-255 already, so nothing
// changes) and interleaved into blue, green, red by vst3. Whole MCUs: the
// MCUs clipped at the image's edges take the scalar edge form (chosen at
// scan start), the bytes being plain copies either way.
// On 32-bit ARM this file is compiled for NEON and only called where the
// processor has it; on aarch64 NEON is always there.
#include <cstddef>

#include "pixel_output.h"

#if BANDJPEG_NEON
#if defined(__arm__) && !defined(__ARM_NEON)
#pragma GCC target("fpu=neon")
#endif
#include <arm_neon.h>

#define BANDJPEG_INLINE inline __attribute__((always_inline))

namespace {

BANDJPEG_INLINE uint8x8_t Bytes8(const int32_t* samples) {
    int16x8_t words = vcombine_s16(vmovn_s32(vld1q_s32(samples)), vmovn_s32(vld1q_s32(samples + 4)));
    return vqmovun_s16(words);
}

// One row of 8 * H pixels: red from its own row, green and blue (8 samples)
// each spread over H pixels; sixteen pixels go out as two runs of eight.
template <int H>
BANDJPEG_INLINE void EmitRow(const int32_t* red, const int32_t* green, const int32_t* blue, uint8_t* out) {
    uint8x8_t g = Bytes8(green), b = Bytes8(blue);
    if (H == 2) {
        uint8x8x2_t greens = vzip_u8(g, g), blues = vzip_u8(b, b);
        for (int h = 0; h < 2; ++h) {
            uint8x8x3_t pixels;
            pixels.val[0] = blues.val[h];
            pixels.val[1] = greens.val[h];
            pixels.val[2] = Bytes8(red + 8 * h);
            vst3_u8(out + 24 * h, pixels);
        }
    } else {
        uint8x8x3_t pixels;
        pixels.val[0] = b;
        pixels.val[1] = g;
        pixels.val[2] = Bytes8(red);
        vst3_u8(out, pixels);
    }
}

// The planes as rgb_emitters.cpp reads them (luma's, then two 8 x 8).
template <int H, int V>
BANDJPEG_INLINE void EmitWholeMcu(JpegImage* image, uint8_t* dest) {
    constexpr int redWidth = 8 * H;
    constexpr int redSamples = 64 * H * V;
    const int32_t* red = image->sampleBuffer;
    const int32_t* green = red + redSamples;
    const int32_t* blue = green + 64;
    const size_t stride = image->rowStride;
    for (int j = 0; j < 8 * V; ++j) {
        const int32_t* r =
            V == 2 ? red + (j & 1) * (redSamples / 2) + (j / 2) * redWidth : red + j * redWidth;
        EmitRow<H>(r, green + 8 * (j / V), blue + 8 * (j / V), dest - size_t(j) * stride);
    }
}

}  // namespace

void EmitMcuRgbH2V2Neon(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<2, 2>(image, dest);
}

void EmitMcuRgbH2V1Neon(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<2, 1>(image, dest);
}

void EmitMcuRgbH1V2Neon(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<1, 2>(image, dest);
}

void EmitMcuRgbH1V1Neon(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<1, 1>(image, dest);
}

#endif
