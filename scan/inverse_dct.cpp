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
template <int step>
inline void InverseDct8(uint32_t* v) {
    uint32_t x0 = v[0], x1 = v[step], x2 = v[2 * step], x3 = v[3 * step];
    uint32_t x4 = v[4 * step], x5 = v[5 * step], x6 = v[6 * step], x7 = v[7 * step];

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

        // Each column's coefficients are cleared as they are read (a column
        // without AC terms has only its first one to clear).
        for (int u = 0; u < 8; ++u) {
            if ((f[8 + u] | f[16 + u] | f[24 + u] | f[32 + u] | f[40 + u] | f[48 + u] | f[56 + u]) == 0) {
                uint32_t dc = f[u] * q[u];
                f[u] = 0;
#pragma GCC unroll 8
                for (int v = 0; v < 8; ++v) workspace[8 * v + u] = dc;
                continue;
            }
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) {
                workspace[8 * v + u] = f[8 * v + u] * q[8 * v + u];
                f[8 * v + u] = 0;
            }
            InverseDct8<8>(workspace + u);
        }

        for (int v = 0; v < 8; ++v) {
            uint32_t* w = workspace + 8 * v;
            int32_t* out = *rowPointer++;
            if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
                int32_t s = RangeLimit(limit, w[0]);
#pragma GCC unroll 8
                for (int u = 0; u < 8; ++u) out[u] = s;
                continue;
            }
            InverseDct8<1>(w);
#pragma GCC unroll 8
            for (int u = 0; u < 8; ++u) out[u] = RangeLimit(limit, w[u]);
        }
    }
    image->coefficientsPending = 0;
}
