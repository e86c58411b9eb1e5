// bandjpeg_count FILE REPEATS: decodes FILE REPEATS times band by band
// through the exports (64 KiB budget, the rows left in the band, nothing
// copied) and prints its width and height. A program to run under an
// instruction counter: the count of REPEATS = 2 less that of REPEATS = 1 is
// what one decode executes, from InitJpegImage to TermJpegImage, without the
// process's start, the file's read or its exit. BANDJPEG_SIMD caps the
// kernels' instruction set as in the tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bandjpeg.h"
#include "jpeg_image.h"
#include "simd_cap.h"

namespace {

std::vector<uint8_t> ReadFileBytes(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--level") {
        // The instruction set the kernels run at under BANDJPEG_SIMD here.
        std::printf("%s\n", SimdLevelName(SimdLevelInUse()));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: bandjpeg_count FILE REPEATS | --level\n");
        return 2;
    }
    std::vector<uint8_t> jpeg = ReadFileBytes(argv[1]);
    int repeats = std::atoi(argv[2]);
    if (jpeg.empty() || repeats < 0) {
        std::fprintf(stderr, "bandjpeg_count: cannot read %s\n", argv[1]);
        return 2;
    }
    uint32_t width = 0, height = 0;
    for (int i = 0; i < repeats; ++i) {
        JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
        if (image == nullptr || ProcessJpegHeaders(image) != 0) {
            std::fprintf(stderr, "bandjpeg_count: %s is not a baseline JPEG this library decodes\n", argv[1]);
            return 1;
        }
        width = GetJpegWidth(image);
        height = GetJpegHeight(image);
        ApplySimdCap(image);
        uint32_t code = 0;
        if (CreateJpegBand(image, nullptr, 64 * 1024) == nullptr || (code = StartJpegImage(image)) != 0) {
            std::fprintf(stderr, "bandjpeg_count: cannot start the decode (%u)\n", code);
            return 1;
        }
        for (uint32_t done = 0, rows = 0; done < height; done += rows) {
            if ((code = GetJpegBand(image, &rows)) != 0 || rows == 0) {
                std::fprintf(stderr, "bandjpeg_count: band failed (%u)\n", code);
                return 1;
            }
        }
        EndJpegImage(image);
        FreeJpegBand(image);
        TermJpegImage(image);
    }
    std::printf("%u %u\n", width, height);
    return 0;
}
