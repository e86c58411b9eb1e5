// bandjpeg_count [--libjpeg] FILE REPEATS: decodes FILE REPEATS times and
// prints its width, height and sampling. A program to run under an
// instruction counter: the count of REPEATS = 2 less that of REPEATS = 1 is
// what one decode executes, without the process's start, the file's read or
// its exit.
//
// bandjpeg decodes band by band through the exports (64 KiB budget, the rows
// left in the band, nothing copied), from InitJpegImage to TermJpegImage;
// BANDJPEG_SIMD caps the kernels' instruction set as in the tests.
// --libjpeg decodes with the libjpeg API instead, where the build has
// libjpeg(-turbo): fast integer IDCT, no fancy upsampling, BGR
// (JCS_EXT_BGR), one iMCU row of output rows per jpeg_read_scanlines into
// one reused buffer, jpeg_create_decompress to jpeg_destroy_decompress.
// libjpeg-turbo's own variables (JSIMD_FORCENONE, JSIMD_FORCENEON) choose
// its SIMD.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bandjpeg.h"
#include "file_bytes.h"
#include "jpeg_image.h"
#include "simd_cap.h"
#ifdef BANDJPEG_COUNT_LIBJPEG
#include <jpeglib.h>
#endif

namespace {

// The usual name of a frame's sampling from its first component's factors.
const char* SamplingName(uint32_t components, uint32_t hSamp, uint32_t vSamp) {
    if (components == 1) return "grey";
    if (hSamp == 2 && vSamp == 2) return "4:2:0";
    if (hSamp == 2 && vSamp == 1) return "4:2:2";
    if (hSamp == 1 && vSamp == 2) return "4:4:0";
    if (hSamp == 1 && vSamp == 1) return "4:4:4";
    return "other";
}

// Decodes once with bandjpeg; false, with a message, on failure.
bool DecodeWithBandjpeg(std::vector<uint8_t>& jpeg, const char* path, std::string* facts) {
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    if (image == nullptr || ProcessJpegHeaders(image) != 0) {
        std::fprintf(stderr, "bandjpeg_count: %s is not a baseline JPEG this library decodes\n", path);
        return false;
    }
    uint32_t width = GetJpegWidth(image);
    uint32_t height = GetJpegHeight(image);
    char text[64];
    std::snprintf(
        text, sizeof text, "%u %u %s", width, height,
        SamplingName(image->componentCount, image->components[0].hSamp, image->components[0].vSamp));
    *facts = text;
    ApplySimdCap(image);
    uint32_t code = 0;
    if (CreateJpegBand(image, nullptr, 64 * 1024) == nullptr || (code = StartJpegImage(image)) != 0) {
        std::fprintf(stderr, "bandjpeg_count: cannot start the decode (%u)\n", code);
        return false;
    }
    for (uint32_t done = 0, rows = 0; done < height; done += rows) {
        if ((code = GetJpegBand(image, &rows)) != 0 || rows == 0) {
            std::fprintf(stderr, "bandjpeg_count: band failed (%u)\n", code);
            return false;
        }
    }
    EndJpegImage(image);
    FreeJpegBand(image);
    TermJpegImage(image);
    return true;
}

#ifdef BANDJPEG_COUNT_LIBJPEG
// Decodes once with libjpeg; its error handler exits on a broken file.
bool DecodeWithLibjpeg(std::vector<uint8_t>& jpeg, std::string* facts) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    char text[64];
    std::snprintf(text, sizeof text, "%u %u %s", info.image_width, info.image_height,
                  SamplingName(static_cast<uint32_t>(info.num_components), info.comp_info[0].h_samp_factor,
                               info.comp_info[0].v_samp_factor));
    *facts = text;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const size_t rowCount = static_cast<size_t>(info.max_v_samp_factor) * DCTSIZE;
    const size_t stride = static_cast<size_t>(info.output_width) * 3;
    std::vector<JSAMPLE> buffer(rowCount * stride);
    std::vector<JSAMPROW> rows(rowCount);
    for (size_t i = 0; i < rowCount; ++i) rows[i] = buffer.data() + i * stride;
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows.data(), static_cast<JDIMENSION>(rowCount));
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--level") {
        // The instruction set the kernels run at under BANDJPEG_SIMD here.
        std::printf("%s\n", SimdLevelName(SimdLevelInUse()));
        return 0;
    }
    bool libjpeg = argc == 4 && std::string(argv[1]) == "--libjpeg";
    if (argc != 3 && !libjpeg) {
        std::fprintf(stderr, "usage: bandjpeg_count [--libjpeg] FILE REPEATS | --level\n");
        return 2;
    }
#ifndef BANDJPEG_COUNT_LIBJPEG
    if (libjpeg) {
        std::fprintf(stderr, "bandjpeg_count: built without libjpeg\n");
        return 2;
    }
#endif
    const char* path = argv[argc - 2];
    std::vector<uint8_t> jpeg = ReadFileBytes(path);
    int repeats = std::atoi(argv[argc - 1]);
    if (jpeg.empty() || repeats < 0) {
        std::fprintf(stderr, "bandjpeg_count: cannot read %s\n", path);
        return 2;
    }
    std::string facts;
    for (int i = 0; i < repeats; ++i) {
#ifdef BANDJPEG_COUNT_LIBJPEG
        if (libjpeg) {
            DecodeWithLibjpeg(jpeg, &facts);
            continue;
        }
#endif
        if (!DecodeWithBandjpeg(jpeg, path, &facts)) return 1;
    }
    std::printf("%s\n", facts.c_str());
    return 0;
}
