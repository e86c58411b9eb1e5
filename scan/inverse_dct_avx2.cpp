// The inverse DCT of inverse_dct.cpp with AVX2: a row of eight coefficients
// in one register, so each pass runs the kernel once over the whole block.
// Same 32-bit wrapping arithmetic and range limit as the scalar form; a
// block whose coefficients lie in the top-left 4 x 4 skips the zero inputs.
#include "idct_constants.h"
#include "scan_decoding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define BANDJPEG_AVX2 __attribute__((target("avx2")))

namespace {

BANDJPEG_AVX2 inline __m256i ScaledProduct8(__m256i x, int32_t k) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(k)), 8);
}

// The kernel on the rows v[0..7]; with inputs = 4, v[4..7] are taken as
// zero and not read (both passes of a block whose coefficients lie in the
// top-left 4 x 4): the terms that are then exactly zero drop out when
// compiled, so every bit of the result stays.
template <int inputs = 8>
BANDJPEG_AVX2 inline void InverseDct8x8(__m256i* v) {
    static_assert(inputs == 4 || inputs == 8, "the kernel reads 4 or 8 inputs");
    __m256i x4 = _mm256_setzero_si256(), x5 = x4, x6 = x4, x7 = x4;
    if (inputs == 8) x4 = v[4], x5 = v[5], x6 = v[6], x7 = v[7];
    __m256i t10 = _mm256_add_epi32(v[0], x4);
    __m256i t11 = _mm256_sub_epi32(v[0], x4);
    __m256i t13 = _mm256_add_epi32(v[2], x6);
    __m256i t12 = _mm256_sub_epi32(ScaledProduct8(_mm256_sub_epi32(v[2], x6), kIdctSqrt2), t13);
    __m256i e0 = _mm256_add_epi32(t10, t13), e3 = _mm256_sub_epi32(t10, t13);
    __m256i e1 = _mm256_add_epi32(t11, t12), e2 = _mm256_sub_epi32(t11, t12);

    __m256i z13 = _mm256_add_epi32(x5, v[3]), z10 = _mm256_sub_epi32(x5, v[3]);
    __m256i z11 = _mm256_add_epi32(v[1], x7), z12 = _mm256_sub_epi32(v[1], x7);
    __m256i o7 = _mm256_add_epi32(z11, z13);
    __m256i z5 = ScaledProduct8(_mm256_add_epi32(z10, z12), kIdct1847759065);
    __m256i o6 = _mm256_sub_epi32(_mm256_add_epi32(ScaledProduct8(z10, kIdctM2613125930), z5), o7);
    __m256i o5 = _mm256_sub_epi32(ScaledProduct8(_mm256_sub_epi32(z11, z13), kIdctSqrt2), o6);
    __m256i o4 = _mm256_add_epi32(_mm256_sub_epi32(ScaledProduct8(z12, kIdct1082392200), z5), o5);

    v[0] = _mm256_add_epi32(e0, o7);
    v[7] = _mm256_sub_epi32(e0, o7);
    v[1] = _mm256_add_epi32(e1, o6);
    v[6] = _mm256_sub_epi32(e1, o6);
    v[2] = _mm256_add_epi32(e2, o5);
    v[5] = _mm256_sub_epi32(e2, o5);
    v[4] = _mm256_add_epi32(e3, o4);
    v[3] = _mm256_sub_epi32(e3, o4);
}

// Rows become columns, in place.
BANDJPEG_AVX2 inline void Transpose8x8(__m256i* v) {
    __m256i t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        v[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// Columns 0-3 of the rows v[0..7] (their low halves) become v[0..3], each
// column's eight rows in one register; for a block whose columns 4-7 are zero.
BANDJPEG_AVX2 inline void TransposeLeft8x4(__m256i* v) {
    __m256i x[4], t[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x[i] = _mm256_inserti128_si256(v[i], _mm256_castsi256_si128(v[i + 4]), 1);
    t[0] = _mm256_unpacklo_epi32(x[0], x[1]);
    t[1] = _mm256_unpackhi_epi32(x[0], x[1]);
    t[2] = _mm256_unpacklo_epi32(x[2], x[3]);
    t[3] = _mm256_unpackhi_epi32(x[2], x[3]);
    v[0] = _mm256_unpacklo_epi64(t[0], t[2]);
    v[1] = _mm256_unpackhi_epi64(t[0], t[2]);
    v[2] = _mm256_unpacklo_epi64(t[1], t[3]);
    v[3] = _mm256_unpackhi_epi64(t[1], t[3]);
}

// The sample of y as idctRangeLimit gives it, without the table (as the
// SSE4.1 form's RangeLimit).
BANDJPEG_AVX2 inline __m256i RangeLimit8(__m256i y) {
    __m256i masked = _mm256_srai_epi32(_mm256_slli_epi32(y, IdctRangeShiftLeft(32)), IdctRangeShiftRight(32));
    __m256i shifted = _mm256_add_epi32(masked, _mm256_set1_epi32(kIdctLevelShift));
    return _mm256_max_epi32(_mm256_min_epi32(shifted, _mm256_set1_epi32(255)), _mm256_setzero_si256());
}

}  // namespace

BANDJPEG_AVX2 void InverseDctMcuAvx2(JpegImage* image) {
    int32_t** rowPointer = image->rowPointers;
    int32_t* coefficients = image->coefBuffer;
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b, coefficients += 64) {
        const int32_t* quant = *image->quantTables[image->components[image->blockComponent[b]].quantTable];
        uint32_t end = image->blockCoefficientEnd[b];
        if (end <= 1) {
            __m256i s = RangeLimit8(_mm256_set1_epi32(static_cast<int32_t>(
                static_cast<uint32_t>(coefficients[0]) * static_cast<uint32_t>(quant[0]))));
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(*rowPointer++), s);
            ClearBlockCoefficients(coefficients, end);
            continue;
        }
        // A third to a half of a photograph's blocks have their coefficients
        // in the top-left 4 x 4: both passes take the half kernel, and only
        // the left half of the column pass's outputs is transposed. (Taking
        // a half kernel also where only rows 4-7, or only columns 4-7, are
        // zero did not pay: the second branch costs what it saves.)
        __m256i raw[8], rows[8];
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) {
            raw[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 8 * v));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * v), _mm256_setzero_si256());
        }
        __m256i lower = _mm256_or_si256(_mm256_or_si256(raw[4], raw[5]), _mm256_or_si256(raw[6], raw[7]));
        __m256i upper = _mm256_or_si256(_mm256_or_si256(raw[0], raw[1]), _mm256_or_si256(raw[2], raw[3]));
        // One test: lanes 4-7 of all rows, and lanes 0-3 of rows 4-7 (each
        // bit of lower is a bit of lower | upper, so masking by it tests it).
        __m256i mask = _mm256_blend_epi32(_mm256_set1_epi32(-1), lower, 0x0F);
        bool quarter = _mm256_testz_si256(_mm256_or_si256(upper, lower), mask);
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v)
            rows[v] = _mm256_mullo_epi32(raw[v],
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant + 8 * v)));
        if (quarter) {
            InverseDct8x8<4>(rows);  // the columns
            TransposeLeft8x4(rows);
            InverseDct8x8<4>(rows);  // the rows
        } else {
#pragma GCC unroll 4
            for (int v = 4; v < 8; ++v)
                rows[v] = _mm256_mullo_epi32(
                    raw[v], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant + 8 * v)));
            InverseDct8x8(rows);
            Transpose8x8(rows);
            InverseDct8x8(rows);
        }
#pragma GCC unroll 8
        for (int u = 0; u < 8; ++u) rows[u] = RangeLimit8(rows[u]);
        Transpose8x8(rows);
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(*rowPointer++), rows[v]);
    }
    image->coefficientsPending = 0;
}

#endif
