// The multipliers of the Arai-Agui-Nakajima inverse DCT (T.81 A.3.3 by the
// AAN factorisation), 8 fraction bits, named once for every form.
#ifndef BANDJPEG_IDCT_CONSTANTS_H
#define BANDJPEG_IDCT_CONSTANTS_H

#include <cstdint>

constexpr int32_t Fixed8(double x) { return static_cast<int32_t>(x * 256.0 + (x < 0 ? -0.5 : 0.5)); }

constexpr int32_t kIdctSqrt2 = Fixed8(1.414213562);         // 362 = sqrt(2) x 256
constexpr int32_t kIdct1847759065 = Fixed8(1.847759065);    // 473 = 2 cos(pi/8) x 256
constexpr int32_t kIdct1082392200 = Fixed8(1.082392200);    // 277 = 2 sqrt(2) cos(3 pi/8) x 256
constexpr int32_t kIdctM2613125930 = Fixed8(-2.613125930);  // -669 = -2 sqrt(2) cos(pi/8) x 256
static_assert(kIdctSqrt2 == 362 && kIdct1847759065 == 473 && kIdct1082392200 == 277 &&
                  kIdctM2613125930 == -669,
              "the fast integer inverse DCT's multipliers");

#endif
