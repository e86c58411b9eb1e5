/* The library's result codes in the words the bandjpeg program uses
 * (host/jpeg_words.h), for the viewer's C code. */
#ifndef BANDJPEG_VIEWER_ERROR_WORDS_H
#define BANDJPEG_VIEWER_ERROR_WORDS_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The export whose result is explained. */
enum ViewerStage { STAGE_HEADERS, STAGE_SCAN_HEADER, STAGE_BANDS, STAGE_END };

/* Writes why `stage` failed with `code`, then the code, e.g. "progressive
 * JPEG (SOF2) at byte 623 is not supported (JD_E_UNSUPPORTED_MARKER
 * 0x0E000001)". The words name what the decoder met in the file's bytes and
 * where; rows and height matter for bands. */
void DescribeJpegFailure(uint32_t code, enum ViewerStage stage, uint32_t rowsDelivered, uint32_t height,
                         const uint8_t* data, uint32_t size, wchar_t* out, size_t outChars);

/* The same for the Exif thumbnail's record of the file `data`: "the Exif
 * thumbnail: progressive JPEG (SOF2) at byte 484 is not supported (...)",
 * from the thumbnail's bytes, which the words find in the file. */
void DescribeThumbnailFailure(uint32_t code, enum ViewerStage stage, uint32_t rowsDelivered, uint32_t height,
                              const uint8_t* data, uint32_t size, wchar_t* out, size_t outChars);

#ifdef __cplusplus
}
#endif

#endif
