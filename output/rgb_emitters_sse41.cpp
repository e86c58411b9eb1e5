// The RGB emitters of rgb_emitters.cpp with SSE4.1 (and SSSE3's byte
// shuffle): one row of a whole MCU at a time, the samples narrowed to bytes
// by saturating packs (they are 0-255 already, so nothing changes) and
// interleaved into blue, green, red by shuffles. Whole MCUs: the MCUs clipped
// at the image's edges take the scalar edge form (chosen at scan start), the
// bytes being plain copies either way.
#include "interleave_masks.h"
#include "pixel_output.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define BANDJPEG_SSE41 __attribute__((target("sse4.1,ssse3")))

namespace {

// Chunk 0, 1 or 2 of the sixteen pixels' bytes.
BANDJPEG_SSE41 inline __m128i Mask(int chunk, int channel) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleaveMasks.lanes[chunk][channel]));
}

BANDJPEG_SSE41 inline __m128i Chunk(int chunk, __m128i blue, __m128i green, __m128i red) {
    return _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(blue, Mask(chunk, 0)), _mm_shuffle_epi8(green, Mask(chunk, 1))),
        _mm_shuffle_epi8(red, Mask(chunk, 2)));
}

// Eight samples (0-255) as the low eight bytes.
BANDJPEG_SSE41 inline __m128i Bytes8(const int32_t* samples) {
    __m128i words = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 4)));
    return _mm_packus_epi16(words, words);
}

// One row of 8 * H pixels: red from its own row, green and blue (8 samples)
// each spread over H pixels.
template <int H>
BANDJPEG_SSE41 inline void EmitRow(const int32_t* red, const int32_t* green, const int32_t* blue,
                                   uint8_t* out) {
    __m128i g = Bytes8(green), b = Bytes8(blue);
    if (H == 2) {
        __m128i r =
            _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(red)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + 4))),
                             _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(red + 8)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + 12))));
        g = _mm_unpacklo_epi8(g, g);
        b = _mm_unpacklo_epi8(b, b);
        for (int chunk = 0; chunk < 3; ++chunk)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * chunk), Chunk(chunk, b, g, r));
    } else {
        __m128i r = Bytes8(red);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Chunk(0, b, g, r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), Chunk(1, b, g, r));
    }
}

// The planes as rgb_emitters.cpp reads them (luma's, then two 8 x 8).
template <int H, int V>
BANDJPEG_SSE41 inline void EmitWholeMcu(JpegImage* image, uint8_t* dest) {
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

BANDJPEG_SSE41 void EmitMcuRgbH2V2Sse41(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<2, 2>(image, dest);
}

BANDJPEG_SSE41 void EmitMcuRgbH2V1Sse41(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<2, 1>(image, dest);
}

BANDJPEG_SSE41 void EmitMcuRgbH1V2Sse41(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<1, 2>(image, dest);
}

BANDJPEG_SSE41 void EmitMcuRgbH1V1Sse41(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<1, 1>(image, dest);
}

#endif
