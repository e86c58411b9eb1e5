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

#endif
