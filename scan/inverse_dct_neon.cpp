// The inverse DCT of inverse_dct.cpp with NEON. On aarch64, a block whose
// products provably fit 16 bits (the bound of idct_constants.h, from its
// coefficients and one weight per coefficient, checked once per block) runs
// in 16-bit lanes, a row of the block per register, its multipliers split
// so that each product is exact (idct_constants.h); its samples' bits 5-14,
// all the range limit reads, then equal the scalar form's. Other blocks, and
// every block on 32-bit ARM, take the 32-bit form: four columns (then four
// rows) at a time in 32-bit lanes, the same kernel, the same wrapping
// products and the same range limit computed in registers, so its samples
// equal the scalar ones exactly.
// Blocks with no AC coefficient take the scalar form's shortcut; both forms
// skip rows or columns 4-7 where those are zero. The coefficients are
// cleared as they are read, for the next MCU.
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

// ---- the 16-bit form ----

// Whether blocks take the 16-bit form at all. Not on 32-bit ARM: gcc 12
// spills a block of 16-bit lanes there (sixteen registers of sixteen, with
// the bound's and the de-interleaving loads' unused halves), and the 32-bit
// form executes fewer instructions, even on blocks within the top-left 4 x 4.
#if defined(__aarch64__)
constexpr bool kNarrowForm = true;
#else
constexpr bool kNarrowForm = false;
#endif

// The 16-bit form's tables, per quantisation table: the weights of FitsNarrow,
// ceil(|q| w / 256) with w of idct_constants.h, at most 32767 (a weight that
// large fails any nonzero coefficient, as it should), 0 for the four
// coefficients outside the bound; and the multipliers modulo 2^16, all that
// a product modulo 2^16 needs.
void PrepareNarrowIdct(JpegImage* image) {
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
    int16x8x2_t a01 = vtrnq_s16(v[0], v[1]), a23 = vtrnq_s16(v[2], v[3]);
    int16x8x2_t a45 = vtrnq_s16(v[4], v[5]), a67 = vtrnq_s16(v[6], v[7]);
    int32x4x2_t b02 = vtrnq_s32(vreinterpretq_s32_s16(a01.val[0]), vreinterpretq_s32_s16(a23.val[0]));
    int32x4x2_t b13 = vtrnq_s32(vreinterpretq_s32_s16(a01.val[1]), vreinterpretq_s32_s16(a23.val[1]));
    int32x4x2_t b46 = vtrnq_s32(vreinterpretq_s32_s16(a45.val[0]), vreinterpretq_s32_s16(a67.val[0]));
    int32x4x2_t b57 = vtrnq_s32(vreinterpretq_s32_s16(a45.val[1]), vreinterpretq_s32_s16(a67.val[1]));
    // The 64-bit halves: one instruction each on aarch64, register pairs on
    // 32-bit ARM.
    auto low = [](int32x4_t a, int32x4_t b) {
#if defined(__aarch64__)
        return vreinterpretq_s16_s64(vtrn1q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
#else
        return vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(a), vget_low_s32(b)));
#endif
    };
    auto high = [](int32x4_t a, int32x4_t b) {
#if defined(__aarch64__)
        return vreinterpretq_s16_s64(vtrn2q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
#else
        return vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(a), vget_high_s32(b)));
#endif
    };
    v[0] = low(b02.val[0], b46.val[0]);
    v[4] = high(b02.val[0], b46.val[0]);
    v[1] = low(b13.val[0], b57.val[0]);
    v[5] = high(b13.val[0], b57.val[0]);
    v[2] = low(b02.val[1], b46.val[1]);
    v[6] = high(b02.val[1], b46.val[1]);
    v[3] = low(b13.val[1], b57.val[1]);
    v[7] = high(b13.val[1], b57.val[1]);
}

// The range limit on 16-bit lanes: bits 5-14 of y, moved to the top by the
// shift, as a signed s times 64 plus lower bits; adding 128 * 64 with
// saturation, then a saturating narrow by 6, clamps s + 128 to 0-255.
BANDJPEG_INLINE int16x8_t BiasedSamples(int16x8_t y) {
    return vqaddq_s16(vshlq_n_s16(y, 1), vdupq_n_s16(128 << 6));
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
    const uint8x16x2_t left = {
        {vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[0]), 6), BiasedSamples(v[1]), 6),
         vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[2]), 6), BiasedSamples(v[3]), 6)}};
    const uint8x16x2_t right = {
        {vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[4]), 6), BiasedSamples(v[5]), 6),
         vqshrun_high_n_s16(vqshrun_n_s16(BiasedSamples(v[6]), 6), BiasedSamples(v[7]), 6)}};
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        vst1q_u8(out[r], vqtbl2q_u8(left, index[r]));
        vst1q_u8(out[r] + 16, vqtbl2q_u8(right, index[r]));
    }
#else
    Transpose8(v);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        uint16x8_t wide = vmovl_u8(vqshrun_n_s16(BiasedSamples(v[r]), 6));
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
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r) {
        int16x8_t magnitude = vqabsq_s16(v[r]);
        low = vqdmlal_s16(low, vget_low_s16(magnitude), vget_low_s16(w[r]));
#if defined(__aarch64__)
        high = vqdmlal_high_s16(high, magnitude, w[r]);
#else
        high = vqdmlal_s16(high, vget_high_s16(magnitude), vget_high_s16(w[r]));
#endif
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
    Transpose8(c);
    NarrowInverseDct8<columns>(c, k);
    StoreSamples(c, rowPointer);
}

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

// One block in the 32-bit form, whose rows 4-7 and columns 4-7 are zero
// where end <= 10. Where the 16-bit form is tried first this is the rare
// case, kept out of line so that the compiler does not keep the 16-bit
// form's loads for it.
#if defined(__aarch64__)
__attribute__((noinline))
#else
BANDJPEG_INLINE
#endif
void WideBlock(int32_t* coefficients, const int32_t* quant, uint32_t end,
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
    const NarrowMultipliers nk = LoadNarrowMultipliers();
    if (kNarrowForm && !image->narrowIdctReady) PrepareNarrowIdct(image);
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b, coefficients += 64, rowPointer += 8) {
        uint32_t table = image->components[image->blockComponent[b]].quantTable;
        const int32_t* quant = *image->quantTables[table];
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
        // The 16-bit form where the block fits it. Zigzag positions 0-9 lie
        // in rows 0-3 and columns 0-3.
        if (kNarrowForm) {
            const int16_t* weights = image->narrowIdctWeights[table];
            const int16_t* narrowQuant = image->narrowIdctQuant[table];
            if (end <= 10 ? NarrowIdctBlock<4>(coefficients, weights, narrowQuant, rowPointer, nk)
                          : NarrowIdctBlock<8>(coefficients, weights, narrowQuant, rowPointer, nk))
                continue;
        }
        WideBlock(coefficients, quant, end, rowPointer);
    }
    // Every coefficient read is zero again (see ClearBlockCoefficients).
    image->coefficientsPending = 0;
}

#endif
