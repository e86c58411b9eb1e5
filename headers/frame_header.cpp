// SOF0 (T.81 B.2.2): the baseline frame header. Decides whether the frame is
// one we decode: one of the sampling layouts the scan kernels handle.
#include "failure.h"
#include "header_readers.h"
#include "mcu_sampling.h"

void ReadFrameHeader(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    // One frame per stream (T.81 B.2.1): a second frame header would remake
    // the geometry the first one's tables and thumbnail were read for.
    if (image->frameRead) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    // Lf = 8 + 3 Nf (T.81 B.2.2): a segment shorter than its fields would
    // take them from the next marker's bytes, one longer puts them elsewhere.
    // Checked before anything is stored; a component count refused anyway
    // reads no component.
    if (length < 8) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
    if (ReadByteAt(image, segment, 4) != 8) RaiseFailure(JD_E_BAD_PRECISION);
    uint32_t lines = ReadBigEndian16At(image, segment, 5);
    uint32_t samplesPerLine = ReadBigEndian16At(image, segment, 7);
    uint32_t componentCount = ReadByteAt(image, segment, 9);
    bool countDecoded = componentCount == 1 || componentCount == 3;
    if (countDecoded && length != 8 + 3 * componentCount) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
    image->height = lines;
    image->width = samplesPerLine;
    image->rowStride = DibRowStride(samplesPerLine);
    image->componentCount = componentCount;
    // Height 0 leaves the height to a DNL segment after the first scan
    // (T.81 B.2.5), which this decoder does not read; width 0 is no frame
    // T.81 allows (X >= 1), and an image without columns has no band.
    if (lines == 0 || samplesPerLine == 0) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
    if (!countDecoded) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);

    for (uint32_t k = 0; k < componentCount; ++k) {
        JpegComponent& component = image->components[k];
        component.id = ReadByteAt(image, segment, 10 + 3 * k);
        uint32_t sampling = ReadByteAt(image, segment, 11 + 3 * k);
        // The samplings of mcu_sampling.h: a grey frame's declared factors
        // need only be T.81's, a colour frame's first one of the layouts
        // (whose kernels the scan start chooses), the others 1x1.
        if (componentCount == 1 && !GreyFactorsDefined(sampling)) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
        component.hSamp = componentCount == 1 ? 1 : sampling >> 4;
        component.vSamp = componentCount == 1 ? 1 : sampling & 15;
        if (componentCount != 1 && (k == 0 ? !ColourSamplingSupported(sampling) : sampling != kChromaFactors))
            RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
        component.quantTable = ReadByteAt(image, segment, 12 + 3 * k);
        component.dcPred = 0;
    }
    image->maxHSamp = image->components[0].hSamp;
    image->maxVSamp = image->components[0].vSamp;
    image->frameRead = 1;
    SkipToSegmentEnd(image, length);
}
