// The RGB emitters of rgb_emitters.cpp with AVX2: two rows of a whole MCU
// at a time, one in each 128-bit lane, narrowed to bytes by saturating packs
// (the samples are 0-255 already) and interleaved into blue, green, red by
// the same per-lane shuffles as the SSE4.1 form. Whole MCUs: the MCUs
// clipped at the image's edges take the scalar edge form (chosen at scan
// start), the bytes being plain copies either way.
#include "interleave_masks.h"
#include "pixel_output.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define BANDJPEG_AVX2 __attribute__((target("avx2")))

namespace {

BANDJPEG_AVX2 inline __m256i Load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight samples of row a as the low lane's first eight bytes, eight of row
// b as the high lane's (each lane's other eight bytes repeat them).
BANDJPEG_AVX2 inline __m256i TwoRowsOf8(const int32_t* a, const int32_t* b) {
    __m256i words = _mm256_packs_epi32(Load8(a), Load8(b));  // per lane: a 0-3 (4-7), b 0-3 (4-7)
    __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 4, 1, 5, 1, 5));
}

// Sixteen samples of row a as the low lane, sixteen of row b as the high one.
BANDJPEG_AVX2 inline __m256i TwoRowsOf16(const int32_t* a, const int32_t* b) {
    __m256i wordsA = _mm256_packs_epi32(Load8(a), Load8(a + 8));  // per lane: a 0-3 8-11 (4-7 12-15)
    __m256i wordsB = _mm256_packs_epi32(Load8(b), Load8(b + 8));
    __m256i bytes = _mm256_packus_epi16(wordsA, wordsB);
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Chunk 0, 1 or 2 of each lane's sixteen pixels.
BANDJPEG_AVX2 inline __m256i Mask(int chunk, int channel) {
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleaveMasks.lanes[chunk][channel])));
}

BANDJPEG_AVX2 inline __m256i Chunk(int chunk, __m256i blue, __m256i green, __m256i red) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blue, Mask(chunk, 0)),
                                           _mm256_shuffle_epi8(green, Mask(chunk, 1))),
                           _mm256_shuffle_epi8(red, Mask(chunk, 2)));
}

// Rows a and b of 8 * H pixels: red from their own rows, green and blue
// (8 samples each) spread over H pixels.
template <int H>
BANDJPEG_AVX2 inline void EmitTwoRows(const int32_t* redA, const int32_t* redB, const int32_t* greenA,
                                      const int32_t* greenB, const int32_t* blueA, const int32_t* blueB,
                                      uint8_t* outA, uint8_t* outB) {
    __m256i g = TwoRowsOf8(greenA, greenB), b = TwoRowsOf8(blueA, blueB);
    if (H == 2) {
        __m256i r = TwoRowsOf16(redA, redB);
        g = _mm256_unpacklo_epi8(g, g);
        b = _mm256_unpacklo_epi8(b, b);
        for (int chunk = 0; chunk < 3; ++chunk) {
            __m256i bytes = Chunk(chunk, b, g, r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 16 * chunk), _mm256_castsi256_si128(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 16 * chunk),
                             _mm256_extracti128_si256(bytes, 1));
        }
    } else {
        __m256i r = TwoRowsOf8(redA, redB);
        __m256i first = Chunk(0, b, g, r), last = Chunk(1, b, g, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outA), _mm256_castsi256_si128(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outB), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outA + 16), _mm256_castsi256_si128(last));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outB + 16), _mm256_extracti128_si256(last, 1));
    }
}

// The planes as rgb_emitters.cpp reads them; rows j and j + 1 together
// (with V = 2 they are an even and an odd row sharing green and blue).
template <int H, int V>
BANDJPEG_AVX2 inline void EmitWholeMcu(JpegImage* image, uint8_t* dest) {
    constexpr int redWidth = 8 * H;
    constexpr int redSamples = 64 * H * V;
    const int32_t* red = image->sampleBuffer;
    const int32_t* green = red + redSamples;
    const int32_t* blue = green + 64;
    const size_t stride = image->rowStride;
    for (int j = 0; j < 8 * V; j += 2) {
        const int32_t* redA = V == 2 ? red + (j / 2) * redWidth : red + j * redWidth;
        const int32_t* redB = V == 2 ? redA + redSamples / 2 : redA + redWidth;
        int chromaA = j / V, chromaB = (j + 1) / V;
        uint8_t* outA = dest - size_t(j) * stride;
        EmitTwoRows<H>(redA, redB, green + 8 * chromaA, green + 8 * chromaB, blue + 8 * chromaA,
                       blue + 8 * chromaB, outA, outA - stride);
    }
}

}  // namespace

BANDJPEG_AVX2 void EmitMcuRgbH2V2Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<2, 2>(image, dest);
}

BANDJPEG_AVX2 void EmitMcuRgbH2V1Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<2, 1>(image, dest);
}

BANDJPEG_AVX2 void EmitMcuRgbH1V2Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<1, 2>(image, dest);
}

BANDJPEG_AVX2 void EmitMcuRgbH1V1Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitWholeMcu<1, 1>(image, dest);
}

#endif
