// The emitters of ycbcr_emitters.cpp with SSE4.1 (and SSSE3's byte
// shuffle), whole MCUs and edge forms (these serve AVX2 too): one row of up
// to 16 pixels at a time. The colour terms are computed by the tables' own
// formulas and the clamp by saturating packs, so the bytes equal the scalar
// emitters' exactly.
#include <cstring>

#include "colour_constants.h"
#include "pixel_output.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define BANDJPEG_SSE41 __attribute__((target("sse4.1,ssse3")))

namespace {

// Blue, green and red terms of eight chroma pairs, as four-lane halves.
struct ChromaTerms {
    __m128i blue[2];
    __m128i green[2];
    __m128i red[2];
};

// cbToB, crToR: (k * (c - 128) + half) >> 16; the green term:
// (-kCbToGreen * (cb - 128) + half - kCrToGreen * (cr - 128)) >> 16.
BANDJPEG_SSE41 inline ChromaTerms ComputeTerms(const int32_t* cb, const int32_t* cr) {
    ChromaTerms terms;
    const __m128i centre = _mm_set1_epi32(128);
    const __m128i half = _mm_set1_epi32(kColourHalf);
    for (int h = 0; h < 2; ++h) {
        __m128i dcb = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 4 * h)), centre);
        __m128i dcr = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 4 * h)), centre);
        terms.blue[h] =
            _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(dcb, _mm_set1_epi32(kCbToBlue)), half), 16);
        terms.red[h] =
            _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(dcr, _mm_set1_epi32(kCrToRed)), half), 16);
        __m128i green = _mm_add_epi32(_mm_mullo_epi32(dcb, _mm_set1_epi32(-kCbToGreen)), half);
        green = _mm_add_epi32(green, _mm_mullo_epi32(dcr, _mm_set1_epi32(-kCrToGreen)));
        terms.green[h] = _mm_srai_epi32(green, 16);
    }
    return terms;
}

// A row's terms in 16-bit lanes, one per pixel (pixels 0-7, then 8-15):
// the terms lie in -227..226, so the saturating pack changes nothing.
struct RowTerms {
    __m128i blue[2];
    __m128i green[2];
    __m128i red[2];
};

// With H = 2 term p serves pixels 2p and 2p + 1; with H = 1 pixel p alone
// (only pixels 0-7 exist).
template <int H>
BANDJPEG_SSE41 inline void SpreadTerms(const __m128i* terms, __m128i* spread) {
    __m128i words = _mm_packs_epi32(terms[0], terms[1]);
    if (H == 2) {
        spread[0] = _mm_unpacklo_epi16(words, words);
        spread[1] = _mm_unpackhi_epi16(words, words);
    } else {
        spread[0] = spread[1] = words;
    }
}

template <int H>
BANDJPEG_SSE41 inline RowTerms ComputeRowTerms(const int32_t* cb, const int32_t* cr) {
    ChromaTerms terms = ComputeTerms(cb, cr);
    RowTerms row;
    SpreadTerms<H>(terms.blue, row.blue);
    SpreadTerms<H>(terms.green, row.green);
    SpreadTerms<H>(terms.red, row.red);
    return row;
}

// Y + term for sixteen pixels in 16-bit lanes (at most 255 + 226: no
// overflow), clamped to 0-255 by the saturating pack.
BANDJPEG_SSE41 inline __m128i Channel(const __m128i* y, const __m128i* term) {
    return _mm_packus_epi16(_mm_add_epi16(y[0], term[0]), _mm_add_epi16(y[1], term[1]));
}

// Interleaves sixteen blue, green and red bytes into 48 bytes of pixels.
BANDJPEG_SSE41 inline void Interleave(__m128i b, __m128i g, __m128i r, __m128i* out) {
    static const int8_t kMasks[3][3][16] = {
        {{0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5},
         {-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1},
         {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1}},
        {{-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1},
         {5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10},
         {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1}},
        {{-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1},
         {-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1},
         {10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15}},
    };
    for (int c = 0; c < 3; ++c) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kMasks[c]);
        out[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_loadu_si128(m)),
                                           _mm_shuffle_epi8(g, _mm_loadu_si128(m + 1))),
                              _mm_shuffle_epi8(r, _mm_loadu_si128(m + 2)));
    }
}

// One row of pixels from luma samples and the terms of its chroma row.
// Writes exactly 3 * cols bytes.
template <int H>
BANDJPEG_SSE41 inline void EmitRow(const int32_t* luma, const RowTerms& terms, uint8_t* out, uint32_t cols) {
    __m128i y[2];
    for (int i = 0; i < H; ++i)
        y[i] = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 8 * i)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 8 * i + 4)));
    if (H == 1) y[1] = y[0];
    __m128i pixels[3];
    Interleave(Channel(y, terms.blue), Channel(y, terms.green), Channel(y, terms.red), pixels);
    if (cols == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), pixels[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), pixels[2]);
    } else if (cols == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels[0]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), pixels[1]);
    } else {
        std::memcpy(out, pixels, 3 * size_t{cols});
    }
}

// kWhole: a whole MCU, its size known to the compiler (cols and rows are not
// read); otherwise the top-left cols x rows of one at the image's edge.
template <int H, int V, bool kWhole>
BANDJPEG_SSE41 inline void EmitMcuYccSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    if (kWhole) {
        cols = 8 * H;
        rows = 8 * V;
    }
    constexpr int lumaWidth = 8 * H;
    constexpr int lumaSamples = 64 * H * V;
    const int32_t* lumaEven = image->sampleBuffer;
    const int32_t* lumaOdd = lumaEven + lumaSamples / 2;
    const int32_t* cb = lumaEven + lumaSamples;
    const int32_t* cr = cb + 64;
    const size_t stride = image->rowStride;
    for (uint32_t i = 0; i * V < rows; ++i) {
        RowTerms terms = ComputeRowTerms<H>(cb + 8 * i, cr + 8 * i);
        uint8_t* upper = dest - size_t{V * i} * stride;
        EmitRow<H>(lumaEven + lumaWidth * i, terms, upper, cols);
        if (V == 2 && 2 * i + 1 < rows) EmitRow<H>(lumaOdd + lumaWidth * i, terms, upper - stride, cols);
    }
}

// Grey: each sample becomes three equal bytes (samples are 0-255 already, so
// the saturating packs change nothing), one row of eight pixels at a time.
template <bool kWhole>
BANDJPEG_SSE41 inline void EmitGreySse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    if (kWhole) cols = rows = 8;
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i last = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const int32_t* luma = image->sampleBuffer;
    const size_t stride = image->rowStride;
    for (uint32_t r = 0; r < rows; ++r, luma += 8) {
        __m128i words = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4)));
        __m128i bytes = _mm_packus_epi16(words, words);
        __m128i pixels[2] = {_mm_shuffle_epi8(bytes, first), _mm_shuffle_epi8(bytes, last)};
        uint8_t* out = dest - r * stride;
        if (cols == 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels[0]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), pixels[1]);
        } else {
            std::memcpy(out, pixels, 3 * size_t{cols});
        }
    }
}

}  // namespace

BANDJPEG_SSE41 void EmitMcuH2V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<2, 2, true>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH2V2EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<2, 2, false>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH2V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<2, 1, true>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH2V1EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<2, 1, false>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH1V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<1, 2, true>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH1V2EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<1, 2, false>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH1V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<1, 1, true>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH1V1EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<1, 1, false>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuGraySse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitGreySse41<true>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuGrayEdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitGreySse41<false>(image, dest, cols, rows);
}

#endif
