// libFuzzer target: the host sequence on arbitrary bytes, the Exif thumbnail
// included, in call orders and with band budgets that the input's last bytes
// choose (docs/fuzzing.md lists them). Besides the sanitizers it checks what
// a host relies on: each band delivers min(band height, rows left) rows and
// the bands add up to the height when every call succeeded; nothing is
// written outside the delivered rows or into row padding; grey pixels have
// B = G = R; failed calls leave their outputs untouched; GetJpegTime agrees
// with itself across its null and non-null outputs; calls out of order get
// the codes docs/behaviour.md gives them; EndJpegImage succeeds only after
// every row was delivered. And what no single host sees: the header walk
// costs bounded time per input byte, and every SIMD level the processor
// runs gives the same codes and pixels.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bandjpeg.h"
#include "dib_stride.h"
#include "simd_cap.h"

namespace {

// The thumbnail of a thumbnail is driven too, down to this depth (the reader
// itself stops nesting earlier).
constexpr int kMaxDepth = 4;

// Written over the band before each GetJpegBand and over failed calls'
// outputs, to see what a call wrote.
constexpr uint8_t kMarker = 0xA7;
constexpr uint32_t kUntouched = 0xA7A7A7A7;

// Bands larger than this are decoded but not filled and checked byte by
// byte (a budget of 4 GiB - 1 can make one of up to 256 MiB).
constexpr size_t kMaxCheckedBandBytes = size_t{4} << 20;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool AllMarker(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        if (p[i] != kMarker) return false;
    return true;
}

// What the input's last bytes choose for one record.
struct Plan {
    uint32_t budgetKind;      // see Budget
    uint32_t midBudgetKind;   // budget of a band re-made mid-image
    uint32_t midAfter;        // bands delivered before the mid-image step
    uint32_t midStep;         // 0 none, 1 free the band (then make one again), 2 make a new one
    uint32_t extraCalls;      // GetJpegBand calls after the last row or a failure: 1-4
    bool callsBeforeWalk;     // EndJpegImage, StartJpegImage, ... before ProcessJpegHeaders
    bool startBeforeBand;     // StartJpegImage ahead of CreateJpegBand
    bool thumbnailFirst;      // the thumbnail decoded before the image
    bool terminateLiveBands;  // TermJpegImage with every band still live
};

Plan MakePlan(uint32_t word) {
    Plan plan;
    plan.budgetKind = word & 7;
    plan.midBudgetKind = (word >> 3) & 7;
    plan.midAfter = (word >> 6) & 3;
    plan.midStep = ((word >> 8) & 3) % 3;
    plan.extraCalls = 1 + ((word >> 10) & 3);
    plan.callsBeforeWalk = (word >> 12) & 1;
    plan.startBeforeBand = (word >> 13) & 1;
    plan.thumbnailFirst = (word >> 14) & 1;
    plan.terminateLiveBands = (word >> 15) & 1;
    return plan;
}

// The plan word: the last four bytes mixed with the size, so that seeds of
// different sizes start from different plans and a mutation of the tail
// changes the plan (the decoder itself never reads past EOI).
uint32_t PlanWord(const uint8_t* data, size_t size) {
    uint32_t word = static_cast<uint32_t>(size) * 2654435761u;
    for (size_t i = size < 4 ? 0 : size - 4; i < size; ++i) word = (word << 8 | word >> 24) ^ data[i];
    return word ^ (word >> 16);
}

uint32_t Budget(uint32_t kind, uint32_t width, uint32_t seed) {
    uint32_t stride = DibStride(width);
    switch (kind) {
    case 0:
        return 0;
    case 1:
        return 0xFFFFFFFFu;
    case 2:
        return stride * 16 - 1;  // one row short of 16: still 16 rows
    case 3:
        return stride * 32;
    case 4:
        return stride * 48;
    case 5:
        return stride * 16 * (1 + seed % 5) + seed % 97;
    case 6:
        return 64 * 1024;
    default:
        return seed;
    }
}

// The band height a budget buys: whole multiples of 16 rows, at least 16, at
// most the image's height rounded up to 16.
uint32_t BandHeightFor(uint32_t budget, uint32_t width, uint32_t height) {
    uint32_t sixteens = budget / DibStride(width) / 16;
    uint32_t most = height / 16 + (height % 16 != 0);
    if (sixteens > most) sixteens = most;
    if (sixteens == 0) sixteens = 1;
    return sixteens * 16;
}

void CheckTime(JpegImage* image) {
    SYSTEMTIME both, alone;
    FILETIME fileBoth, fileAlone;
    std::memset(&both, kMarker, sizeof both);
    std::memset(&alone, kMarker, sizeof alone);
    std::memset(&fileBoth, kMarker, sizeof fileBoth);
    std::memset(&fileAlone, kMarker, sizeof fileAlone);
    uint32_t code = GetJpegTime(image, &both, &fileBoth);
    Check(GetJpegTime(image, &alone, nullptr) == code);
    Check(GetJpegTime(image, nullptr, &fileAlone) == code);
    uint32_t none = GetJpegTime(image, nullptr, nullptr);
    if (code == 0) {
        Check(none == JD_E_NO_TIME_OUTPUT);
        Check(std::memcmp(&both, &alone, sizeof both) == 0);
        Check(std::memcmp(&fileBoth, &fileAlone, sizeof fileBoth) == 0);
    } else {
        Check(code == JD_E_NO_DATE && none == JD_E_NO_DATE);
        Check(AllMarker(&both, sizeof both) && AllMarker(&alone, sizeof alone));
        Check(AllMarker(&fileBoth, sizeof fileBoth) && AllMarker(&fileAlone, sizeof fileAlone));
    }
}

void QueryRecord(JpegImage* image, uint32_t headerCode) {
    GetJpegWidth(image);
    GetJpegHeight(image);
    // 0 without a frame header; a refused frame may report what it declared.
    uint32_t bits = GetJpegBitsPerPixel(image);
    if (headerCode == 0) Check(bits == 0 || bits == 8 || bits == 24);
    CheckTime(image);
    Check(IsExifThumb(image) == 0 || GetExifThumb(image) != nullptr);

    uint32_t soundLength = GetExifSoundFileLen(image);
    // Exactly the stated size, so ASan sees a write past it.
    auto* sound = static_cast<WCHAR*>(std::malloc(sizeof(WCHAR) * (soundLength == 0 ? 1 : soundLength)));
    Check(sound != nullptr);
    Check(GetExifSoundFile(image, sound) == 1);
    if (soundLength != 0) Check(sound[soundLength - 1] == 0);
    std::free(sound);
}

// The band bitmap as the host sees it, and the rows of one GetJpegBand.
struct Band {
    HDC dc = nullptr;
    uint8_t* bits = nullptr;
    uint32_t height = 0;
    uint32_t stride = 0;
    bool checked = false;  // filled with kMarker before each call
};

Band MakeBand(JpegImage* image, uint32_t budget) {
    Band band;
    uint32_t width = GetJpegWidth(image);
    band.dc = CreateJpegBand(image, nullptr, budget);
    band.height = GetJpegBandHeight(image);
    if (band.dc == nullptr) return band;
    Check(band.height == BandHeightFor(budget, width, GetJpegHeight(image)));
    BITMAPINFOHEADER header;
    void* bits = nullptr;
    Check(GetSelectedDibSection(band.dc, &header, &bits));
    Check(header.biWidth == static_cast<int32_t>(width) &&
          header.biHeight == static_cast<int32_t>(band.height));
    Check(header.biBitCount == 24);
    band.bits = static_cast<uint8_t*>(bits);
    band.stride = DibStride(width);
    band.checked = size_t{band.stride} * band.height <= kMaxCheckedBandBytes;
    return band;
}

// Image row k of the band is bitmap row k from the top.
const uint8_t* BandRow(const Band& band, uint32_t k) {
    return band.bits + size_t{band.height - 1 - k} * band.stride;
}

void PrepareBand(const Band& band) {
    if (band.checked) std::memset(band.bits, kMarker, size_t{band.stride} * band.height);
}

// After a call that may have written up to `written` rows: rows beyond them
// untouched, row padding untouched, grey pixels B = G = R in `delivered` rows.
void CheckBand(const Band& band, uint32_t width, uint32_t written, uint32_t delivered, bool grey) {
    if (!band.checked) return;
    uint32_t pixelBytes = 3 * width;
    for (uint32_t k = 0; k < band.height; ++k) {
        const uint8_t* row = BandRow(band, k);
        if (k >= written) {
            Check(AllMarker(row, band.stride));
            continue;
        }
        Check(AllMarker(row + pixelBytes, band.stride - pixelBytes));
        if (grey && k < delivered)
            for (uint32_t x = 0; x < pixelBytes; x += 3) Check(row[x] == row[x + 1] && row[x] == row[x + 2]);
    }
}

// A call with no band: JD_E_NO_MEMORY and nothing written.
void CheckNoBand(JpegImage* image) {
    uint32_t rows = kUntouched;
    Check(GetJpegBand(image, &rows) == JD_E_NO_MEMORY);
    Check(rows == kUntouched);
}

void DriveRecord(JpegImage* image, uint32_t word, int depth);

void DriveThumbnail(JpegImage* image, uint32_t word, int depth) {
    JpegImage* thumbnail = GetExifThumb(image);
    if (thumbnail != nullptr && depth < kMaxDepth) DriveRecord(thumbnail, word * 2246822519u + 1, depth + 1);
}

void DriveRecord(JpegImage* image, uint32_t word, int depth) {
    Plan plan = MakePlan(word);
    // Runs the walk for the host's image; reports the first walk's result
    // for a thumbnail. Either way a second call reports the same.
    uint32_t headerCode = ProcessJpegHeaders(image);
    Check(ProcessJpegHeaders(image) == headerCode);
    // BANDJPEG_SIMD caps the scan kernels (.ci/fuzz.sh runs scalar and SSE4.1 too).
    ApplySimdCap(image);
    QueryRecord(image, headerCode);
    if (plan.thumbnailFirst) DriveThumbnail(image, word, depth);

    uint32_t width = GetJpegWidth(image);
    uint32_t height = GetJpegHeight(image);
    bool grey = GetJpegBitsPerPixel(image) == 8;
    uint32_t startCode = kUntouched;
    if (plan.startBeforeBand) {
        startCode = StartJpegImage(image);
        if (startCode == 0 && height != 0) CheckNoBand(image);
    }
    Band band = MakeBand(image, Budget(plan.budgetKind, width, word >> 16));
    if (!plan.startBeforeBand) startCode = StartJpegImage(image);
    // A failed walk is final; one scan per record.
    if (headerCode != 0) Check(startCode == JD_E_UNSUPPORTED_MARKER);
    if (startCode == 0) Check(StartJpegImage(image) == JD_E_UNSUPPORTED_MARKER);

    if (startCode == 0) {
        uint32_t delivered = 0;
        uint32_t bands = 0;
        bool failed = false;
        // Every call delivers at least 16 rows or ends the loop.
        uint32_t callsLeft = height / 16 + 3;
        while (delivered < height && callsLeft-- > 0) {
            if (bands == plan.midAfter && plan.midStep != 0) {
                if (plan.midStep == 1) {
                    FreeJpegBand(image);
                    CheckNoBand(image);
                }
                band = MakeBand(image, Budget(plan.midBudgetKind, width, word >> 8));
                if (band.dc == nullptr) {
                    CheckNoBand(image);
                    break;
                }
            }
            if (band.dc == nullptr) {
                CheckNoBand(image);
                break;
            }
            uint32_t expected = height - delivered < band.height ? height - delivered : band.height;
            PrepareBand(band);
            uint32_t rows = kUntouched;
            uint32_t code = GetJpegBand(image, &rows);
            if (code != 0) {
                Check(rows == kUntouched);
                CheckBand(band, width, expected, 0, grey);
                failed = true;
                break;
            }
            Check(rows == expected);
            CheckBand(band, width, rows, rows, grey);
            delivered += rows;
            ++bands;
        }
        bool complete = !failed && band.dc != nullptr;
        if (complete) Check(delivered == height);
        // After the last row every call delivers 0 rows and writes nothing;
        // after a failure a call must still stay within the band.
        for (uint32_t extra = 0; extra < plan.extraCalls && band.dc != nullptr; ++extra) {
            PrepareBand(band);
            uint32_t rows = kUntouched;
            uint32_t code = GetJpegBand(image, &rows);
            if (!failed) Check(code == 0 && rows == 0);
            if (code != 0) Check(rows == kUntouched);
            CheckBand(band, width, code == 0 ? rows : band.height, code == 0 ? rows : 0, grey);
        }
        // The image ends only once every row was delivered and no band failed.
        uint32_t endCode = EndJpegImage(image);
        if (!complete) Check(endCode == JD_E_MARKER_MISMATCH);
    } else {
        // No scan: no EOI to find where it ended.
        Check(EndJpegImage(image) == JD_E_MARKER_MISMATCH);
    }

    if (!plan.thumbnailFirst) DriveThumbnail(image, word, depth);
    // TermJpegImage releases bands left live; LeakSanitizer checks it.
    if (!plan.terminateLiveBands) FreeJpegBand(image);
}

// The calls that need a walked record, made before the walk: they report
// what docs/behaviour.md says and move nothing, so the walk that follows
// ends as on a fresh record.
void CallsBeforeTheWalk(const uint8_t* data, uint32_t length, uint32_t headerCode, uint32_t width,
                        uint32_t height) {
    JpegImage* early = InitJpegImage(data, length);
    if (early == nullptr) return;
    uint32_t rows = kUntouched;
    Check(EndJpegImage(early) == JD_E_MARKER_MISMATCH);
    Check(StartJpegImage(early) == JD_E_UNSUPPORTED_MARKER);
    Check(GetJpegBand(early, &rows) == JD_E_UNSUPPORTED_MARKER && rows == kUntouched);
    Check(CreateJpegBand(early, nullptr, 0) == nullptr);
    Check(FreeJpegBand(early) == FALSE);
    Check(GetJpegWidth(early) == 0 && GetJpegHeight(early) == 0);
    CheckTime(early);
    Check(ProcessJpegHeaders(early) == headerCode);
    Check(GetJpegWidth(early) == width && GetJpegHeight(early) == height);
    TermJpegImage(early);
}

// ---- What no single host sees -------------------------------------------------

double ThreadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The header walk, nested thumbnails included, does work linear in the
// input's size: a photograph must not freeze its host. The bound is in this
// thread's CPU time (a loaded machine does not trip it), with the
// sanitizers' cost: the costliest headers known, a DHT segment of 64 KiB
// full of tables without codes (each a 128 KiB lookup block), take 0.6 s
// here (8 ms without sanitizers), a third of the bound; a thumbnail fan-out
// of 2.4 KiB took 4 s, thirty times its bound.
constexpr double kHeaderSeconds = 0.05;
constexpr double kHeaderSecondsPerByte = 30e-6;

uint32_t TimedHeaderWalk(JpegImage* image, size_t size) {
    double start = ThreadSeconds();
    uint32_t code = ProcessJpegHeaders(image);
    double seconds = ThreadSeconds() - start;
    if (seconds > kHeaderSeconds + kHeaderSecondsPerByte * static_cast<double>(size)) {
        std::fprintf(stderr, "header walk of %zu bytes took %.3f s of CPU time\n", size, seconds);
        __builtin_trap();
    }
    return code;
}

// Frames up to this size are decoded once more at every SIMD level.
constexpr uint64_t kMaxComparedPixels = uint64_t{1} << 22;

// FNV-1a, 64 bits.
uint64_t Mix(uint64_t hash, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 0x100000001B3u;
    return hash;
}

constexpr uint64_t kFnvStart = 0xCBF29CE484222325u;

// Every code and row count of the plain host sequence on a walked record at
// one kernel level, and the delivered pixels, folded into one number.
uint64_t PlainDecode(JpegImage* image, SimdLevel level) {
    uint64_t hash = kFnvStart;
    uint32_t width = GetJpegWidth(image);
    uint32_t height = GetJpegHeight(image);
    uint32_t header = ProcessJpegHeaders(image);
    hash = Mix(hash, &header, sizeof header);
    image->simdCapSet = 1;
    image->simdCap = level;
    HDC dc = CreateJpegBand(image, nullptr, 64 * 1024);
    BITMAPINFOHEADER info;
    void* bits = nullptr;
    if (dc == nullptr || !GetSelectedDibSection(dc, &info, &bits)) {
        FreeJpegBand(image);
        return Mix(hash, "no band", 7);
    }
    uint32_t bandHeight = GetJpegBandHeight(image);
    uint32_t code = StartJpegImage(image);
    hash = Mix(hash, &code, sizeof code);
    for (uint32_t delivered = 0; code == 0 && delivered < height;) {
        uint32_t rows = 0;
        code = GetJpegBand(image, &rows);
        hash = Mix(hash, &code, sizeof code);
        if (code != 0 || rows == 0) break;
        hash = Mix(hash, &rows, sizeof rows);
        for (uint32_t k = 0; k < rows; ++k)
            hash =
                Mix(hash, static_cast<const uint8_t*>(bits) + size_t{bandHeight - 1 - k} * DibStride(width),
                    3 * size_t{width});
        delivered += rows;
    }
    code = EndJpegImage(image);
    hash = Mix(hash, &code, sizeof code);
    FreeJpegBand(image);
    return hash;
}

// The image and its thumbnail decoded on a fresh record at one level.
uint64_t Outcome(const uint8_t* data, uint32_t length, SimdLevel level) {
    JpegImage* image = InitJpegImage(data, length);
    if (image == nullptr) return 0;
    uint64_t hash = PlainDecode(image, level);
    if (JpegImage* thumbnail = GetExifThumb(image)) {
        uint64_t thumb = PlainDecode(thumbnail, level);
        hash = Mix(hash, &thumb, sizeof thumb);
    }
    TermJpegImage(image);
    return hash;
}

// The same codes and pixels at every level this processor runs. The scalar
// outcome also goes, with a hash of the input, to the file that
// BANDJPEG_FUZZ_OUTCOMES names, so that the builds with the 32-bit and the
// 64-bit bit buffer can be compared over a corpus (.ci/fuzz.sh).
void CompareLevels(const uint8_t* data, uint32_t length, uint64_t pixels) {
    static FILE* outcomes = [] {
        const char* path = std::getenv("BANDJPEG_FUZZ_OUTCOMES");
        return path != nullptr && *path != '\0' ? std::fopen(path, "a") : nullptr;
    }();
    if (pixels > kMaxComparedPixels && outcomes == nullptr) return;
    uint64_t scalar = Outcome(data, length, SimdLevel::kScalar);
    if (outcomes != nullptr) {
        std::fprintf(outcomes, "%016llx %016llx\n",
                     static_cast<unsigned long long>(Mix(kFnvStart, data, length)),
                     static_cast<unsigned long long>(scalar));
        std::fflush(outcomes);
    }
    if (pixels > kMaxComparedPixels) return;
    for (SimdLevel level : {SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kNeon})
        if (SimdLevelRuns(level)) Check(Outcome(data, length, level) == scalar);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    uint32_t length = static_cast<uint32_t>(size);
    FileTypeJpeg(data, length);
    JpegImage* image = InitJpegImage(data, length);
    if (image == nullptr) return 0;
    uint32_t word = PlanWord(data, size);
    uint32_t headerCode = TimedHeaderWalk(image, size);
    uint64_t pixels = uint64_t{GetJpegWidth(image)} * GetJpegHeight(image);
    if (MakePlan(word).callsBeforeWalk)
        CallsBeforeTheWalk(data, length, headerCode, GetJpegWidth(image), GetJpegHeight(image));
    DriveRecord(image, word, 0);
    TermJpegImage(image);
    CompareLevels(data, length, pixels);
    return 0;
}
