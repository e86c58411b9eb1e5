// Every export called at every lifecycle state of a record, out of order
// included. Each call must give the result in the table below (the same
// table is in docs/behaviour.md, "Calls out of order"), must not write an
// out-parameter when it fails, and must leave the record so that the rest of
// the documented sequence still decodes the picture exactly as libjpeg does.
// Run in the sanitizer build, this also shows that no call reads, writes or
// calls through an absent pointer and that nothing leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "band_rows.h"
#include "bandjpeg.h"
#include "exif_builder.h"
#include "reference_jpeg.h"

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5;
constexpr char kSoundFile[] = "SND00042.WAV";

enum Export {
    kProcessJpegHeaders,
    kGetJpegWidth,
    kGetJpegHeight,
    kCreateJpegBand,
    kGetJpegBandHeight,
    kStartJpegImage,
    kGetJpegBand,
    kFreeJpegBand,
    kEndJpegImage,
    kTermJpegImage,
    kGetJpegTime,
    kGetJpegBitsPerPixel,
    kIsExifThumb,
    kGetExifThumb,
    kGetExifSoundFileLen,
    kGetExifSoundFile,
    kExportCount
};

enum State {
    kNullRecord,
    kCreated,
    kHeadersFailed,  // the walk ran out of input where the SOS should be
    kHeadersProcessed,
    kBandReady,
    kScanWithoutBand,  // StartJpegImage before CreateJpegBand
    kScanStarted,
    kMidImage,  // one band of three delivered
    kAfterLastBand,
    kEnded,
    kBandFreedMidImage,
    kTwiceInARow,  // the export called right after itself, in its own step
    kStateCount
};

const char* const kStateNames[kStateCount] = {
    "null record",     "created",       "headers failed",       "headers processed",
    "band ready",      "scan, no band", "scan started",         "mid-image",
    "after last band", "ended",         "band freed mid-image", "twice in a row"};

// Results as the table states them. Numbers are those of the fixture: 48 x 40
// pixels, three components, a 16-row band, a 12-character sound-file name.
const char* const kExpected[kStateCount][kExportCount] = {
    // ProcessJpegHeaders, GetJpegWidth, GetJpegHeight, CreateJpegBand, GetJpegBandHeight, StartJpegImage,
    // GetJpegBand, FreeJpegBand, EndJpegImage, TermJpegImage, GetJpegTime, GetJpegBitsPerPixel,
    // IsExifThumb, GetExifThumb, GetExifSoundFileLen, GetExifSoundFile
    /* null record */
    {"NO_SOI", "0", "0", "null", "0", "UNSUPPORTED_MARKER", "UNSUPPORTED_MARKER", "FALSE", "MARKER_MISMATCH",
     "no-op", "NO_DATE", "0", "0", "null", "0", "1, nothing written"},
    /* created */
    {"0", "0", "0", "null", "0", "UNSUPPORTED_MARKER", "UNSUPPORTED_MARKER", "FALSE", "MARKER_MISMATCH",
     "released", "NO_DATE", "0", "0", "null", "0", "1, nothing written"},
    /* headers failed */
    {"UNSUPPORTED_MARKER", "48", "40", "band", "0", "UNSUPPORTED_MARKER", "UNSUPPORTED_MARKER", "FALSE",
     "MARKER_MISMATCH", "released", "0", "24", "1", "thumbnail", "13", "1, name"},
    /* headers processed */
    {"0", "48", "40", "band", "0", "0", "UNSUPPORTED_MARKER", "FALSE", "MARKER_MISMATCH", "released", "0",
     "24", "1", "thumbnail", "13", "1, name"},
    /* band ready */
    {"0", "48", "40", "band", "16", "0", "UNSUPPORTED_MARKER", "TRUE", "MARKER_MISMATCH", "released", "0",
     "24", "1", "thumbnail", "13", "1, name"},
    /* scan, no band */
    {"0", "48", "40", "band", "0", "UNSUPPORTED_MARKER", "NO_MEMORY", "FALSE", "MARKER_MISMATCH", "released",
     "0", "24", "1", "thumbnail", "13", "1, name"},
    /* scan started */
    {"0", "48", "40", "band", "16", "UNSUPPORTED_MARKER", "0, 16 rows", "TRUE", "MARKER_MISMATCH", "released",
     "0", "24", "1", "thumbnail", "13", "1, name"},
    /* mid-image */
    {"0", "48", "40", "band", "16", "UNSUPPORTED_MARKER", "0, 16 rows", "TRUE", "MARKER_MISMATCH", "released",
     "0", "24", "1", "thumbnail", "13", "1, name"},
    /* after last band */
    {"0", "48", "40", "band", "16", "UNSUPPORTED_MARKER", "0, 0 rows", "TRUE", "0", "released", "0", "24",
     "1", "thumbnail", "13", "1, name"},
    /* ended */
    {"0", "48", "40", "band", "16", "UNSUPPORTED_MARKER", "0, 0 rows", "TRUE", "MARKER_MISMATCH", "released",
     "0", "24", "1", "thumbnail", "13", "1, name"},
    /* band freed mid-image */
    {"0", "48", "40", "band", "16", "UNSUPPORTED_MARKER", "NO_MEMORY", "FALSE", "MARKER_MISMATCH", "released",
     "0", "24", "1", "thumbnail", "13", "1, name"},
    /* twice in a row */
    {"0", "48", "40", "band", "16", "UNSUPPORTED_MARKER", "0, 16 rows", "FALSE", "MARKER_MISMATCH", "-", "0",
     "24", "1", "thumbnail", "13", "1, name"},
};

// The step of the documented sequence in which each export is called; the
// "twice in a row" row calls it there twice.
const State kOwnStep[kExportCount] = {
    kCreated,          kHeadersProcessed, kHeadersProcessed, kHeadersProcessed, kBandReady,
    kBandReady,        kScanStarted,      kAfterLastBand,    kAfterLastBand,    kEnded,
    kHeadersProcessed, kHeadersProcessed, kHeadersProcessed, kHeadersProcessed, kHeadersProcessed,
    kHeadersProcessed};

struct Files {
    std::vector<uint8_t> file;
    std::vector<uint8_t> cutBeforeScan;  // the same file ending where its SOS would start
    std::vector<uint8_t> picture;        // libjpeg's BGR of file
};

const Files& TheFiles() {
    static const Files files = [] {
        Files f;
        EncodeSettings thumb;
        thumb.width = 16;
        thumb.height = 16;
        thumb.seed = 3;
        ExifContent exif;
        exif.dateTimeOriginal = "2026:12:22 14:30:05";
        exif.soundFile = kSoundFile;
        exif.thumbnail = EncodeFixture(thumb);
        EncodeSettings image;
        image.width = 48;
        image.height = 40;
        f.file = InsertAfterSoi(EncodeFixture(image), App1Segment(BuildExifTiff(exif, true)));
        // The last SOS is the image's (the thumbnail inside the Exif has one too).
        for (size_t i = f.file.size() - 2; i > 0; --i) {
            if (f.file[i] == 0xFF && f.file[i + 1] == 0xDA) {
                f.cutBeforeScan.assign(f.file.begin(), f.file.begin() + i);
                break;
            }
        }
        f.picture = ReferenceDecode(f.file).bgr;
        return f;
    }();
    return files;
}

// A record driven through the documented sequence, with what the host has
// collected so far.
struct Record {
    JpegImage* image = nullptr;
    HDC dc = nullptr;
    bool scanStarted = false;
    bool ended = false;
    std::vector<uint8_t> picture;  // rows delivered so far, top-down
};

void CollectBand(Record& record, uint32_t rows) {
    BandRows band;
    ASSERT_TRUE(OpenBandRows(record.dc, &band));
    size_t bytes = size_t{rows} * 3 * band.width;
    record.picture.resize(record.picture.size() + bytes);
    CopyBandRows(band, rows, record.picture.data() + record.picture.size() - bytes);
}

void DeliverBand(Record& record, uint32_t expectedRows) {
    uint32_t rows = kUntouched;
    ASSERT_EQ(GetJpegBand(record.image, &rows), 0u);
    ASSERT_EQ(rows, expectedRows);
    CollectBand(record, rows);
}

Record Enter(State state) {
    const Files& files = TheFiles();
    Record record;
    if (state == kNullRecord) return record;
    const std::vector<uint8_t>& data = state == kHeadersFailed ? files.cutBeforeScan : files.file;
    record.image = InitJpegImage(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_NE(record.image, nullptr);
    if (state == kCreated) return record;
    uint32_t code = ProcessJpegHeaders(record.image);
    EXPECT_EQ(code, state == kHeadersFailed ? JD_E_UNSUPPORTED_MARKER : 0u);
    if (state == kHeadersFailed || state == kHeadersProcessed) return record;
    if (state == kScanWithoutBand) {
        EXPECT_EQ(StartJpegImage(record.image), 0u);
        record.scanStarted = true;
        return record;
    }
    record.dc = CreateJpegBand(record.image, nullptr, 0);
    EXPECT_NE(record.dc, nullptr);
    if (state == kBandReady) return record;
    EXPECT_EQ(StartJpegImage(record.image), 0u);
    record.scanStarted = true;
    if (state == kScanStarted) return record;
    DeliverBand(record, 16);
    if (state == kMidImage) return record;
    if (state == kBandFreedMidImage) {
        EXPECT_EQ(FreeJpegBand(record.image), TRUE);
        record.dc = nullptr;
        return record;
    }
    DeliverBand(record, 16);
    DeliverBand(record, 8);
    if (state == kAfterLastBand) return record;
    EXPECT_EQ(EndJpegImage(record.image), 0u);
    record.ended = true;
    return record;
}

std::string CodeName(uint32_t code) {
    static const std::map<uint32_t, std::string> names = {{0, "0"},
                                                          {JD_E_NO_SOI, "NO_SOI"},
                                                          {JD_E_UNSUPPORTED_MARKER, "UNSUPPORTED_MARKER"},
                                                          {JD_E_MARKER_MISMATCH, "MARKER_MISMATCH"},
                                                          {JD_E_BAD_HUFFMAN_TABLE, "BAD_HUFFMAN_TABLE"},
                                                          {JD_E_NO_MEMORY, "NO_MEMORY"},
                                                          {JD_E_BAD_PRECISION, "BAD_PRECISION"},
                                                          {JD_E_UNSUPPORTED_LAYOUT, "UNSUPPORTED_LAYOUT"},
                                                          {JD_E_UNKNOWN_COMPONENT, "UNKNOWN_COMPONENT"},
                                                          {JD_E_BAD_HUFFMAN_CODE, "BAD_HUFFMAN_CODE"},
                                                          {JD_E_NO_DATE, "NO_DATE"},
                                                          {JD_E_NO_TIME_OUTPUT, "NO_TIME_OUTPUT"}};
    auto found = names.find(code);
    return found != names.end() ? found->second : "code " + std::to_string(code);
}

// Calls the export on the record and renders the result as the table does.
// Failed calls must leave their out-parameters alone.
std::string Call(Export which, Record& record) {
    JpegImage* image = record.image;
    switch (which) {
    case kProcessJpegHeaders:
        return CodeName(ProcessJpegHeaders(image));
    case kGetJpegWidth:
        return std::to_string(GetJpegWidth(image));
    case kGetJpegHeight:
        return std::to_string(GetJpegHeight(image));
    case kCreateJpegBand: {
        HDC dc = CreateJpegBand(image, nullptr, 0);
        if (dc != nullptr) record.dc = dc;
        return dc != nullptr ? "band" : "null";
    }
    case kGetJpegBandHeight:
        return std::to_string(GetJpegBandHeight(image));
    case kStartJpegImage: {
        uint32_t code = StartJpegImage(image);
        if (code == 0) record.scanStarted = true;
        return CodeName(code);
    }
    case kGetJpegBand: {
        uint32_t rows = kUntouched;
        uint32_t code = GetJpegBand(image, &rows);
        if (code != 0) return CodeName(code) + (rows == kUntouched ? "" : ", rows written");
        CollectBand(record, rows);
        return "0, " + std::to_string(rows) + " rows";
    }
    case kFreeJpegBand: {
        BOOL released = FreeJpegBand(image);
        record.dc = nullptr;
        return released ? "TRUE" : "FALSE";
    }
    case kEndJpegImage: {
        uint32_t code = EndJpegImage(image);
        if (code == 0) record.ended = true;
        return CodeName(code);
    }
    case kTermJpegImage:
        if (record.dc != nullptr) FreeJpegBand(image);  // the documented order
        TermJpegImage(image);
        record.image = nullptr;
        return image == nullptr ? "no-op" : "released";
    case kGetJpegTime: {
        SYSTEMTIME time;
        std::memset(&time, 0xEE, sizeof time);
        FILETIME fileTime{kUntouched, kUntouched};
        uint32_t code = GetJpegTime(image, &time, &fileTime);
        if (code == 0) {
            EXPECT_EQ(time.wYear, 2026);
            EXPECT_EQ(time.wSecond, 5);
            return "0";
        }
        bool untouched = time.wYear == 0xEEEE && fileTime.dwLowDateTime == kUntouched;
        return CodeName(code) + (untouched ? "" : ", time written");
    }
    case kGetJpegBitsPerPixel:
        return std::to_string(GetJpegBitsPerPixel(image));
    case kIsExifThumb:
        return std::to_string(IsExifThumb(image));
    case kGetExifThumb:
        return GetExifThumb(image) != nullptr ? "thumbnail" : "null";
    case kGetExifSoundFileLen:
        return std::to_string(GetExifSoundFileLen(image));
    case kGetExifSoundFile: {
        WCHAR name[32];
        std::fill(std::begin(name), std::end(name), WCHAR{0xEEEE});
        int result = GetExifSoundFile(image, name);
        std::string written;
        for (WCHAR c : name) {
            if (c == 0 || c == 0xEEEE) break;
            written += static_cast<char>(c);
        }
        std::string rendered = std::to_string(result) + ", ";
        if (name[0] == 0xEEEE) return rendered + "nothing written";
        return rendered + (written == kSoundFile && name[sizeof kSoundFile - 1] == 0 ? "name" : "other text");
    }
    case kExportCount:
        break;
    }
    return "?";
}

// Finishes the documented sequence from wherever the record stands and
// checks the picture; then releases the record.
void FinishAndRelease(Record& record, bool expectPicture) {
    if (record.image == nullptr) return;
    if (expectPicture) {
        EXPECT_EQ(ProcessJpegHeaders(record.image), 0u);
        if (record.dc == nullptr) record.dc = CreateJpegBand(record.image, nullptr, 0);
        EXPECT_NE(record.dc, nullptr);
        if (!record.scanStarted) {
            EXPECT_EQ(StartJpegImage(record.image), 0u);
        }
        uint32_t height = GetJpegHeight(record.image);
        size_t rowBytes = 3 * size_t{GetJpegWidth(record.image)};
        while (record.dc != nullptr && record.picture.size() < height * rowBytes) {
            uint32_t rows = 0;
            ASSERT_EQ(GetJpegBand(record.image, &rows), 0u);
            ASSERT_GT(rows, 0u);
            CollectBand(record, rows);
        }
        if (!record.ended) {
            EXPECT_EQ(EndJpegImage(record.image), 0u);
        }
        EXPECT_TRUE(record.picture == TheFiles().picture)
            << "the picture after the call differs from libjpeg's";
    }
    FreeJpegBand(record.image);
    TermJpegImage(record.image);
}

const char* const kExportNames[kExportCount] = {
    "ProcessJpegHeaders", "GetJpegWidth",   "GetJpegHeight",       "CreateJpegBand",
    "GetJpegBandHeight",  "StartJpegImage", "GetJpegBand",         "FreeJpegBand",
    "EndJpegImage",       "TermJpegImage",  "GetJpegTime",         "GetJpegBitsPerPixel",
    "IsExifThumb",        "GetExifThumb",   "GetExifSoundFileLen", "GetExifSoundFile"};

TEST(CallOrder, EveryExportAtEveryStateGivesTheTabledResult) {
    const Files& files = TheFiles();
    ASSERT_FALSE(files.cutBeforeScan.empty());
    ASSERT_FALSE(files.picture.empty());
    for (int state = 0; state < kStateCount; ++state) {
        for (int which = 0; which < kExportCount; ++which) {
            SCOPED_TRACE(std::string(kExportNames[which]) + " at \"" + kStateNames[state] + "\"");
            std::string result;
            Record record;
            if (state == kTwiceInARow) {
                // Releasing a record twice is a host fault no library can see.
                if (which == kTermJpegImage) {
                    result = "-";
                } else {
                    record = Enter(kOwnStep[which]);
                    Call(Export(which), record);
                    result = Call(Export(which), record);
                }
            } else {
                record = Enter(State(state));
                result = Call(Export(which), record);
            }
            EXPECT_EQ(result, kExpected[state][which]);
            bool decodable = state != kNullRecord && state != kHeadersFailed;
            FinishAndRelease(record, decodable);
        }
    }
}

// A null rows pointer decodes nothing: the band after it is still the first.
TEST(CallOrder, NullRowsPointerDecodesNothing) {
    Record record = Enter(kScanStarted);
    EXPECT_EQ(GetJpegBand(record.image, nullptr), JD_E_UNSUPPORTED_MARKER);
    FinishAndRelease(record, true);
}

// The thumbnail record goes through the same states; a band call on it before
// its scan, and a query after its band was freed, stay as harmless.
TEST(CallOrder, ThumbnailRecordFollowsTheSameRules) {
    Record record = Enter(kHeadersProcessed);
    JpegImage* thumb = GetExifThumb(record.image);
    ASSERT_NE(thumb, nullptr);
    uint32_t rows = kUntouched;
    EXPECT_EQ(ProcessJpegHeaders(thumb), 0u);
    EXPECT_EQ(GetJpegBand(thumb, &rows), JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(EndJpegImage(thumb), JD_E_MARKER_MISMATCH);
    EXPECT_EQ(StartJpegImage(thumb), 0u);
    EXPECT_EQ(GetJpegBand(thumb, &rows), JD_E_NO_MEMORY);
    EXPECT_EQ(rows, kUntouched);
    EXPECT_NE(CreateJpegBand(thumb, nullptr, 0), nullptr);
    EXPECT_EQ(GetJpegBand(thumb, &rows), 0u);
    EXPECT_EQ(rows, 16u);
    EXPECT_EQ(EndJpegImage(thumb), 0u);
    EXPECT_EQ(FreeJpegBand(thumb), TRUE);
    EXPECT_EQ(FreeJpegBand(thumb), FALSE);
    EXPECT_EQ(GetJpegBandHeight(thumb), 16u);
    FinishAndRelease(record, true);
}

}  // namespace
