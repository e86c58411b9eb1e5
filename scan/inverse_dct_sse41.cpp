// The inverse DCT of inverse_dct.cpp with SSE4.1, four columns (then four
// rows) at a time. Same kernel, same 32-bit wrapping arithmetic, same range
// limit computed in registers, so its samples equal the scalar ones exactly;
// blocks whose coefficients lie in the top-left 4 x 4 skip the zero inputs,
// and the kernel gives the other shortcuts' results by itself.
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

// idctRangeLimit[(y >> 5) & 1023] without the table: the low 10 bits taken
// as a signed number, level-shifted by 128 and clamped to 0-255.
BANDJPEG_SSE41 inline __m128i RangeLimit(__m128i y) {
    __m128i low10 = _mm_srai_epi32(_mm_slli_epi32(y, 17), 22);  // bits 5-14, signed
    __m128i shifted = _mm_add_epi32(low10, _mm_set1_epi32(128));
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
