// The range-limit block and the YCbCr -> RGB tables (JFIF, 16.16 fixed
// point), built once per record so that the pixel loops need no comparison
// and no multiplication.
#include <cstring>

#include "allocation.h"
#include "colour_constants.h"
#include "failure.h"
#include "idct_constants.h"
#include "pixel_output.h"

void BuildConversionTables(JpegImage* image) {
    for (int i = 0; i < 4; ++i) {
        image->dcTables[i] = nullptr;
        image->acTables[i] = nullptr;
    }
    // The layout of idct_constants.h: sampleRangeLimit clamps -256..639;
    // idctRangeLimit maps a 10-bit masked x to x + 128 clamped, for both
    // signs (T.81 A.3.1 level shift).
    image->rangeTableBase = static_cast<uint8_t*>(AllocateOrRaise(kRangeLimitBytes));
    uint8_t* table = image->rangeTableBase;
    std::memset(table, 0, kSampleRangeLimitOffset);
    for (int i = 0; i < 256; ++i) table[kSampleRangeLimitOffset + i] = static_cast<uint8_t>(i);
    std::memset(table + kRangeLimitHighStart, 255, kRangeLimitLowStart - kRangeLimitHighStart);
    std::memset(table + kRangeLimitLowStart, 0, kRangeLimitWrapStart - kRangeLimitLowStart);
    std::memcpy(table + kRangeLimitWrapStart, table + kSampleRangeLimitOffset, kIdctLevelShift);
    image->sampleRangeLimit = table + kSampleRangeLimitOffset;
    image->idctRangeLimit = table + kIdctRangeLimitOffset;

    image->crToR = static_cast<const uint8_t**>(AllocateOrRaise(256 * sizeof(const uint8_t*)));
    image->cbToB = static_cast<const uint8_t**>(AllocateOrRaise(256 * sizeof(const uint8_t*)));
    image->crToG = static_cast<int32_t*>(AllocateOrRaise(1024));
    image->cbToG = static_cast<int32_t*>(AllocateOrRaise(1024));
    int32_t red = -128 * kCrToRed + kColourHalf;
    int32_t blue = -128 * kCbToBlue + kColourHalf;
    int32_t greenFromCr = 128 * kCrToGreen;
    int32_t greenFromCb = 128 * kCbToGreen + kColourHalf;
    for (int i = 0; i < 256; ++i) {
        image->crToR[i] = image->sampleRangeLimit + (red >> 16);
        image->cbToB[i] = image->sampleRangeLimit + (blue >> 16);
        image->crToG[i] = greenFromCr;
        image->cbToG[i] = greenFromCb;
        red += kCrToRed;
        blue += kCbToBlue;
        greenFromCr -= kCrToGreen;
        greenFromCb -= kCbToGreen;
    }
}
