// Allocation failure sweep: for every n, the n-th allocation along a complete
// host sequence (an image with an Exif thumbnail and a sound-file name, the
// thumbnail decoded too) is refused. The call in progress must report it as
// documented, the calls after it must behave as documented, a host that
// retries a retryable call must get the reference picture, and the record's
// release must leave no block behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "allocation_hooks.h"
#include "band_rows.h"
#include "bandjpeg.h"
#include "exif_builder.h"
#include "reference_jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUntouched = 0xA5A5A5A5;
constexpr char kSoundFile[] = "SND00042.WAV";

void Put16(Bytes& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One little-endian IFD at the end of tiff; entries are (tag, LONG, 1, value).
size_t AppendIfd(Bytes& tiff, const std::vector<std::pair<uint16_t, uint32_t>>& entries, uint32_t next) {
    size_t at = tiff.size();
    tiff.resize(at + 2 + 12 * entries.size() + 4);
    Put16(tiff, at, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t entry = at + 2 + 12 * i;
        Put16(tiff, entry, entries[i].first);
        Put16(tiff, entry + 2, 4);
        Put32(tiff, entry + 4, 1);
        Put32(tiff, entry + 8, entries[i].second);
    }
    Put32(tiff, at + 2 + 12 * entries.size(), next);
    return at;
}

// The camera layout: IFD0 (Exif IFD pointer) -> IFD1 (Compression 6,
// JPEGInterchangeFormat, JPEGInterchangeFormatLength); the Exif IFD holds
// DateTimeOriginal and RelatedSoundFile. Returned as an APP1 segment.
Bytes ExifSegment(const Bytes& thumbnail) {
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto appendText = [&tiff](const char* text) {
        size_t at = tiff.size();
        tiff.insert(tiff.end(), text, text + std::strlen(text) + 1);
        return static_cast<uint32_t>(at);
    };
    uint32_t date = appendText("2026:12:22 14:30:05");
    uint32_t sound = appendText(kSoundFile);
    uint32_t thumbAt = static_cast<uint32_t>(tiff.size());
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    uint32_t exifIfd = static_cast<uint32_t>(AppendIfd(tiff, {{0x9003, date}, {0xA004, sound}}, 0));
    size_t ifd1 = AppendIfd(tiff, {{0x0103, 6}, {0x0201, thumbAt}, {0x0202, uint32_t(thumbnail.size())}}, 0);
    size_t ifd0 = AppendIfd(tiff, {{0x8769, exifIfd}}, static_cast<uint32_t>(ifd1));
    Put32(tiff, 4, static_cast<uint32_t>(ifd0));

    Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    size_t length = segment.size() - 2;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length);
    return segment;
}

struct Fixture {
    Bytes file;
    Bytes thumbnail;
    Bytes picture;       // reference BGR of the image
    Bytes thumbPicture;  // reference BGR of the thumbnail
};

// Where the Exif APP1 stands: right after SOI, or as the last segment before
// the SOS, so that a walk failing inside it has the cursor near the scan.
enum class ExifPlace { kAfterSoi, kBeforeSos };

size_t FirstSos(const Bytes& jpeg) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA)
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    return at;
}

const Fixture& TheFixture(ExifPlace place) {
    static Fixture fixtures[2];
    Fixture& fixture = fixtures[static_cast<int>(place)];
    if (fixture.file.empty()) {
        Fixture& f = fixture;
        EncodeSettings image;
        image.width = 41;
        image.height = 35;
        image.restartInterval = 2;
        EncodeSettings thumb;
        thumb.width = 20;
        thumb.height = 12;
        thumb.hSamp = 1;
        thumb.vSamp = 1;
        thumb.seed = 7;
        f.thumbnail = EncodeFixture(thumb);
        Bytes plain = EncodeFixture(image);
        Bytes exif = ExifSegment(f.thumbnail);
        size_t at = place == ExifPlace::kAfterSoi ? 2 : FirstSos(plain);
        f.file.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at));
        f.file.insert(f.file.end(), exif.begin(), exif.end());
        f.file.insert(f.file.end(), plain.begin() + static_cast<std::ptrdiff_t>(at), plain.end());
        f.picture = ReferenceDecode(f.file).bgr;
        f.thumbPicture = ReferenceDecode(f.thumbnail).bgr;
    }
    return fixture;
}

// What one run of the host saw.
struct HostRun {
    std::string refusedIn;  // the call during which the refused allocation was asked for
    Bytes picture;
    Bytes thumbPicture;
    bool thumbnailPresent = false;
};

// Calls call(); if the refused allocation was asked for during it, names
// the call in run.refusedIn and returns true.
template <typename Call>
bool RefusedDuring(HostRun& run, const char* name, Call call) {
    bool before = AllocationRefused();
    call();
    if (before || !AllocationRefused()) return false;
    run.refusedIn = name;
    return true;
}

// Rows delivered so far, stacked top-down without padding.
void CollectRows(HDC dc, uint32_t width, uint32_t rows, Bytes& picture) {
    BandRows band;
    ASSERT_TRUE(OpenBandRows(dc, &band));
    ASSERT_EQ(band.width, width);
    picture.resize(picture.size() + size_t{rows} * 3 * width);
    CopyBandRows(band, rows, picture.data() + picture.size() - size_t{rows} * 3 * width);
}

// The calls after a failed ProcessJpegHeaders: the header walk stopped
// before the scan, so nothing can be started, decoded or ended.
void ExpectNothingDecodable(JpegImage* image, const char* who) {
    uint32_t rows = kUntouched;
    EXPECT_EQ(ProcessJpegHeaders(image), JD_E_NO_MEMORY) << who << ": the first walk's result";
    HDC dc = CreateJpegBand(image, nullptr, 0);
    EXPECT_EQ(dc != nullptr, GetJpegWidth(image) != 0) << who;
    EXPECT_EQ(StartJpegImage(image), JD_E_UNSUPPORTED_MARKER) << who;
    EXPECT_EQ(GetJpegBand(image, &rows), JD_E_UNSUPPORTED_MARKER) << who;
    EXPECT_EQ(rows, kUntouched) << who;
    EXPECT_EQ(EndJpegImage(image), JD_E_MARKER_MISMATCH) << who;
    EXPECT_EQ(FreeJpegBand(image), dc != nullptr ? TRUE : FALSE) << who;
}

// Band, scan, bands and end of a record whose headers were processed. A
// refused band or scan start is checked for its documented follow-up and
// then retried once, as a host that waits for memory would.
void DecodeRecordChecked(HostRun& run, JpegImage* image, const char* who, Bytes& picture) {
    std::string prefix = who;
    uint32_t width = GetJpegWidth(image);
    uint32_t height = GetJpegHeight(image);
    HDC dc = nullptr;
    uint32_t rows = kUntouched;
    if (RefusedDuring(run, (prefix + " CreateJpegBand").c_str(),
                      [&] { dc = CreateJpegBand(image, nullptr, 0); })) {
        // The stand-in's window DC is only a source of compatibility: losing
        // it still gives a band. Losing the memory DC or the DIB section
        // gives none.
        if (dc == nullptr) {
            EXPECT_EQ(GetJpegBand(image, &rows), JD_E_UNSUPPORTED_MARKER) << who;
            EXPECT_EQ(rows, kUntouched) << who;
            dc = CreateJpegBand(image, nullptr, 0);
        }
    }
    ASSERT_NE(dc, nullptr) << who;
    uint32_t code = kUntouched;
    if (RefusedDuring(run, (prefix + " StartJpegImage").c_str(), [&] { code = StartJpegImage(image); })) {
        EXPECT_EQ(code, JD_E_NO_MEMORY) << who;
        EXPECT_EQ(GetJpegBand(image, &rows), JD_E_UNSUPPORTED_MARKER) << who;
        EXPECT_EQ(rows, kUntouched) << who;
        EXPECT_EQ(EndJpegImage(image), JD_E_MARKER_MISMATCH) << who;
        code = StartJpegImage(image);
    }
    ASSERT_EQ(code, 0u) << who;
    uint32_t delivered = 0;
    while (delivered < height) {
        rows = kUntouched;
        ASSERT_FALSE(RefusedDuring(run, "GetJpegBand", [&] { code = GetJpegBand(image, &rows); }))
            << who << ": a band allocates nothing";
        ASSERT_EQ(code, 0u) << who;
        ASSERT_GT(rows, 0u) << who;
        CollectRows(dc, width, rows, picture);
        delivered += rows;
    }
    EXPECT_EQ(EndJpegImage(image), 0u) << who;
    EXPECT_EQ(FreeJpegBand(image), TRUE) << who;
}

// The whole host sequence for the fixture, with the n-th allocation refused
// (n = 0: none). Ends with every record released.
HostRun RunHost(long n, ExifPlace place) {
    const Fixture& fixture = TheFixture(place);
    HostRun run;
    SetAllocationFailureCountdown(n);
    JpegImage* image = nullptr;
    if (RefusedDuring(run, "InitJpegImage", [&] {
            image = InitJpegImage(fixture.file.data(), static_cast<uint32_t>(fixture.file.size()));
        })) {
        EXPECT_EQ(image, nullptr);
        return run;
    }
    EXPECT_NE(image, nullptr);
    if (image == nullptr) return run;

    uint32_t code = kUntouched;
    bool refused = RefusedDuring(run, "ProcessJpegHeaders", [&] { code = ProcessJpegHeaders(image); });
    JpegImage* thumb = GetExifThumb(image);
    run.thumbnailPresent = thumb != nullptr;
    EXPECT_EQ(IsExifThumb(image), thumb != nullptr ? 1 : 0);
    if (code != 0) {
        // The image's own tables or the sound-file copy.
        EXPECT_TRUE(refused);
        EXPECT_EQ(code, JD_E_NO_MEMORY);
        ExpectNothingDecodable(image, "image");
        TermJpegImage(image);
        return run;
    }
    // The thumbnail's walk runs inside the image's and fails on its own: its
    // record is missing (InitJpegImage refused) or reports the code.
    uint32_t thumbCode = thumb != nullptr ? ProcessJpegHeaders(thumb) : JD_E_NO_MEMORY;
    if (refused) {
        run.refusedIn = "thumbnail ProcessJpegHeaders";
        EXPECT_EQ(thumbCode, JD_E_NO_MEMORY);
    }
    EXPECT_EQ(GetExifSoundFileLen(image), sizeof kSoundFile);

    DecodeRecordChecked(run, image, "image", run.picture);
    if (thumb != nullptr) {
        if (thumbCode == 0)
            DecodeRecordChecked(run, thumb, "thumbnail", run.thumbPicture);
        else
            ExpectNothingDecodable(thumb, "thumbnail");
    }
    TermJpegImage(image);
    return run;
}

class AllocationFailure : public testing::TestWithParam<ExifPlace> {};

TEST_P(AllocationFailure, EveryRefusedAllocationIsReportedAndNothingLeaks) {
    const Fixture& fixture = TheFixture(GetParam());
    ASSERT_FALSE(fixture.picture.empty());
    ASSERT_FALSE(fixture.thumbPicture.empty());

    HostRun clean = RunHost(0, GetParam());
    long total = AllocationsMade();
    EXPECT_EQ(LiveAllocations(), 0);
    EXPECT_TRUE(clean.refusedIn.empty());
    ASSERT_TRUE(clean.thumbnailPresent);
    EXPECT_EQ(clean.picture, fixture.picture);
    EXPECT_EQ(clean.thumbPicture, fixture.thumbPicture);
    ASSERT_GT(total, 0);

    std::set<std::string> reached;
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " refused");
        HostRun run = RunHost(n, GetParam());
        EXPECT_TRUE(AllocationRefused());
        EXPECT_FALSE(run.refusedIn.empty());
        EXPECT_EQ(LiveAllocations(), 0) << "refused in " << run.refusedIn;
        reached.insert(run.refusedIn);
        // Whatever was refused in a retryable call, the pictures come out whole.
        if (run.refusedIn.find("CreateJpegBand") != std::string::npos ||
            run.refusedIn.find("StartJpegImage") != std::string::npos) {
            EXPECT_EQ(run.picture, fixture.picture);
            EXPECT_EQ(run.thumbPicture, fixture.thumbPicture);
        }
        if (run.refusedIn == "thumbnail ProcessJpegHeaders") {
            EXPECT_EQ(run.picture, fixture.picture);
        }
    }
    // The sweep reaches every stage that allocates. On Windows the band is
    // the system's own GDI objects, none of them a hooked allocation.
    std::vector<const char*> stages = {"InitJpegImage", "ProcessJpegHeaders", "thumbnail ProcessJpegHeaders",
                                       "image StartJpegImage", "thumbnail StartJpegImage"};
#if !defined(_WIN32)
    stages.push_back("image CreateJpegBand");
    stages.push_back("thumbnail CreateJpegBand");
#endif
    for (const char* call : stages) EXPECT_EQ(reached.count(call), 1u) << call;
    std::printf("%ld allocations along the host sequence, each refused in a run of its own\n", total);
    SetAllocationFailureCountdown(0);
}

// A directory that gives its thumbnail's length many times makes one record,
// as one that gives it once: allocations count the records (and their
// tables) made, so a reader that made a record per length entry, at every
// level, would take lengths^k times as many at level k.
TEST(ThumbnailFanOut, TakesTheAllocationsOfOneLengthPerDirectory) {
    const Bytes innermost = {0xFF, 0xD8, 0xFF, 0xDA};
    auto allocations = [](const Bytes& file) {
        SetAllocationFailureCountdown(0);
        long live = LiveAllocations();
        JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
        EXPECT_EQ(ProcessJpegHeaders(image), 0u);
        long made = AllocationsMade();
        TermJpegImage(image);
        EXPECT_EQ(LiveAllocations(), live);
        return made;
    };
    long once = allocations(ThumbnailFanOut(innermost, 3, 1));
    EXPECT_EQ(allocations(ThumbnailFanOut(innermost, 3, 12)), once);
    EXPECT_EQ(allocations(ThumbnailFanOut(innermost, 2, 500)), allocations(ThumbnailFanOut(innermost, 2, 1)));
}

// The band is the record's until FreeJpegBand: a record released with its
// band (or its thumbnail's band) still live releases that too.
TEST(LiveBands, TermJpegImageReleasesThemWithoutFreeJpegBand) {
    const Fixture& fixture = TheFixture(ExifPlace::kAfterSoi);
    struct Case {
        const char* what;
        bool imageBand;
        bool imageDecoded;
        bool thumbBand;
        bool twoBands;  // a second CreateJpegBand on the image first
    };
    const Case cases[] = {
        {"image band, nothing decoded", true, false, false, false},
        {"image band after the whole decode", true, true, false, false},
        {"thumbnail band only", false, false, true, false},
        {"both bands, image decoded", true, true, true, false},
        {"image band made twice", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetAllocationFailureCountdown(0);
        JpegImage* image = InitJpegImage(fixture.file.data(), static_cast<uint32_t>(fixture.file.size()));
        ASSERT_EQ(ProcessJpegHeaders(image), 0u);
        if (c.imageBand) {
            if (c.twoBands) {
                ASSERT_NE(CreateJpegBand(image, nullptr, 0), nullptr);
            }
            ASSERT_NE(CreateJpegBand(image, nullptr, 0), nullptr);
        }
        if (c.imageDecoded) {
            ASSERT_EQ(StartJpegImage(image), 0u);
            uint32_t rows = 0;
            for (uint32_t done = 0; done < GetJpegHeight(image); done += rows)
                ASSERT_EQ(GetJpegBand(image, &rows), 0u);
        }
        if (c.thumbBand) {
            JpegImage* thumb = GetExifThumb(image);
            ASSERT_NE(thumb, nullptr);
            ASSERT_NE(CreateJpegBand(thumb, nullptr, 0), nullptr);
            ASSERT_EQ(StartJpegImage(thumb), 0u);
        }
        long live = LiveAllocations();
        TermJpegImage(image);
        EXPECT_EQ(LiveAllocations(), 0) << live << " blocks live before TermJpegImage";
    }
}

INSTANTIATE_TEST_SUITE_P(ExifPlaces, AllocationFailure,
                         testing::Values(ExifPlace::kAfterSoi, ExifPlace::kBeforeSos),
                         [](const testing::TestParamInfo<ExifPlace>& info) {
                             return info.param == ExifPlace::kAfterSoi ? "ExifAfterSoi" : "ExifBeforeSos";
                         });

}  // namespace
