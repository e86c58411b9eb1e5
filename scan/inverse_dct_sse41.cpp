// The inverse DCT of inverse_dct.cpp with SSE4.1. Same kernel, same
// wrapping arithmetic, same range limit computed in registers, so its samples
// equal the scalar ones exactly. A block whose products provably stay within
// 16 bits (see NarrowEnough) is transformed eight columns, then eight rows, at
// a time in 16-bit lanes; any other block four at a time in 32-bit lanes,
// where blocks whose coefficients lie in the top-left 4 x 4 skip the zero
// inputs and the kernel gives the other shortcuts' results by itself.
#include "idct_constants.h"
#include "scan_decoding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define BANDJPEG_SSE41 __attribute__((target("sse4.1")))

namespace {

BANDJPEG_SSE41 inline __m128i ScaledProduct(__m128i x, int32_t k) {
    return _mm_srai_epi32(_mm_mullo_epi32(x, _mm_set1_epi32(k)), 8);
}

// The kernel on v[0..7]; with inputs = 4, v[4..7] are taken as zero and not
// read (both passes of a block whose coefficients lie in the top-left
// 4 x 4): the terms that are then exactly zero drop out when compiled, so
// every bit of the result stays.
template <int inputs = 8>
BANDJPEG_SSE41 inline void InverseDct8(__m128i* v) {
    static_assert(inputs == 4 || inputs == 8, "the kernel reads 4 or 8 inputs");
    __m128i x4 = _mm_setzero_si128(), x5 = x4, x6 = x4, x7 = x4;
    if (inputs == 8) x4 = v[4], x5 = v[5], x6 = v[6], x7 = v[7];
    __m128i t10 = _mm_add_epi32(v[0], x4);
    __m128i t11 = _mm_sub_epi32(v[0], x4);
    __m128i t13 = _mm_add_epi32(v[2], x6);
    __m128i t12 = _mm_sub_epi32(ScaledProduct(_mm_sub_epi32(v[2], x6), kIdctSqrt2), t13);
    __m128i e0 = _mm_add_epi32(t10, t13), e3 = _mm_sub_epi32(t10, t13);
    __m128i e1 = _mm_add_epi32(t11, t12), e2 = _mm_sub_epi32(t11, t12);

    __m128i z13 = _mm_add_epi32(x5, v[3]), z10 = _mm_sub_epi32(x5, v[3]);
    __m128i z11 = _mm_add_epi32(v[1], x7), z12 = _mm_sub_epi32(v[1], x7);
    __m128i o7 = _mm_add_epi32(z11, z13);
    __m128i z5 = ScaledProduct(_mm_add_epi32(z10, z12), kIdct1847759065);
    __m128i o6 = _mm_sub_epi32(_mm_add_epi32(ScaledProduct(z10, kIdctM2613125930), z5), o7);
    __m128i o5 = _mm_sub_epi32(ScaledProduct(_mm_sub_epi32(z11, z13), kIdctSqrt2), o6);
    __m128i o4 = _mm_add_epi32(_mm_sub_epi32(ScaledProduct(z12, kIdct1082392200), z5), o5);

    v[0] = _mm_add_epi32(e0, o7);
    v[7] = _mm_sub_epi32(e0, o7);
    v[1] = _mm_add_epi32(e1, o6);
    v[6] = _mm_sub_epi32(e1, o6);
    v[2] = _mm_add_epi32(e2, o5);
    v[5] = _mm_sub_epi32(e2, o5);
    v[4] = _mm_add_epi32(e3, o4);
    v[3] = _mm_sub_epi32(e3, o4);
}

// Transposes the 4 x 4 blocks a[0..3] (rows) into columns, in place.
BANDJPEG_SSE41 inline void Transpose4(__m128i& a0, __m128i& a1, __m128i& a2, __m128i& a3) {
    __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpacklo_epi32(a2, a3);
    __m128i t2 = _mm_unpackhi_epi32(a0, a1), t3 = _mm_unpackhi_epi32(a2, a3);
    a0 = _mm_unpacklo_epi64(t0, t1);
    a1 = _mm_unpackhi_epi64(t0, t1);
    a2 = _mm_unpacklo_epi64(t2, t3);
    a3 = _mm_unpackhi_epi64(t2, t3);
}

// The sample of y as idctRangeLimit gives it, without the table: the masked
// bits as a signed number, level-shifted and clamped to 0-255.
BANDJPEG_SSE41 inline __m128i RangeLimit(__m128i y) {
    __m128i masked = _mm_srai_epi32(_mm_slli_epi32(y, IdctRangeShiftLeft(32)), IdctRangeShiftRight(32));
    __m128i shifted = _mm_add_epi32(masked, _mm_set1_epi32(kIdctLevelShift));
    return _mm_max_epi32(_mm_min_epi32(shifted, _mm_set1_epi32(255)), _mm_setzero_si128());
}

// Transposes the 8 x 8 block held as left[8] (columns 0-3) and right[8]
// (columns 4-7) of rows 0-7 into the same form with rows and columns swapped.
BANDJPEG_SSE41 inline void Transpose8(__m128i* left, __m128i* right) {
    Transpose4(left[0], left[1], left[2], left[3]);
    Transpose4(left[4], left[5], left[6], left[7]);
    Transpose4(right[0], right[1], right[2], right[3]);
    Transpose4(right[4], right[5], right[6], right[7]);
// Quadrants: top-left stays, top-right <-> bottom-left swap, bottom-right stays.
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        __m128i topRight = right[i];
        right[i] = left[4 + i];
        left[4 + i] = topRight;
    }
}

// ---- 16-bit lanes ----
//
// Adds and subtracts in 16-bit lanes give the low 16 bits of the 32-bit
// results, whatever they are; the samples are bits 5-14 of the second pass's
// outputs, so only the products need more: x * k >> 8 takes bits of x beyond
// the 16. Where every product's input fits in 16 bits, its low 16 bits come
// exactly from a high-half multiply by a constant that fits:
//   x * 362 >> 8 = x + (x * 106 >> 8)      x * 277 >> 8 = x + (x * 21 >> 8)
//   x * 473 >> 8 = 2x + (x * -39 >> 8)     x * -669 >> 8 = -3x + (x * 99 >> 8)
// (x * c >> 8 is _mm_mulhi_epi16(x, c << 8), the floor of x * c / 256).

// The products' inputs are sums and differences of at most four kernel
// inputs, and none takes input 0. In the first pass those are a column's
// dequantised coefficients in rows 1-7; in the second, the first pass's
// outputs in columns 1-7, each at most 11.4 times (the largest sum of
// magnitudes of an output's kernel weights, 11.391) the largest coefficient
// of its column, plus the products' roundings (a few units). So with m[u] the
// largest magnitude of a product in column u (leaving out the DC term), every
// product input of both passes stays within 16 bits where the sum of m[0..7]
// is at most kNarrowSum: 4 x 2870 for the first pass, 11.391 x 2870 + 4 x 16
// = 32756 for the second.
constexpr int32_t kNarrowSum = 2870;

// The block's dequantised rows narrowed to 16 bits with saturation into
// row[v], the DC term to its low 16 bits (it only meets adds, and may be any
// size); true where the block may take the 16-bit kernel. A product beyond
// 16 bits saturates to 32767 or -32768 and fails the test.
BANDJPEG_SSE41 inline bool NarrowEnough(const int32_t* coefficients, const int32_t* quant, __m128i* row) {
    __m128i largest = _mm_setzero_si128();
    __m128i dc = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        const __m128i* f = reinterpret_cast<const __m128i*>(coefficients + 8 * v);
        const __m128i* q = reinterpret_cast<const __m128i*>(quant + 8 * v);
        __m128i lo = _mm_mullo_epi32(_mm_loadu_si128(f), _mm_loadu_si128(q));
        __m128i hi = _mm_mullo_epi32(_mm_loadu_si128(f + 1), _mm_loadu_si128(q + 1));
        if (v == 0) dc = lo;
        row[v] = _mm_packs_epi32(lo, hi);
        __m128i magnitude = _mm_abs_epi16(row[v]);  // -32768 stays 0x8000, the largest unsigned
        if (v == 0) magnitude = _mm_insert_epi16(magnitude, 0, 0);  // the DC term takes no product
        largest = _mm_max_epu16(largest, magnitude);
    }
    row[0] = _mm_insert_epi16(row[0], _mm_cvtsi128_si32(dc), 0);
    // Each column's largest, capped so that eight add up in 16 bits.
    largest = _mm_min_epu16(largest, _mm_set1_epi16(kNarrowSum + 1));
    __m128i sum = _mm_madd_epi16(largest, _mm_set1_epi16(1));  // four 32-bit pair sums
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum) <= kNarrowSum;
}

BANDJPEG_SSE41 inline __m128i Times362(__m128i x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(106 << 8)));
}
BANDJPEG_SSE41 inline __m128i Times277(__m128i x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(21 << 8)));
}
BANDJPEG_SSE41 inline __m128i Times473(__m128i x) {
    return _mm_add_epi16(_mm_add_epi16(x, x), _mm_mulhi_epi16(x, _mm_set1_epi16(-39 * 256)));
}
BANDJPEG_SSE41 inline __m128i TimesM669(__m128i x) {
    __m128i threeX = _mm_add_epi16(_mm_add_epi16(x, x), x);
    return _mm_sub_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(99 << 8)), threeX);
}
static_assert(kIdctSqrt2 == 256 + 106 && kIdct1082392200 == 256 + 21 && kIdct1847759065 == 512 - 39 &&
                  kIdctM2613125930 == -768 + 99,
              "the split multipliers");

// The kernel on v[0..7], eight lanes each.
BANDJPEG_SSE41 inline void InverseDct8Narrow(__m128i* v) {
    __m128i t10 = _mm_add_epi16(v[0], v[4]);
    __m128i t11 = _mm_sub_epi16(v[0], v[4]);
    __m128i t13 = _mm_add_epi16(v[2], v[6]);
    __m128i t12 = _mm_sub_epi16(Times362(_mm_sub_epi16(v[2], v[6])), t13);
    __m128i e0 = _mm_add_epi16(t10, t13), e3 = _mm_sub_epi16(t10, t13);
    __m128i e1 = _mm_add_epi16(t11, t12), e2 = _mm_sub_epi16(t11, t12);

    __m128i z13 = _mm_add_epi16(v[5], v[3]), z10 = _mm_sub_epi16(v[5], v[3]);
    __m128i z11 = _mm_add_epi16(v[1], v[7]), z12 = _mm_sub_epi16(v[1], v[7]);
    __m128i o7 = _mm_add_epi16(z11, z13);
    __m128i z5 = Times473(_mm_add_epi16(z10, z12));
    __m128i o6 = _mm_sub_epi16(_mm_add_epi16(TimesM669(z10), z5), o7);
    __m128i o5 = _mm_sub_epi16(Times362(_mm_sub_epi16(z11, z13)), o6);
    __m128i o4 = _mm_add_epi16(_mm_sub_epi16(Times277(z12), z5), o5);

    v[0] = _mm_add_epi16(e0, o7);
    v[7] = _mm_sub_epi16(e0, o7);
    v[1] = _mm_add_epi16(e1, o6);
    v[6] = _mm_sub_epi16(e1, o6);
    v[2] = _mm_add_epi16(e2, o5);
    v[5] = _mm_sub_epi16(e2, o5);
    v[4] = _mm_add_epi16(e3, o4);
    v[3] = _mm_sub_epi16(e3, o4);
}

// Transposes the 8 x 8 block of 16-bit lanes in v[0..7] in place.
BANDJPEG_SSE41 inline void Transpose8x16(__m128i* v) {
    __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Both passes on row[0..7] (rows of eight 16-bit lanes) and the samples out,
// one row of eight 32-bit samples through each row pointer.
BANDJPEG_SSE41 inline void InverseDctNarrow(__m128i* row, int32_t** rowPointer) {
    InverseDct8Narrow(row);  // the columns
    Transpose8x16(row);
    InverseDct8Narrow(row);  // the rows, now held as columns
    // The masked bits as a signed number, level-shifted; the sample is that
    // clamped to 0-255, which the narrowing to bytes does.
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u)
        row[u] = _mm_add_epi16(
            _mm_srai_epi16(_mm_slli_epi16(row[u], IdctRangeShiftLeft(16)), IdctRangeShiftRight(16)),
            _mm_set1_epi16(kIdctLevelShift));
    Transpose8x16(row);
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        __m128i bytes = _mm_packus_epi16(row[v], row[v]);
        int32_t* out = rowPointer[v];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvtepu8_epi32(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)));
    }
}

}  // namespace

BANDJPEG_SSE41 void InverseDctMcuSse41(JpegImage* image) {
    int32_t** rowPointer = image->rowPointers;
    int32_t* coefficients = image->coefBuffer;
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b, coefficients += 64) {
        const int32_t* quant = *image->quantTables[image->components[image->blockComponent[b]].quantTable];
        uint32_t end = image->blockCoefficientEnd[b];
        if (end <= 1) {
            __m128i s = RangeLimit(_mm_set1_epi32(static_cast<int32_t>(
                static_cast<uint32_t>(coefficients[0]) * static_cast<uint32_t>(quant[0]))));
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) {
                int32_t* out = *rowPointer++;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), s);
            }
            ClearBlockCoefficients(coefficients, end);
            continue;
        }
        // left[v]: columns 0-3 of row v; right[v]: columns 4-7. A third to a
        // half of a photograph's blocks have their coefficients in the
        // top-left 4 x 4 (left[0..3]): both passes take the half kernel on
        // it, the other quarters staying zero until the last transpose. The
        // test is on the products, which are the kernel's inputs; testing
        // the coefficients before multiplying, or adding a second branch for
        // blocks with only columns 4-7 zero, did not pay.
        __m128i narrow[8];
        if (NarrowEnough(coefficients, quant, narrow)) {
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 4 * i), _mm_setzero_si128());
            InverseDctNarrow(narrow, rowPointer);
            rowPointer += 8;
            continue;
        }
        __m128i left[8], right[8], any = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) {
            const __m128i* f = reinterpret_cast<const __m128i*>(coefficients + 8 * v);
            const __m128i* q = reinterpret_cast<const __m128i*>(quant + 8 * v);
            left[v] = _mm_mullo_epi32(_mm_loadu_si128(f), _mm_loadu_si128(q));
            right[v] = _mm_mullo_epi32(_mm_loadu_si128(f + 1), _mm_loadu_si128(q + 1));
            any = _mm_or_si128(any, right[v]);
            if (v >= 4) any = _mm_or_si128(any, left[v]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 4 * i), _mm_setzero_si128());
        if (_mm_testz_si128(any, any)) {
            InverseDct8<4>(left);  // columns 0-3
            Transpose4(left[0], left[1], left[2], left[3]);
            Transpose4(left[4], left[5], left[6], left[7]);
            // Now left[u] holds column u of rows 0-3 and right[u] of rows 4-7
            // (zero for u = 4-7, which the half kernel does not read).
#pragma GCC unroll 4
            for (int u = 0; u < 4; ++u) right[u] = left[4 + u];
            InverseDct8<4>(left);
            InverseDct8<4>(right);
        } else {
            InverseDct8(left);   // columns 0-3
            InverseDct8(right);  // columns 4-7
            Transpose8(left, right);
            // Now left[u] holds column u of rows 0-3 and right[u] of rows 4-7.
            InverseDct8(left);
            InverseDct8(right);
        }
#pragma GCC unroll 8
        for (int u = 0; u < 8; ++u) {
            left[u] = RangeLimit(left[u]);
            right[u] = RangeLimit(right[u]);
        }
        Transpose8(left, right);
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) {
            int32_t* out = *rowPointer++;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), left[v]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), right[v]);
        }
    }
    image->coefficientsPending = 0;
}

#endif
