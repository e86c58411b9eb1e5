/* A C99 host: the public header compiles as C, and every export links from
 * the shared library and behaves on a tiny stream. */
#include <stdio.h>
#include <string.h>

#include "bandjpeg.h"

/* Check adds to this count instead of stopping, so one run reports every failed check before main
   sets the exit code. */
static int failures = 0;

static void Check(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const uint8_t notJpeg[4] = {0x00, 0x11, 0x22, 0x33};
    /* SOI followed at once by EOI: enough for the type check, but with no frame, scan or Exif for
       the later queries to find. */
    static const uint8_t bare[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    SYSTEMTIME systemTime;
    FILETIME fileTime;
    WCHAR name[4] = {0, 0, 0, 0};
    /* The 7 is a marker value: a failing GetJpegBand must leave it unchanged. */
    uint32_t rows = 7;
    JpegImage* image;

    Check(FileTypeJpeg(bare, 4) == 1, "FileTypeJpeg accepts SOI");
    Check(FileTypeJpeg(notJpeg, 4) == 0, "FileTypeJpeg refuses other bytes");

    image = InitJpegImage(bare, 4);
    Check(image != NULL, "InitJpegImage");
    /* The record outlives this error, and the calls below run on it in that state. */
    Check(ProcessJpegHeaders(image) == JD_E_UNSUPPORTED_MARKER, "EOI before SOS is refused");
    Check(GetJpegWidth(image) == 0 && GetJpegHeight(image) == 0, "no frame, no size");
    Check(GetJpegBitsPerPixel(image) == 0, "no frame, no bits per pixel");
    Check(CreateJpegBand(image, NULL, 65536) == NULL, "no band without a width");
    Check(GetJpegBandHeight(image) == 0, "band height before a band");
    Check(StartJpegImage(image) != 0, "no scan to start");
    Check(GetJpegBand(image, &rows) != 0 && rows == 7, "no band without a scan");
    Check(FreeJpegBand(image) == 0, "no band to free");
    /* The walk stopped on the refused EOI, but no scan ended there. */
    Check(EndJpegImage(image) == JD_E_MARKER_MISMATCH, "no end without a scan");
    Check(GetJpegTime(image, &systemTime, &fileTime) == JD_E_NO_DATE, "no date");
    Check(IsExifThumb(image) == 0 && GetExifThumb(image) == NULL, "no thumbnail");
    Check(GetExifSoundFileLen(image) == 0, "no sound file");
    /* The result is 1 with or without a name, so the length of 0 above is what tells a host there
       is none. */
    Check(GetExifSoundFile(image, name) == 1 && name[0] == 0, "sound file query writes nothing");
    TermJpegImage(image);

    if (failures == 0) printf("c_host_check: all exports behave\n");
    /* Returning the raw count could wrap to 0 where exit statuses keep eight bits, as 256 would. */
    return failures == 0 ? 0 : 1;
}
