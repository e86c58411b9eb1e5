// Dequantisation and the Arai-Agui-Nakajima scaled 8-point inverse DCT
// (T.81 A.3.3) in 32-bit integers, constants to 8 fraction bits. The AAN
// output scale lives in the dequantisation multipliers, the level shift and
// the clamp in idctRangeLimit. Damaged data can overflow 32 bits: the
// arithmetic wraps (done in uint32), since the final index is masked anyway.
#include "idct_constants.h"
#include "scan_decoding.h"

namespace {

// x * k >> 8, arithmetic shift, no rounding term.
inline uint32_t ScaledProduct(uint32_t x, int32_t k) {
    return static_cast<uint32_t>(static_cast<int32_t>(x * static_cast<uint32_t>(k)) >> 8);
}

// The one-dimensional kernel, in place on v[0], v[step], ..., v[7 * step].
// With inputs = 4, v[4 * step] ... v[7 * step] are taken as zero and not
// read (the last rows, or the last columns, of a sparse block): the terms
// that are then exactly zero (x + 0, a product of 0) drop out when compiled,
// so every bit of the result stays.
template <int step, int inputs = 8>
inline void InverseDct8(uint32_t* v) {
    static_assert(inputs == 4 || inputs == 8, "the kernel reads 4 or 8 inputs");
    uint32_t x0 = v[0], x1 = v[step], x2 = v[2 * step], x3 = v[3 * step];
    uint32_t x4 = 0, x5 = 0, x6 = 0, x7 = 0;
    if (inputs == 8) x4 = v[4 * step], x5 = v[5 * step], x6 = v[6 * step], x7 = v[7 * step];

    uint32_t t10 = x0 + x4;
    uint32_t t11 = x0 - x4;
    uint32_t t13 = x2 + x6;
    uint32_t t12 = ScaledProduct(x2 - x6, kIdctSqrt2) - t13;
    uint32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;

    uint32_t z13 = x5 + x3, z10 = x5 - x3, z11 = x1 + x7, z12 = x1 - x7;
    uint32_t o7 = z11 + z13;
    uint32_t z5 = ScaledProduct(z10 + z12, kIdct1847759065);
    uint32_t o6 = ScaledProduct(z10, kIdctM2613125930) + z5 - o7;
    uint32_t o5 = ScaledProduct(z11 - z13, kIdctSqrt2) - o6;
    uint32_t o4 = ScaledProduct(z12, kIdct1082392200) - z5 + o5;

    v[0] = e0 + o7;
    v[7 * step] = e0 - o7;
    v[step] = e1 + o6;
    v[6 * step] = e1 - o6;
    v[2 * step] = e2 + o5;
    v[5 * step] = e2 - o5;
    v[4 * step] = e3 + o4;
    v[3 * step] = e3 - o4;
}

// Drops the 2 fraction bits and the gain of 8 of the two passes, then
// level-shifts and clamps through the masked table.
inline int32_t RangeLimit(const uint8_t* limit, uint32_t y) {
    return limit[(static_cast<int32_t>(y) >> 5) & 1023];
}

// Column u of the column pass, into workspace: upper and lower are the OR of
// its coefficients in rows 1-3 and 4-7. Its coefficients are cleared as they
// are read (a column without AC terms has only its first one to clear).
inline void ColumnPass(uint32_t* f, const uint32_t* q, uint32_t* workspace, int u, uint32_t upper,
                       uint32_t lower) {
    if ((upper | lower) == 0) {
        uint32_t dc = f[u] * q[u];
        f[u] = 0;
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) workspace[8 * v + u] = dc;
        return;
    }
    if (lower == 0) {
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) {
            workspace[8 * v + u] = f[8 * v + u] * q[8 * v + u];
            f[8 * v + u] = 0;
        }
        InverseDct8<8, 4>(workspace + u);
        return;
    }
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        workspace[8 * v + u] = f[8 * v + u] * q[8 * v + u];
        f[8 * v + u] = 0;
    }
    InverseDct8<8>(workspace + u);
}

// The row pass over one row of workspace into out: inputs is 1 where the
// row's terms 1-7 are zero (a flat row), 4 where its last four are, 8
// otherwise; only w[0 .. inputs - 1] are read.
template <int inputs>
inline void RowPass(uint32_t* w, int32_t* out, const uint8_t* limit) {
    if constexpr (inputs == 1) {
        int32_t s = RangeLimit(limit, w[0]);
#pragma GCC unroll 8
        for (int u = 0; u < 8; ++u) out[u] = s;
    } else {
        InverseDct8<1, inputs>(w);
#pragma GCC unroll 8
        for (int u = 0; u < 8; ++u) out[u] = RangeLimit(limit, w[u]);
    }
}

}  // namespace

void InverseDctMcu(JpegImage* image) {
    const uint8_t* limit = image->idctRangeLimit;
    int32_t** rowPointer = image->rowPointers;
    int32_t* coefficients = image->coefBuffer;
    uint32_t workspace[64];
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b, coefficients += 64) {
        const int32_t* quant = *image->quantTables[image->components[image->blockComponent[b]].quantTable];
        uint32_t* f = reinterpret_cast<uint32_t*>(coefficients);
        const uint32_t* q = reinterpret_cast<const uint32_t*>(quant);

        // No AC coefficient: both passes take their shortcut everywhere, so
        // every sample is the range-limited DC term.
        uint32_t end = image->blockCoefficientEnd[b];
        if (end <= 1) {
            int32_t s = RangeLimit(limit, f[0] * q[0]);
            for (int v = 0; v < 8; ++v) {
                int32_t* out = *rowPointer++;
                for (int u = 0; u < 8; ++u) out[u] = s;
            }
            ClearBlockCoefficients(coefficients, end);
            continue;
        }

        // Rows 4-7 of a column, and columns 4-7 of the block, are often zero
        // in a photograph: such columns take the half kernel, and where the
        // last four columns are zero throughout so are the last four terms
        // of every row, and the rows take it. Where only column 0 has
        // coefficients every row is flat. The choice is one per block.
        uint32_t upper[8], lower[8];
#pragma GCC unroll 8
        for (int u = 0; u < 8; ++u) {
            upper[u] = f[8 + u] | f[16 + u] | f[24 + u];
            lower[u] = f[32 + u] | f[40 + u] | f[48 + u] | f[56 + u];
        }
        uint32_t middle = f[1] | f[2] | f[3], right = f[4] | f[5] | f[6] | f[7];
#pragma GCC unroll 4
        for (int u = 1; u < 4; ++u) middle |= upper[u] | lower[u];
#pragma GCC unroll 4
        for (int u = 4; u < 8; ++u) right |= upper[u] | lower[u];
        if ((middle | right) == 0) {
            ColumnPass(f, q, workspace, 0, upper[0], lower[0]);
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) RowPass<1>(workspace + 8 * v, *rowPointer++, limit);
            continue;
        }
#pragma GCC unroll 4
        for (int u = 0; u < 4; ++u) ColumnPass(f, q, workspace, u, upper[u], lower[u]);
        if (right == 0) {
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) RowPass<4>(workspace + 8 * v, *rowPointer++, limit);
            continue;
        }
#pragma GCC unroll 4
        for (int u = 4; u < 8; ++u) ColumnPass(f, q, workspace, u, upper[u], lower[u]);
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) RowPass<8>(workspace + 8 * v, *rowPointer++, limit);
    }
    image->coefficientsPending = 0;
}
