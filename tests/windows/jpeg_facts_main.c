/* Prints the facts line of each JPEG file named (tests/windows/jpeg_facts.h),
 * through the library linked in: the Linux build's side of the comparison
 * the Windows host test makes. */
#include <stdio.h>
#include <stdlib.h>

#include "jpeg_facts.h"

static const BandjpegApi kLinked = {
    FileTypeJpeg,   InitJpegImage,       ProcessJpegHeaders, GetJpegWidth,        GetJpegHeight,
    CreateJpegBand, GetJpegBandHeight,   StartJpegImage,     GetJpegBand,         FreeJpegBand,
    EndJpegImage,   TermJpegImage,       GetJpegTime,        GetJpegBitsPerPixel, IsExifThumb,
    GetExifThumb,   GetExifSoundFileLen, GetExifSoundFile};

int main(int argc, char** argv) {
    static char line[8192];
    for (int i = 1; i < argc; ++i) {
        FILE* file = fopen(argv[i], "rb");
        if (file == NULL) {
            fprintf(stderr, "jpeg_facts: cannot open %s\n", argv[i]);
            return 1;
        }
        size_t room = 1 << 20, size = 0;
        unsigned char* data = NULL;
        for (;;) {
            unsigned char* grown = (unsigned char*)realloc(data, room);
            if (grown == NULL) return 1;
            data = grown;
            size += fread(data + size, 1, room - size, file);
            if (size < room) break;
            room *= 2;
        }
        fclose(file);
        DescribeJpegFile(&kLinked, data, (uint32_t)size, line, sizeof(line));
        printf("%s\n", line);
        free(data);
    }
    return 0;
}
