// The one place that picks the per-scan kernels: the layout of the MCU's
// samples, the inverse DCT writing them and the emitters reading them (one
// for whole MCUs, one for those at the image's right and bottom edges),
// from the frame's sampling and colours and the processor's instruction sets.
#include "failure.h"
#include "header_readers.h"
#include "pixel_output.h"
#include "scan_decoding.h"

namespace {

// The emitter of whole MCUs and that of the MCUs clipped at the edges.
struct Emitters {
    // Both members have the same type and the tables fill them by position, whole first. A swapped
    // pair would still compile, so keep this order in step with the braces below.
    EmitFunction whole;
    EmitFunction edge;
};

// One row of the choice: a single layout shared by the emitters of every instruction set, so
// changing the level never changes where samples lie. An empty {} in a row sets both pointers of
// that pair to null.
struct SamplingKernels {
    LayoutFunction layout;
    Emitters scalar;
    Emitters sse41;
    Emitters avx2;
    Emitters neon;
};

// By McuSampling. Forms another processor family has are null
// (EffectiveSimdLevel never picks them). AVX2 takes the SSE4.1 edge forms.
SamplingKernels KernelsOfSampling(McuSampling sampling) {
    // Every case returns, so nothing falls through. The preprocessor keeps one of three sets of
    // cases, as the SSE4.1, AVX2 and NEON functions are declared only in builds for their
    // processors.
    switch (sampling) {
#if defined(__x86_64__) || defined(__i386__)
    // The AVX2 pair can hold an SSE4.1 edge form because DetectedSimdLevel reports kAvx2 only when
    // the processor also has SSE4.1 and SSSE3.
    case McuSampling::kH2V2:
        return {LayoutMcuH2V2,
                {EmitMcuH2V2, EmitMcuH2V2Edge},
                {EmitMcuH2V2Sse41, EmitMcuH2V2EdgeSse41},
                {EmitMcuH2V2Avx2, EmitMcuH2V2EdgeSse41},
                {}};
    case McuSampling::kH2V1:
        return {LayoutMcuH2V1,
                {EmitMcuH2V1, EmitMcuH2V1Edge},
                {EmitMcuH2V1Sse41, EmitMcuH2V1EdgeSse41},
                {EmitMcuH2V1Avx2, EmitMcuH2V1EdgeSse41},
                {}};
    case McuSampling::kH1V2:
        return {LayoutMcuH1V2,
                {EmitMcuH1V2, EmitMcuH1V2Edge},
                {EmitMcuH1V2Sse41, EmitMcuH1V2EdgeSse41},
                {EmitMcuH1V2Avx2, EmitMcuH1V2EdgeSse41},
                {}};
    case McuSampling::kH1V1:
        return {LayoutMcuH1V1,
                {EmitMcuH1V1, EmitMcuH1V1Edge},
                {EmitMcuH1V1Sse41, EmitMcuH1V1EdgeSse41},
                {EmitMcuH1V1Avx2, EmitMcuH1V1EdgeSse41},
                {}};
    // Reached by kGrey, which needs no layout of its own: it shares the 1x1 one and differs in its
    // emitters.
    default:
        return {LayoutMcuH1V1,
                {EmitMcuGray, EmitMcuGrayEdge},
                {EmitMcuGraySse41, EmitMcuGrayEdgeSse41},
                {EmitMcuGrayAvx2, EmitMcuGrayEdgeSse41},
                {}};
#elif BANDJPEG_NEON
    // Here the edge forms are NEON too, unlike the RGB rows further down, which pair a NEON whole
    // form with a scalar edge form.
    case McuSampling::kH2V2:
        return {
            LayoutMcuH2V2, {EmitMcuH2V2, EmitMcuH2V2Edge}, {}, {}, {EmitMcuH2V2Neon, EmitMcuH2V2EdgeNeon}};
    case McuSampling::kH2V1:
        return {
            LayoutMcuH2V1, {EmitMcuH2V1, EmitMcuH2V1Edge}, {}, {}, {EmitMcuH2V1Neon, EmitMcuH2V1EdgeNeon}};
    case McuSampling::kH1V2:
        return {
            LayoutMcuH1V2, {EmitMcuH1V2, EmitMcuH1V2Edge}, {}, {}, {EmitMcuH1V2Neon, EmitMcuH1V2EdgeNeon}};
    case McuSampling::kH1V1:
        return {
            LayoutMcuH1V1, {EmitMcuH1V1, EmitMcuH1V1Edge}, {}, {}, {EmitMcuH1V1Neon, EmitMcuH1V1EdgeNeon}};
    default:
        return {
            LayoutMcuH1V1, {EmitMcuGray, EmitMcuGrayEdge}, {}, {}, {EmitMcuGrayNeon, EmitMcuGrayEdgeNeon}};
#else
    case McuSampling::kH2V2:
        return {LayoutMcuH2V2, {EmitMcuH2V2, EmitMcuH2V2Edge}, {}, {}, {}};
    case McuSampling::kH2V1:
        return {LayoutMcuH2V1, {EmitMcuH2V1, EmitMcuH2V1Edge}, {}, {}, {}};
    case McuSampling::kH1V2:
        return {LayoutMcuH1V2, {EmitMcuH1V2, EmitMcuH1V2Edge}, {}, {}, {}};
    case McuSampling::kH1V1:
        return {LayoutMcuH1V1, {EmitMcuH1V1, EmitMcuH1V1Edge}, {}, {}, {}};
    default:
        return {LayoutMcuH1V1, {EmitMcuGray, EmitMcuGrayEdge}, {}, {}, {}};
#endif
    }
}

// The emitters that copy R, G, B components, on the same layouts; their
// SIMD forms take whole MCUs, the scalar edge form the others. A grey frame
// has no colours: its kernels are the YCbCr table's.
SamplingKernels RgbKernelsOfSampling(McuSampling sampling) {
    // Fetched first for two uses: the colour cases below take only its layout, so both tables
    // agree on it, and the default case returns it entire.
    SamplingKernels kernels = KernelsOfSampling(sampling);
    switch (sampling) {
#if defined(__x86_64__) || defined(__i386__)
    case McuSampling::kH2V2:
        return {kernels.layout,
                {EmitMcuRgbH2V2, EmitMcuRgbH2V2Edge},
                {EmitMcuRgbH2V2Sse41, EmitMcuRgbH2V2Edge},
                {EmitMcuRgbH2V2Avx2, EmitMcuRgbH2V2Edge},
                {}};
    case McuSampling::kH2V1:
        return {kernels.layout,
                {EmitMcuRgbH2V1, EmitMcuRgbH2V1Edge},
                {EmitMcuRgbH2V1Sse41, EmitMcuRgbH2V1Edge},
                {EmitMcuRgbH2V1Avx2, EmitMcuRgbH2V1Edge},
                {}};
    case McuSampling::kH1V2:
        return {kernels.layout,
                {EmitMcuRgbH1V2, EmitMcuRgbH1V2Edge},
                {EmitMcuRgbH1V2Sse41, EmitMcuRgbH1V2Edge},
                {EmitMcuRgbH1V2Avx2, EmitMcuRgbH1V2Edge},
                {}};
    case McuSampling::kH1V1:
        return {kernels.layout,
                {EmitMcuRgbH1V1, EmitMcuRgbH1V1Edge},
                {EmitMcuRgbH1V1Sse41, EmitMcuRgbH1V1Edge},
                {EmitMcuRgbH1V1Avx2, EmitMcuRgbH1V1Edge},
                {}};
#elif BANDJPEG_NEON
    case McuSampling::kH2V2:
        return {kernels.layout,
                {EmitMcuRgbH2V2, EmitMcuRgbH2V2Edge},
                {},
                {},
                {EmitMcuRgbH2V2Neon, EmitMcuRgbH2V2Edge}};
    case McuSampling::kH2V1:
        return {kernels.layout,
                {EmitMcuRgbH2V1, EmitMcuRgbH2V1Edge},
                {},
                {},
                {EmitMcuRgbH2V1Neon, EmitMcuRgbH2V1Edge}};
    case McuSampling::kH1V2:
        return {kernels.layout,
                {EmitMcuRgbH1V2, EmitMcuRgbH1V2Edge},
                {},
                {},
                {EmitMcuRgbH1V2Neon, EmitMcuRgbH1V2Edge}};
    case McuSampling::kH1V1:
        return {kernels.layout,
                {EmitMcuRgbH1V1, EmitMcuRgbH1V1Edge},
                {},
                {},
                {EmitMcuRgbH1V1Neon, EmitMcuRgbH1V1Edge}};
#else
    case McuSampling::kH2V2:
        return {kernels.layout, {EmitMcuRgbH2V2, EmitMcuRgbH2V2Edge}, {}, {}, {}};
    case McuSampling::kH2V1:
        return {kernels.layout, {EmitMcuRgbH2V1, EmitMcuRgbH2V1Edge}, {}, {}, {}};
    case McuSampling::kH1V2:
        return {kernels.layout, {EmitMcuRgbH1V2, EmitMcuRgbH1V2Edge}, {}, {}, {}};
    case McuSampling::kH1V1:
        return {kernels.layout, {EmitMcuRgbH1V1, EmitMcuRgbH1V1Edge}, {}, {}, {}};
#endif
    // Only kGrey gets here, so a grey frame asked for as kRgb still gets the grey emitters, with
    // their SIMD edge forms.
    default:
        return kernels;
    }
}

}  // namespace

// Picks a row by sampling and colours, then a column by level. For example, a ceiling of kAvx2 on
// a processor with SSE4.1 but no AVX2 becomes kSse41, giving InverseDctMcuSse41 and the sse41
// pair; a ceiling of kNeon on x86 gives the scalar forms.
ScanKernels KernelsFor(McuSampling sampling, SimdLevel ceiling, McuColours colours) {
    SamplingKernels kernels =
        colours == McuColours::kRgb ? RgbKernelsOfSampling(sampling) : KernelsOfSampling(sampling);
    // Switching on the effective level, not on the ceiling itself, keeps the null pairs from being
    // chosen and instructions the processor lacks from being run.
    switch (EffectiveSimdLevel(ceiling)) {
#if defined(__x86_64__) || defined(__i386__)
    case SimdLevel::kAvx2:
        return {kernels.layout, InverseDctMcuAvx2, kernels.avx2.whole, kernels.avx2.edge};
    case SimdLevel::kSse41:
        return {kernels.layout, InverseDctMcuSse41, kernels.sse41.whole, kernels.sse41.edge};
#elif BANDJPEG_NEON
    case SimdLevel::kNeon:
        return {kernels.layout, InverseDctMcuNeon, kernels.neon.whole, kernels.neon.edge};
#endif
    default:
        return {kernels.layout, InverseDctMcu, kernels.scalar.whole, kernels.scalar.edge};
    }
}

// Reads the component count, the first component's factors and the colour declaration, so the
// frame header must have been read first.
void ChooseKernels(JpegImage* image) {
    McuSampling sampling = McuSampling::kGrey;
    // A single component skips the lookup and stays kGrey whatever factors it declares. Otherwise
    // the factors are packed as the table holds them: hSamp 2 and vSamp 1 give 2 * 16 + 1 = 33 =
    // 0x21, which is kH2V1. Only the first component is looked up; the layouts count on the other
    // two being 1x1.
    if (image->componentCount != 1 &&
        !FindColourSampling(image->components[0].hSamp * 16 + image->components[0].vSamp, &sampling))
        RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
    McuColours colours = ComponentsAreRgb(image) ? McuColours::kRgb : McuColours::kYCbCr;
    // The flag is needed because a cap of kScalar is 0, a real choice that could not be told from
    // no cap. A cap above what the processor runs is lowered inside KernelsFor.
    ScanKernels kernels =
        KernelsFor(sampling, image->simdCapSet ? image->simdCap : DetectedSimdLevel(), colours);
    // The four pointers come from one row and are replaced together: the inverse DCT writes
    // samples where the layout puts them, and both emitters read them there.
    image->layoutFn = kernels.layout;
    image->inverseDctFn = kernels.inverseDct;
    image->emitFn = kernels.emit;
    image->emitEdgeFn = kernels.emitEdge;
    // The tables may have changed since the last scan.
    image->narrowIdctReady = 0;
}
