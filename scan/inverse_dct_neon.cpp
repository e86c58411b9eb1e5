// The inverse DCT of inverse_dct.cpp with NEON, four columns (then four rows)
// at a time in 32-bit lanes: the same kernel, the same wrapping products and
// the same range limit computed in registers, so its samples equal the scalar
// ones exactly. Blocks with no AC coefficient take the scalar form's shortcut;
// blocks whose coefficients all lie in the top-left 4 x 4, and the halves
// of others whose last four rows or columns are zero, skip the zero inputs;
// elsewhere the kernel gives the shortcuts' results by itself. Each pass works
// on four columns (or rows) at a time through a workspace, so that 32-bit
// ARM's sixteen registers hold it. The coefficients are cleared
// as they are read, for the next MCU.
// On 32-bit ARM this file is compiled for NEON and only called where the
// processor has it; on aarch64 NEON is always there.
#include "idct_constants.h"
#include "scan_decoding.h"

#if BANDJPEG_NEON
#if defined(__arm__) && !defined(__ARM_NEON)
#pragma GCC target("fpu=neon")
#endif
#include <arm_neon.h>

#define BANDJPEG_INLINE inline __attribute__((always_inline))

namespace {

// The multipliers as vector lanes, so that each product is one multiply by
// a lane (a multiply by an immediate would first move it into a register).
struct Multipliers {
    int32x2_t sqrt2And1847;  // kIdctSqrt2, kIdct1847759065
    int32x2_t m2613And1082;  // kIdctM2613125930, kIdct1082392200
    int32x2_t p2613;         // -kIdctM2613125930, for the half kernel
};

BANDJPEG_INLINE Multipliers LoadMultipliers() {
    static const int32_t kLanes[6] = {kIdctSqrt2,      kIdct1847759065,   kIdctM2613125930,
                                      kIdct1082392200, -kIdctM2613125930, 0};
    return {vld1_s32(kLanes), vld1_s32(kLanes + 2), vld1_s32(kLanes + 4)};
}

// x * k >> 8 in each lane: the product wraps, the shift is arithmetic.
template <int lane>
BANDJPEG_INLINE int32x4_t ScaledProduct(int32x4_t x, int32x2_t k) {
    return vshrq_n_s32(vmulq_lane_s32(x, k, lane), 8);
}

// y + (x * k >> 8) in one shift-and-accumulate; the sums wrap as the
// scalar ones do, whatever their order.
template <int lane>
BANDJPEG_INLINE int32x4_t AddScaledProduct(int32x4_t y, int32x4_t x, int32x2_t k) {
    return vsraq_n_s32(y, vmulq_lane_s32(x, k, lane), 8);
}

// The kernel's first stage: the sums and differences of the input pairs
// (0, 4), (2, 6), (5, 3) and (1, 7).
struct PairSums {
    int32x4_t t10, t11, t13, d26, z13, z10, z11, z12;
};

// The one-dimensional kernel from its first stage into v[0..7], each lane its
// own column (or row).
BANDJPEG_INLINE void InverseDct8(const PairSums& p, int32x4_t* v, const Multipliers& k) {
    int32x4_t t10 = p.t10, t11 = p.t11, t13 = p.t13, z13 = p.z13, z10 = p.z10, z11 = p.z11, z12 = p.z12;
    int32x4_t t12 = vsubq_s32(ScaledProduct<0>(p.d26, k.sqrt2And1847), t13);
    int32x4_t e0 = vaddq_s32(t10, t13), e3 = vsubq_s32(t10, t13);
    int32x4_t e1 = vaddq_s32(t11, t12), e2 = vsubq_s32(t11, t12);

    int32x4_t o7 = vaddq_s32(z11, z13);
    int32x4_t z5 = ScaledProduct<1>(vaddq_s32(z10, z12), k.sqrt2And1847);
    int32x4_t o6 = vsubq_s32(AddScaledProduct<0>(z5, z10, k.m2613And1082), o7);
    int32x4_t o5 = vsubq_s32(ScaledProduct<0>(vsubq_s32(z11, z13), k.sqrt2And1847), o6);
    int32x4_t o4 = AddScaledProduct<1>(vsubq_s32(o5, z5), z12, k.m2613And1082);

    v[0] = vaddq_s32(e0, o7);
    v[7] = vsubq_s32(e0, o7);
    v[1] = vaddq_s32(e1, o6);
    v[6] = vsubq_s32(e1, o6);
    v[2] = vaddq_s32(e2, o5);
    v[5] = vsubq_s32(e2, o5);
    v[4] = vaddq_s32(e3, o4);
    v[3] = vsubq_s32(e3, o4);
}

BANDJPEG_INLINE void InverseDct8(int32x4_t* v, const Multipliers& k) {
    PairSums p = {vaddq_s32(v[0], v[4]), vsubq_s32(v[0], v[4]), vaddq_s32(v[2], v[6]), vsubq_s32(v[2], v[6]),
                  vaddq_s32(v[5], v[3]), vsubq_s32(v[5], v[3]), vaddq_s32(v[1], v[7]), vsubq_s32(v[1], v[7])};
    InverseDct8(p, v, k);
}

// The first stage straight from the coefficients c and their quantisers q:
// a + c * q and a - c * q by multiply-accumulate, which wrap as the
// product and the sum do.
BANDJPEG_INLINE PairSums DequantisedPairSums(const int32x4_t* c, const int32x4_t* q) {
    int32x4_t a0 = vmulq_s32(c[0], q[0]), a2 = vmulq_s32(c[2], q[2]);
    int32x4_t a5 = vmulq_s32(c[5], q[5]), a1 = vmulq_s32(c[1], q[1]);
    return {vmlaq_s32(a0, c[4], q[4]), vmlsq_s32(a0, c[4], q[4]), vmlaq_s32(a2, c[6], q[6]),
            vmlsq_s32(a2, c[6], q[6]), vmlaq_s32(a5, c[3], q[3]), vmlsq_s32(a5, c[3], q[3]),
            vmlaq_s32(a1, c[7], q[7]), vmlsq_s32(a1, c[7], q[7])};
}

// The kernel where v[4..7] are zero (the upper rows, or the left columns,
// of a sparse block): the terms above with those inputs put in. The same
// wrapping sums, since -a * -k = a * k modulo 2^32.
BANDJPEG_INLINE void InverseDct8Half(int32x4_t* v, const Multipliers& k) {
    int32x4_t x0 = v[0], x1 = v[1], x2 = v[2], x3 = v[3];
    int32x4_t t12 = vsubq_s32(ScaledProduct<0>(x2, k.sqrt2And1847), x2);
    int32x4_t e0 = vaddq_s32(x0, x2), e3 = vsubq_s32(x0, x2);
    int32x4_t e1 = vaddq_s32(x0, t12), e2 = vsubq_s32(x0, t12);

    int32x4_t d13 = vsubq_s32(x1, x3);
    int32x4_t o7 = vaddq_s32(x1, x3);
    int32x4_t z5 = ScaledProduct<1>(d13, k.sqrt2And1847);
    int32x4_t o6 = vsubq_s32(AddScaledProduct<0>(z5, x3, k.p2613), o7);
    int32x4_t o5 = vsubq_s32(ScaledProduct<0>(d13, k.sqrt2And1847), o6);
    int32x4_t o4 = AddScaledProduct<1>(vsubq_s32(o5, z5), x1, k.m2613And1082);

    v[0] = vaddq_s32(e0, o7);
    v[7] = vsubq_s32(e0, o7);
    v[1] = vaddq_s32(e1, o6);
    v[6] = vsubq_s32(e1, o6);
    v[2] = vaddq_s32(e2, o5);
    v[5] = vsubq_s32(e2, o5);
    v[4] = vaddq_s32(e3, o4);
    v[3] = vsubq_s32(e3, o4);
}

// Transposes the 4 x 4 block a0..a3 (rows) into columns, in place: two
// rounds of zips (one instruction each on 32-bit ARM).
BANDJPEG_INLINE void Transpose4(int32x4_t& a0, int32x4_t& a1, int32x4_t& a2, int32x4_t& a3) {
    int32x4x2_t z02 = vzipq_s32(a0, a2);  // a00 a20 a01 a21 | a02 a22 a03 a23
    int32x4x2_t z13 = vzipq_s32(a1, a3);  // a10 a30 a11 a31 | a12 a32 a13 a33
    int32x4x2_t low = vzipq_s32(z02.val[0], z13.val[0]);
    int32x4x2_t high = vzipq_s32(z02.val[1], z13.val[1]);
    a0 = low.val[0];
    a1 = low.val[1];
    a2 = high.val[0];
    a3 = high.val[1];
}

// idctRangeLimit[(y >> 5) & 1023] without the table: bits 5-14 of y as a
// signed number s, moved to the top (s * 2^22 plus lower bits under 2^22);
// adding 128 * 2^22 with saturation (a saturated sum means s + 128 > 255),
// then a saturating unsigned shift to the top byte clamps s + 128 to 0-255.
BANDJPEG_INLINE int32x4_t RangeLimit(int32x4_t y) {
    int32x4_t biased = vqaddq_s32(vshlq_n_s32(y, 17), vdupq_n_s32(128 << 22));
    return vreinterpretq_s32_u32(vshrq_n_u32(vqshluq_n_s32(biased, 2), 24));
}

// Whether every lane of x is zero.
BANDJPEG_INLINE bool IsZero(int32x4_t x) {
    int32x2_t folded = vorr_s32(vget_low_s32(x), vget_high_s32(x));
    return vget_lane_u64(vreinterpret_u64_s32(folded), 0) == 0;
}

// The column pass over four columns (first the left four, then the right):
// v[r] holds row r of them. Written transposed to workspace, which then holds
// column u of the block at 8 * u (rows 0-3, then rows 4-7).
// inputs: how many of v[0..7] may be nonzero (8, or 4 for the half kernel).
template <int inputs>
BANDJPEG_INLINE void Kernel(int32x4_t* v, const Multipliers& k) {
    if (inputs == 4)
        InverseDct8Half(v, k);
    else
        InverseDct8(v, k);
}

// The column pass's outputs v[r] (row r of four columns), written transposed
// to workspace, which then holds column u of the block at 8 * u (rows 0-3,
// then rows 4-7).
BANDJPEG_INLINE void StoreColumns(int32x4_t* v, int32_t* workspace) {
    Transpose4(v[0], v[1], v[2], v[3]);
    Transpose4(v[4], v[5], v[6], v[7]);
#pragma GCC unroll 8
    for (int c = 0; c < 4; ++c, workspace += 8) {
        vst1q_s32(workspace, v[c]);
        vst1q_s32(workspace + 4, v[4 + c]);
    }
}

template <int inputs>
BANDJPEG_INLINE void ColumnPass(int32x4_t* v, int32_t* workspace, const Multipliers& k) {
    Kernel<inputs>(v, k);
    StoreColumns(v, workspace);
}

// The row pass over four rows (rows 0-3 or 4-7 of the block, from offset in
// each column of workspace), range-limited and written out row by row.
template <int inputs>
BANDJPEG_INLINE void RowPass(const int32_t* workspace, int32_t** rowPointer, const Multipliers& k) {
    int32x4_t v[8];
#pragma GCC unroll 8
    for (int u = 0; u < inputs; ++u) v[u] = vld1q_s32(workspace + 8 * u);
    Kernel<inputs>(v, k);
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) v[u] = RangeLimit(v[u]);
    Transpose4(v[0], v[1], v[2], v[3]);
    Transpose4(v[4], v[5], v[6], v[7]);
#pragma GCC unroll 8
    for (int r = 0; r < 4; ++r) {
        int32_t* out = rowPointer[r];
        vst1q_s32(out, v[r]);
        vst1q_s32(out + 4, v[4 + r]);
    }
}

}  // namespace

void InverseDctMcuNeon(JpegImage* image) {
    int32_t** rowPointer = image->rowPointers;
    int32_t* coefficients = image->coefBuffer;
    const int32x4_t zero = vdupq_n_s32(0);
    const Multipliers k = LoadMultipliers();
    int32_t workspace[64];
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b, coefficients += 64, rowPointer += 8) {
        const int32_t* quant = *image->quantTables[image->components[image->blockComponent[b]].quantTable];
        uint32_t end = image->blockCoefficientEnd[b];
        if (end <= 1) {
            int32x4_t s = RangeLimit(vdupq_n_s32(static_cast<int32_t>(static_cast<uint32_t>(coefficients[0]) *
                                                                      static_cast<uint32_t>(quant[0]))));
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) {
                vst1q_s32(rowPointer[v], s);
                vst1q_s32(rowPointer[v] + 4, s);
            }
            ClearBlockCoefficients(coefficients, end);
            continue;
        }
        int32x4_t v[8];
        // Zigzag positions 0-9 lie in rows 0-3 and columns 0-3: the right
        // columns are zero throughout, and so are rows 4-7. Only the top-left
        // 4 x 4 was written, so only it needs clearing.
        if (end <= 10) {
#pragma GCC unroll 8
            for (int r = 0; r < 4; ++r) {
                v[r] = vmulq_s32(vld1q_s32(coefficients + 8 * r), vld1q_s32(quant + 8 * r));
                vst1q_s32(coefficients + 8 * r, zero);
            }
            ColumnPass<4>(v, workspace, k);
            RowPass<4>(workspace, rowPointer, k);
            RowPass<4>(workspace + 4, rowPointer + 4, k);
            continue;
        }
        // A photograph's blocks often end before the last rows or columns:
        // where rows 4-7 of a half are zero its column pass takes the half
        // kernel, and where columns 4-7 are zero so are columns 4-7 after the
        // column pass, and the row pass takes the half kernel.
        bool rightZero = false;
#pragma GCC unroll 8
        for (int half = 0; half < 2; ++half) {
            int32x4_t raw[8];
            int32_t* row = coefficients + 4 * half;
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r, row += 8) {
                raw[r] = vld1q_s32(row);
                vst1q_s32(row, zero);
            }
            int32x4_t lower = vorrq_s32(vorrq_s32(raw[4], raw[5]), vorrq_s32(raw[6], raw[7]));
            if (half == 1 &&
                IsZero(vorrq_s32(lower, vorrq_s32(vorrq_s32(raw[0], raw[1]), vorrq_s32(raw[2], raw[3]))))) {
                rightZero = true;
                break;
            }
            bool lowerZero = IsZero(lower);
            if (lowerZero) {
#pragma GCC unroll 8
                for (int r = 0; r < 4; ++r) v[r] = vmulq_s32(raw[r], vld1q_s32(quant + 8 * r + 4 * half));
                ColumnPass<4>(v, workspace + 32 * half, k);
            } else {
                int32x4_t q[8];
#pragma GCC unroll 8
                for (int r = 0; r < 8; ++r) q[r] = vld1q_s32(quant + 8 * r + 4 * half);
                InverseDct8(DequantisedPairSums(raw, q), v, k);
                StoreColumns(v, workspace + 32 * half);
            }
        }
        if (rightZero) {
            RowPass<4>(workspace, rowPointer, k);
            RowPass<4>(workspace + 4, rowPointer + 4, k);
        } else {
            RowPass<8>(workspace, rowPointer, k);
            RowPass<8>(workspace + 4, rowPointer + 4, k);
        }
    }
    // Every coefficient read is zero again (see ClearBlockCoefficients).
    image->coefficientsPending = 0;
}

#endif
