// The one place that picks the per-scan kernels: the layout of the MCU's
// samples, the inverse DCT writing them and the emitter reading them,
// from the frame's sampling and colours and the processor's instruction sets.
#include "failure.h"
#include "header_readers.h"
#include "pixel_output.h"
#include "scan_decoding.h"

namespace {

struct SamplingKernels {
    LayoutFunction layout;
    EmitFunction scalar;
    EmitFunction sse41;
    EmitFunction avx2;
    EmitFunction neon;
};

// By McuSampling. Forms another processor family has are null
// (EffectiveSimdLevel never picks them).
SamplingKernels KernelsOfSampling(McuSampling sampling) {
    switch (sampling) {
#if defined(__x86_64__) || defined(__i386__)
    case McuSampling::kH2V2:
        return {LayoutMcuH2V2, EmitMcuH2V2, EmitMcuH2V2Sse41, EmitMcuH2V2Avx2, nullptr};
    case McuSampling::kH2V1:
        return {LayoutMcuH2V1, EmitMcuH2V1, EmitMcuH2V1Sse41, EmitMcuH2V1Avx2, nullptr};
    case McuSampling::kH1V2:
        return {LayoutMcuH1V2, EmitMcuH1V2, EmitMcuH1V2Sse41, EmitMcuH1V2Avx2, nullptr};
    case McuSampling::kH1V1:
        return {LayoutMcuH1V1, EmitMcuH1V1, EmitMcuH1V1Sse41, EmitMcuH1V1Avx2, nullptr};
    default:
        return {LayoutMcuH1V1, EmitMcuGray, EmitMcuGraySse41, EmitMcuGrayAvx2, nullptr};
#elif BANDJPEG_NEON
    case McuSampling::kH2V2:
        return {LayoutMcuH2V2, EmitMcuH2V2, nullptr, nullptr, EmitMcuH2V2Neon};
    case McuSampling::kH2V1:
        return {LayoutMcuH2V1, EmitMcuH2V1, nullptr, nullptr, EmitMcuH2V1Neon};
    case McuSampling::kH1V2:
        return {LayoutMcuH1V2, EmitMcuH1V2, nullptr, nullptr, EmitMcuH1V2Neon};
    case McuSampling::kH1V1:
        return {LayoutMcuH1V1, EmitMcuH1V1, nullptr, nullptr, EmitMcuH1V1Neon};
    default:
        return {LayoutMcuH1V1, EmitMcuGray, nullptr, nullptr, EmitMcuGrayNeon};
#else
    case McuSampling::kH2V2:
        return {LayoutMcuH2V2, EmitMcuH2V2, nullptr, nullptr, nullptr};
    case McuSampling::kH2V1:
        return {LayoutMcuH2V1, EmitMcuH2V1, nullptr, nullptr, nullptr};
    case McuSampling::kH1V2:
        return {LayoutMcuH1V2, EmitMcuH1V2, nullptr, nullptr, nullptr};
    case McuSampling::kH1V1:
        return {LayoutMcuH1V1, EmitMcuH1V1, nullptr, nullptr, nullptr};
    default:
        return {LayoutMcuH1V1, EmitMcuGray, nullptr, nullptr, nullptr};
#endif
    }
}

// The emitters that copy R, G, B components, on the same layouts. A grey
// frame has no colours: its kernels are the YCbCr table's.
SamplingKernels RgbKernelsOfSampling(McuSampling sampling) {
    SamplingKernels kernels = KernelsOfSampling(sampling);
    switch (sampling) {
#if defined(__x86_64__) || defined(__i386__)
    case McuSampling::kH2V2:
        return {kernels.layout, EmitMcuRgbH2V2, EmitMcuRgbH2V2Sse41, EmitMcuRgbH2V2Avx2, nullptr};
    case McuSampling::kH2V1:
        return {kernels.layout, EmitMcuRgbH2V1, EmitMcuRgbH2V1Sse41, EmitMcuRgbH2V1Avx2, nullptr};
    case McuSampling::kH1V2:
        return {kernels.layout, EmitMcuRgbH1V2, EmitMcuRgbH1V2Sse41, EmitMcuRgbH1V2Avx2, nullptr};
    case McuSampling::kH1V1:
        return {kernels.layout, EmitMcuRgbH1V1, EmitMcuRgbH1V1Sse41, EmitMcuRgbH1V1Avx2, nullptr};
#elif BANDJPEG_NEON
    case McuSampling::kH2V2:
        return {kernels.layout, EmitMcuRgbH2V2, nullptr, nullptr, EmitMcuRgbH2V2Neon};
    case McuSampling::kH2V1:
        return {kernels.layout, EmitMcuRgbH2V1, nullptr, nullptr, EmitMcuRgbH2V1Neon};
    case McuSampling::kH1V2:
        return {kernels.layout, EmitMcuRgbH1V2, nullptr, nullptr, EmitMcuRgbH1V2Neon};
    case McuSampling::kH1V1:
        return {kernels.layout, EmitMcuRgbH1V1, nullptr, nullptr, EmitMcuRgbH1V1Neon};
#else
    case McuSampling::kH2V2:
        return {kernels.layout, EmitMcuRgbH2V2, nullptr, nullptr, nullptr};
    case McuSampling::kH2V1:
        return {kernels.layout, EmitMcuRgbH2V1, nullptr, nullptr, nullptr};
    case McuSampling::kH1V2:
        return {kernels.layout, EmitMcuRgbH1V2, nullptr, nullptr, nullptr};
    case McuSampling::kH1V1:
        return {kernels.layout, EmitMcuRgbH1V1, nullptr, nullptr, nullptr};
#endif
    default:
        return kernels;
    }
}

}  // namespace

ScanKernels KernelsFor(McuSampling sampling, SimdLevel ceiling, McuColours colours) {
    SamplingKernels kernels =
        colours == McuColours::kRgb ? RgbKernelsOfSampling(sampling) : KernelsOfSampling(sampling);
    switch (EffectiveSimdLevel(ceiling)) {
#if defined(__x86_64__) || defined(__i386__)
    case SimdLevel::kAvx2:
        return {kernels.layout, InverseDctMcuAvx2, kernels.avx2};
    case SimdLevel::kSse41:
        return {kernels.layout, InverseDctMcuSse41, kernels.sse41};
#elif BANDJPEG_NEON
    case SimdLevel::kNeon:
        return {kernels.layout, InverseDctMcuNeon, kernels.neon};
#endif
    default:
        return {kernels.layout, InverseDctMcu, kernels.scalar};
    }
}

void ChooseKernels(JpegImage* image) {
    McuSampling sampling = McuSampling::kGray;
    if (image->componentCount != 1) {
        switch (image->components[0].hSamp * 16 + image->components[0].vSamp) {
        case 0x22:
            sampling = McuSampling::kH2V2;
            break;
        case 0x21:
            sampling = McuSampling::kH2V1;
            break;
        case 0x12:
            sampling = McuSampling::kH1V2;
            break;
        case 0x11:
            sampling = McuSampling::kH1V1;
            break;
        default:
            RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
        }
    }
    McuColours colours = ComponentsAreRgb(image) ? McuColours::kRgb : McuColours::kYCbCr;
    ScanKernels kernels =
        KernelsFor(sampling, image->simdCapSet ? image->simdCap : DetectedSimdLevel(), colours);
    image->layoutFn = kernels.layout;
    image->inverseDctFn = kernels.inverseDct;
    image->emitFn = kernels.emit;
    // The tables may have changed since the last scan.
    image->narrowIdctReady = 0;
}
