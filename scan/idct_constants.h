// The inverse DCT's contracts, named once for every form: its output
// descale and range mask, the range-limit block that turns the masked
// output into samples (built by output/conversion_tables.cpp), and the
// multipliers of the Arai-Agui-Nakajima inverse DCT (T.81 A.3.3 by the AAN
// factorisation), 8 fraction bits.
#ifndef BANDJPEG_IDCT_CONSTANTS_H
#define BANDJPEG_IDCT_CONSTANTS_H

#include <cstdint>

// The output contract, as libjpeg's IDESCALE(x, PASS1_BITS + 3) & RANGE_MASK:
// a row-pass output y becomes the sample
//   idctRangeLimit[(y >> kIdctDescaleBits) & kIdctRangeMask],
// the shift taking off the dequantisation multipliers' 2 fraction bits and
// the gain of 8 of the two passes, the mask keeping every index inside the
// table (damaged data wraps, it cannot read outside).
constexpr int kDequantFractionBits = 2;
constexpr int kIdctPassGainBits = 3;
constexpr int kIdctDescaleBits = kDequantFractionBits + kIdctPassGainBits;
constexpr int kIdctRangeBits = 10;
constexpr uint32_t kIdctRangeMask = (1u << kIdctRangeBits) - 1;
// T.81 A.3.1's level shift of 8-bit samples, which the table adds.
constexpr int32_t kIdctLevelShift = 128;
static_assert(kIdctDescaleBits == 5 && kIdctRangeMask == 1023, "the shift by 5 and the mask of 1023");

// The same in a SIMD lane of laneBits bits, without the table: the masked
// bits as a signed number are (y << IdctRangeShiftLeft) >> IdctRangeShiftRight
// (arithmetic), to which the level shift is added and which is clamped to
// 0-255: what the table holds for each index. (32-bit lanes: << 17, >> 22.)
constexpr int IdctRangeShiftLeft(int laneBits) { return laneBits - kIdctDescaleBits - kIdctRangeBits; }
constexpr int IdctRangeShiftRight(int laneBits) { return laneBits - kIdctRangeBits; }
static_assert(IdctRangeShiftLeft(32) == 17 && IdctRangeShiftRight(32) == 22, "bits 5-14 of a 32-bit lane");

// The range-limit block (as libjpeg's prepare_range_limit_table), one per
// record at rangeTableBase:
//   [0, 256)       0
//   [256, 512)     0, 1, ..., 255       sampleRangeLimit = base + 256
//   [512, 896)     255                  idctRangeLimit = base + 384
//   [896, 1280)    0
//   [1280, 1408)   0, 1, ..., 127
// sampleRangeLimit clamps a colour sum (-256 to 639) to 0-255;
// idctRangeLimit[i] for a masked index i is the sample of the signed 10-bit
// i, level-shifted and clamped: 128 + i up to 127, 255 up to 511 (which
// the run of 255 reaches), 0 from 512 (-512) and i - 896 from 896 (-128).
constexpr uint32_t kSampleRangeLimitOffset = 256;
constexpr uint32_t kIdctRangeLimitOffset = kSampleRangeLimitOffset + kIdctLevelShift;
constexpr uint32_t kRangeLimitBytes = kIdctRangeLimitOffset + kIdctRangeMask + 1;
constexpr uint32_t kRangeLimitHighStart = kSampleRangeLimitOffset + 256;                    // the run of 255
constexpr uint32_t kRangeLimitLowStart = kIdctRangeLimitOffset + (kIdctRangeMask + 1) / 2;  // the run of 0
constexpr uint32_t kRangeLimitWrapStart = kRangeLimitBytes - kIdctLevelShift;               // 0-127 again
static_assert(kRangeLimitBytes == 1408 && kIdctRangeLimitOffset == 384 && kRangeLimitHighStart == 512 &&
                  kRangeLimitLowStart == 896 && kRangeLimitWrapStart == 1280,
              "the block's layout");

constexpr int32_t Fixed8(double x) { return static_cast<int32_t>(x * 256.0 + (x < 0 ? -0.5 : 0.5)); }

constexpr int32_t kIdctSqrt2 = Fixed8(1.414213562);         // 362 = sqrt(2) x 256
constexpr int32_t kIdct1847759065 = Fixed8(1.847759065);    // 473 = 2 cos(pi/8) x 256
constexpr int32_t kIdct1082392200 = Fixed8(1.082392200);    // 277 = 2 sqrt(2) cos(3 pi/8) x 256
constexpr int32_t kIdctM2613125930 = Fixed8(-2.613125930);  // -669 = -2 sqrt(2) cos(pi/8) x 256
static_assert(kIdctSqrt2 == 362 && kIdct1847759065 == 473 && kIdct1082392200 == 277 &&
                  kIdctM2613125930 == -669,
              "the fast integer inverse DCT's multipliers");

// The 16-bit inverse DCT (inverse_dct_neon.cpp) keeps every product exact in
// 16-bit lanes by splitting each multiplier into a whole part and a fraction
// k / 256 with k < 256, whose floor(k x / 256) is one high-half multiply by
// k << 7 (doubling: 2 x (k << 7) / 2^16 = k x / 256):
//   M(x, 362) = x + floor(106 x / 256)     M(x, 473) = x + floor(217 x / 256)
//   M(x, 277) = x + floor(21 x / 256)      M(x, -669) = floor(99 x / 256) - 3 x
constexpr int16_t kNarrowIdctFraction362 = (362 - 256) << 7;
constexpr int16_t kNarrowIdctFraction473 = (473 - 256) << 7;
constexpr int16_t kNarrowIdctFraction277 = (277 - 256) << 7;
constexpr int16_t kNarrowIdctFraction669 = (-669 + 3 * 256) << 7;
static_assert(kIdctSqrt2 == 256 + (kNarrowIdctFraction362 >> 7) &&
                  kIdct1847759065 == 256 + (kNarrowIdctFraction473 >> 7) &&
                  kIdct1082392200 == 256 + (kNarrowIdctFraction277 >> 7) &&
                  kIdctM2613125930 == -3 * 256 + (kNarrowIdctFraction669 >> 7),
              "each multiplier is its whole part and its fraction");

// When a block fits 16 bits. The products' inputs are sums and differences
// of the kernel's inputs 1-3 and 5-7 only (inputs 0 and 4 enter sums alone),
// so their low 16 bits, and the samples' bits 5-14, follow from the
// coefficients modulo 2^16, and only the products' inputs must fit. A
// column-pass output of rows r is sum_i a(r, i) d(i) of its column's
// dequantised coefficients d, less the floors' errors (under 5); a row
// pass's product input adds at most four column-pass outputs of columns 1-3
// and 5-7, and a column pass's, at most four d of rows 1-3 and 5-7. So with
// weights w(i, u) = max_r |a(r, i)| for columns u other than 0 and 4, 1 for
// the rows i other than 0 and 4 of columns 0 and 4, and 0 for the four
// coefficients (0 or 4, 0 or 4), every product's input fits where
//   sum |c(i, u)| ceil(q(i, u) w(i, u)) <= kNarrowIdctBound = 32767 - 4 x 5.
// kNarrowIdctRowWeight is max_r |a(r, i)| by row i in 256ths, rounded up
// (the kernel's own linear map: a test derives it).
constexpr int32_t kNarrowIdctBound = 32767 - 4 * 5;
constexpr uint16_t kNarrowIdctRowWeight[8] = {256, 256, 256, 302, 256, 452, 618, 1287};

#endif
