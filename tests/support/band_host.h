// A host that decodes through the exported functions only, band by band,
// and stacks the delivered rows top-down as BGR without padding.
#ifndef BANDJPEG_TESTS_BAND_HOST_H
#define BANDJPEG_TESTS_BAND_HOST_H

#include <cstdint>
#include <vector>

#include "bandjpeg.h"

struct HostDecode {
    uint32_t headerCode = 0;  // ProcessJpegHeaders
    uint32_t startCode = 0;   // StartJpegImage
    uint32_t bandCode = 0;    // the first failing GetJpegBand, or 0
    uint32_t endCode = 0;     // EndJpegImage
    bool bandCreated = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t bandHeight = 0;
    uint32_t rowsDelivered = 0;
    uint32_t bandCalls = 0;
    std::vector<uint8_t> bgr;  // rows delivered so far, top-down

    // The first nonzero code along the decode, or 0.
    uint32_t FirstError() const;
};

// Decodes image (headers already processed) with the given band budget.
HostDecode DecodeRecord(JpegImage* image, uint32_t budget);

// InitJpegImage, ProcessJpegHeaders, DecodeRecord, FreeJpegBand, TermJpegImage.
HostDecode DecodeBuffer(const std::vector<uint8_t>& jpeg, uint32_t budget);

// Whether the platform that runs the tests gives a 24-bit DIB section of
// width x rows at all (the stand-in refuses more than 256 MiB, as a device
// would; 64-bit Windows gives 4 GiB). Made and released at once.
bool PlatformGivesDibSection(uint32_t width, uint32_t rows);

#endif
