// Words for the decoder's result codes, and for what a JPEG stream holds
// that the decoder refuses, read from its markers (T.81 B.2): for messages
// of the program and of hosts that show them to people.
#ifndef BANDJPEG_HOST_JPEG_WORDS_H
#define BANDJPEG_HOST_JPEG_WORDS_H

#include <cstddef>
#include <cstdint>
#include <string>

// "JD_E_NO_SOI", or null for a value that is no code of the decoder.
const char* JpegCodeName(uint32_t code);

// "JD_E_NO_SOI 0x0E000000" ("unknown code 0x........" for other values).
std::string JpegCodeLabel(uint32_t code);

// What the code means in general, e.g. "out of memory".
const char* JpegCodeMeaning(uint32_t code);

// "progressive JPEG (SOF2)", "arithmetic coding (SOF9)", ...: the frame type
// of a start-of-frame marker's second byte (0xC0 to 0xCF); null otherwise.
const char* JpegFrameTypeWords(uint8_t marker);

// The export whose result is explained.
enum class JpegStage { kHeaders, kScanHeader, kBands, kEnd };
const char* JpegStageName(JpegStage stage);  // "ProcessJpegHeaders", ...

// What the stream holds before and in its scan, read without the decoder.
struct JpegStreamSurvey {
    bool startsWithSoi = false;
    int frameMarker = -1;  // the SOFn's second byte, -1 when none was reached
    uint32_t precision = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
    uint8_t sampling[4] = {0, 0, 0, 0};  // H << 4 | V of the first four components
    uint32_t restartInterval = 0;
    bool scanFound = false;
    bool dataEndsAtInputEnd = false;  // no marker after the entropy-coded data
    int endMarker = -1;               // the marker that ends the data (0xD9 for EOI)
    bool restartOutOfOrder = false;
    uint32_t restartsInOrder = 0;  // RSTn markers in order before the fault
};

JpegStreamSurvey SurveyJpegStream(const uint8_t* data, size_t size);

// Why the stage failed with code, in words, as far as the bytes tell: what
// the decoder met and at which byte offset (from 0, the file's), found by
// the host's own walk over the headers (header_walk.h): "progressive JPEG
// (SOF2) at byte 623 is not supported", "3 bytes that are no marker at
// byte 2718, after the APP1 segment at byte 2, before marker DQT (0xFF
// 0xDB)", "not a JPEG file: starts with 0x89 0x50", "the image data ends at
// row 48 of 480", ... rowsDelivered and height matter for kBands only.
std::string ExplainJpegFailure(const uint8_t* data, size_t size, uint32_t code, JpegStage stage,
                               uint32_t rowsDelivered = 0, uint32_t height = 0);

// The same for the Exif thumbnail of the file data: the decoder's code for
// the thumbnail's record explained from the thumbnail's bytes, which the
// host finds in the file as the decoder does (exif_thumbnail.h), offsets
// the file's. The caller says that it is the thumbnail's.
std::string ExplainThumbnailFailure(const uint8_t* data, size_t size, uint32_t code, JpegStage stage,
                                    uint32_t rowsDelivered = 0, uint32_t height = 0);

#endif
