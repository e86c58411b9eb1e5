// bandjpeg_bench: decode speed and peak heap of bandjpeg (band by band
// through the exports, and with every band copied into a whole frame)
// against libjpeg-turbo (fast integer IDCT, no fancy upsampling, BGR; 16 rows
// at a time into one reused buffer as the peer of the band-by-band figure,
// into a whole frame as the peer of the copy) and stb_image in the same
// process. Without --simd the
// program runs itself twice, with libjpeg-turbo's SIMD on and with
// JSIMD_FORCENONE=1, and prints one table of both; every figure of a column
// group comes from the one child that also computed its ratios.
//
// This file is the runner: the options, bandjpeg's decode, the timed runs
// and the children. The peers are in peers.cpp, the inputs it makes in
// bench_inputs.cpp, the heap counter in heap_counter.cpp, the result lines
// and tables in bench_results.cpp.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "band_rows.h"
#include "bandjpeg.h"
#include "bench_inputs.h"
#include "bench_results.h"
#include "file_bytes.h"
#include "heap_counter.h"
#include "peers.h"
#include "simd_cap.h"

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

// ---- measurement ----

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
        std::vector<uint8_t> jpeg = ReadFileBytes(path.c_str());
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
        std::vector<uint8_t> jpeg = ReadFileBytes(path.c_str());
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
