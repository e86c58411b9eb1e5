#include "peers.h"

#include <csetjmp>
#include <cstddef>

#include <jpeglib.h>
#ifdef BANDJPEG_BENCH_STB
#include <stb_image.h>
#endif

namespace {

// ---- libjpeg-turbo, whole frame ----

struct PeerError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void PeerErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<PeerError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

void PeerQuiet(j_common_ptr) {}

// One libjpeg decode: configure(info) sets the decompression parameters
// after the header is read, readRows(info) reads every scanline; a libjpeg
// error ends it with false and its message in *error.
template <typename Configure, typename ReadRows>
bool RunLibjpeg(const std::vector<uint8_t>& jpeg, std::string* error, Configure configure,
                ReadRows readRows) {
    jpeg_decompress_struct info;
    PeerError peerError;
    info.err = jpeg_std_error(&peerError.manager);
    peerError.manager.error_exit = PeerErrorExit;
    peerError.manager.output_message = PeerQuiet;
    if (setjmp(peerError.jump)) {
        jpeg_destroy_decompress(&info);
        *error = peerError.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    configure(info);
    jpeg_start_decompress(&info);
    readRows(info);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// One decode with bandjpeg's arithmetic (fast integer IDCT, no fancy
// upsampling, BGR).
template <typename ReadRows>
bool RunPeer(const std::vector<uint8_t>& jpeg, std::string* error, ReadRows readRows) {
    return RunLibjpeg(
        jpeg, error,
        [](jpeg_decompress_struct& info) {
            info.dct_method = JDCT_IFAST;
            info.do_fancy_upsampling = FALSE;
            info.out_color_space = JCS_EXT_BGR;
        },
        readRows);
}

}  // namespace

// One whole decode into frame (resized to 3 * width * height when needed).
bool DecodePeer(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& frame, std::string* error) {
    std::vector<JSAMPROW> rows;
    return RunPeer(jpeg, error, [&](jpeg_decompress_struct& info) {
        size_t rowBytes = size_t{info.output_width} * 3;
        if (frame.size() != rowBytes * info.output_height) frame.assign(rowBytes * info.output_height, 0);
        rows.resize(info.output_height);
        for (JDIMENSION y = 0; y < info.output_height; ++y) rows[y] = frame.data() + y * rowBytes;
        while (info.output_scanline < info.output_height)
            jpeg_read_scanlines(&info, rows.data() + info.output_scanline,
                                info.output_height - info.output_scanline);
    });
}

// ---- libjpeg-turbo, band-like: the peer of the band-by-band figures ----

// Rows per jpeg_read_scanlines: an MCU row of 4:2:0, the most libjpeg
// returns from one call.
constexpr JDIMENSION kPeerBandRows = 16;

// One decode, 16 rows at a time into one 16-row buffer (resized to
// 3 * width * 16 when needed, else reused): libjpeg-turbo's fastest way
// through a decode whose rows are used and dropped, as bandjpeg's bands are;
// the rows stay in the cache and no frame is touched.
bool DecodePeerBands(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& band, std::string* error) {
    return RunPeer(jpeg, error, [&](jpeg_decompress_struct& info) {
        size_t rowBytes = size_t{info.output_width} * 3;
        if (band.size() != rowBytes * kPeerBandRows) band.assign(rowBytes * kPeerBandRows, 0);
        JSAMPROW rows[kPeerBandRows];
        for (JDIMENSION y = 0; y < kPeerBandRows; ++y) rows[y] = band.data() + y * rowBytes;
        while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, kPeerBandRows);
    });
}

// ---- stb_image, whole frame (RGB; its own IDCT and upsampling, so a speed
// peer only) ----

bool DecodeStb(const std::vector<uint8_t>& jpeg) {
#ifdef BANDJPEG_BENCH_STB
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, &channels, 3);
    if (pixels == nullptr) return false;
    stbi_image_free(pixels);
    return true;
#else
    (void)jpeg;
    return false;
#endif
}

// Decodes a JPEG file to RGB (or grey) pixels with libjpeg.
bool DecodeToPixels(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* pixels, uint32_t* width,
                    uint32_t* height) {
    std::string error;
    return RunLibjpeg(
        jpeg, &error, [](jpeg_decompress_struct& info) { info.out_color_space = JCS_RGB; },
        [&](jpeg_decompress_struct& info) {
            *width = info.output_width;
            *height = info.output_height;
            pixels->assign(size_t{*width} * *height * 3, 0);
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = pixels->data() + size_t{info.output_scanline} * *width * 3;
                jpeg_read_scanlines(&info, &row, 1);
            }
        });
}
