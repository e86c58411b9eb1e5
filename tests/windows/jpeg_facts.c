/*
 * Turns what a bandjpeg library reports about a JPEG held in memory into one line of text, so that
 * two builds can be compared as strings. DescribeJpegFile opens the record and passes the header
 * result to DescribeJpeg, which writes the image's facts and then its thumbnail's through the same
 * DescribeRecord. Failure codes become text in the line. Library calls go through a table of
 * function pointers, so a linked library and a loaded DLL run the same code.
 */
#include "jpeg_facts.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Entry i is the name at ordinal i + 1, in the field order of BandjpegApi. ResolveExports in the
   Windows host test depends on both, so reorder them together. */
const char* const kBandjpegExportNames[BANDJPEG_EXPORT_COUNT] = {
    "FileTypeJpeg",   "InitJpegImage",       "ProcessJpegHeaders", "GetJpegWidth",        "GetJpegHeight",
    "CreateJpegBand", "GetJpegBandHeight",   "StartJpegImage",     "GetJpegBand",         "FreeJpegBand",
    "EndJpegImage",   "TermJpegImage",       "GetJpegTime",        "GetJpegBitsPerPixel", "IsExifThumb",
    "GetExifThumb",   "GetExifSoundFileLen", "GetExifSoundFile"};

typedef struct Line {
    char* text;
    size_t room;
    size_t used;
} Line;

static void Append(Line* line, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void Append(Line* line, const char* format, ...) {
    if (line->used + 1 >= line->room) return;
    va_list arguments;
    va_start(arguments, format);
    int written = vsnprintf(line->text + line->used, line->room - line->used, format, arguments);
    va_end(arguments);
    /* vsnprintf returns the length it wanted, which can exceed the room. With room 8192 and used
       8190, a 10-character piece brings used to 8200; the clamp makes it 8191, the index of the
       NUL, and later calls return at once. */
    if (written > 0) line->used += (size_t)written;
    if (line->used >= line->room) line->used = line->room - 1;
}

/* Start, every band (64 KiB budget), end: the first code that is not 0. */
static uint32_t DecodeResult(const BandjpegApi* api, JpegImage* image) {
    if (api->CreateJpegBand(image, NULL, 65536) == NULL) return 0xFFFFFFFFu;
    uint32_t code = api->StartJpegImage(image);
    uint32_t done = 0, height = api->GetJpegHeight(image);
    while (code == 0 && done < height) {
        uint32_t rows = 0;
        code = api->GetJpegBand(image, &rows);
        /* No error but no rows either: without this stop the loop would never end. EndJpegImage
           then supplies the code. */
        if (code == 0 && rows == 0) break;
        done += rows;
    }
    if (code == 0) code = api->EndJpegImage(image);
    api->FreeJpegBand(image);
    return code;
}

static void DescribeRecord(const BandjpegApi* api, JpegImage* image, uint32_t headerResult, Line* line) {
    Append(line, "headers %08x size %ux%u bpp %u", (unsigned)headerResult, (unsigned)api->GetJpegWidth(image),
           (unsigned)api->GetJpegHeight(image), (unsigned)api->GetJpegBitsPerPixel(image));

    SYSTEMTIME time;
    FILETIME fileTime;
    /* A fixed pattern makes a field that GetJpegTime leaves unset print as 43947 (0xABAB) in both
       builds, not as stack leftovers. */
    memset(&time, 0xAB, sizeof(time));
    memset(&fileTime, 0xAB, sizeof(fileTime));
    uint32_t timeResult = api->GetJpegTime(image, &time, &fileTime);
    Append(line, " time %08x", (unsigned)timeResult);
    if (timeResult == 0)
        Append(line, " %u-%u-%u(%u) %u:%u:%u.%u filetime %08x%08x", time.wYear, time.wMonth, time.wDay,
               time.wDayOfWeek, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds,
               (unsigned)fileTime.dwHighDateTime, (unsigned)fileTime.dwLowDateTime);

    uint32_t soundLength = api->GetExifSoundFileLen(image);
    Append(line, " sound %u", (unsigned)soundLength);
    if (soundLength != 0) {
        WCHAR* wide = (WCHAR*)calloc(soundLength + 1, sizeof(WCHAR));
        if (wide != NULL) {
            api->GetExifSoundFile(image, wide);
            Append(line, " [");
            /* Hex units keep the line plain ASCII whatever characters the name holds. */
            for (uint32_t i = 0; i < soundLength; ++i) Append(line, i == 0 ? "%04x" : " %04x", wide[i]);
            Append(line, "]");
            free(wide);
        }
    }
    Append(line, " decode %08x", (unsigned)DecodeResult(api, image));
}

void DescribeJpeg(const BandjpegApi* api, JpegImage* image, uint32_t headerResult, char* out, size_t room) {
    Line line = {out, room, 0};
    out[0] = '\0';
    DescribeRecord(api, image, headerResult, &line);
    JpegImage* thumbnail = api->GetExifThumb(image);
    Append(&line, " | jpeg thumbnail %d", api->IsExifThumb(image));
    if (thumbnail != NULL) {
        Append(&line, " ");
        /* A second call reports the first walk's result and changes nothing. */
        DescribeRecord(api, thumbnail, api->ProcessJpegHeaders(thumbnail), &line);
    }
}

void DescribeJpegFile(const BandjpegApi* api, const uint8_t* data, uint32_t size, char* out, size_t room) {
    JpegImage* image = api->InitJpegImage(data, size);
    if (image == NULL) {
        snprintf(out, room, "no record");
        return;
    }
    /* A header result other than 0 does not stop the description; it becomes part of the line. */
    DescribeJpeg(api, image, api->ProcessJpegHeaders(image), out, room);
    api->TermJpegImage(image);
}
