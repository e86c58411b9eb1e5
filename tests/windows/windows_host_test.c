/* A Windows host of bandjpeg.dll on the system's GDI: loads the DLL with
 * LoadLibrary, checks its export table (the 18 names at ordinals 1 to 18,
 * nothing else), then for each file of a manifest made on the build machine
 * compares what the exports report with the Linux build's facts line and,
 * where a reference image is given, decodes band by band into the library's
 * memory DC, BitBlts every band into a whole-image bitmap, reads that back
 * with GetDIBits and compares it byte for byte with the reference BMP.
 *
 * Usage: windows_host_test BANDJPEG.DLL MANIFEST
 * Manifest lines, tab-separated: JPEG, reference BMP of the image or "-",
 * reference BMP of its Exif thumbnail or "-", facts line (jpeg_facts). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dib_stride.h"
#include "jpeg_facts.h"
#include "platform.h"

/* Counts the problems of the whole run. It decides both what ResolveExports returns and the exit
   code. */
static int failures = 0;

static void Fail(const char* what, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Reports and counts a problem but does not end the run, so the caller must clean up and choose
   how to go on. */
static void Fail(const char* what, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "FAIL %s: ", what);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    ++failures;
}

/* The caller frees the buffer. An empty file still gets a one-byte allocation and size 0, so that
   NULL means a failure and not an empty file. */
static unsigned char* ReadWholeFile(const char* path, uint32_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* data = (unsigned char*)malloc(length > 0 ? (size_t)length : 1);
    if (data != NULL && fread(data, 1, (size_t)length, file) != (size_t)length) {
        free(data);
        data = NULL;
    }
    fclose(file);
    *size = (uint32_t)length;
    return data;
}

/* The export directory of the loaded DLL, read from its PE headers. */
static const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module) {
    /* A module handle from LoadLibrary is the address the DLL is mapped at, so its headers can be
       read in place. Both e_lfanew and the directory's VirtualAddress are offsets from that base. */
    const unsigned char* base = (const unsigned char*)module;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY* entry = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry->Size == 0) return NULL;
    return (const IMAGE_EXPORT_DIRECTORY*)(base + entry->VirtualAddress);
}

/* Looks up each export by ordinal and by name and wants the same address from both. Mismatches are
   reported without stopping, so one run lists them all; main gives up on a 0 result, before a null
   entry could be called. */
static int ResolveExports(HMODULE dll, BandjpegApi* api) {
    FARPROC found[BANDJPEG_EXPORT_COUNT];
    for (int i = 0; i < BANDJPEG_EXPORT_COUNT; ++i) {
        /* MAKEINTRESOURCEA puts the number in the low word of a pointer whose high part is zero,
           which GetProcAddress takes as an ordinal and not as a name. Index 0 asks for ordinal 1,
           FileTypeJpeg. */
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
        FARPROC byName = GetProcAddress(dll, kBandjpegExportNames[i]);
        if (byOrdinal == NULL || byOrdinal != byName)
            Fail("exports", "ordinal %d and %s give %p and %p", i + 1, kBandjpegExportNames[i],
                 (void*)byOrdinal, (void*)byName);
        found[i] = byOrdinal;
    }
    if (GetProcAddress(dll, MAKEINTRESOURCEA(19)) != NULL) Fail("exports", "ordinal 19 is exported");
    /* Spellings of the DLL's entry point, which the loader finds through the PE header and which
       needs no export. The suffix @12 is the 32-bit stdcall decoration for three 4-byte arguments. */
    const char* absent[] = {"DllMain", "DllMain@12", "_DllMain@12", "DllMainCRTStartup"};
    for (size_t i = 0; i < sizeof(absent) / sizeof(absent[0]); ++i)
        if (GetProcAddress(dll, absent[i]) != NULL) Fail("exports", "%s is exported", absent[i]);
    const IMAGE_EXPORT_DIRECTORY* directory = ExportDirectory(dll);
    /* The lookups above find only what they ask for. The table's own counts also reveal an extra
       export under an unexpected name, or a gap in the ordinals, since NumberOfFunctions includes
       unused slots. */
    if (directory == NULL || directory->Base != 1 || directory->NumberOfFunctions != BANDJPEG_EXPORT_COUNT ||
        directory->NumberOfNames != BANDJPEG_EXPORT_COUNT)
        Fail("exports", "the export table is not 18 names at ordinals 1 to 18");
    /* Works because BandjpegApi is nothing but 18 function pointers in ordinal order, the same
       layout as the array. A field added to the struct must also get a name and raise
       BANDJPEG_EXPORT_COUNT. */
    memcpy(api, found, sizeof(*api));
    /* The counter stands for this function alone because main calls it before anything else can
       call Fail. */
    return failures == 0;
}

/* A reference BMP (djpeg -bmp: 24 bits, or 8 bits with a grey palette) as
 * bottom-up rows of 24-bit pixels with the DIB's row stride. */
static unsigned char* ReadReferenceBmp(const char* path, uint32_t* width, uint32_t* height) {
    uint32_t size = 0;
    unsigned char* file = ReadWholeFile(path, &size);
    /* 54 bytes are the 14-byte file header plus the 40-byte info header, both copied out below. */
    if (file == NULL || size < 54 || file[0] != 'B' || file[1] != 'M') {
        free(file);
        return NULL;
    }
    BITMAPFILEHEADER fileHeader;
    BITMAPINFOHEADER info;
    /* Copied rather than read through a cast pointer, because the info header starts at offset 14,
       which is not a multiple of 4. */
    memcpy(&fileHeader, file, sizeof(fileHeader));
    memcpy(&info, file + sizeof(fileHeader), sizeof(info));
    int topDown = info.biHeight < 0;
    uint32_t w = (uint32_t)info.biWidth, h = (uint32_t)(topDown ? -info.biHeight : info.biHeight);
    uint32_t stride = DibStride(w);
    /* Rows in a BMP are padded to 4 bytes. A width of 5 gives (120 + 31) / 32 * 4 = 16 bytes at 24
       bits and (40 + 31) / 32 * 4 = 8 at 8 bits. */
    uint32_t sourceStride = ((w * info.biBitCount + 31) / 32) * 4;
    const RGBQUAD* palette = (const RGBQUAD*)(file + sizeof(fileHeader) + info.biSize);
    unsigned char* pixels = (unsigned char*)calloc((size_t)stride * h, 1);
    /* Checked before any pixel is read: the depth must be one the loop handles and the rows must
       lie inside the file. The cast makes the sum 64 bits wide, so a large height cannot wrap it. */
    if (pixels == NULL || (info.biBitCount != 24 && info.biBitCount != 8) ||
        fileHeader.bfOffBits + (uint64_t)sourceStride * h > size) {
        free(pixels);
        free(file);
        return NULL;
    }
    /* Output row 0 is the bottom of the picture. In a top-down file of 4 rows it comes from source
       row 3; a bottom-up file is already in order. */
    for (uint32_t y = 0; y < h; ++y) {
        const unsigned char* from =
            file + fileHeader.bfOffBits + (size_t)sourceStride * (topDown ? h - 1 - y : y);
        unsigned char* to = pixels + (size_t)stride * y;
        for (uint32_t x = 0; x < w; ++x) {
            if (info.biBitCount == 24) {
                memcpy(to + 3 * x, from + 3 * x, 3);
            } else {
                /* Expands a palette index to blue, green, red, the byte order of a 24-bit DIB, so
                   that a grey reference can be compared with the decoder's 24-bit rows. */
                to[3 * x] = palette[from[x]].rgbBlue;
                to[3 * x + 1] = palette[from[x]].rgbGreen;
                to[3 * x + 2] = palette[from[x]].rgbRed;
            }
        }
    }
    free(file);
    *width = w;
    *height = h;
    return pixels;
}

/* The band is as many groups of 16 rows as the budget holds, at most the image's height rounded up
   to 16, and at least one group. With a stride of 300 and a budget of 65536, 218 rows fit, or 13
   groups: 208 rows. An image 100 rows high caps that at 7 groups, 112 rows; a budget of 0 gives
   16. */
static uint32_t ExpectedBandHeight(uint32_t width, uint32_t height, uint32_t budget) {
    uint32_t stride = DibStride(width);
    uint32_t sixteens = budget / stride / 16, imageSixteens = (height + 15) / 16;
    if (sixteens > imageSixteens) sixteens = imageSixteens;
    return sixteens == 0 ? 16 : sixteens * 16;
}

/* Decodes image band by band, blitting every band into a whole-image DIB
 * section, and reads that bitmap back with GetDIBits (bottom-up, 24 bits).
 * Returns the pixels, or null after reporting what went wrong. */
static unsigned char* DecodeThroughGdi(const BandjpegApi* api, JpegImage* image, uint32_t budget,
                                       const char* what) {
    uint32_t width = api->GetJpegWidth(image), height = api->GetJpegHeight(image);
    uint32_t stride = DibStride(width);
    HDC screen = GetDC(NULL);
    HDC wholeDc = CreateCompatibleDC(screen);
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = (LONG)width;
    /* A positive height makes the bitmap bottom-up, the row order ReadReferenceBmp produces. The
       same header later tells GetDIBits which format to return. */
    info.bmiHeader.biHeight = (LONG)height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* wholeBits = NULL;
    HBITMAP whole = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &wholeBits, NULL, 0);
    unsigned char* pixels = (unsigned char*)calloc((size_t)stride * height, 1);
    if (wholeDc == NULL || whole == NULL || pixels == NULL) {
        Fail(what, "no whole-image bitmap of %ux%u", (unsigned)width, (unsigned)height);
        free(pixels);
        pixels = NULL;
        goto release;
    }
    /* Kept so that the whole-image bitmap can be taken out of the DC again before it is read and
       deleted. */
    HGDIOBJ oldBitmap = SelectObject(wholeDc, whole);

    HDC band = api->CreateJpegBand(image, NULL, budget);
    uint32_t bandHeight = api->GetJpegBandHeight(image);
    BITMAPINFOHEADER bandHeader;
    void* bandBits = NULL;
    /* The order of these tests matters: bandHeader holds usable values only once a DIB section was
       found, and decoding starts only when the band's real size agrees with the reported and the
       expected height. */
    if (band == NULL || !GetSelectedDibSection(band, &bandHeader, &bandBits) || bandBits == NULL) {
        Fail(what, "budget %u: no band DC with a DIB section", (unsigned)budget);
        free(pixels);
        pixels = NULL;
    } else if (bandHeight != ExpectedBandHeight(width, height, budget) || bandHeader.biBitCount != 24 ||
               bandHeader.biWidth != (LONG)width || bandHeader.biHeight != (LONG)bandHeight) {
        Fail(what, "budget %u: band of %ux%u, %u bits, reported height %u", (unsigned)budget,
             (unsigned)bandHeader.biWidth, (unsigned)bandHeader.biHeight, (unsigned)bandHeader.biBitCount,
             (unsigned)bandHeight);
        free(pixels);
        pixels = NULL;
    } else {
        uint32_t code = api->StartJpegImage(image), done = 0;
        while (code == 0 && done < height) {
            uint32_t rows = 0;
            code = api->GetJpegBand(image, &rows);
            /* Zero rows would keep the loop from advancing, and more rows than the band holds
               would blit from outside its bitmap. Either way done stays below height, which is
               reported after the loop. */
            if (code != 0 || rows == 0 || rows > bandHeight) break;
            /* The band's rows fill its bitmap from the top down. */
            if (!BitBlt(wholeDc, 0, (int)done, (int)width, (int)rows, band, 0, 0, SRCCOPY)) {
                /* A marker set by this test, so that a failed blit goes through the same report as
                   a decoder error. */
                code = 0xFFFFFFFFu;
                break;
            }
            done += rows;
        }
        if (code == 0 && done == height) code = api->EndJpegImage(image);
        /* The bands must add up exactly. For 40 rows in bands of 16, the last call has to report
           8; a full 16 would bring done to 48 and count as a failure. */
        if (code != 0 || done != height) {
            Fail(what, "budget %u: decode ends with %08x after %u of %u rows", (unsigned)budget,
                 (unsigned)code, (unsigned)done, (unsigned)height);
            free(pixels);
            pixels = NULL;
        }
    }
    /* Called on the failure paths above as well. FALSE is a failure only if there was a band to
       free. */
    if (!api->FreeJpegBand(image) && band != NULL) Fail(what, "budget %u: FreeJpegBand gives FALSE", budget);
    SelectObject(wholeDc, oldBitmap);
    /* GetDIBits wants the bitmap out of every DC. */
    if (pixels != NULL && GetDIBits(screen, whole, 0, height, pixels, &info, DIB_RGB_COLORS) != (int)height) {
        Fail(what, "GetDIBits does not give %u rows", (unsigned)height);
        free(pixels);
        pixels = NULL;
    }
/* Reached by falling through or from the early failure, where the bitmap was never selected into
   the DC. pixels is by now either null or the caller's to free. */
release:
    if (whole != NULL) DeleteObject(whole);
    if (wholeDc != NULL) DeleteDC(wholeDc);
    ReleaseDC(NULL, screen);
    return pixels;
}

/* Three bands for each image: 16 rows (budget 0), 64 KiB, the whole image. */
static int CompareWithReference(const BandjpegApi* api, const uint8_t* data, uint32_t size, int thumbnail,
                                const char* referencePath, const char* what) {
    uint32_t refWidth = 0, refHeight = 0;
    unsigned char* reference = ReadReferenceBmp(referencePath, &refWidth, &refHeight);
    if (reference == NULL) {
        Fail(what, "cannot read reference %s", referencePath);
        return 0;
    }
    int compared = 0;
    for (int pass = 0; pass < 3; ++pass) {
        /* A fresh record for each budget: a record decodes its scan once. */
        JpegImage* parent = api->InitJpegImage(data, size);
        uint32_t headers = parent == NULL ? 1 : api->ProcessJpegHeaders(parent);
        JpegImage* image = thumbnail ? api->GetExifThumb(parent) : parent;
        /* A thumbnail is made, and decodes, even when its parent's frame is
         * refused later in the walk (a progressive photo's, say). */
        if (image == NULL || (!thumbnail && headers != 0)) {
            Fail(what, "headers %08x", (unsigned)headers);
            api->TermJpegImage(parent);
            break;
        }
        uint32_t width = api->GetJpegWidth(image), height = api->GetJpegHeight(image);
        uint32_t stride = DibStride(width);
        /* The third budget holds the height rounded up to 16 rows. For 40 rows that is stride *
           48, from which ExpectedBandHeight gets 3 groups, so a single band covers the image. */
        uint32_t budgets[3] = {0, 65536, stride * ((height + 15) / 16 * 16)};
        /* The size does not depend on the budget, so a mismatch ends all passes and is reported
           once. */
        if (width != refWidth || height != refHeight) {
            Fail(what, "%ux%u, the reference is %ux%u", (unsigned)width, (unsigned)height, (unsigned)refWidth,
                 (unsigned)refHeight);
            api->TermJpegImage(parent);
            break;
        }
        unsigned char* pixels = DecodeThroughGdi(api, image, budgets[pass], what);
        if (pixels != NULL) {
            for (uint32_t y = 0; y < height; ++y) {
                const unsigned char* ours = pixels + (size_t)stride * y;
                const unsigned char* theirs = reference + (size_t)stride * y;
                /* Compares the pixels without the padding at the end of the row. */
                if (memcmp(ours, theirs, (size_t)width * 3) != 0) {
                    /* The search needs no bound: the rows are known to differ, so it stops at a
                       pixel inside the width. */
                    uint32_t x = 0;
                    while (memcmp(ours + 3 * x, theirs + 3 * x, 3) == 0) ++x;
                    Fail(what,
                         "budget %u: pixel (%u, %u from the top) is %02x%02x%02x, libjpeg gives %02x%02x%02x",
                         (unsigned)budgets[pass], (unsigned)x, (unsigned)(height - 1 - y), ours[3 * x],
                         ours[3 * x + 1], ours[3 * x + 2], theirs[3 * x], theirs[3 * x + 1],
                         theirs[3 * x + 2]);
                    /* One differing pixel is enough for a pass. Rows run bottom-up, so it is from
                       the lowest differing row, and the message converts y to count from the top. */
                    break;
                }
            }
            ++compared;
            free(pixels);
        }
        /* The parent is the record to end even when the thumbnail was decoded; image is not used
           after this. */
        api->TermJpegImage(parent);
    }
    free(reference);
    return compared;
}

/* Cuts the next tab-separated field out of the line in place. Unlike strtok it returns an empty
   field as an empty string. The last field loses its line ending and sets the cursor to null, so
   further calls return null. */
static char* NextField(char** cursor) {
    char* field = *cursor;
    if (field == NULL) return NULL;
    char* tab = strchr(field, '\t');
    if (tab != NULL) {
        *tab = '\0';
        *cursor = tab + 1;
    } else {
        field[strcspn(field, "\r\n")] = '\0';
        *cursor = NULL;
    }
    return field;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: windows_host_test BANDJPEG.DLL MANIFEST\n");
        return 2;
    }
    /* The sound-file names are Windows-1252 text read through CP_ACP. */
    if (GetACP() != 1252) {
        fprintf(stderr, "FAIL: the ANSI code page is %u; run under a locale whose page is 1252\n", GetACP());
        return 1;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "FAIL: cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    BandjpegApi api;
    if (!ResolveExports(dll, &api)) return 1;

    FILE* manifest = fopen(argv[2], "r");
    if (manifest == NULL) {
        fprintf(stderr, "FAIL: cannot open %s\n", argv[2]);
        return 1;
    }
    /* facts has the size of the buffer in jpeg_facts_main.c. Append cuts a line that is too long,
       so equal sizes make both builds cut at the same place. */
    static char entry[16384], facts[8192];
    int files = 0, images = 0, thumbnails = 0;
    while (fgets(entry, sizeof(entry), manifest) != NULL) {
        char* cursor = entry;
        char* path = NextField(&cursor);
        char* imageReference = NextField(&cursor);
        char* thumbReference = NextField(&cursor);
        char* expected = NextField(&cursor);
        if (path == NULL || path[0] == '\0') continue;
        /* Once a field is missing, the later ones are null too. A facts field that is present
           therefore proves that both reference fields are there. */
        if (expected == NULL) {
            Fail(path, "manifest line has no facts");
            continue;
        }
        uint32_t size = 0;
        unsigned char* data = ReadWholeFile(path, &size);
        if (data == NULL) {
            Fail(path, "cannot read");
            continue;
        }
        ++files;
        DescribeJpegFile(&api, data, size, facts, sizeof(facts));
        if (strcmp(facts, expected) != 0)
            Fail(path, "facts differ\n  windows: %s\n  linux:   %s", facts, expected);
        if (strcmp(imageReference, "-") != 0)
            images += CompareWithReference(&api, data, size, 0, imageReference, path) == 3;
        if (thumbReference != NULL && strcmp(thumbReference, "-") != 0)
            thumbnails += CompareWithReference(&api, data, size, 1, thumbReference, path) == 3;
        free(data);
    }
    fclose(manifest);
    FreeLibrary(dll);
    printf(
        "%d files: facts compared; %d images and %d thumbnails equal to libjpeg at three band budgets; %d "
        "failures\n",
        files, images, thumbnails, failures);
    /* A manifest from which no file was read must not pass as a success. */
    return failures == 0 && files > 0 ? 0 : 1;
}
