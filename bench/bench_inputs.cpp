#include "bench_inputs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "file_bytes.h"
#include "peers.h"

namespace {

// Gradients, edges and noise, so that the entropy coder has real work.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, int components) {
    std::vector<uint8_t> pixels(size_t{width} * height * components);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            uint8_t n = static_cast<uint8_t>((noise >> 16) & 31);
            uint8_t* p = &pixels[(size_t{y} * width + x) * components];
            for (int c = 0; c < components; ++c) {
                uint32_t v = (x * (c + 1) + y * (3 - c)) & 255;
                if (((x >> 5) ^ (y >> 5)) & 1) v = 255 - v;
                p[c] = static_cast<uint8_t>(std::min<uint32_t>(255, v / 2 + n + 40 * c));
            }
        }
    }
    return pixels;
}

// Encodes rows of `components` samples a pixel with libjpeg; `configure`
// sets what differs from libjpeg's defaults.
template <typename Configure>
std::vector<uint8_t> EncodeRows(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                int components, Configure configure) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    jpeg_mem_dest(&info, &output, &outputSize);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&pixels[size_t{info.next_scanline} * width * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> jpeg(output, output + outputSize);
    jpeg_destroy_compress(&info);
    std::free(output);
    return jpeg;
}

// One re-encoding of a photograph: grey or colour with the luma sampling
// h x v, at a quality, with a restart interval in MCUs (0: none).
struct Variant {
    const char* suffix;
    bool grey;
    int h, v;
    int quality;
    unsigned restart;
};

std::vector<uint8_t> EncodePixels(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                                  const Variant& variant) {
    return EncodeRows(rgb, width, height, 3, [&](jpeg_compress_struct& info) {
        if (variant.grey) jpeg_set_colorspace(&info, JCS_GRAYSCALE);
        info.comp_info[0].h_samp_factor = variant.h;
        info.comp_info[0].v_samp_factor = variant.v;
        info.restart_interval = variant.restart;
        jpeg_set_quality(&info, variant.quality, TRUE);
    });
}

}  // namespace

std::vector<uint8_t> Encode(uint32_t width, uint32_t height, int components, int quality) {
    return EncodeRows(Picture(width, height, components), width, height, components,
                      [&](jpeg_compress_struct& info) { jpeg_set_quality(&info, quality, TRUE); });
}

// The largest Huffman lookups: all eight tables hold a single 16-bit code,
// so no code is 8 bits or shorter and each takes the whole second level.
// The scan is all zero bits: DC difference 0 and an EOB for every block, a
// flat grey picture of width x 16.
std::vector<uint8_t> LargestTablesImage(uint32_t width) {
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, 0xC4, 0x00, 2 + 8 * 18});
    for (uint8_t tcTh : {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13}) {
        out.push_back(tcTh);
        out.insert(out.end(), 15, 0);
        out.push_back(1);     // one code of 16 bits
        out.push_back(0x00);  // DC: size 0; AC: EOB
    }
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 17, 8, 0x00, 16, uint8_t(width >> 8), uint8_t(width), 3, 1, 0x22,
                           0, 2, 0x11, 0, 3, 0x11, 0});
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    size_t mcus = (width + 15) / 16;
    out.insert(out.end(), mcus * 6 * 4, 0x00);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::string CorpusDir() {
#ifdef BANDJPEG_CORPUS_DIR
    return BANDJPEG_CORPUS_DIR;
#else
    return "../shared/corpus";
#endif
}

// The corpus's largest photographs (camera files, 4:2:0, 4:2:2, 4:4:0) and
// re-encodings of one of them written into dir: grey, 4:4:4, 4:2:2, 4:4:0,
// quality 98 and a restart marker after every MCU.
std::vector<std::string> DefaultFiles(const std::string& dir) {
    const std::string corpus = CorpusDir();
    std::vector<std::string> files;
    for (const char* name : {"tests/28-hex_value.jpg", "tests/33-type_error.jpg", "tests/35-empty.jpg",
                             "tests/36-memory_error.jpg", "tests/22-canon_tags.jpg", "tests/11-tests.jpg",
                             "Reconyx_HC500_Hyperfire.jpg"}) {
        std::string path = corpus + "/" + name;
        if (access(path.c_str(), R_OK) == 0) files.push_back(path);
    }
    if (files.empty()) {
        std::fprintf(
            stderr, "bandjpeg_bench: the corpus is missing (no photographs under %s); name files to decode\n",
            corpus.c_str());
        return files;
    }
    std::vector<uint8_t> rgb;
    uint32_t width = 0, height = 0;
    std::string base = corpus + "/tests/35-empty.jpg";
    if (dir.empty() || !DecodeToPixels(ReadFileBytes(base.c_str()), &rgb, &width, &height)) return files;
    const Variant variants[] = {
        {"grey-q90", true, 1, 1, 90, 0}, {"444-q90", false, 1, 1, 90, 0},
        {"422-q90", false, 2, 1, 90, 0}, {"440-q90", false, 1, 2, 90, 0},
        {"420-q98", false, 2, 2, 98, 0}, {"420-q90-rst1", false, 2, 2, 90, 1},
    };
    for (const Variant& variant : variants) {
        std::vector<uint8_t> jpeg = EncodePixels(rgb, width, height, variant);
        std::string path = dir + "/35-empty-" + variant.suffix + ".jpg";
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) continue;
        bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), out) == jpeg.size();
        if (std::fclose(out) == 0 && written) files.push_back(path);
    }
    return files;
}
