/* bandjpeg: a small baseline JPEG decoder that draws into band bitmaps.
 *
 * Call order for one image (see README.md):
 *   FileTypeJpeg (optional), InitJpegImage, ProcessJpegHeaders, queries,
 *   CreateJpegBand, GetJpegBandHeight, StartJpegImage, GetJpegBand until the
 *   rows add up to the height, EndJpegImage, FreeJpegBand, TermJpegImage.
 * The host keeps the input buffer alive and unchanged until TermJpegImage.
 * The Exif thumbnail from GetExifThumb is decoded with the same calls from
 * the queries on, and is released with its parent (never TermJpegImage it).
 */
#ifndef BANDJPEG_H
#define BANDJPEG_H

#include <stdint.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the exports and their ordinals come from bandjpeg.def. */
#if defined(_WIN32)
#define BANDJPEG_API
#else
#define BANDJPEG_API __attribute__((visibility("default")))
#endif

/* The exports' calling convention: the C convention (cdecl, the caller pops
 * the arguments) on every target. Only 32-bit x86 has a choice; there it is
 * spelled out, so a host built with another default (stdcall) still calls
 * the library correctly. Other targets have one convention, named by none. */
#if defined(_MSC_VER)
#define BANDJPEG_CALL __cdecl
#elif defined(__i386__)
#define BANDJPEG_CALL __attribute__((__cdecl__))
#else
#define BANDJPEG_CALL
#endif

/* No export lets a C++ exception out (a C host could not unwind it); C++
 * callers see that in the declarations. */
#ifdef __cplusplus
#define BANDJPEG_NOEXCEPT noexcept
#else
#define BANDJPEG_NOEXCEPT
#endif

/* Opaque image record. */
typedef struct JpegImage JpegImage;

/* Result codes: 0 is success. */
#define JD_E_NO_SOI 0x0E000000u             /* data does not begin with SOI */
#define JD_E_UNSUPPORTED_MARKER 0x0E000001u /* a marker the decoder does not handle, or input cut short */
#define JD_E_MARKER_MISMATCH 0x0E000002u    /* the expected RSTn or EOI is not where it must be */
#define JD_E_BAD_HUFFMAN_TABLE 0x0E000003u  /* DHT class or identifier out of range, or bad counts */
#define JD_E_NO_MEMORY 0x0E000004u          /* an allocation failed */
#define JD_E_BAD_PRECISION 0x0E000005u      /* sample precision is not 8 */
#define JD_E_UNSUPPORTED_LAYOUT 0x0E000006u /* component count or sampling not supported */
#define JD_E_UNKNOWN_COMPONENT 0x0E000007u  /* the scan names a component the frame lacks */
#define JD_E_BAD_HUFFMAN_CODE 0x0E000008u   /* entropy-coded data holds no valid code */
#define JD_E_NO_DATE 0x0E000009u            /* the file carries no capture date */
#define JD_E_NO_TIME_OUTPUT 0x0E00000Au     /* the time query was given nowhere to write */

BANDJPEG_API int BANDJPEG_CALL FileTypeJpeg(const uint8_t* data, uint32_t length) BANDJPEG_NOEXCEPT;
BANDJPEG_API JpegImage* BANDJPEG_CALL InitJpegImage(const uint8_t* data, uint32_t length) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL ProcessJpegHeaders(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegWidth(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegHeight(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API HDC BANDJPEG_CALL CreateJpegBand(JpegImage* image, HWND window,
                                              uint32_t budget) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegBandHeight(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL StartJpegImage(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegBand(JpegImage* image, uint32_t* rows) BANDJPEG_NOEXCEPT;
BANDJPEG_API BOOL BANDJPEG_CALL FreeJpegBand(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL EndJpegImage(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API void BANDJPEG_CALL TermJpegImage(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegTime(JpegImage* image, SYSTEMTIME* systemTime,
                                                FILETIME* fileTime) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegBitsPerPixel(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API int BANDJPEG_CALL IsExifThumb(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API JpegImage* BANDJPEG_CALL GetExifThumb(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API uint32_t BANDJPEG_CALL GetExifSoundFileLen(JpegImage* image) BANDJPEG_NOEXCEPT;
BANDJPEG_API int BANDJPEG_CALL GetExifSoundFile(JpegImage* image, WCHAR* output) BANDJPEG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
