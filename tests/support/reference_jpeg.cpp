/*
 * Makes JPEG fixtures in memory from synthetic pictures and decodes JPEG bytes to BGR rows, both
 * through libjpeg. The encoder and the decoder each switch libjpeg to its C code first, then hook
 * an ErrorTrap into the library's object, so that a fatal error jumps back into the calling
 * function instead of ending the process. After such a jump the encoder returns an empty vector,
 * and the decoder returns ok false with libjpeg's message. The pixels depend only on the
 * arguments, so the same settings give the same picture on each run.
 */
#include "reference_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// manager has to stay the first member: libjpeg hands back only a pointer to it, and OnError casts
// that pointer to the whole trap.
struct ErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the error's parameters are still in the manager.
void OnError(j_common_ptr info) {
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    (*info->err->format_message)(info, trap->message);
    longjmp(trap->jump, 1);
}

// Drops warnings and traces, so a decode that drew only warnings still ends with ok true.
void OnMessage(j_common_ptr, int) {}

// Also before main(): a test that reaches libjpeg some other way still
// finds the setting made, as long as this file is linked in.
const bool kCCodeChosen = (UseLibjpegCCode(), true);

}  // namespace

void UseLibjpegCCode() {
    (void)kCCodeChosen;
#if defined(_WIN32)
    // The cast in the line above names the constant without reading it, so this function can run
    // inside that constant's own initialiser.
    _putenv_s("JSIMD_FORCENONE", "1");
#else
    setenv("JSIMD_FORCENONE", "1", 1);
#endif
}

std::vector<uint8_t> SyntheticPicture(uint32_t width, uint32_t height, int components, uint32_t seed) {
    std::vector<uint8_t> pixels(size_t{width} * height * components);
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // One generator step per pixel, modulo 2^32, so all components of a pixel share the
            // same noise byte.
            state = state * 1664525u + 1013904223u;
            uint32_t noise = state >> 24;
            for (int c = 0; c < components; ++c) {
                uint32_t value;
                // With seed 1 and three components the patterns are checkerboard, noisy vertical
                // ramp and pure noise.
                switch ((seed + c) % 4) {
                case 0:
                    value = (x * 255) / (width > 1 ? width - 1 : 1);
                    break;
                case 1:
                    value = ((x / 5 + y / 3) & 1) ? 240 : 10;
                    break;
                case 2:
                    // The division comes before the XOR; flipping the low six bits keeps the value
                    // within 255.
                    value = (y * 255) / (height > 1 ? height - 1 : 1) ^ (noise & 63);
                    break;
                default:
                    value = noise;
                    break;
                }
                pixels[(size_t{y} * width + x) * components + c] = static_cast<uint8_t>(value);
            }
        }
    }
    return pixels;
}

std::vector<uint8_t> EncodeFixture(const EncodeSettings& settings) {
    UseLibjpegCCode();
    std::vector<uint8_t> picture =
        SyntheticPicture(settings.width, settings.height, settings.components, settings.seed);
    jpeg_compress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnError;
    trap.manager.emit_message = OnMessage;
    // A null buffer makes jpeg_mem_dest allocate one, which this function must free itself.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = settings.width;
    info.image_height = settings.height;
    info.input_components = settings.components;
    info.in_color_space = settings.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // Has to follow jpeg_set_defaults, which would choose YCbCr again, and precede the sampling
    // factors, which jpeg_set_colorspace resets.
    if (settings.rgbComponents && settings.components == 3) jpeg_set_colorspace(&info, JCS_RGB);
    jpeg_set_quality(&info, settings.quality, TRUE);
    if (settings.components == 3) {
        info.comp_info[0].h_samp_factor = settings.hSamp;
        info.comp_info[0].v_samp_factor = settings.vSamp;
        info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
        info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    }
    info.restart_interval = static_cast<unsigned>(settings.restartInterval);
    info.optimize_coding = settings.optimiseHuffman ? TRUE : FALSE;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    size_t rowBytes = size_t{settings.width} * settings.components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = picture.data() + info.next_scanline * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

ReferenceImage ReferenceDecode(const std::vector<uint8_t>& jpeg) {
    UseLibjpegCCode();
    ReferenceImage result;
    jpeg_decompress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnError;
    trap.manager.emit_message = OnMessage;
    if (setjmp(trap.jump)) {
        result.ok = false;
        result.error = trap.message;
        jpeg_destroy_decompress(&info);
        return result;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // These choices go between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which fixes the output size and method.
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    result.width = info.output_width;
    result.height = info.output_height;
    size_t rowBytes = size_t{result.width} * 3;
    result.bgr.resize(rowBytes * result.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = result.bgr.data() + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    result.ok = true;
    return result;
}
