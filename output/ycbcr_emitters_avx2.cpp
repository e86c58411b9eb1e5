// The emitters of ycbcr_emitters.cpp with AVX2: whole MCUs, sixteen pixels
// (two runs of eight) at a time, by the same formulas and saturating clamps
// as the SSE4.1 forms, whose edge forms write the MCUs clipped at the
// image's edges (both chosen at scan start).
#include "colour_constants.h"
#include "pixel_output.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

#define BANDJPEG_AVX2 __attribute__((target("avx2")))

// The terms of eight chroma pairs, by the same formulas as ComputeTerms.
struct ChromaTerms8 {
    __m256i blue;
    __m256i green;
    __m256i red;
};

BANDJPEG_AVX2 inline ChromaTerms8 ComputeTerms8(const int32_t* cb, const int32_t* cr) {
    const __m256i centre = _mm256_set1_epi32(128);
    const __m256i half = _mm256_set1_epi32(kColourHalf);
    __m256i dcb = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb)), centre);
    __m256i dcr = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr)), centre);
    ChromaTerms8 terms;
    terms.blue =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dcb, _mm256_set1_epi32(kCbToBlue)), half), 16);
    terms.red =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dcr, _mm256_set1_epi32(kCrToRed)), half), 16);
    __m256i green = _mm256_add_epi32(_mm256_mullo_epi32(dcb, _mm256_set1_epi32(-kCbToGreen)), half);
    green = _mm256_add_epi32(green, _mm256_mullo_epi32(dcr, _mm256_set1_epi32(-kCrToGreen)));
    terms.green = _mm256_srai_epi32(green, 16);
    return terms;
}

// Sixteen 16-bit lanes from two runs of eight 32-bit values (luma 0-255 or
// terms -227..226, so the saturating pack changes nothing): a's run in the
// low lane, b's in the high lane, each in order.
BANDJPEG_AVX2 inline __m256i Narrow(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// Eight terms, each repeated for the two pixels it covers (H = 2): pixels
// 0-7 in the low lane, 8-15 in the high lane.
BANDJPEG_AVX2 inline __m256i Spread(__m256i terms) {
    __m256i words = _mm256_packs_epi32(terms, terms);  // per lane: terms 0-3 (4-7) twice
    return _mm256_unpacklo_epi16(words, words);
}

BANDJPEG_AVX2 inline __m256i Load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Y + term sums of two runs of eight pixels in 16-bit lanes (at most
// 255 + 226, so no lane overflows), first run in the low lane. Clamped by
// the saturating pack and interleaved, the first run goes to out0 and the
// second to out1, 24 bytes each.
BANDJPEG_AVX2 inline void PutRuns(__m256i blue, __m256i green, __m256i red, uint8_t* out0, uint8_t* out1) {
    // Per lane: blue 0-7 then green 0-7; red 0-7 twice.
    __m256i bg = _mm256_packus_epi16(blue, green);
    __m256i rr = _mm256_packus_epi16(red, red);
    const __m256i m1 = _mm256_setr_epi8(0, 8, -128, 1, 9, -128, 2, 10, -128, 3, 11, -128, 4, 12, -128, 5, 0,
                                        8, -128, 1, 9, -128, 2, 10, -128, 3, 11, -128, 4, 12, -128, 5);
    const __m256i m2 =
        _mm256_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128,
                         -128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128);
    const __m256i m3 =
        _mm256_setr_epi8(13, -128, 6, 14, -128, 7, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                         13, -128, 6, 14, -128, 7, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m256i m4 = _mm256_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, -128, -128, -128,
                                        -128, -128, -128, -128, 5, -128, -128, 6, -128, -128, 7, -128, -128,
                                        -128, -128, -128, -128, -128, -128);
    __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, m1), _mm256_shuffle_epi8(rr, m2));  // bytes 0-15
    __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, m3), _mm256_shuffle_epi8(rr, m4));   // bytes 16-23
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out0), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out0 + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out1), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out1 + 16), _mm256_extracti128_si256(last, 1));
}

// One chroma row's terms in 16-bit lanes, laid out as the luma they meet.
struct RowTerms16 {
    __m256i blue;
    __m256i green;
    __m256i red;
};

// Sixteen pixels given as two runs of eight 16-bit lumas, low and high lane.
BANDJPEG_AVX2 inline void PutPixels16(__m256i luma, const RowTerms16& terms, uint8_t* out0, uint8_t* out1) {
    PutRuns(_mm256_add_epi16(luma, terms.blue), _mm256_add_epi16(luma, terms.green),
            _mm256_add_epi16(luma, terms.red), out0, out1);
}

// H = 2: pixel p of a row of sixteen takes chroma p / 2.
BANDJPEG_AVX2 inline RowTerms16 SpreadTerms(const ChromaTerms8& terms) {
    return {Spread(terms.blue), Spread(terms.green), Spread(terms.red)};
}

// H = 1: two rows of eight pixels, each with its own chroma row's terms.
BANDJPEG_AVX2 inline RowTerms16 PairTerms(const ChromaTerms8& upper, const ChromaTerms8& lower) {
    return {Narrow(upper.blue, lower.blue), Narrow(upper.green, lower.green), Narrow(upper.red, lower.red)};
}

// A whole MCU (the SSE4.1 edge forms take those at the image's edges).
template <int H, int V>
BANDJPEG_AVX2 void EmitMcuYccAvx2(JpegImage* image, uint8_t* dest) {
    constexpr int lumaWidth = 8 * H;
    constexpr int lumaSamples = 64 * H * V;
    const int32_t* lumaEven = image->sampleBuffer;
    const int32_t* lumaOdd = lumaEven + lumaSamples / 2;
    const int32_t* cb = lumaEven + lumaSamples;
    const int32_t* cr = cb + 64;
    const size_t stride = image->rowStride;
    if (H == 2) {
        for (uint32_t i = 0; i < 8; ++i) {
            RowTerms16 terms = SpreadTerms(ComputeTerms8(cb + 8 * i, cr + 8 * i));
            uint8_t* upper = dest - size_t{V * i} * stride;
            const int32_t* even = lumaEven + lumaWidth * i;
            PutPixels16(Narrow(Load8(even), Load8(even + 8)), terms, upper, upper + 24);
            if (V == 2) {
                const int32_t* odd = lumaOdd + lumaWidth * i;
                PutPixels16(Narrow(Load8(odd), Load8(odd + 8)), terms, upper - stride, upper - stride + 24);
            }
        }
    } else if (V == 2) {
        for (uint32_t i = 0; i < 8; ++i) {
            ChromaTerms8 terms = ComputeTerms8(cb + 8 * i, cr + 8 * i);
            uint8_t* upper = dest - size_t{2 * i} * stride;
            PutPixels16(Narrow(Load8(lumaEven + 8 * i), Load8(lumaOdd + 8 * i)), PairTerms(terms, terms),
                        upper, upper - stride);
        }
    } else {
        for (uint32_t i = 0; i < 8; i += 2) {
            ChromaTerms8 upperTerms = ComputeTerms8(cb + 8 * i, cr + 8 * i);
            ChromaTerms8 lowerTerms = ComputeTerms8(cb + 8 * i + 8, cr + 8 * i + 8);
            uint8_t* upper = dest - size_t{i} * stride;
            PutPixels16(Narrow(Load8(lumaEven + 8 * i), Load8(lumaEven + 8 * i + 8)),
                        PairTerms(upperTerms, lowerTerms), upper, upper - stride);
        }
    }
}

}  // namespace

// Grey, two rows of eight pixels per register; a whole MCU.
BANDJPEG_AVX2 void EmitMcuGrayAvx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    // Per lane (one row): bytes 0-15 and 16-23 of its 24 output bytes.
    const __m256i first = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 0, 0, 0, 1, 1, 1,
                                           2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i last = _mm256_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1, 5, 5, 6, 6,
                                          6, 7, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const int32_t* luma = image->sampleBuffer;
    const size_t stride = image->rowStride;
#pragma GCC unroll 4
    for (uint32_t r = 0; r < 8; r += 2, luma += 16) {
        // Words: lane 0 = upper row 0-3, lower row 0-3; lane 1 = 4-7 of both;
        // the permute brings the upper row to lane 0 and the lower to lane 1.
        __m256i words = _mm256_packs_epi32(Load8(luma), Load8(luma + 8));
        words = _mm256_permute4x64_epi64(words, 0xD8);
        __m256i bytes = _mm256_packus_epi16(words, words);
        __m256i head = _mm256_shuffle_epi8(bytes, first);
        __m256i tail = _mm256_shuffle_epi8(bytes, last);
        uint8_t* upper = dest - r * stride;
        uint8_t* lower = upper - stride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), _mm256_castsi256_si128(head));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(upper + 16), _mm256_castsi256_si128(tail));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lower), _mm256_extracti128_si256(head, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lower + 16), _mm256_extracti128_si256(tail, 1));
    }
}

BANDJPEG_AVX2 void EmitMcuH2V2Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitMcuYccAvx2<2, 2>(image, dest);
}
BANDJPEG_AVX2 void EmitMcuH2V1Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitMcuYccAvx2<2, 1>(image, dest);
}
BANDJPEG_AVX2 void EmitMcuH1V2Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitMcuYccAvx2<1, 2>(image, dest);
}
BANDJPEG_AVX2 void EmitMcuH1V1Avx2(JpegImage* image, uint8_t* dest, uint32_t, uint32_t) {
    EmitMcuYccAvx2<1, 1>(image, dest);
}

#endif
