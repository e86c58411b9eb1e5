/* The library's result codes in words, for people. */
#ifndef BANDJPEG_ERROR_WORDS_H
#define BANDJPEG_ERROR_WORDS_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes, for a code from ProcessJpegHeaders, StartJpegImage, GetJpegBand or
 * EndJpegImage, what went wrong and the code, e.g. "progressive JPEG (SOF2)
 * is not supported (0x0E000001 JD_E_UNSUPPORTED_MARKER)". The file's bytes
 * make the words precise (which frame type, which first bytes). */
void DescribeJpegFailure(uint32_t code, const uint8_t* data, uint32_t size, wchar_t* out, size_t outChars);

#ifdef __cplusplus
}
#endif

#endif
