// SOF0 (T.81 B.2.2): the baseline frame header. Decides whether the frame is
// one we decode: one of the sampling layouts the scan kernels handle.
#include "failure.h"
#include "header_readers.h"

void ReadFrameHeader(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    image->frameRead = 0;
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    if (ReadByteAt(image, segment, 4) != 8) RaiseFailure(JD_E_BAD_PRECISION);
    uint32_t lines = ReadBigEndian16At(image, segment, 5);
    uint32_t samplesPerLine = ReadBigEndian16At(image, segment, 7);
    uint32_t componentCount = ReadByteAt(image, segment, 9);
    image->height = lines;
    image->width = samplesPerLine;
    image->rowStride = ((samplesPerLine + 1) * 3) & ~3u;
    image->componentCount = componentCount;
    // Height 0 leaves the height to a DNL segment after the first scan
    // (T.81 B.2.5), which this decoder does not read.
    if (lines == 0) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
    if (componentCount != 1 && componentCount != 3) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);

    for (uint32_t k = 0; k < componentCount; ++k) {
        JpegComponent& component = image->components[k];
        component.id = ReadByteAt(image, segment, 10 + 3 * k);
        uint32_t sampling = ReadByteAt(image, segment, 11 + 3 * k);
        component.hSamp = componentCount == 1 ? 1 : sampling >> 4;
        component.vSamp = componentCount == 1 ? 1 : sampling & 15;
        if (k == 0) {
            // The layouts there are kernels for (chosen at scan start).
            uint32_t factors = component.hSamp * 16 + component.vSamp;
            if (componentCount != 1 && factors != 0x22 && factors != 0x21 && factors != 0x12 &&
                factors != 0x11)
                RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
        } else if (component.hSamp != 1 || component.vSamp != 1) {
            RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
        }
        component.quantTable = ReadByteAt(image, segment, 12 + 3 * k);
        component.dcPred = 0;
    }
    image->maxHSamp = image->components[0].hSamp;
    image->maxVSamp = image->components[0].vSamp;
    image->frameRead = 1;
    SkipToSegmentEnd(image, length);
}
