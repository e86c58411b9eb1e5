// Scan decoding: the band driver, the entropy decoder and the inverse DCT.
#ifndef BANDJPEG_SCAN_DECODING_H
#define BANDJPEG_SCAN_DECODING_H

#include <cstdint>
#include <cstring>

#include "jpeg_image.h"
#include "mcu_sampling.h"

uint32_t DecodeBand(JpegImage* image);
// One MCU decoded and written by emitFn (a whole MCU: cols and rows are its
// size) or, by DecodeEdgeMcu, by emitEdgeFn (one clipped at the image's
// right or bottom edge to its top-left cols x rows).
void DecodeMcu(JpegImage* image, uint32_t mcuIndex, uint8_t* dest, uint32_t cols, uint32_t rows);
void DecodeEdgeMcu(JpegImage* image, uint32_t mcuIndex, uint8_t* dest, uint32_t cols, uint32_t rows);
void DecodeMcuCoefficients(JpegImage* image, uint32_t mcuIndex);
void ReadRestartMarker(JpegImage* image, uint32_t mcuIndex);
void InverseDctMcu(JpegImage* image);
#if defined(__x86_64__) || defined(__i386__)
void InverseDctMcuSse41(JpegImage* image);
void InverseDctMcuAvx2(JpegImage* image);
#endif
#if BANDJPEG_NEON
// The same with NEON; on 32-bit ARM only where the processor has NEON.
void InverseDctMcuNeon(JpegImage* image);
#endif

// What the emitter makes of a colour frame's three components: YCbCr
// converted to RGB, or R, G, B copied (docs/behaviour.md, "Colour space").
enum class McuColours { kYCbCr, kRgb };

// The layout, inverse DCT and emitters that work together on one scan.
struct ScanKernels {
    LayoutFunction layout;
    InverseDctFunction inverseDct;
    EmitFunction emit;      // whole MCUs
    EmitFunction emitEdge;  // MCUs clipped at the image's right or bottom edge
};

// The kernels for the sampling and colours in the forms of the highest
// instruction set this processor runs up to ceiling; every choice writes the
// same bytes.
ScanKernels KernelsFor(McuSampling sampling, SimdLevel ceiling, McuColours colours = McuColours::kYCbCr);
// Sets layoutFn, inverseDctFn, emitFn and emitEdgeFn for the frame, once per scan, under
// the record's SIMD cap, by its sampling and by the colours its markers and
// identifiers declare; raises JD_E_UNSUPPORTED_LAYOUT for a sampling the
// frame header would have refused.
void ChooseKernels(JpegImage* image);

// Every inverse DCT leaves the coefficients it read zero, so that the
// entropy decoder writes only the nonzero ones of the next MCU: a block
// whose end is 0 or 1 had only coefficient 0 written.
inline void ClearBlockCoefficients(int32_t* block, uint32_t end) {
    if (end <= 1)
        block[0] = 0;
    else
        std::memset(block, 0, 64 * sizeof(int32_t));
}

// Width of the entropy decoder's bit buffer: a machine word, as a variable
// shift of a wider one takes several instructions. A refill brings the
// reader to at least 8 bits fewer than this. BANDJPEG_BIT_BUFFER_32 (test
// and fuzzing builds) gives a 64-bit target the 32-bit form.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(BANDJPEG_BIT_BUFFER_32)
constexpr uint32_t kBitBufferBits = 64;
#else
constexpr uint32_t kBitBufferBits = 32;
#endif

// Zigzag position k -> natural (row-major) position, T.81 Figure A.6.
extern const uint8_t naturalOrder[64];
// EXTEND of T.81 F.2.2.1 by table: 2^(s-1), and 1 - 2^s.
extern const int32_t extendTest[16];
extern const int32_t extendOffset[16];

#endif
