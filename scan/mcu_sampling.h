// The samplings this decoder decodes, decided here once: the frame header
// refuses every other, the kernel choice picks the kernels by them, and the
// hosts' words for a refused frame name them (host/header_walk.cpp).
#ifndef BANDJPEG_MCU_SAMPLING_H
#define BANDJPEG_MCU_SAMPLING_H

#include <cstdint>

// The sample layouts of one MCU, by the first component's sampling.
enum class McuSampling { kGrey, kH1V1, kH2V1, kH1V2, kH2V2 };

// A three-component frame: the first component's factors (H << 4 | V, as
// the frame header holds them) and their layout, in the order words name
// them; the second and third components are sampled kChromaFactors.
struct ColourSampling {
    uint8_t factors;
    McuSampling sampling;
};
constexpr ColourSampling kColourSamplings[] = {
    {0x11, McuSampling::kH1V1},
    {0x21, McuSampling::kH2V1},
    {0x12, McuSampling::kH1V2},
    {0x22, McuSampling::kH2V2},
};
constexpr uint8_t kChromaFactors = 0x11;

// The layout of a colour frame whose first component has these factors;
// false where the decoder has none.
constexpr bool FindColourSampling(uint32_t factors, McuSampling* sampling) {
    for (const ColourSampling& entry : kColourSamplings) {
        if (entry.factors == factors) {
            *sampling = entry.sampling;
            return true;
        }
    }
    return false;
}

constexpr bool ColourSamplingSupported(uint32_t factors) {
    McuSampling sampling = McuSampling::kGrey;
    return FindColourSampling(factors, &sampling);
}

// A one-component frame is decoded as 1x1 whatever it declares, but only
// from factors T.81 B.2.2 defines: 1 to 4 each.
constexpr bool GreyFactorsDefined(uint32_t factors) {
    uint32_t h = factors >> 4, v = factors & 15;
    return h >= 1 && h <= 4 && v >= 1 && v <= 4;
}

#endif
