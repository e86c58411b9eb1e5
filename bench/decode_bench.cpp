// bandjpeg_bench: decode speed and peak heap of bandjpeg (band by band
// through the exports, and with every band copied into a whole frame)
// against libjpeg-turbo (fast integer IDCT, no fancy upsampling, BGR; 16 rows
// at a time into one reused buffer as the peer of the band-by-band figure,
// into a whole frame as the peer of the copy) and stb_image in the same
// process. Without --simd the
// program runs itself twice, with libjpeg-turbo's SIMD on and with
// JSIMD_FORCENONE=1, and prints one table of both; every figure of a column
// group comes from the one child that also computed its ratios.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#ifdef BANDJPEG_BENCH_STB
#include <stb_image.h>
#endif

#include "band_rows.h"
#include "bandjpeg.h"
#include "dib_stride.h"
#include "simd_cap.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Heap use of the whole process, counted by the allocator below. The counts
// are plain globals: the bench is single-threaded.
size_t heapCurrent = 0;
size_t heapPeak = 0;
size_t heapAllocations = 0;

void NoteAllocated(void* block) {
    if (block == nullptr) return;
    heapCurrent += malloc_usable_size(block);
    ++heapAllocations;
    if (heapCurrent > heapPeak) heapPeak = heapCurrent;
}

void NoteReleased(void* block) {
    if (block != nullptr) heapCurrent -= malloc_usable_size(block);
}

}  // namespace

// The process's allocator, forwarded to glibc's and counted. The shared
// library and libjpeg resolve malloc to these, since the executable comes
// first in the symbol search order.
extern "C" {
void* malloc(size_t size) noexcept {
    void* block = __libc_malloc(size);
    NoteAllocated(block);
    return block;
}

void* calloc(size_t count, size_t size) noexcept {
    void* block = __libc_calloc(count, size);
    NoteAllocated(block);
    return block;
}

void* realloc(void* block, size_t size) noexcept {
    NoteReleased(block);
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0) {
        if (block != nullptr) heapCurrent += malloc_usable_size(block);  // the old block stays
        return nullptr;
    }
    NoteAllocated(moved);
    return moved;
}

void free(void* block) noexcept {
    NoteReleased(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) noexcept {
    void* block = __libc_memalign(alignment, size);
    NoteAllocated(block);
    return block;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}
}

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    uint32_t budget = 65536;
    int runs = 7;
    double seconds = 0.25;  // decoding time per run and decoder
    std::string simd;       // "on", "off", or empty: run both as children
    bool machine = false;   // print result lines for the parent
    bool extremes = false;
    std::string plotData;  // --plot-data: MP/s per file and decoder, for bench/plot_speed.py
    std::string profile;   // "ours" or "ljt": only that decoder, for a profiler
    std::vector<std::string> files;
};

struct HeapUse {
    size_t peak = 0;         // bytes above the level at the start
    size_t allocations = 0;  // blocks allocated
    size_t retained = 0;     // bytes still allocated at the end
};

// Tracks the heap from now on, relative to what is allocated now.
struct HeapWindow {
    size_t base;
    size_t allocationsBase;
    HeapWindow() : base(heapCurrent), allocationsBase(heapAllocations) { heapPeak = heapCurrent; }
    HeapUse Close() const {
        return {heapPeak - base, heapAllocations - allocationsBase,
                heapCurrent > base ? heapCurrent - base : 0};
    }
};

// ---- bandjpeg through its exports ----

// One whole decode, band by band. When frame is given, the delivered rows are
// stacked top-down into it (3 * width bytes per row).
bool DecodeOurs(const std::vector<uint8_t>& jpeg, uint32_t budget, std::vector<uint8_t>* frame,
                std::string* error) {
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    if (image == nullptr) {
        *error = "InitJpegImage failed";
        return false;
    }
    bool ok = false;
    char message[64] = "";
    uint32_t code = ProcessJpegHeaders(image);
    if (code != 0) {
        std::snprintf(message, sizeof message, "ProcessJpegHeaders 0x%08X", code);
    } else {
        uint32_t width = GetJpegWidth(image);
        uint32_t height = GetJpegHeight(image);
        HDC dc = CreateJpegBand(image, nullptr, budget);
        if (dc == nullptr) {
            std::snprintf(message, sizeof message, "CreateJpegBand failed");
        } else if (ApplySimdCap(image), (code = StartJpegImage(image)) != 0) {
            std::snprintf(message, sizeof message, "StartJpegImage 0x%08X", code);
        } else {
            BandRows band;
            if (frame != nullptr) {
                OpenBandRows(dc, &band);
                // Reused when it has the size already, as libjpeg-turbo's frame is.
                if (frame->size() != size_t{width} * height * 3) frame->assign(size_t{width} * height * 3, 0);
            }
            uint32_t done = 0;
            while (done < height) {
                uint32_t rows = 0;
                if ((code = GetJpegBand(image, &rows)) != 0) {
                    std::snprintf(message, sizeof message, "GetJpegBand 0x%08X", code);
                    break;
                }
                if (rows == 0) break;
                if (frame != nullptr) {
                    CopyBandRows(band, rows, frame->data() + size_t{done} * width * 3);
                }
                done += rows;
            }
            if (code == 0 && done != height) {
                std::snprintf(message, sizeof message, "only %u of %u rows", done, height);
            } else if (code == 0 && (code = EndJpegImage(image)) != 0) {
                std::snprintf(message, sizeof message, "EndJpegImage 0x%08X", code);
            } else if (code == 0) {
                ok = true;
            }
        }
        FreeJpegBand(image);
    }
    TermJpegImage(image);
    if (!ok) *error = message;
    return ok;
}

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

// One decode with bandjpeg's arithmetic (fast integer IDCT, no fancy
// upsampling, BGR); readRows(info) reads every scanline.
template <typename ReadRows>
bool RunPeer(const std::vector<uint8_t>& jpeg, std::string* error, ReadRows readRows) {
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
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    readRows(info);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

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

// ---- measurement ----

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Decodes repeatedly for at least `seconds` (and at least once); megapixels per second.
template <typename Decode>
double TimedRun(double pixels, double seconds, Decode decode) {
    uint64_t count = 0;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        decode();
        ++count;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return pixels * static_cast<double>(count) / elapsed / 1e6;
}

struct FileResult {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    bool ok = false;      // bandjpeg decoded it
    bool peerOk = false;  // libjpeg-turbo decoded it
    std::string error;
    bool identical = false;
    double oursMps = 0;      // band by band
    double copyMps = 0;      // band by band, every band copied into a whole frame
    double peerBandMps = 0;  // libjpeg-turbo, 16 rows at a time into one 16-row buffer
    double peerMps = 0;      // libjpeg-turbo, whole frame
    double stbMps = 0;       // stb_image; 0 when not built in or it failed
    double ratio = 0;        // median of the per-run ratios ours / peerBand
    double copyRatio = 0;    // median of the per-run ratios copy / peer (whole frames both)
    HeapUse oursHeap;
    HeapUse peerHeap;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Heap of one decode each, the byte comparison, then the timed runs.
FileResult MeasureBuffer(const std::string& name, const std::vector<uint8_t>& jpeg, const Options& options,
                         bool timed) {
    FileResult result;
    result.name = name;
    std::string error;
    {
        HeapWindow window;
        bool ok = DecodeOurs(jpeg, options.budget, nullptr, &error);
        result.oursHeap = window.Close();
        if (!ok) {
            result.error = "bandjpeg: " + error;
            return result;
        }
    }
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    ProcessJpegHeaders(image);
    result.width = GetJpegWidth(image);
    result.height = GetJpegHeight(image);
    TermJpegImage(image);
    result.ok = true;
    {
        HeapWindow window;
        std::vector<uint8_t> frame;
        result.peerOk = DecodePeer(jpeg, frame, &error);
        frame = std::vector<uint8_t>();
        result.peerHeap = window.Close();
        if (!result.peerOk) {
            result.error = "libjpeg-turbo: " + error;
            return result;
        }
    }
    std::vector<uint8_t> ours;
    std::vector<uint8_t> peer;
    DecodeOurs(jpeg, options.budget, &ours, &error);
    DecodePeer(jpeg, peer, &error);
    result.identical = ours == peer;
    if (!timed) return result;

    // The peer's frame and band buffer are allocated once here and reused:
    // the favourable case for it; so is ours for the copy-out runs.
    double pixels = double(result.width) * result.height;
    bool stb = DecodeStb(jpeg);
    std::vector<uint8_t> peerBand;
    std::vector<double> oursRuns, copyRuns, peerRuns, peerBandRuns, stbRuns, ratios, copyRatios;
    for (int run = 0; run < options.runs; ++run) {
        double times[5] = {0, 0, 0, 0, 0};
        auto measure = [&](int which) {
            switch (which) {
            case 0:
                times[0] = TimedRun(pixels, options.seconds,
                                    [&] { DecodeOurs(jpeg, options.budget, nullptr, &error); });
                break;
            case 1:
                times[1] = TimedRun(pixels, options.seconds,
                                    [&] { DecodeOurs(jpeg, options.budget, &ours, &error); });
                break;
            case 2:
                times[2] = TimedRun(pixels, options.seconds, [&] { DecodePeer(jpeg, peer, &error); });
                break;
            case 3:
                times[4] =
                    TimedRun(pixels, options.seconds, [&] { DecodePeerBands(jpeg, peerBand, &error); });
                break;
            default:
                if (stb) times[3] = TimedRun(pixels, options.seconds, [&] { DecodeStb(jpeg); });
                break;
            }
        };
        // Each run starts with another decoder, so drifts of the machine hit all alike.
        for (int k = 0; k < 5; ++k) measure((run + k) % 5);
        oursRuns.push_back(times[0]);
        copyRuns.push_back(times[1]);
        peerRuns.push_back(times[2]);
        stbRuns.push_back(times[3]);
        peerBandRuns.push_back(times[4]);
        ratios.push_back(times[0] / times[4]);
        copyRatios.push_back(times[1] / times[2]);
    }
    result.oursMps = Median(oursRuns);
    result.copyMps = Median(copyRuns);
    result.peerMps = Median(peerRuns);
    result.peerBandMps = Median(peerBandRuns);
    result.stbMps = Median(stbRuns);
    result.ratio = Median(ratios);
    result.copyRatio = Median(copyRatios);
    return result;
}

// ---- synthetic extremes ----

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

// ---- output ----

std::string Kib(size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1024.0);
    return text;
}

void PrintMachine(const FileResult& r) {
    std::printf(
        "R\t%s\t%u\t%u\t%d\t%d\t%.3f\t%.3f\t%.4f\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%.3f\t%.3f\t%.4f\t%.3f\t%s\n",
        r.name.c_str(), r.width, r.height, r.ok && r.peerOk ? 1 : 0, r.identical ? 1 : 0, r.oursMps,
        r.peerMps, r.ratio, r.oursHeap.peak, r.oursHeap.allocations, r.oursHeap.retained, r.peerHeap.peak,
        r.peerHeap.allocations, r.peerHeap.retained, r.copyMps, r.stbMps, r.copyRatio, r.peerBandMps,
        r.error.c_str());
}

bool ParseMachine(const std::string& line, FileResult* r) {
    if (line.compare(0, 2, "R\t") != 0) return false;
    std::vector<std::string> fields;
    size_t start = 2;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() < 19) return false;
    r->name = fields[0];
    r->width = std::stoul(fields[1]);
    r->height = std::stoul(fields[2]);
    r->ok = r->peerOk = fields[3] == "1";
    r->identical = fields[4] == "1";
    r->oursMps = std::stod(fields[5]);
    r->peerMps = std::stod(fields[6]);
    r->ratio = std::stod(fields[7]);
    r->oursHeap = {std::stoul(fields[8]), std::stoul(fields[9]), std::stoul(fields[10])};
    r->peerHeap = {std::stoul(fields[11]), std::stoul(fields[12]), std::stoul(fields[13])};
    r->copyMps = std::stod(fields[14]);
    r->stbMps = std::stod(fields[15]);
    r->copyRatio = std::stod(fields[16]);
    r->peerBandMps = std::stod(fields[17]);
    r->error = fields[18];
    if (!r->error.empty() && r->error.back() == '\n') r->error.pop_back();
    return true;
}

// One row per file: the SIMD-on child's figures, then the SIMD-off child's
// (either list may be empty), and the medians of the ratios.
void PrintSpeedTable(const std::vector<FileResult>& simdOn, const std::vector<FileResult>& simdOff) {
    std::printf("\n%-30s %9s | %-48s | %-20s | %6s | %8s %8s %4s\n", "", "",
                "libjpeg-turbo SIMD on (one child)", "SIMD off (other)", "", "peak", "heap", "");
    std::printf("%-30s %9s | %6s %6s %6s %6s %6s %6s %6s | %6s %6s %6s | %6s | %8s %8s %4s\n", "file", "size",
                "ours", "copy", "ljt", "frame", "ratio", "copy", "stb", "ours", "ljt C", "ratio", "kernel",
                "ours KiB", "ljt KiB", "same");
    size_t count = std::max(simdOn.size(), simdOff.size());
    std::vector<double> ratios, copyRatios, offRatios;
    for (size_t i = 0; i < count; ++i) {
        const FileResult* on = i < simdOn.size() && simdOn[i].ok && simdOn[i].peerOk ? &simdOn[i] : nullptr;
        const FileResult* off =
            i < simdOff.size() && simdOff[i].ok && simdOff[i].peerOk ? &simdOff[i] : nullptr;
        const FileResult& any = i < simdOn.size() ? simdOn[i] : simdOff[i];
        char size[24];
        std::snprintf(size, sizeof size, "%ux%u", any.width, any.height);
        if (on == nullptr && off == nullptr) {
            std::printf("%-30s %9s  skipped: %s\n", any.name.c_str(), size, any.error.c_str());
            continue;
        }
        const FileResult& first = on != nullptr ? *on : *off;
        bool identical = (on == nullptr || on->identical) && (off == nullptr || off->identical);
        if (on != nullptr) {
            ratios.push_back(on->ratio);
            copyRatios.push_back(on->copyRatio);
        }
        if (off != nullptr) offRatios.push_back(off->ratio);
        char stb[16] = "-";
        if (on != nullptr && on->stbMps > 0) std::snprintf(stb, sizeof stb, "%.1f", on->stbMps);
        std::printf(
            "%-30s %9s | %6.1f %6.1f %6.1f %6.1f %6.2f %6.2f %6s | %6.1f %6.1f %6.2f | %6s | %8s %8s %4s\n",
            first.name.c_str(), size, on ? on->oursMps : 0.0, on ? on->copyMps : 0.0,
            on ? on->peerBandMps : 0.0, on ? on->peerMps : 0.0, on ? on->ratio : 0.0,
            on ? on->copyRatio : 0.0, stb, off ? off->oursMps : 0.0, off ? off->peerBandMps : 0.0,
            off ? off->ratio : 0.0, SimdLevelName(SimdLevelInUse()), Kib(first.oursHeap.peak).c_str(),
            Kib(first.peerHeap.peak).c_str(), identical ? "yes" : "NO");
    }
    if (!ratios.empty() || !offRatios.empty())
        std::printf("%-30s %9s | %6s %6s %6s %6s %6.2f %6.2f %6s | %6s %6s %6.2f |\n", "median", "", "", "",
                    "", "", ratios.empty() ? 0.0 : Median(ratios),
                    copyRatios.empty() ? 0.0 : Median(copyRatios), "", "", "",
                    offRatios.empty() ? 0.0 : Median(offRatios));
}

// Tab-separated MP/s per file for bench/plot_speed.py: bandjpeg (SIMD-on
// child), libjpeg-turbo SIMD on, libjpeg-turbo SIMD off (both band-like),
// stb_image.
bool WritePlotData(const std::string& path, const std::vector<FileResult>& simdOn,
                   const std::vector<FileResult>& simdOff) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out, "file\tbandjpeg\tlibjpeg-turbo SIMD\tlibjpeg-turbo C\tstb_image\n");
    for (size_t i = 0; i < simdOn.size() && i < simdOff.size(); ++i) {
        if (!simdOn[i].ok || !simdOn[i].peerOk || !simdOff[i].peerOk) continue;
        std::fprintf(out, "%s\t%.2f\t%.2f\t%.2f\t%.2f\n", simdOn[i].name.c_str(), simdOn[i].oursMps,
                     simdOn[i].peerBandMps, simdOff[i].peerBandMps, simdOn[i].stbMps);
    }
    return std::fclose(out) == 0;
}

void PrintHeapTable(const std::vector<FileResult>& results, uint32_t budget) {
    std::printf("\n%-34s %13s %10s %7s %10s %7s %5s\n", "image", "size", "ours KiB", "allocs", "ljt KiB",
                "allocs", "same");
    for (const FileResult& r : results) {
        char size[24];
        std::snprintf(size, sizeof size, "%ux%u", r.width, r.height);
        if (!r.ok) {
            std::printf("%-34s %13s  failed: %s\n", r.name.c_str(), size, r.error.c_str());
            continue;
        }
        if (r.peerOk)
            std::printf("%-34s %13s %10s %7zu %10s %7zu %5s\n", r.name.c_str(), size,
                        Kib(r.oursHeap.peak).c_str(), r.oursHeap.allocations, Kib(r.peerHeap.peak).c_str(),
                        r.peerHeap.allocations, r.identical ? "yes" : "NO");
        else
            std::printf("%-34s %13s %10s %7zu  %s\n", r.name.c_str(), size, Kib(r.oursHeap.peak).c_str(),
                        r.oursHeap.allocations, r.error.c_str());
        size_t stride = DibStride(r.width);
        size_t bandRows = std::max<size_t>(16, budget / stride / 16 * 16);
        std::printf("%-34s %13s band %s KiB (%zu rows), rest %s KiB%s\n", "", "",
                    Kib(stride * bandRows).c_str(), bandRows,
                    Kib(r.oursHeap.peak - std::min(r.oursHeap.peak, stride * bandRows)).c_str(),
                    r.oursHeap.retained ? "  LEAK after TermJpegImage" : "");
    }
}

std::string CorpusDir() {
#ifdef BANDJPEG_CORPUS_DIR
    return BANDJPEG_CORPUS_DIR;
#else
    return "../shared/corpus";
#endif
}

// Decodes a JPEG file to RGB (or grey) pixels with libjpeg.
bool DecodeToPixels(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* pixels, uint32_t* width,
                    uint32_t* height) {
    jpeg_decompress_struct info;
    PeerError peerError;
    info.err = jpeg_std_error(&peerError.manager);
    peerError.manager.error_exit = PeerErrorExit;
    peerError.manager.output_message = PeerQuiet;
    if (setjmp(peerError.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *width = info.output_width;
    *height = info.output_height;
    pixels->assign(size_t{*width} * *height * 3, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels->data() + size_t{info.output_scanline} * *width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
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
    if (dir.empty() || !DecodeToPixels(ReadFile(base), &rgb, &width, &height)) return files;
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

// Runs this program again with --simd and --machine, JSIMD_FORCENONE set as
// asked, and reads its result lines.
bool RunChild(const char* self, const Options& options, bool simd, std::vector<FileResult>* results) {
    std::vector<std::string> args = {self,
                                     "--simd",
                                     simd ? "on" : "off",
                                     "--machine",
                                     "--budget",
                                     std::to_string(options.budget),
                                     "--runs",
                                     std::to_string(options.runs),
                                     "--time",
                                     std::to_string(options.seconds)};
    args.insert(args.end(), options.files.begin(), options.files.end());
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (simd)
            unsetenv("JSIMD_FORCENONE");
        else
            setenv("JSIMD_FORCENONE", "1", 1);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    FILE* input = fdopen(pipeEnds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, input) != nullptr) {
        FileResult r;
        if (ParseMachine(line, &r)) results->push_back(r);
    }
    std::fclose(input);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<FileResult> MeasureFiles(const Options& options) {
    std::vector<FileResult> results;
    for (const std::string& path : options.files) {
        std::vector<uint8_t> jpeg = ReadFile(path);
        FileResult r;
        if (jpeg.empty()) {
            r.name = BaseName(path);
            r.error = "cannot read " + path;
        } else {
            r = MeasureBuffer(BaseName(path), jpeg, options, true);
        }
        if (options.machine) {
            PrintMachine(r);
            std::fflush(stdout);
        }
        results.push_back(r);
    }
    return results;
}

void RunExtremes(const Options& options) {
    struct Case {
        const char* name;
        uint32_t width, height;
        int components;
    };
    const Case cases[] = {
        // libjpeg's encoder refuses more than 65500 (JPEG_MAX_DIMENSION).
        {"widest 4:2:0", 65500, 32, 3},
        {"widest grey", 65500, 32, 1},
        {"tall 4:2:0", 1024, 32768, 3},
        {"large 4:2:0", 8192, 8192, 3},
    };
    std::vector<FileResult> results;
    for (const Case& c : cases) {
        std::vector<uint8_t> jpeg = Encode(c.width, c.height, c.components, 90);
        results.push_back(MeasureBuffer(c.name, jpeg, options, false));
    }
    results.push_back(MeasureBuffer("largest Huffman tables", LargestTablesImage(65500), options, false));
    results.push_back(
        MeasureBuffer("largest Huffman tables, 65535", LargestTablesImage(65535), options, false));
    std::printf(
        "\nPeak heap of one decode beyond the input, budget %u bytes (synthetic images, libjpeg q90):",
        options.budget);
    PrintHeapTable(results, options.budget);
}

// Decodes each file --runs times with one decoder only, nothing measured.
int Profile(const Options& options) {
    if (options.profile != "ours" && options.profile != "ljt") return 2;
    std::vector<uint8_t> frame;
    std::string error;
    for (const std::string& path : options.files) {
        std::vector<uint8_t> jpeg = ReadFile(path);
        for (int run = 0; run < options.runs; ++run) {
            bool ok = options.profile == "ours" ? DecodeOurs(jpeg, options.budget, nullptr, &error)
                                                : DecodePeer(jpeg, frame, &error);
            if (!ok) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
                return 1;
            }
        }
    }
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: bandjpeg_bench [--budget BYTES] [--runs N] [--time SECONDS] [--simd on|off] [--extremes] "
        "[--plot-data FILE] [--profile ours|ljt] [FILE...]\n"
        "  without --simd, runs itself with libjpeg-turbo's SIMD on and off (JSIMD_FORCENONE=1)\n"
        "  without FILE, decodes the largest photographs of the corpus and re-encodings of one\n"
        "    (grey, 4:4:4, 4:2:2, 4:4:0, quality 98, a restart marker every MCU)\n"
        "  bandjpeg is timed band by band (against libjpeg-turbo 16 rows at a time into one buffer) and\n"
        "    with every band copied into a whole frame (copy, against libjpeg-turbo into a frame)\n"
        "  --extremes adds the peak heap of synthetic widest, tallest and largest-table images\n"
        "  --plot-data writes MP/s per file and decoder for bench/plot_speed.py\n"
        "  --profile decodes --runs times with one decoder only, for a profiler\n"
        "  BANDJPEG_SIMD=scalar|sse41|avx2|neon caps bandjpeg's kernels; JSIMD_FORCESSE2=1 caps\n"
        "    libjpeg-turbo's SIMD at SSE2 (what a processor without AVX2 runs)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--budget" && hasValue)
            options.budget = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (arg == "--runs" && hasValue)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--time" && hasValue)
            options.seconds = std::atof(argv[++i]);
        else if (arg == "--simd" && hasValue)
            options.simd = argv[++i];
        else if (arg == "--machine")
            options.machine = true;
        else if (arg == "--extremes")
            options.extremes = true;
        else if (arg == "--plot-data" && hasValue)
            options.plotData = argv[++i];
        else if (arg == "--profile" && hasValue)
            options.profile = argv[++i];
        else if (arg.compare(0, 2, "--") == 0)
            return Usage();
        else
            options.files.push_back(arg);
    }
    if (!options.simd.empty() && options.simd != "on" && options.simd != "off") return Usage();
    if (!options.profile.empty()) return Profile(options);
    // The re-encoded variants live in a directory of their own for this run.
    char variantDir[] = "/tmp/bandjpeg_bench.XXXXXX";
    bool madeVariants = false;
    if (options.files.empty() && !options.machine && options.simd.empty()) {
        madeVariants = mkdtemp(variantDir) != nullptr;
        options.files = DefaultFiles(madeVariants ? variantDir : "");
    } else if (options.files.empty() && !options.machine) {
        options.files = DefaultFiles("");
    }

    if (!options.simd.empty()) {
        // One mode in this process: as a child, or when asked for directly.
        if (options.simd == "on" && std::getenv("JSIMD_FORCENONE") != nullptr)
            std::fprintf(stderr, "bandjpeg_bench: JSIMD_FORCENONE is set; libjpeg-turbo runs without SIMD\n");
        if (options.simd == "off" && std::getenv("JSIMD_FORCENONE") == nullptr)
            std::fprintf(stderr, "bandjpeg_bench: set JSIMD_FORCENONE=1 for --simd off\n");
        std::vector<FileResult> results = MeasureFiles(options);
        if (!options.machine) {
            std::printf("median of %d runs of %.2f s each; budget %u bytes; libjpeg-turbo SIMD %s\n",
                        options.runs, options.seconds, options.budget, options.simd.c_str());
            PrintSpeedTable(options.simd == "on" ? results : std::vector<FileResult>(),
                            options.simd == "on" ? std::vector<FileResult>() : results);
        }
    } else if (!options.files.empty()) {
        std::vector<FileResult> simdOn, simdOff;
        // Both children run, even when the first one fails.
        bool onOk = RunChild(argv[0], options, true, &simdOn);
        bool offOk = RunChild(argv[0], options, false, &simdOff);
        bool ok = onOk && offOk;
        if (!ok) std::fprintf(stderr, "bandjpeg_bench: a measuring child failed\n");
        std::printf(
            "Decode speed, median of %d runs of %.2f s per decoder; megapixels per second; each ratio is\n"
            "the median of the per-run ratios in one child process (decoders interleaved).\n"
            "ours: band by band, budget %u bytes; ljt: libjpeg-turbo 16 rows a call into one reused 16-row\n"
            "buffer; ratio = ours / ljt. copy: every band also copied into a whole frame; frame: "
            "libjpeg-turbo\n"
            "into a whole frame; copy ratio = copy / frame. Peak heap beyond the input for one decode.\n",
            options.runs, options.seconds, options.budget);
        std::printf(
            "bandjpeg kernels: %s (BANDJPEG_SIMD caps them). libjpeg-turbo SIMD: %s. stb_image: %s.\n",
            SimdLevelName(SimdLevelInUse()),
            std::getenv("JSIMD_FORCESSE2") != nullptr ? "SSE2 at most (JSIMD_FORCESSE2)" : "its best",
#ifdef BANDJPEG_BENCH_STB
            "built in"
#else
            "not built in (libstb-dev missing)"
#endif
        );
        PrintSpeedTable(simdOn, simdOff);
        if (!options.plotData.empty() && !WritePlotData(options.plotData, simdOn, simdOff))
            std::fprintf(stderr, "bandjpeg_bench: cannot write %s\n", options.plotData.c_str());
    }
    if (madeVariants) {
        for (const std::string& path : options.files)
            if (path.compare(0, std::strlen(variantDir), variantDir) == 0) unlink(path.c_str());
        rmdir(variantDir);
    }
    if (options.extremes && !options.machine) RunExtremes(options);
    return 0;
}
