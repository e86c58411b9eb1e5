// Dequantisation and the Arai-Agui-Nakajima scaled 8-point inverse DCT
// (T.81 A.3.3) in 32-bit integers, constants to 8 fraction bits. The AAN
// output scale lives in the dequantisation multipliers, the level shift and
// the clamp in idctRangeLimit. Damaged data can overflow 32 bits: the
// arithmetic wraps (done in uint32), since the final index is masked anyway.
#include <cstring>

#include "idct_constants.h"
#include "scan_decoding.h"

// On AArch64 gcc's scheduling before register allocation interleaves the
// unrolled passes until values spill; without it the passes take about 1 %
// fewer instructions there (on 32-bit ARM, the same takes more).
#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-schedule-insns")
#endif
#define BANDJPEG_INLINE inline __attribute__((always_inline))

// The workspace's columns are written where the row pass reads them, which
// the column pass's record of zero columns decides (see InverseDctMcu); gcc
// cannot follow that through the unrolled passes and warns of columns it
// thinks may be read unwritten.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Whether the coefficients are cleared (for the next MCU) all at once after
// the column pass, where wide stores make a block's 256 bytes a few
// instructions (64-bit targets), or column by column as they are read.
constexpr bool kClearWhole = sizeof(void*) == 8;

// x * k >> 8, arithmetic shift, no rounding term. For ARMv5 gcc turns a
// multiplication by a constant into three or four shifted adds; hiding the
// constant's value (an empty asm) keeps one multiply and the load of the
// constant.
BANDJPEG_INLINE uint32_t ScaledProduct(uint32_t x, int32_t k) {
#if defined(__arm__) && __ARM_ARCH < 6
    __asm__("" : "+r"(k));
#endif
    return static_cast<uint32_t>(static_cast<int32_t>(x * static_cast<uint32_t>(k)) >> 8);
}

// The kernel's multipliers, as the passes take them. On AArch64 gcc forms
// each constant anew (a mov) at every pass of every column and row; hidden
// from it (an empty asm) they are formed once per call and stay in
// registers. The 32-bit targets have too few registers to hold them so.
struct Multipliers {
    int32_t sqrt2 = kIdctSqrt2;
    int32_t m473 = kIdct1847759065;
    int32_t m669 = kIdctM2613125930;
    int32_t m277 = kIdct1082392200;

    Multipliers() {
#if defined(__aarch64__)
        __asm__("" : "+r"(sqrt2), "+r"(m473), "+r"(m669), "+r"(m277));
#endif
    }
};

// The one-dimensional kernel on eight values held in locals. With inputs
// below 8, x[inputs] ... x[7] are taken as zero and not read (the last rows,
// or the last columns, of a sparse block): the terms that are then exactly
// zero (x + 0, a product of 0) drop out when compiled, so every bit of the
// result stays.
template <int inputs>
BANDJPEG_INLINE void InverseDct8(uint32_t (&x)[8], const Multipliers& m) {
    static_assert(inputs >= 2 && inputs <= 8, "the kernel reads 2 to 8 inputs");
    uint32_t x0 = x[0], x1 = x[1];
    uint32_t x2 = inputs > 2 ? x[2] : 0, x3 = inputs > 3 ? x[3] : 0;
    uint32_t x4 = inputs > 4 ? x[4] : 0, x5 = inputs > 5 ? x[5] : 0;
    uint32_t x6 = inputs > 6 ? x[6] : 0, x7 = inputs > 7 ? x[7] : 0;

    uint32_t t10 = x0 + x4;
    uint32_t t11 = x0 - x4;
    uint32_t t13 = x2 + x6;
    uint32_t t12 = ScaledProduct(x2 - x6, m.sqrt2) - t13;
    uint32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;

    uint32_t z13 = x5 + x3, z10 = x5 - x3, z11 = x1 + x7, z12 = x1 - x7;
    uint32_t o7 = z11 + z13;
    uint32_t z5 = ScaledProduct(z10 + z12, m.m473);
    uint32_t o6 = ScaledProduct(z10, m.m669) + z5 - o7;
    uint32_t o5 = ScaledProduct(z11 - z13, m.sqrt2) - o6;
    uint32_t o4 = ScaledProduct(z12, m.m277) - z5 + o5;

    x[0] = e0 + o7;
    x[7] = e0 - o7;
    x[1] = e1 + o6;
    x[6] = e1 - o6;
    x[2] = e2 + o5;
    x[5] = e2 - o5;
    x[4] = e3 + o4;
    x[3] = e3 - o4;
}

// Drops the 2 fraction bits and the gain of 8 of the two passes, then
// level-shifts and clamps through the masked table.
BANDJPEG_INLINE int32_t RangeLimit(const uint8_t* rangeLimit, uint32_t y) {
    return rangeLimit[(static_cast<int32_t>(y) >> kIdctDescaleBits) & kIdctRangeMask];
}

// One column of the column pass whose coefficients lie in rows 0 to
// inputs - 1, already loaded into c, with ac the OR of its AC terms:
// dequantised, transformed and written to its column of workspace. A column
// without AC terms is its DC term throughout.
template <int inputs>
BANDJPEG_INLINE void ColumnPass(const uint32_t* q, uint32_t* workspace, const uint32_t (&c)[8], uint32_t ac,
                                const Multipliers& m) {
    if (ac == 0) {
        uint32_t dc = c[0] * q[0];
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) workspace[8 * v] = dc;
        return;
    }
    uint32_t x[8];
#pragma GCC unroll 8
    for (int v = 0; v < inputs; ++v) x[v] = c[v] * q[8 * v];
    InverseDct8<inputs>(x, m);
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) workspace[8 * v] = x[v];
}

// Eight samples of one value.
BANDJPEG_INLINE void FillRow(int32_t* out, int32_t s) {
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) out[u] = s;
}

// The row pass over one row of workspace into out: inputs is 1 where the
// row's terms 1-7 are zero (a flat row), n where its terms n to 7 are;
// only w[0 .. inputs - 1] are read.
template <int inputs>
BANDJPEG_INLINE void RowPass(const uint32_t* w, int32_t* out, const uint8_t* rangeLimit,
                             const Multipliers& m) {
    if constexpr (inputs == 1) {
        FillRow(out, RangeLimit(rangeLimit, w[0]));
    } else {
        uint32_t x[8];
#pragma GCC unroll 8
        for (int u = 0; u < inputs; ++u) x[u] = w[u];
        InverseDct8<inputs>(x, m);
#pragma GCC unroll 8
        for (int u = 0; u < 8; ++u) out[u] = RangeLimit(rangeLimit, x[u]);
    }
}

template <int inputs>
BANDJPEG_INLINE void RowPasses(const uint32_t* workspace, int32_t** rowPointer, const uint8_t* rangeLimit,
                               const Multipliers& m) {
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) RowPass<inputs>(workspace + 8 * v, rowPointer[v], rangeLimit, m);
}

// The block's columns u = 0 to columns - 1 with coefficients in rows 0 to
// inputs - 1 through the column pass (on 32-bit targets their coefficients
// cleared as read; 64-bit ones clear the block after); gives the OR of the
// coefficients of columns 1 to columns - 1 (0: only column 0 has any). A
// zero column among 0-3 is written as zeros; one among 4-7 is marked in
// zeroColumns, for the caller to write where the row pass reads it.
template <int inputs>
BANDJPEG_INLINE uint32_t ColumnPasses(uint32_t* f, const uint32_t* q, uint32_t* workspace, int columns,
                                      uint32_t* zeroColumns, const Multipliers& m) {
    uint32_t others = 0;
#pragma GCC unroll 8
    for (int u = 0; u < columns; ++u) {
        uint32_t c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#pragma GCC unroll 8
        for (int v = 0; v < inputs; ++v) c[v] = f[8 * v + u];
        uint32_t lower = inputs == 8 ? c[4] | c[5] | c[6] | c[7] : 0;
        uint32_t ac = c[1] | c[2] | c[3] | lower;  // c[inputs] ... are 0
        uint32_t all = c[0] | ac;
        if (u != 0) others |= all;
        if (all == 0) {
            // Columns 0-3 are read by every row pass but the flat one (rare
            // here): zeros now. Columns 4-7 only where another of them is
            // not zero: the caller writes them then.
            if (u < 4) {
#pragma GCC unroll 8
                for (int v = 0; v < 8; ++v) workspace[8 * v + u] = 0;
            } else {
                *zeroColumns |= 1u << u;
            }
            continue;
        }
        // The coefficients read are cleared, for the next MCU.
        if (inputs == 8 && lower == 0) {
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v)
                if (!kClearWhole) f[8 * v + u] = 0;
            ColumnPass<4>(q + u, workspace + u, c, ac, m);
        } else {
#pragma GCC unroll 8
            for (int v = 0; v < inputs; ++v)
                if (!kClearWhole) f[8 * v + u] = 0;
            ColumnPass<inputs>(q + u, workspace + u, c, ac, m);
        }
    }
    return others;
}

// A block whose coefficients lie in the top-left n x n, n = 2 or 3: the
// kernel for n inputs in both passes (out of line, so that the register
// allocation of the dense blocks' path stays as it is).
template <int n>
__attribute__((noinline)) void SmallBlock(uint32_t* f, const uint32_t* q, int32_t** rowPointer,
                                          const uint8_t* rangeLimit) {
    const Multipliers m;
    uint32_t workspace[64];
    uint32_t zeroColumns = 0;
    uint32_t others = ColumnPasses<n>(f, q, workspace, n, &zeroColumns, m);
    if (kClearWhole)
#pragma GCC unroll 3
        for (int v = 0; v < n; ++v) std::memset(f + 8 * v, 0, n * sizeof *f);
    if (others == 0) {
        RowPasses<1>(workspace, rowPointer, rangeLimit, m);
        return;
    }
    RowPasses<n>(workspace, rowPointer, rangeLimit, m);
}

}  // namespace

void InverseDctMcu(JpegImage* image) {
    const uint8_t* rangeLimit = image->idctRangeLimit;
    int32_t** rowPointer = image->rowPointers;
    int32_t* coefficients = image->coefBuffer;
    const Multipliers m;
    uint32_t workspace[64];
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b, coefficients += 64, rowPointer += 8) {
        const int32_t* quant = *image->quantTables[image->components[image->blockComponent[b]].quantTable];
        uint32_t* f = reinterpret_cast<uint32_t*>(coefficients);
        const uint32_t* q = reinterpret_cast<const uint32_t*>(quant);

        // No AC coefficient: both passes take their shortcut everywhere, so
        // every sample is the range-limited DC term.
        uint32_t end = image->blockCoefficientEnd[b];
        if (end <= 1) {
            int32_t s = RangeLimit(rangeLimit, f[0] * q[0]);
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) FillRow(rowPointer[v], s);
            f[0] = 0;
            continue;
        }

        // Zigzag positions 0-2 lie in the top-left 2 x 2, 0-5 in the 3 x 3,
        // 0-9 in the 4 x 4: such a block has no coefficient in the other rows
        // and columns, and takes the kernel for 2, 3 or 4 inputs in both
        // passes without looking. Elsewhere each column is looked at as it is
        // loaded, and where columns 4-7 have no coefficient every row takes
        // the kernel for 4. Where only column 0 has coefficients every row is
        // flat.
        if (end <= 3) {
            SmallBlock<2>(f, q, rowPointer, rangeLimit);
            continue;
        }
        if (end <= 6) {
            SmallBlock<3>(f, q, rowPointer, rangeLimit);
            continue;
        }
        uint32_t zeroColumns = 0;
        uint32_t others;
        int read;
        if (end <= 10) {
            others = ColumnPasses<4>(f, q, workspace, 4, &zeroColumns, m);
            if (kClearWhole)
#pragma GCC unroll 4
                for (int v = 0; v < 4; ++v) std::memset(f + 8 * v, 0, 4 * sizeof *f);
            read = 4;
        } else {
            others = ColumnPasses<8>(f, q, workspace, 8, &zeroColumns, m);
            if (kClearWhole) std::memset(f, 0, 64 * sizeof *f);
            read = (zeroColumns & 0xF0) != 0xF0 ? 8 : 4;
        }
        if (others == 0) read = 1;
        // The zero columns among 4-7 where the row pass reads them.
        if (read == 8) {
#pragma GCC unroll 4
            for (int u = 4; u < 8; ++u)
                if (zeroColumns & (1u << u))
#pragma GCC unroll 8
                    for (int v = 0; v < 8; ++v) workspace[8 * v + u] = 0;
        }
        if (read == 8)
            RowPasses<8>(workspace, rowPointer, rangeLimit, m);
        else if (read == 4)
            RowPasses<4>(workspace, rowPointer, rangeLimit, m);
        else
            RowPasses<1>(workspace, rowPointer, rangeLimit, m);
    }
    image->coefficientsPending = 0;
}
