/* Opening a picture off the window's thread: the file is read whole, its
 * headers walked and its Exif thumbnail decoded on a thread of its own (one
 * record per thread), and the result is posted to the window. */
#ifndef BANDJPEG_VIEWER_PICTURE_LOADER_H
#define BANDJPEG_VIEWER_PICTURE_LOADER_H

#include <windows.h>

#include <stdint.h>

#include "bandjpeg.h"
#include "error_words.h"

#define PATH_CHARS 4096
#define DATE_CHARS 64
#define REASON_CHARS 600

/* Thumbnails up to this size on either side are kept as they are; larger
 * ones are kept scaled down to it (they only stand in for the photograph). */
#define KEPT_THUMBNAIL_SIDE 1024

typedef struct LoadedPicture {
    LONG request;           /* the request it answers (StartLoadingPicture) */
    WCHAR path[PATH_CHARS]; /* the file */
    uint8_t* data;          /* the whole file: the library decodes from memory */
    uint32_t size;
    WCHAR failure[REASON_CHARS]; /* why the file could not be read; empty when it was */
    double loadMs;               /* read, header walk and thumbnail */

    JpegImage* image;    /* headers processed; NULL when the file was not read */
    uint32_t headerCode; /* ProcessJpegHeaders' result, 0 when accepted */
    uint32_t width, height;
    WCHAR date[DATE_CHARS];
    WCHAR sound[MAX_PATH]; /* base name of the related sound file, empty when none */

    /* the Exif thumbnail, decoded: a 24-bit DIB, NULL when there is none or
     * it failed to decode */
    HBITMAP thumbnail;
    uint32_t thumbWidth, thumbHeight; /* the thumbnail's own size */
    uint32_t keptWidth, keptHeight;   /* the bitmap's size */
    /* why the thumbnail the file offers did not decode: the failing call's
     * code (0: it decoded, or there is none), stage and rows delivered */
    uint32_t thumbCode;
    enum ViewerStage thumbStage;
    uint32_t thumbRows;
} LoadedPicture;

/* Starts reading `path` on a new thread. When done it posts `message` to
 * `window` with the LoadedPicture as LPARAM; the window then owns it. The
 * thread gives up, posting nothing, as soon as `*latestRequest` is no longer
 * `request` (a newer file was asked for). FALSE when no thread could start. */
BOOL StartLoadingPicture(const WCHAR* path, HWND window, UINT message, uint32_t budget, LONG request,
                         volatile LONG* latestRequest);

/* Releases everything a LoadedPicture holds, and it. */
void FreeLoadedPicture(LoadedPicture* picture);

/* Waits at most `milliseconds` for the loading threads still running (all
 * told to give up beforehand); TRUE when none is left. */
BOOL WaitForLoaders(DWORD milliseconds);

#endif
