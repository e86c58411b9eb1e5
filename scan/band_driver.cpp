// Walks the MCUs of the next band in scan order and clips them at the
// image's right and bottom edges, where the edge emitter writes them. Every
// MCU is decoded whole, clipped or not, so the entropy decoder stays in step
// with the data.
#include "failure.h"
#include "scan_decoding.h"

void DecodeMcu(JpegImage* image, uint32_t mcuIndex, uint8_t* dest, uint32_t cols, uint32_t rows) {
    DecodeMcuCoefficients(image, mcuIndex);
    image->inverseDctFn(image);
    image->emitFn(image, dest, cols, rows);
}

void DecodeEdgeMcu(JpegImage* image, uint32_t mcuIndex, uint8_t* dest, uint32_t cols, uint32_t rows) {
    DecodeMcuCoefficients(image, mcuIndex);
    image->inverseDctFn(image);
    image->emitEdgeFn(image, dest, cols, rows);
}

uint32_t DecodeBand(JpegImage* image) {
    // No scan header read yet: nothing to decode from.
    if (!image->scanStarted) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
    uint32_t rows = image->height - image->rowsDone;
    // A band surface that was never made, whose creation failed or that was
    // freed has no pixels to write into; the rows stay undelivered. (Answering
    // "0 rows" here would leave a host that loops until the rows add up
    // spinning for ever.)
    if (rows != 0 && (image->bandDc == nullptr || image->bandBits == nullptr)) RaiseFailure(JD_E_NO_MEMORY);
    if (image->bandHeight < rows) rows = image->bandHeight;
    if (rows == 0) return 0;
    image->rowsDone += rows;
    // Stays set when an MCU below fails: the cursor then stands wherever the
    // failed MCU left it (which depends on the bit reader's width), and no
    // later band or EndJpegImage may take the image for complete.
    uint32_t failedBefore = image->bandFailed;
    image->bandFailed = 1;

    uint32_t mcuWidth = 8 * image->maxHSamp;
    uint32_t mcuHeight = 8 * image->maxVSamp;
    uint32_t fullColumns = image->width / mcuWidth;
    uint32_t leftoverColumns = image->width % mcuWidth;
    uint32_t fullRows = rows / mcuHeight;
    uint32_t leftoverRows = rows % mcuHeight;
    size_t stride = image->rowStride;
    size_t mcuStep = 3 * size_t{mcuWidth};
    uint32_t index = image->mcuIndex;

    // The band fills the bitmap from its top row (the last in memory) down.
    // The MCUs of a clipped last MCU row, and the last of each row when the
    // width leaves one over, are the edge MCUs.
    for (uint32_t mcuRow = 0; mcuRow <= fullRows; ++mcuRow) {
        uint32_t height = mcuRow < fullRows ? mcuHeight : leftoverRows;
        if (height == 0) break;
        uint8_t* dest = image->bandBits + (size_t{image->bandHeight} - 1 - mcuRow * mcuHeight) * stride;
        if (height == mcuHeight) {
            for (uint32_t column = 0; column < fullColumns; ++column, dest += mcuStep)
                DecodeMcu(image, index++, dest, mcuWidth, height);
        } else {
            for (uint32_t column = 0; column < fullColumns; ++column, dest += mcuStep)
                DecodeEdgeMcu(image, index++, dest, mcuWidth, height);
        }
        if (leftoverColumns != 0) DecodeEdgeMcu(image, index++, dest, leftoverColumns, height);
    }
    image->mcuIndex = index;
    image->bandFailed = failedBefore;
    return rows;
}
