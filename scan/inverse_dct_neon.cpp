// The inverse DCT of inverse_dct.cpp with NEON. A block whose products
// provably fit 16 bits (the bound of idct_constants.h, from its coefficients
// and one weight per coefficient, checked once per block) runs in 16-bit
// lanes, a row of the block per register, its multipliers split so that
// each product is exact (idct_constants.h); its samples' bits 5-14, all the
// range limit reads, then equal the scalar form's. On aarch64 by
// intrinsics, on 32-bit ARM by instructions written out (gcc 12 spills the
// intrinsics' block there), a block within the top-left 4 x 4 by a shorter
// kernel on both. Other blocks take the 32-bit form: four columns (then four
// rows) at a time in 32-bit lanes, the same kernel, the same wrapping
// products and the same range limit computed in registers, so its samples
// equal the scalar ones exactly.
// Blocks with no AC coefficient take the scalar form's shortcut. The
// coefficients are cleared as they are read, for the next MCU.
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

// The 16-bit form as instructions (32-bit ARM, little-endian) or by
// intrinsics (aarch64, and big-endian 32-bit ARM).
#if defined(__arm__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BANDJPEG_NARROW_ASM 1
#else
#define BANDJPEG_NARROW_ASM 0
#endif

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

// The sample of y as idctRangeLimit gives it, without the table: the
// masked bits (5-14) of y as a signed number s, moved to the top (s * 2^22
// plus lower bits under 2^22); adding the level shift 128 * 2^22 with
// saturation (a saturated sum means s + 128 > 255), then a saturating
// unsigned shift to the top byte clamps s + 128 to 0-255.
BANDJPEG_INLINE int32x4_t RangeLimit(int32x4_t y) {
    constexpr int kUp = IdctRangeShiftLeft(32), kDown = IdctRangeShiftRight(32);
    int32x4_t biased = vqaddq_s32(vshlq_n_s32(y, kUp), vdupq_n_s32(kIdctLevelShift << kDown));
    return vreinterpretq_s32_u32(vshrq_n_u32(vqshluq_n_s32(biased, 32 - 8 - kDown), 32 - 8));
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

// ---- the 16-bit form ----

// The 16-bit form's tables, per quantisation table: the weights of FitsNarrow,
// ceil(|q| w / 256) with w of idct_constants.h, at most 32767 (a weight that
// large fails any nonzero coefficient, as it should), 0 for the four
// coefficients outside the bound; and the multipliers modulo 2^16, all that
// a product modulo 2^16 needs. Each block's table, once per scan rather than
// per block.
void PrepareNarrowIdct(JpegImage* image) {
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b)
        image->narrowIdctBlockTable[b] =
            static_cast<uint8_t>(image->components[image->blockComponent[b]].quantTable);
    for (int t = 0; t < 4; ++t) {
        if (image->quantTables[t] == nullptr) continue;
        const int32_t* quant = *image->quantTables[t];
        for (int i = 0; i < 8; ++i) {
            for (int u = 0; u < 8; ++u) {
                bool evenRow = i % 4 == 0, evenColumn = u % 4 == 0;
                int64_t w = !evenColumn ? kNarrowIdctRowWeight[i] : evenRow ? 0 : 256;
                int64_t q = quant[8 * i + u];
                int64_t weight = ((q < 0 ? -q : q) * w + 255) >> 8;
                image->narrowIdctWeights[t][8 * i + u] =
                    static_cast<int16_t>(weight < 32767 ? weight : 32767);
                image->narrowIdctQuant[t][8 * i + u] =
                    static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(q)));
            }
        }
    }
    image->narrowIdctReady = 1;
}

#if !BANDJPEG_NARROW_ASM
// Eight 32-bit values' low halves as 16-bit lanes: on a little-endian
// processor the even 16-bit halves (aarch64: one unzip of two plain loads,
// which pair up; a de-interleaving load would be copied out of its register
// pair; 32-bit ARM: one de-interleaving load).
BANDJPEG_INLINE int16x8_t LoadLowHalves(const int32_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#if defined(__aarch64__)
    return vuzp1q_s16(vreinterpretq_s16_s32(vld1q_s32(p)), vreinterpretq_s16_s32(vld1q_s32(p + 4)));
#else
    return vld2q_s16(reinterpret_cast<const int16_t*>(p)).val[0];
#endif
#else
    return vcombine_s16(vmovn_s32(vld1q_s32(p)), vmovn_s32(vld1q_s32(p + 4)));
#endif
}

// Where StoreSamples finds row r's byte of each of four columns (indices
// past 31 give zero, the upper bytes of the little-endian 32-bit sample).
alignas(16) const uint8_t kRowIndex[8][16] = {
    {0, 128, 128, 128, 8, 128, 128, 128, 16, 128, 128, 128, 24, 128, 128, 128},
    {1, 128, 128, 128, 9, 128, 128, 128, 17, 128, 128, 128, 25, 128, 128, 128},
    {2, 128, 128, 128, 10, 128, 128, 128, 18, 128, 128, 128, 26, 128, 128, 128},
    {3, 128, 128, 128, 11, 128, 128, 128, 19, 128, 128, 128, 27, 128, 128, 128},
    {4, 128, 128, 128, 12, 128, 128, 128, 20, 128, 128, 128, 28, 128, 128, 128},
    {5, 128, 128, 128, 13, 128, 128, 128, 21, 128, 128, 128, 29, 128, 128, 128},
    {6, 128, 128, 128, 14, 128, 128, 128, 22, 128, 128, 128, 30, 128, 128, 128},
    {7, 128, 128, 128, 15, 128, 128, 128, 23, 128, 128, 128, 31, 128, 128, 128}};

// The fractions of the split multipliers as lanes (see idct_constants.h),
// and the 3 of M(x, -669).
struct NarrowMultipliers {
    int16x4_t fractions;  // 362, 473, 277, -669
    int16x4_t three;
};

BANDJPEG_INLINE NarrowMultipliers LoadNarrowMultipliers() {
    static const int16_t kLanes[8] = {kNarrowIdctFraction362,
                                      kNarrowIdctFraction473,
                                      kNarrowIdctFraction277,
                                      kNarrowIdctFraction669,
                                      3,
                                      3,
                                      3,
                                      3};
    int16x4_t three = vld1_s16(kLanes + 4);
    // Opaque to the compiler (an empty statement): knowing the 3, it would
    // rewrite each multiply-subtract by it as a shift and two additions.
    __asm__("" : "+w"(three));
    return {vld1_s16(kLanes), three};
}

// M(x, k) = floor(x k / 256) modulo 2^16 for the whole part and fraction of
// lane (0: 362, 1: 473, 2: 277).
template <int lane>
BANDJPEG_INLINE int16x8_t NarrowProduct(int16x8_t x, const NarrowMultipliers& k) {
    return vaddq_s16(x, vqdmulhq_lane_s16(x, k.fractions, lane));
}

// The kernel of InverseDct8 on eight lanes of 16 bits, in place on v[0..7];
// with inputs = 4, v[4..7] are taken as zero (and not read).
template <int inputs>
BANDJPEG_INLINE void NarrowInverseDct8(int16x8_t* v, const NarrowMultipliers& k) {
    int16x8_t t10, t11, t13, d26, z13, z10, z11, z12;
    if (inputs == 8) {
        t10 = vaddq_s16(v[0], v[4]), t11 = vsubq_s16(v[0], v[4]);
        t13 = vaddq_s16(v[2], v[6]), d26 = vsubq_s16(v[2], v[6]);
        z13 = vaddq_s16(v[5], v[3]), z10 = vsubq_s16(v[5], v[3]);
        z11 = vaddq_s16(v[1], v[7]), z12 = vsubq_s16(v[1], v[7]);
    } else {
        t10 = t11 = v[0];
        t13 = d26 = v[2];
        z13 = v[3], z10 = vnegq_s16(v[3]);
        z11 = z12 = v[1];
    }
    int16x8_t t12 = vsubq_s16(NarrowProduct<0>(d26, k), t13);
    int16x8_t e0 = vaddq_s16(t10, t13), e3 = vsubq_s16(t10, t13);
    int16x8_t e1 = vaddq_s16(t11, t12), e2 = vsubq_s16(t11, t12);

    int16x8_t o7 = vaddq_s16(z11, z13);
    int16x8_t z5 = NarrowProduct<1>(vaddq_s16(z10, z12), k);
    // M(z10, -669) + z5 - o7, the -3 z10 by a multiply-subtract.
    int16x8_t o6 =
        vmlsq_lane_s16(vsubq_s16(vaddq_s16(vqdmulhq_lane_s16(z10, k.fractions, 3), z5), o7), z10, k.three, 0);
    int16x8_t o5 = vsubq_s16(NarrowProduct<0>(vsubq_s16(z11, z13), k), o6);
    int16x8_t o4 = vaddq_s16(vsubq_s16(NarrowProduct<2>(z12, k), z5), o5);

    v[0] = vaddq_s16(e0, o7);
    v[7] = vsubq_s16(e0, o7);
    v[1] = vaddq_s16(e1, o6);
    v[6] = vsubq_s16(e1, o6);
    v[2] = vaddq_s16(e2, o5);
    v[5] = vsubq_s16(e2, o5);
    v[4] = vaddq_s16(e3, o4);
    v[3] = vsubq_s16(e3, o4);
}

// Transposes the 8 x 8 block of 16-bit lanes v[0..7] in place.
BANDJPEG_INLINE void Transpose8(int16x8_t* v) {
#if defined(__aarch64__)
    // Through memory: with the rows stored one after the other, a four-way
    // de-interleaving load of rows 0-3 gives columns u and u + 4 of them
    // interleaved in register u, one of rows 4-7 the same, and one unzip of
    // the two registers each column: 14 instructions where transposing in
    // registers takes 24.
    alignas(16) int16_t rows[64];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) vst1q_s16(rows + 8 * r, v[r]);
    const int16x8x4_t top = vld4q_s16(rows), bottom = vld4q_s16(rows + 32);
#pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) {
        v[u] = vuzp1q_s16(top.val[u], bottom.val[u]);
        v[u + 4] = vuzp2q_s16(top.val[u], bottom.val[u]);
    }
#else
    // The same steps as instructions: gcc 12 gives each transposing
    // intrinsic's two results a register pair of their own, and the copies
    // in and out doubled the transpose. vtrn.16 and vtrn.32 transpose the
    // 2 x 2 and 4 x 4 blocks in place, vswp exchanges the 64-bit halves.
    __asm__(
        "vtrn.16 %q0, %q1\n\tvtrn.16 %q2, %q3\n\tvtrn.16 %q4, %q5\n\tvtrn.16 %q6, %q7\n\t"
        "vtrn.32 %q0, %q2\n\tvtrn.32 %q1, %q3\n\tvtrn.32 %q4, %q6\n\tvtrn.32 %q5, %q7\n\t"
        "vswp %f0, %e4\n\tvswp %f1, %e5\n\tvswp %f2, %e6\n\tvswp %f3, %e7"
        : "+w"(v[0]), "+w"(v[1]), "+w"(v[2]), "+w"(v[3]), "+w"(v[4]), "+w"(v[5]), "+w"(v[6]), "+w"(v[7]));
#endif
}

// The range limit on 16-bit lanes: the masked bits (5-14) of y, moved to
// the top by the shift, as a signed s times 64 plus lower bits; adding the
// level shift 128 * 64 with saturation, then a saturating narrow by 6
// (kNarrowSampleShift), clamps s + 128 to 0-255.
constexpr int kNarrowSampleShift = IdctRangeShiftRight(16);
BANDJPEG_INLINE int16x8_t BiasedSamples(int16x8_t y) {
    return vqaddq_s16(vshlq_n_s16(y, IdctRangeShiftLeft(16)),
                      vdupq_n_s16(kIdctLevelShift << kNarrowSampleShift));
}

// The row pass's outputs, v[u] column u of the block (a row per lane), range
// limited and written out row by row as 32-bit samples.
BANDJPEG_INLINE void StoreSamples(int16x8_t* v, int32_t** rowPointer) {
#if defined(__aarch64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Columns 0-3 in one pair of registers, 4-7 in another, eight bytes
    // each: one table lookup per four samples picks row r's byte of each
    // column (kRowIndex) and zeros above it. The table's address is made
    // opaque to the compiler, which would otherwise derive it anew for each
    // load rather than load two rows at a time from it.
    const uint8_t* rowIndex = kRowIndex[0];
    __asm__("" : "+r"(rowIndex));
    uint8x16_t index[8];
    uint8_t* out[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        index[r] = vld1q_u8(rowIndex + 16 * r);
        out[r] = reinterpret_cast<uint8_t*>(rowPointer[r]);
    }
    // Built whole from their halves, so that each pair is allocated to
    // consecutive registers without a trip through memory.
    const uint8x16x2_t left = {{vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[0]), kNarrowSampleShift),
                                                   BiasedSamples(v[1]), kNarrowSampleShift),
                                vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[2]), kNarrowSampleShift),
                                                   BiasedSamples(v[3]), kNarrowSampleShift)}};
    const uint8x16x2_t right = {{vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[4]), kNarrowSampleShift),
                                                    BiasedSamples(v[5]), kNarrowSampleShift),
                                 vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[6]), kNarrowSampleShift),
                                                    BiasedSamples(v[7]), kNarrowSampleShift)}};
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        vst1q_u8(out[r], vqtbl2q_u8(left, index[r]));
        vst1q_u8(out[r] + 16, vqtbl2q_u8(right, index[r]));
    }
#else
    Transpose8(v);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        uint16x8_t wide = vmovl_u8(vqshrun_n_s16(BiasedSamples(v[r]), kNarrowSampleShift));
        vst1q_s32(rowPointer[r], vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(wide))));
        vst1q_s32(rowPointer[r] + 4, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(wide))));
    }
#endif
}

// Rows 0 .. rows - 1 of a table of 64 16-bit values (plain loads, which
// pair up; a four-register load would be copied out through memory).
template <int rows>
BANDJPEG_INLINE void LoadTableRows(const int16_t* table, int16x8_t* v) {
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r) v[r] = vld1q_s16(table + 8 * r);
}

// Whether the magnitudes of the block's coefficients, rows v[0..rows - 1]
// (16-bit lanes; every coefficient but the first lies in -32767..32767),
// weighted by weights, sum to at most kNarrowIdctBound. The products are
// doubled and the sums saturate at 2^31 - 1, which fails the test.
template <int rows>
BANDJPEG_INLINE bool FitsNarrow(const int16x8_t* v, const int16_t* weights) {
    int16x8_t w[rows];
    LoadTableRows<rows>(weights, w);
    int32x4_t low = vdupq_n_s32(0), high = vdupq_n_s32(0);
    // With rows = 4 (zigzag positions 0-9) columns 4-7 are zero too.
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r) {
        int16x8_t magnitude = vqabsq_s16(v[r]);
        low = vqdmlal_s16(low, vget_low_s16(magnitude), vget_low_s16(w[r]));
        if (rows == 8) {
#if defined(__aarch64__)
            high = vqdmlal_high_s16(high, magnitude, w[r]);
#else
            high = vqdmlal_s16(high, vget_high_s16(magnitude), vget_high_s16(w[r]));
#endif
        }
    }
#if defined(__aarch64__)
    return vaddlvq_s32(vqaddq_s32(low, high)) <= 2 * int64_t{kNarrowIdctBound};
#else
    int64x2_t total = vpaddlq_s32(vqaddq_s32(low, high));
    return vgetq_lane_s64(total, 0) + vgetq_lane_s64(total, 1) <= 2 * int64_t{kNarrowIdctBound};
#endif
}

// One block in 16-bit lanes from its coefficient rows c[0..7] (low halves),
// whose rows 4-7 are zero (and not read) where rows is 4 and whose columns
// 4-7 are zero where columns is 4: dequantised modulo 2^16 by quant (the
// table's narrowIdctQuant), the column pass, a transpose, the row pass, the
// range limit, out row by row.
template <int rows, int columns>
BANDJPEG_INLINE void NarrowBlock(int16x8_t* c, const int16_t* quant, int32_t** rowPointer,
                                 const NarrowMultipliers& k) {
    int16x8_t q[rows];
    LoadTableRows<rows>(quant, q);
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r) c[r] = vmulq_s16(c[r], q[r]);
    NarrowInverseDct8<rows>(c, k);
#if defined(__aarch64__)
    if (rows == 4 && columns == 4) {
        // Only columns 0-3 are nonzero: their halves of the rows stored one
        // after the other, one four-way de-interleaving load gives the four
        // columns.
        alignas(16) int16_t left[32];
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) vst1_s16(left + 4 * r, vget_low_s16(c[r]));
        const int16x8x4_t columns4 = vld4q_s16(left);
#pragma GCC unroll 4
        for (int u = 0; u < 4; ++u) c[u] = columns4.val[u];
    } else {
        Transpose8(c);
    }
#else
    Transpose8(c);
#endif
    NarrowInverseDct8<columns>(c, k);
    StoreSamples(c, rowPointer);
}

#endif

#if BANDJPEG_NARROW_ASM
// The 16-bit form on 32-bit ARM as instructions: with 16 registers of 128
// bits, gcc 12 spills the intrinsics' block (a transposing intrinsic's two
// results take a register pair of their own, a de-interleaving load's four
// registers go through the stack, each load and store takes an address of
// its own), and executed about 320 instructions per block where these are
// 184. The steps are those of NarrowBlock and StoreSamples above.
// clang-format off

// NarrowInverseDct8 on x0..x7 with temporaries t1..t4, the fractions in
// d0[0..3] and 3 in d1[0]. The outputs v0..v7 end in x2, x6, x4, x1, x0,
// t3, t4, x7; x3, x5, t1 and t2 are free.
#define BANDJPEG_NARROW_IDCT8(x0, x1, x2, x3, x4, x5, x6, x7, t1, t2, t3, t4) \
    "vadd.i16 " t1 ", " x0 ", " x4 "\n\t"        /* t10 = x0 + x4                  */ \
    "vsub.i16 " x0 ", " x0 ", " x4 "\n\t"        /* t11 = x0 - x4                  */ \
    "vadd.i16 " x4 ", " x2 ", " x6 "\n\t"        /* t13 = x2 + x6                  */ \
    "vsub.i16 " x2 ", " x2 ", " x6 "\n\t"        /* d26 = x2 - x6                  */ \
    "vqdmulh.s16 " x6 ", " x2 ", d0[0]\n\t"      /* floor(106 d26 / 256)           */ \
    "vadd.i16 " x2 ", " x2 ", " x6 "\n\t"        /* M(d26, 362)                    */ \
    "vsub.i16 " x2 ", " x2 ", " x4 "\n\t"        /* t12 = M(d26, 362) - t13        */ \
    "vadd.i16 " x6 ", " t1 ", " x4 "\n\t"        /* e0 = t10 + t13                 */ \
    "vsub.i16 " t1 ", " t1 ", " x4 "\n\t"        /* e3 = t10 - t13                 */ \
    "vadd.i16 " x4 ", " x0 ", " x2 "\n\t"        /* e1 = t11 + t12                 */ \
    "vsub.i16 " x0 ", " x0 ", " x2 "\n\t"        /* e2 = t11 - t12                 */ \
    "vadd.i16 " t2 ", " x5 ", " x3 "\n\t"        /* z13 = x5 + x3                  */ \
    "vsub.i16 " x5 ", " x5 ", " x3 "\n\t"        /* z10 = x5 - x3                  */ \
    "vadd.i16 " t3 ", " x1 ", " x7 "\n\t"        /* z11 = x1 + x7                  */ \
    "vsub.i16 " x1 ", " x1 ", " x7 "\n\t"        /* z12 = x1 - x7                  */ \
    "vadd.i16 " x7 ", " t3 ", " t2 "\n\t"        /* o7 = z11 + z13                 */ \
    "vadd.i16 " x3 ", " x5 ", " x1 "\n\t"        /* z10 + z12                      */ \
    "vqdmulh.s16 " t4 ", " x3 ", d0[1]\n\t"      /* floor(217 (z10 + z12) / 256)   */ \
    "vadd.i16 " x3 ", " x3 ", " t4 "\n\t"        /* z5 = M(z10 + z12, 473)         */ \
    "vqdmulh.s16 " t4 ", " x5 ", d0[3]\n\t"      /* floor(99 z10 / 256)            */ \
    "vadd.i16 " t4 ", " t4 ", " x3 "\n\t"        /* + z5                           */ \
    "vsub.i16 " t4 ", " t4 ", " x7 "\n\t"        /* - o7                           */ \
    "vmls.i16 " t4 ", " x5 ", d1[0]\n\t"         /* o6 = M(z10, -669) + z5 - o7    */ \
    "vsub.i16 " t3 ", " t3 ", " t2 "\n\t"        /* z11 - z13                      */ \
    "vqdmulh.s16 " t2 ", " t3 ", d0[0]\n\t"      /* floor(106 (z11 - z13) / 256)   */ \
    "vadd.i16 " t3 ", " t3 ", " t2 "\n\t"        /* M(z11 - z13, 362)              */ \
    "vsub.i16 " t3 ", " t3 ", " t4 "\n\t"        /* o5 = M(z11 - z13, 362) - o6    */ \
    "vqdmulh.s16 " t2 ", " x1 ", d0[2]\n\t"      /* floor(21 z12 / 256)            */ \
    "vadd.i16 " x1 ", " x1 ", " t2 "\n\t"        /* M(z12, 277)                    */ \
    "vsub.i16 " x1 ", " x1 ", " x3 "\n\t"        /* - z5                           */ \
    "vadd.i16 " x1 ", " x1 ", " t3 "\n\t"        /* o4 = M(z12, 277) - z5 + o5     */ \
    "vadd.i16 " x2 ", " x6 ", " x7 "\n\t"        /* v0 = e0 + o7                   */ \
    "vsub.i16 " x7 ", " x6 ", " x7 "\n\t"        /* v7 = e0 - o7                   */ \
    "vadd.i16 " x6 ", " x4 ", " t4 "\n\t"        /* v1 = e1 + o6                   */ \
    "vsub.i16 " t4 ", " x4 ", " t4 "\n\t"        /* v6 = e1 - o6                   */ \
    "vadd.i16 " x4 ", " x0 ", " t3 "\n\t"        /* v2 = e2 + o5                   */ \
    "vsub.i16 " t3 ", " x0 ", " t3 "\n\t"        /* v5 = e2 - o5                   */ \
    "vadd.i16 " x0 ", " t1 ", " x1 "\n\t"        /* v4 = e3 + o4                   */ \
    "vsub.i16 " x1 ", " t1 ", " x1 "\n\t"        /* v3 = e3 - o4                   */

// The kernel where x4..x7 are zero (a block within the top-left 4 x 4), on
// x0..x3 with temporaries t1..t6 (d registers for four lanes, q registers
// for eight): it leaves e0 in t2, e1 in x2, e2 in x0, e3 in t3, o7 in t1,
// o6 in t6, o5 in t4 and o4 in x1, for the last butterflies to be written
// where their results are wanted.
#define BANDJPEG_NARROW_IDCT4(x0, x1, x2, x3, t1, t2, t3, t4, t5, t6) \
    "vqdmulh.s16 " t1 ", " x2 ", d0[0]\n\t"      /* t12 = floor(106 x2 / 256)      */ \
    "vadd.i16 " t2 ", " x0 ", " x2 "\n\t"        /* e0 = x0 + x2                   */ \
    "vsub.i16 " t3 ", " x0 ", " x2 "\n\t"        /* e3 = x0 - x2                   */ \
    "vadd.i16 " x2 ", " x0 ", " t1 "\n\t"        /* e1 = x0 + t12                  */ \
    "vsub.i16 " x0 ", " x0 ", " t1 "\n\t"        /* e2 = x0 - t12                  */ \
    "vadd.i16 " t1 ", " x1 ", " x3 "\n\t"        /* o7 = x1 + x3                   */ \
    "vsub.i16 " t4 ", " x1 ", " x3 "\n\t"        /* x1 - x3                        */ \
    "vqdmulh.s16 " t5 ", " t4 ", d0[1]\n\t"      /* floor(217 (x1 - x3) / 256)     */ \
    "vadd.i16 " t5 ", " t4 ", " t5 "\n\t"        /* z5 = M(x1 - x3, 473)           */ \
    "vneg.s16 " t6 ", " x3 "\n\t"                /* z10 = -x3                      */ \
    "vqdmulh.s16 " t6 ", " t6 ", d0[3]\n\t"      /* floor(99 z10 / 256)            */ \
    "vadd.i16 " t6 ", " t6 ", " t5 "\n\t"        /* + z5                           */ \
    "vsub.i16 " t6 ", " t6 ", " t1 "\n\t"        /* - o7                           */ \
    "vmla.i16 " t6 ", " x3 ", d1[0]\n\t"         /* o6 = M(z10, -669) + z5 - o7    */ \
    "vqdmulh.s16 " x3 ", " t4 ", d0[0]\n\t"      /* floor(106 (x1 - x3) / 256)     */ \
    "vadd.i16 " t4 ", " t4 ", " x3 "\n\t"        /* M(x1 - x3, 362)                */ \
    "vsub.i16 " t4 ", " t4 ", " t6 "\n\t"        /* o5 = M(x1 - x3, 362) - o6      */ \
    "vqdmulh.s16 " x3 ", " x1 ", d0[2]\n\t"      /* floor(21 x1 / 256)             */ \
    "vadd.i16 " x1 ", " x1 ", " x3 "\n\t"        /* M(x1, 277)                     */ \
    "vsub.i16 " x1 ", " x1 ", " t5 "\n\t"        /* - z5                           */ \
    "vadd.i16 " x1 ", " x1 ", " t4 "\n\t"        /* o4 = M(x1, 277) - z5 + o5      */

// Transpose8's steps on the rows in q0..q7 (h0..h3: the upper halves of
// q0..q3, l4..l7: the lower halves of q4..q7).
#define BANDJPEG_NARROW_TRANSPOSE8(q0, q1, q2, q3, q4, q5, q6, q7, h0, h1, h2, h3, l4, l5, l6, l7) \
    "vtrn.16 " q0 ", " q1 "\n\t" "vtrn.16 " q2 ", " q3 "\n\t" \
    "vtrn.16 " q4 ", " q5 "\n\t" "vtrn.16 " q6 ", " q7 "\n\t" \
    "vtrn.32 " q0 ", " q2 "\n\t" "vtrn.32 " q1 ", " q3 "\n\t" \
    "vtrn.32 " q4 ", " q6 "\n\t" "vtrn.32 " q5 ", " q7 "\n\t" \
    "vswp " h0 ", " l4 "\n\t" "vswp " h1 ", " l5 "\n\t" \
    "vswp " h2 ", " l6 "\n\t" "vswp " h3 ", " l7 "\n\t"

// The same for the bytes of eight d registers.
#define BANDJPEG_NARROW_TRANSPOSE_BYTES8(b0, b1, b2, b3, b4, b5, b6, b7) \
    "vtrn.8 " b0 ", " b1 "\n\t" "vtrn.8 " b2 ", " b3 "\n\t" \
    "vtrn.8 " b4 ", " b5 "\n\t" "vtrn.8 " b6 ", " b7 "\n\t" \
    "vtrn.16 " b0 ", " b2 "\n\t" "vtrn.16 " b1 ", " b3 "\n\t" \
    "vtrn.16 " b4 ", " b6 "\n\t" "vtrn.16 " b5 ", " b7 "\n\t" \
    "vtrn.32 " b0 ", " b4 "\n\t" "vtrn.32 " b1 ", " b5 "\n\t" \
    "vtrn.32 " b2 ", " b6 "\n\t" "vtrn.32 " b3 ", " b7 "\n\t"

// A row's low halves into the first two of the four registers first..last
// (a de-interleaving load; the next row's load overwrites the high halves
// in the other two), its magnitudes weighted by the lower and upper halves
// low, high of a row of weights and added to the bound's sums in q4, q5
// (FitsNarrow), through q1.
#define BANDJPEG_NARROW_LOAD_ROW(first, last, row, low, high) \
    "vld2.16 {" first "-" last "}, [%[coefficients]]!\n\t" \
    "vqabs.s16 q1, " row "\n\t" \
    "vqdmlal.s16 q4, d2, " low "\n\t" \
    "vqdmlal.s16 q5, d3, " high "\n\t"

// BiasedSamples and the saturating narrow of the samples in q, their bytes
// into its lower half low (q0 holds the level shift, #8192).
static_assert(IdctRangeShiftLeft(16) == 1 && IdctRangeShiftRight(16) == 6 &&
                  (kIdctLevelShift << IdctRangeShiftRight(16)) == 8192,
              "the shifts and the level shift the instructions below write out");
#define BANDJPEG_NARROW_LIMIT(q, low) \
    "vshl.s16 " q ", " q ", #1\n\t" \
    "vqadd.s16 " q ", " q ", q0\n\t" \
    "vqshrun.s16 " low ", " q ", #6\n\t"

// A row of samples (its bytes in row) out through rowPointer[offset / 4]:
// a four-way interleaving store of d2 (the bytes) and d3-d5 (zeros) writes
// eight little-endian 32-bit samples.
#define BANDJPEG_NARROW_STORE_ROW(offset, row) \
    "ldr %[out], [%[rowPointer], #" offset "]\n\t" \
    "vmov d2, " row "\n\t" \
    "vst4.8 {d2-d5}, [%[out]]\n\t"

// The same through d16 (the bytes) and d17-d19 (zeros).
#define BANDJPEG_NARROW_STORE_ROW4(offset, row) \
    "ldr %[out], [%[rowPointer], #" offset "]\n\t" \
    "vmov d16, " row "\n\t" \
    "vst4.8 {d16-d19}, [%[out]]\n\t"

// clang-format on

// The block at coefficients in the 16-bit form if it fits (the bound of
// FitsNarrow over all its rows, with weights: narrowIdctWeights): its
// coefficients dequantised by quant (narrowIdctQuant), transformed, range
// limited, written out and cleared; whether it fit. Rows 4-7 are zero where
// end <= 10, so the whole kernel gives the half one's samples there.
BANDJPEG_INLINE bool NarrowBlockInstructions(int32_t* coefficients, const int16_t* weights,
                                             const int16_t* quant, int32_t** rowPointer) {
    static const int16_t kConstants[8] = {kNarrowIdctFraction362,
                                          kNarrowIdctFraction473,
                                          kNarrowIdctFraction277,
                                          kNarrowIdctFraction669,
                                          3,
                                          0,
                                          0,
                                          0};
    int32_t* out;
    uint32_t failed;
    // clang-format off
    __asm__ volatile(
        "vld1.16 {d0, d1}, [%[constants]]\n\t"
        "vmov.i32 q4, #0\n\t"
        "vmov.i32 q5, #0\n\t"
        // Row r in q(7 + r), the bound's sums over the rows, two rows of
        // weights per load.
        "vld1.16 {d4-d7}, [%[weights]]!\n\t"
        BANDJPEG_NARROW_LOAD_ROW("d14", "d17", "q7", "d4", "d5")
        BANDJPEG_NARROW_LOAD_ROW("d16", "d19", "q8", "d6", "d7")
        "vld1.16 {d4-d7}, [%[weights]]!\n\t"
        BANDJPEG_NARROW_LOAD_ROW("d18", "d21", "q9", "d4", "d5")
        BANDJPEG_NARROW_LOAD_ROW("d20", "d23", "q10", "d6", "d7")
        "vld1.16 {d4-d7}, [%[weights]]!\n\t"
        BANDJPEG_NARROW_LOAD_ROW("d22", "d25", "q11", "d4", "d5")
        BANDJPEG_NARROW_LOAD_ROW("d24", "d27", "q12", "d6", "d7")
        "vld1.16 {d4-d7}, [%[weights]]!\n\t"
        BANDJPEG_NARROW_LOAD_ROW("d26", "d29", "q13", "d4", "d5")
        BANDJPEG_NARROW_LOAD_ROW("d28", "d31", "q14", "d6", "d7")
        // The sum of the eight lanes' sums (each at most 2^31 - 1), at most
        // 2 kNarrowIdctBound, or the block takes the 32-bit form (failed is
        // nonzero, nothing cleared).
        "vqadd.s32 q4, q4, q5\n\t"
        "vpaddl.s32 q4, q4\n\t"
        "vadd.i64 d8, d8, d9\n\t"
        "vmov %[out], %[failed], d8\n\t"
        "cmp %[failed], #0\n\t"
        "bne 1f\n\t"
        "movw %[failed], %[bound]\n\t"
        "cmp %[out], %[failed]\n\t"
        "bhi 1f\n\t"
        // Cleared, from the block's start.
        "sub %[coefficients], %[coefficients], #256\n\t"
        "vmov.i32 q1, #0\n\t"
        "vmov.i32 q2, #0\n\t"
        "vst1.32 {d2-d5}, [%[coefficients]]!\n\t" "vst1.32 {d2-d5}, [%[coefficients]]!\n\t"
        "vst1.32 {d2-d5}, [%[coefficients]]!\n\t" "vst1.32 {d2-d5}, [%[coefficients]]!\n\t"
        "vst1.32 {d2-d5}, [%[coefficients]]!\n\t" "vst1.32 {d2-d5}, [%[coefficients]]!\n\t"
        "vst1.32 {d2-d5}, [%[coefficients]]!\n\t" "vst1.32 {d2-d5}, [%[coefficients]]!\n\t"
        // Dequantised modulo 2^16, two rows of multipliers per load.
        "vld1.16 {d6-d9}, [%[quant]]!\n\t" "vmul.i16 q7, q7, q3\n\t" "vmul.i16 q8, q8, q4\n\t"
        "vld1.16 {d6-d9}, [%[quant]]!\n\t" "vmul.i16 q9, q9, q3\n\t" "vmul.i16 q10, q10, q4\n\t"
        "vld1.16 {d6-d9}, [%[quant]]!\n\t" "vmul.i16 q11, q11, q3\n\t" "vmul.i16 q12, q12, q4\n\t"
        "vld1.16 {d6-d9}, [%[quant]]!\n\t" "vmul.i16 q13, q13, q3\n\t" "vmul.i16 q14, q14, q4\n\t"
        // The column pass: row r of its result in q9, q13, q11, q8, q7, q3,
        // q4, q14; transposed, column u there.
        BANDJPEG_NARROW_IDCT8("q7", "q8", "q9", "q10", "q11", "q12", "q13", "q14", "q1", "q2", "q3", "q4")
        BANDJPEG_NARROW_TRANSPOSE8("q9", "q13", "q11", "q8", "q7", "q3", "q4", "q14",
                                   "d19", "d27", "d23", "d17", "d14", "d6", "d8", "d28")
        // The row pass: column u of the samples in q11, q4, q7, q13, q9,
        // q10, q12, q14; range limited, its bytes in their lower halves.
        BANDJPEG_NARROW_IDCT8("q9", "q13", "q11", "q8", "q7", "q3", "q4", "q14", "q1", "q2", "q10", "q12")
        "vmov.i16 q0, #8192\n\t"
        BANDJPEG_NARROW_LIMIT("q11", "d22") BANDJPEG_NARROW_LIMIT("q4", "d8")
        BANDJPEG_NARROW_LIMIT("q7", "d14") BANDJPEG_NARROW_LIMIT("q13", "d26")
        BANDJPEG_NARROW_LIMIT("q9", "d18") BANDJPEG_NARROW_LIMIT("q10", "d20")
        BANDJPEG_NARROW_LIMIT("q12", "d24") BANDJPEG_NARROW_LIMIT("q14", "d28")
        // Transposed: row r's bytes there.
        BANDJPEG_NARROW_TRANSPOSE_BYTES8("d22", "d8", "d14", "d26", "d18", "d20", "d24", "d28")
        "vmov.i32 d3, #0\n\t"
        "vmov.i32 q2, #0\n\t"
        BANDJPEG_NARROW_STORE_ROW("0", "d22") BANDJPEG_NARROW_STORE_ROW("4", "d8")
        BANDJPEG_NARROW_STORE_ROW("8", "d14") BANDJPEG_NARROW_STORE_ROW("12", "d26")
        BANDJPEG_NARROW_STORE_ROW("16", "d18") BANDJPEG_NARROW_STORE_ROW("20", "d20")
        BANDJPEG_NARROW_STORE_ROW("24", "d24") BANDJPEG_NARROW_STORE_ROW("28", "d28")
        "mov %[failed], #0\n"
        "1:\n\t"
        : [coefficients] "+r"(coefficients), [weights] "+r"(weights), [quant] "+r"(quant), [out] "=&r"(out),
          [failed] "=&r"(failed)
        : [constants] "r"(kConstants), [rowPointer] "r"(rowPointer), [bound] "i"(2 * kNarrowIdctBound)
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13",
          "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31");
    // clang-format on
    return failed == 0;
}

// NarrowBlockInstructions for a block within the top-left 4 x 4 (zigzag
// positions 0-9): its four rows' bound over their columns 0-3, the column
// pass on those columns alone (d registers), whose results go straight to
// where a transpose of the two 4 x 4 halves leaves columns 0-3 in q12..q15,
// the kernel without inputs 4-7 in both passes; 166 instructions.
BANDJPEG_INLINE bool NarrowBlockInstructions4(int32_t* coefficients, const int16_t* weights,
                                              const int16_t* quant, int32_t** rowPointer) {
    static const int16_t kConstants[8] = {kNarrowIdctFraction362,
                                          kNarrowIdctFraction473,
                                          kNarrowIdctFraction277,
                                          kNarrowIdctFraction669,
                                          3,
                                          0,
                                          0,
                                          0};
    int32_t* out;
    uint32_t failed;
    // clang-format off
    __asm__ volatile(
        "vld1.16 {d0, d1}, [%[constants]]\n\t"
        "vmov.i32 q4, #0\n\t"
        // Row r in q(7 + r), columns 0-3 in its lower half; the bound's sums.
        "vld1.16 {d4-d7}, [%[weights]]!\n\t"
        "vld2.16 {d14-d17}, [%[coefficients]]!\n\t" "vqabs.s16 d2, d14\n\t" "vqdmlal.s16 q4, d2, d4\n\t"
        "vld2.16 {d16-d19}, [%[coefficients]]!\n\t" "vqabs.s16 d2, d16\n\t" "vqdmlal.s16 q4, d2, d6\n\t"
        "vld1.16 {d4-d7}, [%[weights]]\n\t"
        "vld2.16 {d18-d21}, [%[coefficients]]!\n\t" "vqabs.s16 d2, d18\n\t" "vqdmlal.s16 q4, d2, d4\n\t"
        "vld2.16 {d20-d23}, [%[coefficients]]!\n\t" "vqabs.s16 d2, d20\n\t" "vqdmlal.s16 q4, d2, d6\n\t"
        "vpaddl.s32 q4, q4\n\t"
        "vadd.i64 d8, d8, d9\n\t"
        "vmov %[out], %[failed], d8\n\t"
        "cmp %[failed], #0\n\t"
        "bne 1f\n\t"
        "movw %[failed], %[bound]\n\t"
        "cmp %[out], %[failed]\n\t"
        "bhi 1f\n\t"
        "sub %[coefficients], %[coefficients], #128\n\t"
        "vmov.i32 q1, #0\n\t"
        "vmov.i32 q2, #0\n\t"
        "vst1.32 {d2-d5}, [%[coefficients]]!\n\t" "vst1.32 {d2-d5}, [%[coefficients]]!\n\t"
        "vst1.32 {d2-d5}, [%[coefficients]]!\n\t" "vst1.32 {d2-d5}, [%[coefficients]]!\n\t"
        "vld1.16 {d6-d9}, [%[quant]]!\n\t" "vmul.i16 d14, d14, d6\n\t" "vmul.i16 d16, d16, d8\n\t"
        "vld1.16 {d6-d9}, [%[quant]]\n\t" "vmul.i16 d18, d18, d6\n\t" "vmul.i16 d20, d20, d8\n\t"
        // The column pass; row r of its result in d24, d26, d28, d30 (rows
        // 0-3) and d25, d27, d29, d31 (rows 4-7), so that transposing each
        // 4 x 4 half leaves column u in q(12 + u).
        BANDJPEG_NARROW_IDCT4("d14", "d16", "d18", "d20", "d2", "d3", "d4", "d5", "d6", "d7")
        "vadd.i16 d24, d3, d2\n\t"   /* v0 = e0 + o7 */
        "vadd.i16 d26, d18, d7\n\t"  /* v1 = e1 + o6 */
        "vadd.i16 d28, d14, d5\n\t"  /* v2 = e2 + o5 */
        "vsub.i16 d30, d4, d16\n\t"  /* v3 = e3 - o4 */
        "vadd.i16 d25, d4, d16\n\t"  /* v4 = e3 + o4 */
        "vsub.i16 d27, d14, d5\n\t"  /* v5 = e2 - o5 */
        "vsub.i16 d29, d18, d7\n\t"  /* v6 = e1 - o6 */
        "vsub.i16 d31, d3, d2\n\t"   /* v7 = e0 - o7 */
        "vtrn.16 d24, d26\n\t" "vtrn.16 d28, d30\n\t" "vtrn.32 d24, d28\n\t" "vtrn.32 d26, d30\n\t"
        "vtrn.16 d25, d27\n\t" "vtrn.16 d29, d31\n\t" "vtrn.32 d25, d29\n\t" "vtrn.32 d27, d31\n\t"
        // The row pass; column u of the samples in q2, q14, q12, q4, q3, q6,
        // q1, q7; range limited, its bytes in their lower halves.
        BANDJPEG_NARROW_IDCT4("q12", "q13", "q14", "q15", "q1", "q2", "q3", "q4", "q5", "q6")
        "vsub.i16 q7, q2, q1\n\t"    /* v7 = e0 - o7 */
        "vadd.i16 q2, q2, q1\n\t"    /* v0 = e0 + o7 */
        "vsub.i16 q1, q14, q6\n\t"   /* v6 = e1 - o6 */
        "vadd.i16 q14, q14, q6\n\t"  /* v1 = e1 + o6 */
        "vsub.i16 q6, q12, q4\n\t"   /* v5 = e2 - o5 */
        "vadd.i16 q12, q12, q4\n\t"  /* v2 = e2 + o5 */
        "vsub.i16 q4, q3, q13\n\t"   /* v3 = e3 - o4 */
        "vadd.i16 q3, q3, q13\n\t"   /* v4 = e3 + o4 */
        "vmov.i16 q0, #8192\n\t"
        BANDJPEG_NARROW_LIMIT("q2", "d4") BANDJPEG_NARROW_LIMIT("q14", "d28")
        BANDJPEG_NARROW_LIMIT("q12", "d24") BANDJPEG_NARROW_LIMIT("q4", "d8")
        BANDJPEG_NARROW_LIMIT("q3", "d6") BANDJPEG_NARROW_LIMIT("q6", "d12")
        BANDJPEG_NARROW_LIMIT("q1", "d2") BANDJPEG_NARROW_LIMIT("q7", "d14")
        BANDJPEG_NARROW_TRANSPOSE_BYTES8("d4", "d28", "d24", "d8", "d6", "d12", "d2", "d14")
        "vmov.i32 d17, #0\n\t"
        "vmov.i32 q9, #0\n\t"
        BANDJPEG_NARROW_STORE_ROW4("0", "d4") BANDJPEG_NARROW_STORE_ROW4("4", "d28")
        BANDJPEG_NARROW_STORE_ROW4("8", "d24") BANDJPEG_NARROW_STORE_ROW4("12", "d8")
        BANDJPEG_NARROW_STORE_ROW4("16", "d6") BANDJPEG_NARROW_STORE_ROW4("20", "d12")
        BANDJPEG_NARROW_STORE_ROW4("24", "d2") BANDJPEG_NARROW_STORE_ROW4("28", "d14")
        "mov %[failed], #0\n"
        "1:\n\t"
        : [coefficients] "+r"(coefficients), [weights] "+r"(weights), [quant] "+r"(quant), [out] "=&r"(out),
          [failed] "=&r"(failed)
        : [constants] "r"(kConstants), [rowPointer] "r"(rowPointer), [bound] "i"(2 * kNarrowIdctBound)
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13",
          "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31");
    // clang-format on
    return failed == 0;
}
#endif

#if !BANDJPEG_NARROW_ASM
// The block at coefficients in the 16-bit form, if it fits: rows of its
// coefficients may be nonzero (4: only the top-left 4 x 4, as zigzag
// positions 0-9 are). Clears what was read.
template <int rows>
BANDJPEG_INLINE bool NarrowIdctBlock(int32_t* coefficients, const int16_t* weights, const int16_t* quant,
                                     int32_t** rowPointer, const NarrowMultipliers& k) {
    int16x8_t c[8];
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r) c[r] = LoadLowHalves(coefficients + 8 * r);
    if (!FitsNarrow<rows>(c, weights)) return false;
    const int32x4_t zero = vdupq_n_s32(0);
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r) {
        vst1q_s32(coefficients + 8 * r, zero);
        if (rows == 8) vst1q_s32(coefficients + 8 * r + 4, zero);
    }
    NarrowBlock<rows, rows>(c, quant, rowPointer, k);
    return true;
}
#endif

// One block in the 32-bit form, whose rows 4-7 and columns 4-7 are zero
// where end <= 10. Where the 16-bit form is tried first this is the rare
// case, kept out of line so that the compiler does not keep the 16-bit
// form's loads for it.
__attribute__((noinline)) void WideBlock(int32_t* coefficients, const int32_t* quant, uint32_t end,
                                         int32_t** rowPointer) {
    const int32x4_t zero = vdupq_n_s32(0);
    const Multipliers k = LoadMultipliers();
    int32_t workspace[64];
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
        return;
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

}  // namespace

void InverseDctMcuNeon(JpegImage* image) {
    int32_t** rowPointer = image->rowPointers;
    int32_t* coefficients = image->coefBuffer;
#if !BANDJPEG_NARROW_ASM
    const NarrowMultipliers nk = LoadNarrowMultipliers();
#endif
    if (!image->narrowIdctReady) PrepareNarrowIdct(image);
    const uint32_t blocks = image->blocksPerMcu;
    for (uint32_t b = 0; b < blocks; ++b, coefficients += 64, rowPointer += 8) {
        uint32_t table = image->narrowIdctBlockTable[b];
        const int32_t* quant = *image->quantTables[table];
        uint32_t end = image->blockCoefficientEnd[b];
        if (end <= 1) {
            int32x4_t s = RangeLimit(vdupq_n_s32(static_cast<int32_t>(static_cast<uint32_t>(coefficients[0]) *
                                                                      static_cast<uint32_t>(quant[0]))));
#if defined(__aarch64__)
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) {
                vst1q_s32(rowPointer[v], s);
                vst1q_s32(rowPointer[v] + 4, s);
            }
#else
            // One interleaving store of s twice per row: its 32 bytes at once.
            const int32x4x2_t twice = {{s, s}};
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) vst2q_s32(rowPointer[v], twice);
#endif
            ClearBlockCoefficients(coefficients, end);
            continue;
        }
        // The 16-bit form where the block fits it. Zigzag positions 0-9 lie
        // in rows 0-3 and columns 0-3.
        const int16_t* weights = image->narrowIdctWeights[table];
        const int16_t* narrowQuant = image->narrowIdctQuant[table];
#if BANDJPEG_NARROW_ASM
        if (end <= 10 ? NarrowBlockInstructions4(coefficients, weights, narrowQuant, rowPointer)
                      : NarrowBlockInstructions(coefficients, weights, narrowQuant, rowPointer))
            continue;
#else
        if (end <= 10 ? NarrowIdctBlock<4>(coefficients, weights, narrowQuant, rowPointer, nk)
                      : NarrowIdctBlock<8>(coefficients, weights, narrowQuant, rowPointer, nk))
            continue;
#endif
        WideBlock(coefficients, quant, end, rowPointer);
    }
    // Every coefficient read is zero again (see ClearBlockCoefficients).
    image->coefficientsPending = 0;
}

#endif
