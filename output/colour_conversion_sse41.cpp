// The colour converters of colour_conversion.cpp with SSE4.1 (and SSSE3's
// byte shuffle): one row of up to 16 pixels at a time. The colour terms are
// computed by the tables' own formulas and the clamp by saturating packs, so
// the bytes equal the scalar converters' exactly. With AVX2, whole MCUs go
// sixteen pixels at a time.
#include <cstring>

#include "pixel_output.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// The attribute turns these instruction sets on for one function at a time, so the rest of the
// file stays runnable on any x86 processor. Functions marked with it may run only after
// ChooseEmitter has found both sets present.
#define BANDJPEG_SSE41 __attribute__((target("sse4.1,ssse3")))

namespace {

// Blue, green and red terms of eight chroma pairs, as four-lane halves.
struct ChromaTerms {
    // Element 0 holds the terms of chroma pairs 0-3 and element 1 those of pairs 4-7, one 32-bit
    // lane each.
    __m128i blue[2];
    __m128i green[2];
    __m128i red[2];
};

// cbToB, crToR: (k * (c - 128) + 32768) >> 16; the green term:
// (-22554 * (cb - 128) + 32768 - 46802 * (cr - 128)) >> 16.
BANDJPEG_SSE41 inline ChromaTerms ComputeTerms(const int32_t* cb, const int32_t* cr) {
    ChromaTerms terms;
    const __m128i centre = _mm_set1_epi32(128);
    // Half of 65536, added before the shift by 16 so that the arithmetic shift, which rounds down,
    // gives the nearest integer.
    const __m128i half = _mm_set1_epi32(32768);
    for (int h = 0; h < 2; ++h) {
        __m128i dcb = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 4 * h)), centre);
        __m128i dcr = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 4 * h)), centre);
        // For cb = 255, dcb is 127: 127 * 116130 + 32768 = 14781278, and the shift leaves 225.
        // Products of this size stay far inside 32 bits, so keeping only the low half in mullo
        // loses nothing.
        terms.blue[h] = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(dcb, _mm_set1_epi32(116130)), half), 16);
        terms.red[h] = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(dcr, _mm_set1_epi32(91881)), half), 16);
        // Both green products are summed with a single rounding half and shifted once, as the
        // scalar Offsets does. Rounding each alone could differ by one: for cb = cr = 255 the
        // joint sum gives -134, but separate terms would give -44 and -91, or -135.
        __m128i green = _mm_add_epi32(_mm_mullo_epi32(dcb, _mm_set1_epi32(-22554)), half);
        green = _mm_add_epi32(green, _mm_mullo_epi32(dcr, _mm_set1_epi32(-46802)));
        terms.green[h] = _mm_srai_epi32(green, 16);
    }
    return terms;
}

// Y + term for sixteen pixels, clamped to 0-255 by the saturating packs.
BANDJPEG_SSE41 inline __m128i Channel(const __m128i* y, const __m128i* term) {
    // The sums are small enough for the signed pack to 16 bits to be exact; the real clamp is the
    // unsigned pack below. A luma of 250 with a term of 225 makes 475 and becomes 255, and 10 with
    // -227 makes -217 and becomes 0. Both packs keep lane order, so byte n is pixel n.
    __m128i low = _mm_packs_epi32(_mm_add_epi32(y[0], term[0]), _mm_add_epi32(y[1], term[1]));
    __m128i high = _mm_packs_epi32(_mm_add_epi32(y[2], term[2]), _mm_add_epi32(y[3], term[3]));
    return _mm_packus_epi16(low, high);
}

// Interleaves sixteen blue, green and red bytes into 48 bytes of pixels.
BANDJPEG_SSE41 inline void Interleave(__m128i b, __m128i g, __m128i r, __m128i* out) {
    // First index: which 16 output bytes; second: blue, green or red source. An entry of -1 has
    // its top bit set, which makes the shuffle write zero. Each output byte is picked by just one
    // of the three sources, so OR can merge them. Output byte 16, for instance, is the green of
    // pixel 5, hence the 5 that starts the green mask of the second group.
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
        // Stepping m by one moves 16 bytes, from the blue mask to green and then red. The loads
        // are unaligned because an int8_t array promises no 16-byte alignment.
        const __m128i* m = reinterpret_cast<const __m128i*>(kMasks[c]);
        out[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_loadu_si128(m)),
                                           _mm_shuffle_epi8(g, _mm_loadu_si128(m + 1))),
                              _mm_shuffle_epi8(r, _mm_loadu_si128(m + 2)));
    }
}

// One row of pixels from luma samples and the terms of its chroma row; with
// H = 2 each term serves two neighbouring pixels. Writes exactly 3 * cols bytes.
template <int H>
BANDJPEG_SSE41 inline void EmitRow(const int32_t* luma, const ChromaTerms& terms, uint8_t* out,
                                   uint32_t cols) {
    // Four vectors of four lanes cover sixteen pixels, the fixed width Channel and Interleave work
    // on, even when the row has only eight.
    __m128i y[4], blue[4], green[4], red[4];
    if (H == 2) {
        for (int i = 0; i < 4; ++i) y[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4 * i));
        for (int h = 0; h < 2; ++h) {
            // Unpacking a register with itself doubles its lanes: t0 t0 t1 t1 from the low half,
            // t2 t2 t3 t3 from the high. Pixel 5 is lane 1 of vector 1 and so gets t2, the term of
            // chroma 5 / 2.
            blue[2 * h] = _mm_unpacklo_epi32(terms.blue[h], terms.blue[h]);
            blue[2 * h + 1] = _mm_unpackhi_epi32(terms.blue[h], terms.blue[h]);
            green[2 * h] = _mm_unpacklo_epi32(terms.green[h], terms.green[h]);
            green[2 * h + 1] = _mm_unpackhi_epi32(terms.green[h], terms.green[h]);
            red[2 * h] = _mm_unpacklo_epi32(terms.red[h], terms.red[h]);
            red[2 * h + 1] = _mm_unpackhi_epi32(terms.red[h], terms.red[h]);
        }
    } else {
        for (int i = 0; i < 2; ++i) {
            // With H = 1 a row has only eight samples. Copying them into the upper vectors gives
            // pixels 8-15 defined values without reading into the next row; those copies are never
            // stored, provided cols is at most 8.
            y[i] = y[i + 2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4 * i));
            blue[i] = blue[i + 2] = terms.blue[i];
            green[i] = green[i + 2] = terms.green[i];
            red[i] = red[i + 2] = terms.red[i];
        }
    }
    __m128i pixels[3];
    Interleave(Channel(y, blue), Channel(y, green), Channel(y, red), pixels);
    // Full rows are stored straight to the bitmap. The split by cols matters because a wider store
    // would overwrite the pixels to the right of this row's share.
    if (cols == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), pixels[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), pixels[2]);
    } else if (cols == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels[0]);
        // Eight pixels are 24 bytes: 16 from the first vector, then only the low 8 of the second.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), pixels[1]);
    } else {
        // A clipped row copies just its own bytes, 15 for cols = 5. The array holds 48 bytes, so
        // cols must not exceed 16.
        std::memcpy(out, pixels, 3 * size_t{cols});
    }
}

// Computes each chroma row's terms once and uses them for the V pixel rows it covers. The caller
// passes dest as the MCU's top row and keeps cols within 8 * H and rows within 8 * V.
template <int H, int V>
BANDJPEG_SSE41 void EmitMcuYccSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    constexpr int lumaWidth = 8 * H;
    // The planes lie back to back in sampleBuffer. For H = V = 2 there are 256 luma samples, with
    // odd rows from 128, Cb from 256 and Cr from 320.
    constexpr int lumaSamples = 64 * H * V;
    const int32_t* lumaEven = image->sampleBuffer;
    // Meaningful only with V = 2; with V = 1 the luma rows are consecutive and this pointer is not
    // read.
    const int32_t* lumaOdd = lumaEven + lumaSamples / 2;
    const int32_t* cb = lumaEven + lumaSamples;
    const int32_t* cr = cb + 64;
    const size_t stride = image->rowStride;
    // The condition also takes in the lone last row of an odd count. With V = 2 and rows = 5, i
    // runs 0 to 2, and i = 2 writes row 4 from the third chroma row while the test below skips row
    // 5.
    for (uint32_t i = 0; i * V < rows; ++i) {
        ChromaTerms terms = ComputeTerms(cb + 8 * i, cr + 8 * i);
        // Subtracting moves down the picture, since the next row lies at a lower address. The
        // offset is widened to size_t before it is multiplied by the stride.
        uint8_t* upper = dest - size_t{V * i} * stride;
        EmitRow<H>(lumaEven + lumaWidth * i, terms, upper, cols);
        if (V == 2 && 2 * i + 1 < rows) EmitRow<H>(lumaOdd + lumaWidth * i, terms, upper - stride, cols);
    }
}

// These wrappers give each layout a plain function with the EmitFunction signature, so
// ChooseEmitter can return its address.
BANDJPEG_SSE41 void EmitMcuH2V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<2, 2>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH2V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<2, 1>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH1V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<1, 2>(image, dest, cols, rows);
}
BANDJPEG_SSE41 void EmitMcuH1V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccSse41<1, 1>(image, dest, cols, rows);
}

// ---- AVX2: whole MCUs sixteen pixels (two 8-pixel halves) at a time ----

#define BANDJPEG_AVX2 __attribute__((target("avx2")))

// The terms of eight chroma pairs, by the same formulas as ComputeTerms.
struct ChromaTerms8 {
    // Lanes 0-3, the low 128 bits, belong to chroma pairs 0-3 and the high 128 bits to pairs 4-7.
    // The row functions rearrange these halves to suit PutRuns.
    __m256i blue;
    __m256i green;
    __m256i red;
};

BANDJPEG_AVX2 inline ChromaTerms8 ComputeTerms8(const int32_t* cb, const int32_t* cr) {
    const __m256i centre = _mm256_set1_epi32(128);
    const __m256i half = _mm256_set1_epi32(32768);
    __m256i dcb = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb)), centre);
    __m256i dcr = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr)), centre);
    ChromaTerms8 terms;
    terms.blue =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dcb, _mm256_set1_epi32(116130)), half), 16);
    terms.red =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dcr, _mm256_set1_epi32(91881)), half), 16);
    // As in ComputeTerms, one rounding half and one shift serve both products; splitting them
    // would change some green bytes.
    __m256i green = _mm256_add_epi32(_mm256_mullo_epi32(dcb, _mm256_set1_epi32(-22554)), half);
    green = _mm256_add_epi32(green, _mm256_mullo_epi32(dcr, _mm256_set1_epi32(-46802)));
    terms.green = _mm256_srai_epi32(green, 16);
    return terms;
}

// Y + term sums of two runs of eight pixels: a holds pixels 0-3 of each run
// (first run in the low lane), b pixels 4-7. Clamped by the saturating packs
// and interleaved, the first run goes to out0 and the second to out1, 24
// bytes each.
BANDJPEG_AVX2 inline void PutRuns(__m256i blueA, __m256i blueB, __m256i greenA, __m256i greenB, __m256i redA,
                                  __m256i redB, uint8_t* out0, uint8_t* out1) {
    // Per lane: blue 0-7 then green 0-7; red 0-7 twice.
    __m256i bg = _mm256_packus_epi16(_mm256_packs_epi32(blueA, blueB), _mm256_packs_epi32(greenA, greenB));
    __m256i r16 = _mm256_packs_epi32(redA, redB);
    // Packing red with itself merely fills the lane; the red masks use indices 0-7 only, so the
    // second copy goes unread.
    __m256i rr = _mm256_packus_epi16(r16, r16);
    // The byte shuffle works within each 128-bit lane, so every mask is written twice, once per
    // run. Here blue n is index n and green n is index 8 + n; -128 leaves a zero where red is
    // merged in.
    const __m256i m1 = _mm256_setr_epi8(0, 8, -128, 1, 9, -128, 2, 10, -128, 3, 11, -128, 4, 12, -128, 5, 0,
                                        8, -128, 1, 9, -128, 2, 10, -128, 3, 11, -128, 4, 12, -128, 5);
    const __m256i m2 =
        _mm256_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128,
                         -128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128);
    // Bytes 16-23 begin in the middle of pixel 5: its green (index 13), its red from m4, then
    // pixels 6 and 7. The remaining eight bytes are zero and are not stored.
    const __m256i m3 =
        _mm256_setr_epi8(13, -128, 6, 14, -128, 7, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                         13, -128, 6, 14, -128, 7, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m256i m4 = _mm256_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, -128, -128, -128,
                                        -128, -128, -128, -128, 5, -128, -128, 6, -128, -128, 7, -128, -128,
                                        -128, -128, -128, -128, -128, -128);
    __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, m1), _mm256_shuffle_epi8(rr, m2));  // bytes 0-15
    __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, m3), _mm256_shuffle_epi8(rr, m4));   // bytes 16-23
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out0), _mm256_castsi256_si128(first));
    // Only 8 bytes are stored here, which ends the run at exactly 24 bytes; a 16-byte store would
    // reach past its eighth pixel.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out0 + 16), _mm256_castsi256_si128(last));
    // The high lane is the second run. Its address is independent of out0: the next eight pixels
    // in EmitRow16, another bitmap row in EmitRowPair8.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out1), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out1 + 16), _mm256_extracti128_si256(last, 1));
}

BANDJPEG_AVX2 inline __m256i Load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// One row of sixteen pixels (H = 2): pixel p takes chroma p / 2.
BANDJPEG_AVX2 inline void EmitRow16(const int32_t* luma, const ChromaTerms8& terms, uint8_t* out) {
    __m256i y0 = Load8(luma), y1 = Load8(luma + 8);
    // AVX2 packs and byte shuffles do not cross 128-bit lanes, so each lane must hold pixels of a
    // single run. Selector 0x20 joins the low halves of both inputs, 0x31 the high halves.
    __m256i yA = _mm256_permute2x128_si256(y0, y1, 0x20);  // pixels 0-3, 8-11
    __m256i yB = _mm256_permute2x128_si256(y0, y1, 0x31);  // pixels 4-7, 12-15
    // The indices follow the pixel order of yA and yB while doubling each term. Lane 4 of yA is
    // pixel 8, which takes chroma 4; lane 7 of yB is pixel 15, which takes chroma 7.
    const __m256i indexA = _mm256_setr_epi32(0, 0, 1, 1, 4, 4, 5, 5);
    const __m256i indexB = _mm256_setr_epi32(2, 2, 3, 3, 6, 6, 7, 7);
    PutRuns(_mm256_add_epi32(yA, _mm256_permutevar8x32_epi32(terms.blue, indexA)),
            _mm256_add_epi32(yB, _mm256_permutevar8x32_epi32(terms.blue, indexB)),
            _mm256_add_epi32(yA, _mm256_permutevar8x32_epi32(terms.green, indexA)),
            _mm256_add_epi32(yB, _mm256_permutevar8x32_epi32(terms.green, indexB)),
            _mm256_add_epi32(yA, _mm256_permutevar8x32_epi32(terms.red, indexA)),
            _mm256_add_epi32(yB, _mm256_permutevar8x32_epi32(terms.red, indexB)), out, out + 24);
}

// Two rows of eight pixels (H = 1), each with its own chroma row's terms.
BANDJPEG_AVX2 inline void EmitRowPair8(const int32_t* upperLuma, const int32_t* lowerLuma,
                                       const ChromaTerms8& upper, const ChromaTerms8& lower,
                                       uint8_t* upperOut, uint8_t* lowerOut) {
    __m256i u = Load8(upperLuma), l = Load8(lowerLuma);
    __m256i yA = _mm256_permute2x128_si256(u, l, 0x20);  // pixels 0-3 of both rows
    __m256i yB = _mm256_permute2x128_si256(u, l, 0x31);  // pixels 4-7
    // No doubling is needed with one chroma pair per pixel, so the terms go through the same half
    // swap as the luma and stay lined up with it.
    PutRuns(_mm256_add_epi32(yA, _mm256_permute2x128_si256(upper.blue, lower.blue, 0x20)),
            _mm256_add_epi32(yB, _mm256_permute2x128_si256(upper.blue, lower.blue, 0x31)),
            _mm256_add_epi32(yA, _mm256_permute2x128_si256(upper.green, lower.green, 0x20)),
            _mm256_add_epi32(yB, _mm256_permute2x128_si256(upper.green, lower.green, 0x31)),
            _mm256_add_epi32(yA, _mm256_permute2x128_si256(upper.red, lower.red, 0x20)),
            _mm256_add_epi32(yB, _mm256_permute2x128_si256(upper.red, lower.red, 0x31)), upperOut, lowerOut);
}

// A whole MCU; one clipped at the image's edge goes to the SSE4.1 converter.
template <int H, int V>
BANDJPEG_AVX2 void EmitMcuYccAvx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    // The AVX2 row functions take no column count and the loops below no row count: they write the
    // full 8 * H by 8 * V pixels. A partial MCU must therefore leave here, before anything is
    // written.
    if (cols != 8 * H || rows != 8 * V) {
        EmitMcuYccSse41<H, V>(image, dest, cols, rows);
        return;
    }
    constexpr int lumaWidth = 8 * H;
    constexpr int lumaSamples = 64 * H * V;
    const int32_t* lumaEven = image->sampleBuffer;
    const int32_t* lumaOdd = lumaEven + lumaSamples / 2;
    const int32_t* cb = lumaEven + lumaSamples;
    const int32_t* cr = cb + 64;
    const size_t stride = image->rowStride;
    if (H == 2) {
        // A whole MCU has eight chroma rows in every layout; V only decides whether each one
        // yields one or two pixel rows.
        for (uint32_t i = 0; i < 8; ++i) {
            ChromaTerms8 terms = ComputeTerms8(cb + 8 * i, cr + 8 * i);
            uint8_t* upper = dest - size_t{V * i} * stride;
            EmitRow16(lumaEven + lumaWidth * i, terms, upper);
            if (V == 2) EmitRow16(lumaOdd + lumaWidth * i, terms, upper - stride);
        }
    } else if (V == 2) {
        for (uint32_t i = 0; i < 8; ++i) {
            ChromaTerms8 terms = ComputeTerms8(cb + 8 * i, cr + 8 * i);
            uint8_t* upper = dest - size_t{2 * i} * stride;
            // With V = 2 the even and odd luma rows share one chroma row, so the same terms are
            // passed for both.
            EmitRowPair8(lumaEven + 8 * i, lumaOdd + 8 * i, terms, terms, upper, upper - stride);
        }
    } else {
        // With H = V = 1 each pixel row has its own chroma row. Taking rows i and i + 1 together
        // fills both lanes, so four passes cover the eight rows.
        for (uint32_t i = 0; i < 8; i += 2) {
            ChromaTerms8 upperTerms = ComputeTerms8(cb + 8 * i, cr + 8 * i);
            ChromaTerms8 lowerTerms = ComputeTerms8(cb + 8 * i + 8, cr + 8 * i + 8);
            uint8_t* upper = dest - size_t{i} * stride;
            EmitRowPair8(lumaEven + 8 * i, lumaEven + 8 * i + 8, upperTerms, lowerTerms, upper,
                         upper - stride);
        }
    }
}

BANDJPEG_AVX2 void EmitMcuH2V2Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccAvx2<2, 2>(image, dest, cols, rows);
}
BANDJPEG_AVX2 void EmitMcuH2V1Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccAvx2<2, 1>(image, dest, cols, rows);
}
BANDJPEG_AVX2 void EmitMcuH1V2Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccAvx2<1, 2>(image, dest, cols, rows);
}
BANDJPEG_AVX2 void EmitMcuH1V1Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitMcuYccAvx2<1, 1>(image, dest, cols, rows);
}

}  // namespace

// Recognises the scalar converter by its address and returns the fastest counterpart that the
// processor has and that highest permits. The output bytes are the same whichever is returned.
EmitFunction ChooseEmitter(EmitFunction scalar, SimdLevel highest) {
    // Both features are tested because the SSE converters are compiled for both. The AVX2 choice
    // comes after this test since those converters hand clipped MCUs to the SSE ones.
    if (highest < SimdLevel::kSse41 || !__builtin_cpu_supports("sse4.1") || !__builtin_cpu_supports("ssse3"))
        return scalar;
    if (highest >= SimdLevel::kAvx2 && __builtin_cpu_supports("avx2")) {
        if (scalar == EmitMcuH2V2) return EmitMcuH2V2Avx2;
        if (scalar == EmitMcuH2V1) return EmitMcuH2V1Avx2;
        if (scalar == EmitMcuH1V2) return EmitMcuH1V2Avx2;
        if (scalar == EmitMcuH1V1) return EmitMcuH1V1Avx2;
    }
    if (scalar == EmitMcuH2V2) return EmitMcuH2V2Sse41;
    if (scalar == EmitMcuH2V1) return EmitMcuH2V1Sse41;
    if (scalar == EmitMcuH1V2) return EmitMcuH1V2Sse41;
    if (scalar == EmitMcuH1V1) return EmitMcuH1V1Sse41;
    // A converter with no vector counterpart here, such as EmitMcuGray, is returned unchanged.
    return scalar;
}

#else

// On other processors this file offers no replacement, so the caller keeps its own converter
// whatever level it asks for.
EmitFunction ChooseEmitter(EmitFunction scalar, SimdLevel) { return scalar; }

#endif
