// R, G, B components (no colour transform, as an Adobe marker with transform
// 0 declares) -> blue, green, red straight into the band bitmap. The planes
// are those of the YCbCr layouts: the first component's plane is red, the
// two 8 x 8 planes green and blue, replicated over the pixels they cover
// exactly as the chroma of the YCbCr emitters is. The inverse DCT has
// already clamped every sample to 0-255, so each byte is a plain copy.
#include <cstddef>

#include "pixel_output.h"

namespace {

// kWhole: a whole MCU, its size known to the compiler (cols and rows are not
// read); otherwise the top-left cols x rows of one at the image's edge.
template <int H, int V, bool kWhole>
inline void EmitRgbPlanes(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    constexpr uint32_t redWidth = 8 * H;
    constexpr uint32_t redSamples = 64 * H * V;
    if (kWhole) {
        cols = 8 * H;
        rows = 8 * V;
    }
    const int32_t* red = image->sampleBuffer;
    const int32_t* green = red + redSamples;
    const int32_t* blue = green + 64;
    const size_t stride = image->rowStride;
    for (uint32_t j = 0; j < rows; ++j) {
        // With V = 2 the even rows fill the first half of the red plane and
        // the odd rows the second; the two rows share a green and blue row.
        const int32_t* r =
            V == 2 ? red + (j & 1) * (redSamples / 2) + (j / 2) * redWidth : red + j * redWidth;
        const int32_t* g = green + 8 * (j / V);
        const int32_t* b = blue + 8 * (j / V);
        uint8_t* out = dest - j * stride;
        for (uint32_t x = 0; x < cols; ++x, out += 3) {
            out[0] = static_cast<uint8_t>(b[x / H]);
            out[1] = static_cast<uint8_t>(g[x / H]);
            out[2] = static_cast<uint8_t>(r[x]);
        }
    }
}

}  // namespace

void EmitMcuRgbH2V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<2, 2, true>(image, dest, cols, rows);
}

void EmitMcuRgbH2V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<2, 1, true>(image, dest, cols, rows);
}

void EmitMcuRgbH1V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<1, 2, true>(image, dest, cols, rows);
}

void EmitMcuRgbH1V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<1, 1, true>(image, dest, cols, rows);
}

void EmitMcuRgbH2V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<2, 2, false>(image, dest, cols, rows);
}

void EmitMcuRgbH2V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<2, 1, false>(image, dest, cols, rows);
}

void EmitMcuRgbH1V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<1, 2, false>(image, dest, cols, rows);
}

void EmitMcuRgbH1V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows) {
    EmitRgbPlanes<1, 1, false>(image, dest, cols, rows);
}
