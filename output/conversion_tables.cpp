// The range-limit block and the YCbCr -> RGB tables (JFIF, 16.16 fixed
// point), built once per record so that the pixel loops need no comparison
// and no multiplication.
#include <cstring>

#include "allocation.h"
#include "colour_constants.h"
#include "failure.h"
#include "pixel_output.h"

void BuildConversionTables(JpegImage* image) {
    for (int i = 0; i < 4; ++i) {
        image->dcTables[i] = nullptr;
        image->acTables[i] = nullptr;
    }
    // 0 x256 | 0..255 | 255 x384 | 0 x384 | 0..127: sampleRangeLimit at +256
    // clamps -256..639; idctRangeLimit at +384 maps a 10-bit masked x to
    // x + 128 clamped, for both signs (T.81 A.3.1 level shift).
    image->rangeTableBase = static_cast<uint8_t*>(AllocateOrRaise(1408));
    uint8_t* table = image->rangeTableBase;
    std::memset(table, 0, 256);
    for (int i = 0; i < 256; ++i) table[256 + i] = static_cast<uint8_t>(i);
    std::memset(table + 512, 255, 384);
    std::memset(table + 896, 0, 384);
    std::memcpy(table + 1280, table + 256, 128);
    image->sampleRangeLimit = table + 256;
    image->idctRangeLimit = table + 384;

    image->crToR = static_cast<int32_t*>(AllocateOrRaise(1024));
    image->cbToB = static_cast<int32_t*>(AllocateOrRaise(1024));
    image->crToG = static_cast<int32_t*>(AllocateOrRaise(1024));
    image->cbToG = static_cast<int32_t*>(AllocateOrRaise(1024));
    int32_t red = -128 * kCrToRed + kColourHalf;
    int32_t blue = -128 * kCbToBlue + kColourHalf;
    int32_t greenFromCr = 128 * kCrToGreen;
    int32_t greenFromCb = 128 * kCbToGreen + kColourHalf;
    for (int i = 0; i < 256; ++i) {
        image->crToR[i] = red >> 16;
        image->cbToB[i] = blue >> 16;
        image->crToG[i] = greenFromCr;
        image->cbToG[i] = greenFromCb;
        red += kCrToRed;
        blue += kCbToBlue;
        greenFromCr -= kCrToGreen;
        greenFromCb -= kCbToGreen;
    }
}
