// libFuzzer target: the whole host sequence on arbitrary bytes, the Exif
// thumbnail included. Besides the sanitizers it checks what a host relies on:
// rows delivered stay within the band and add up to the height, a failed
// GetJpegBand stores nothing, and the sound file name fits its stated length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bandjpeg.h"
#include "simd_cap.h"

namespace {

// Frames larger than this are taken through headers, queries and band
// creation but not decoded: a crafted table can make every MCU of a huge
// frame decode from fill bits, which would spend seconds per input.
constexpr uint64_t kMaxDecodedPixels = uint64_t{4} << 20;

// The thumbnail of a thumbnail is driven too, down to this depth (the reader
// itself stops nesting earlier).
constexpr int kMaxDepth = 4;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void QueryRecord(JpegImage* image) {
    GetJpegWidth(image);
    GetJpegHeight(image);
    GetJpegBitsPerPixel(image);

    SYSTEMTIME systemTime;
    FILETIME fileTime;
    GetJpegTime(image, &systemTime, &fileTime);
    GetJpegTime(image, &systemTime, nullptr);
    GetJpegTime(image, nullptr, &fileTime);
    uint32_t noOutput = GetJpegTime(image, nullptr, nullptr);
    Check(noOutput == JD_E_NO_DATE || noOutput == JD_E_NO_TIME_OUTPUT);

    IsExifThumb(image);
    GetExifThumb(image);

    uint32_t soundLength = GetExifSoundFileLen(image);
    // Exactly the stated size, so ASan sees a write past it.
    auto* sound = static_cast<WCHAR*>(std::malloc(sizeof(WCHAR) * (soundLength == 0 ? 1 : soundLength)));
    Check(sound != nullptr);
    Check(GetExifSoundFile(image, sound) == 1);
    std::free(sound);
}

// The band budget comes from the input's size, so that both one band of
// 16 rows and taller bands are exercised.
uint32_t BandBudget(JpegImage* image, size_t size) {
    uint32_t stride = ((GetJpegWidth(image) * 3) + 3) & ~3u;
    return (size & 1) ? 0 : stride * 48;
}

void DriveRecord(JpegImage* image, size_t size, int depth) {
    // Reports the first walk's result for a thumbnail; runs the walk for the host's image.
    ProcessJpegHeaders(image);
    QueryRecord(image);

    uint32_t width = GetJpegWidth(image);
    uint32_t height = GetJpegHeight(image);
    HDC band = CreateJpegBand(image, nullptr, BandBudget(image, size));
    uint32_t bandHeight = GetJpegBandHeight(image);
    if (band != nullptr) Check(bandHeight >= 16 && bandHeight % 16 == 0);

    // Out of order as well: StartJpegImage and GetJpegBand must refuse a
    // record whose headers failed, or that has no band, without a fault.
    ApplySimdCap(image);
    if (uint64_t{width} * height <= kMaxDecodedPixels && StartJpegImage(image) == 0) {
        uint32_t delivered = 0;
        // One call more than the bands needed: it must deliver 0 rows.
        uint32_t calls = band == nullptr ? 1 : height / bandHeight + 2;
        for (uint32_t call = 0; call < calls; ++call) {
            uint32_t rows = 0xDEADBEEF;
            if (GetJpegBand(image, &rows) != 0) {
                Check(rows == 0xDEADBEEF);
                break;
            }
            Check(rows <= bandHeight && rows <= height - delivered);
            Check(rows != 0 || delivered == height);
            delivered += rows;
        }
        EndJpegImage(image);
    }

    JpegImage* thumbnail = GetExifThumb(image);
    if (thumbnail != nullptr && depth < kMaxDepth) DriveRecord(thumbnail, size >> 1, depth + 1);
    FreeJpegBand(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    uint32_t length = static_cast<uint32_t>(size);
    FileTypeJpeg(data, length);
    JpegImage* image = InitJpegImage(data, length);
    if (image == nullptr) return 0;
    DriveRecord(image, size, 0);
    TermJpegImage(image);
    return 0;
}
