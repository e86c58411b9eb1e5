/* What a host learns of one JPEG file through the 18 exports, as one line of
 * text: header result, size, bits per pixel, capture time (SYSTEMTIME and
 * FILETIME), sound-file name (as wide characters), thumbnail and how a whole
 * decode ends. The Linux build's line and the Windows build's must be the
 * same for every file. */
#ifndef BANDJPEG_JPEG_FACTS_H
#define BANDJPEG_JPEG_FACTS_H

#include <stddef.h>
#include <stdint.h>

#include "bandjpeg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exports in ordinal order (1 to 18), as a host resolves them. */
typedef struct BandjpegApi {
    int(BANDJPEG_CALL* FileTypeJpeg)(const uint8_t*, uint32_t);
    JpegImage*(BANDJPEG_CALL* InitJpegImage)(const uint8_t*, uint32_t);
    uint32_t(BANDJPEG_CALL* ProcessJpegHeaders)(JpegImage*);
    uint32_t(BANDJPEG_CALL* GetJpegWidth)(JpegImage*);
    uint32_t(BANDJPEG_CALL* GetJpegHeight)(JpegImage*);
    HDC(BANDJPEG_CALL* CreateJpegBand)(JpegImage*, HWND, uint32_t);
    uint32_t(BANDJPEG_CALL* GetJpegBandHeight)(JpegImage*);
    uint32_t(BANDJPEG_CALL* StartJpegImage)(JpegImage*);
    uint32_t(BANDJPEG_CALL* GetJpegBand)(JpegImage*, uint32_t*);
    BOOL(BANDJPEG_CALL* FreeJpegBand)(JpegImage*);
    uint32_t(BANDJPEG_CALL* EndJpegImage)(JpegImage*);
    void(BANDJPEG_CALL* TermJpegImage)(JpegImage*);
    uint32_t(BANDJPEG_CALL* GetJpegTime)(JpegImage*, SYSTEMTIME*, FILETIME*);
    uint32_t(BANDJPEG_CALL* GetJpegBitsPerPixel)(JpegImage*);
    int(BANDJPEG_CALL* IsExifThumb)(JpegImage*);
    JpegImage*(BANDJPEG_CALL* GetExifThumb)(JpegImage*);
    uint32_t(BANDJPEG_CALL* GetExifSoundFileLen)(JpegImage*);
    int(BANDJPEG_CALL* GetExifSoundFile)(JpegImage*, WCHAR*);
} BandjpegApi;

#define BANDJPEG_EXPORT_COUNT 18
extern const char* const kBandjpegExportNames[BANDJPEG_EXPORT_COUNT];

/* Facts of one record whose headers were processed, its thumbnail's after a
 * " | thumbnail " separator. Decodes the record (a 64 KiB band) to learn how
 * the decode ends. Writes a NUL-terminated line of at most room bytes. */
void DescribeJpeg(const BandjpegApi* api, JpegImage* image, uint32_t headerResult, char* out, size_t room);

/* The whole file: InitJpegImage, ProcessJpegHeaders, DescribeJpeg,
 * TermJpegImage. "no record" when InitJpegImage fails. */
void DescribeJpegFile(const BandjpegApi* api, const uint8_t* data, uint32_t size, char* out, size_t room);

#ifdef __cplusplus
}
#endif

#endif
