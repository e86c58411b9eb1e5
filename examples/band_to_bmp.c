/* band_to_bmp: a small host of the bandjpeg library, to copy from. It reads a
 * JPEG file, prints its facts, and decodes it band by band within a byte
 * budget into a 24-bit BMP, and the Exif thumbnail likewise when asked.
 *
 *   band_to_bmp FILE.jpg BUDGET OUT.bmp [THUMB.bmp]
 *   cc band_to_bmp.c $(pkg-config --cflags --libs bandjpeg) -o band_to_bmp
 *
 * Off the platform the band's pixels are reached with GetSelectedDibSection;
 * on it, a host blits from the band's device context instead. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bandjpeg.h"

#define WRITE_FAILED 0xFFFFFFFFu /* not a decoder code: the BMP could not be written */

static void Put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

/* The BMP is bottom-up like the band bitmap: each delivered row is written at
 * its own place in the file, so only one band is ever held in memory. Both
 * have rows of 3 * width bytes rounded up to a multiple of 4 (the example
 * stands alone, so it computes that itself). */
static uint32_t DecodeToBmp(JpegImage* image, uint32_t budget, const char* path) {
    uint32_t width = GetJpegWidth(image), height = GetJpegHeight(image);
    uint32_t stride = (width * 3 + 3) & ~3u, done = 0, rows = 0, code;
    unsigned char header[54] = {'B', 'M'}, padding[3] = {0, 0, 0};
    BITMAPINFOHEADER info;
    void* bits;
    HDC band = CreateJpegBand(image, NULL, budget); /* no window: compatible with the screen */
    FILE* out;

    if (band == NULL) return JD_E_NO_MEMORY;
    printf("  band: %u rows at a budget of %u bytes\n", (unsigned)GetJpegBandHeight(image), (unsigned)budget);
    GetSelectedDibSection(band, &info, &bits);
    out = fopen(path, "wb");
    if (out == NULL) {
        perror(path);
        FreeJpegBand(image);
        return WRITE_FAILED;
    }
    Put32(header + 2, 54 + stride * height); /* file size */
    Put32(header + 10, 54);                  /* where the rows start */
    Put32(header + 14, 40);                  /* BITMAPINFOHEADER */
    Put32(header + 18, width);
    Put32(header + 22, height); /* positive: bottom-up */
    header[26] = 1;             /* planes */
    header[28] = 24;            /* bits per pixel; BI_RGB, the rest 0 */
    fwrite(header, 1, sizeof header, out);

    code = StartJpegImage(image);
    while (code == 0 && done < height) {
        code = GetJpegBand(image, &rows);
        if (code != 0 || rows == 0) break;
        for (uint32_t k = 0; k < rows; ++k) { /* band row k is bitmap row k from the top */
            const unsigned char* row = (const unsigned char*)bits + (size_t)(info.biHeight - 1 - k) * stride;
            fseek(out, 54 + (long)(height - 1 - (done + k)) * (long)stride, SEEK_SET);
            fwrite(row, 1, width * 3, out);
            fwrite(padding, 1, stride - width * 3, out);
        }
        done += rows;
    }
    if (code == 0) code = EndJpegImage(image);
    FreeJpegBand(image);
    if ((ferror(out) | fclose(out)) != 0 && code == 0) {
        perror(path);
        code = WRITE_FAILED;
    }
    if (code == 0) printf("  wrote %s (%ux%u)\n", path, (unsigned)width, (unsigned)height);
    return code;
}

static void PrintFacts(JpegImage* image) {
    SYSTEMTIME time;
    uint32_t length = GetExifSoundFileLen(image);
    printf("  %u x %u, %u bits per pixel\n", (unsigned)GetJpegWidth(image), (unsigned)GetJpegHeight(image),
           (unsigned)GetJpegBitsPerPixel(image));
    if (GetJpegTime(image, &time, NULL) == 0)
        printf("  taken %04u-%02u-%02u %02u:%02u:%02u\n", time.wYear, time.wMonth, time.wDay, time.wHour,
               time.wMinute, time.wSecond);
    if (length > 0) {
        WCHAR* name = malloc(length * sizeof(WCHAR));
        if (name != NULL && GetExifSoundFile(image, name)) {
            printf("  sound file: ");
            for (uint32_t i = 0; name[i] != 0; ++i) putchar(name[i] < 128 ? name[i] : '?');
            putchar('\n');
        }
        free(name);
    }
}

int main(int argc, char** argv) {
    unsigned char* data;
    long size;
    uint32_t code;
    JpegImage* image;
    FILE* in;

    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: band_to_bmp FILE.jpg BUDGET OUT.bmp [THUMB.bmp]\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) < 0 || fseek(in, 0, SEEK_SET) != 0 ||
        (data = malloc(size > 0 ? (size_t)size : 1)) == NULL ||
        fread(data, 1, (size_t)size, in) != (size_t)size) {
        perror(argv[1]);
        return 2;
    }
    fclose(in);
    if (!FileTypeJpeg(data, (uint32_t)size) || (image = InitJpegImage(data, (uint32_t)size)) == NULL) {
        fprintf(stderr, "%s: not a JPEG file, or no memory\n", argv[1]);
        return 1;
    }

    printf("%s\n", argv[1]);
    code = ProcessJpegHeaders(image);
    if (code == 0) {
        PrintFacts(image);
        code = DecodeToBmp(image, (uint32_t)strtoul(argv[2], NULL, 0), argv[3]);
    }
    if (code == 0 && argc == 5) {
        JpegImage* thumbnail = IsExifThumb(image) ? GetExifThumb(image) : NULL;
        printf("thumbnail\n");
        if (thumbnail == NULL) {
            fprintf(stderr, "%s: no thumbnail\n", argv[1]);
            code = JD_E_NO_SOI;
        } else {
            PrintFacts(thumbnail);
            code = DecodeToBmp(thumbnail, (uint32_t)strtoul(argv[2], NULL, 0), argv[4]);
        }
    }
    TermJpegImage(image); /* the thumbnail goes with it */
    free(data);
    if (code != 0 && code != WRITE_FAILED)
        fprintf(stderr, "%s: failed with code 0x%08X\n", argv[1], (unsigned)code);
    return code == 0 ? 0 : 1;
}
