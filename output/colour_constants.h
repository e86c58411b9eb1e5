// The JFIF YCbCr -> RGB multipliers (T.871, 16.16 fixed point), named once
// for the tables and the SIMD emitters that compute the same terms.
#ifndef BANDJPEG_COLOUR_CONSTANTS_H
#define BANDJPEG_COLOUR_CONSTANTS_H

#include <cstdint>

constexpr int32_t Fixed16(double x) { return static_cast<int32_t>(x * 65536.0 + 0.5); }

constexpr int32_t kCrToRed = Fixed16(1.40200);    // 91881
constexpr int32_t kCbToBlue = Fixed16(1.77200);   // 116130
constexpr int32_t kCrToGreen = Fixed16(0.71414);  // 46802, subtracted
constexpr int32_t kCbToGreen = Fixed16(0.34414);  // 22554, subtracted
constexpr int32_t kColourHalf = 1 << 15;          // rounding half of a 16.16 term
static_assert(kCrToRed == 91881 && kCbToBlue == 116130 && kCrToGreen == 46802 && kCbToGreen == 22554,
              "the multipliers libjpeg's tables use");

// The same terms in 16-bit lanes (output/colour_conversion_neon.cpp), for
// chroma d = c - 128 in -128..127. A multiplier above 1 is 65536 plus a
// fraction f; (65536 d + f d + 32768) >> 16 = d + ((f d + 32768) >> 16),
// and (2 g d + 32768) >> 16 is one rounding doubling high-half multiply by g:
//   blue  = d + rdmulh(d, kBlueFraction)        exact: 2 x 25297 = 50594
//   red   = d + rdmulh(d, kRedFraction)         2 x 13173 = 26346 against
//           26345: the same for every d of -128..127 (a test checks each)
//   green = ((-22554 dcb + 18734 dcr + 32768) >> 16) - dcr
//           (46802 = 65536 - 18734), the products widened to 32 bits.
constexpr int16_t kBlueFraction = (kCbToBlue - 65536) / 2;
constexpr int16_t kRedFraction = (kCrToRed - 65536 + 1) / 2;
constexpr int16_t kCbGreenFactor = -kCbToGreen;
constexpr int16_t kCrGreenFraction = 65536 - kCrToGreen;
static_assert(2 * kBlueFraction == kCbToBlue - 65536 && kRedFraction == 13173 && kCbGreenFactor == -22554 &&
                  kCrGreenFraction == 18734,
              "the 16-bit forms of the multipliers");

#endif
