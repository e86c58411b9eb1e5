// The exports that do their own work: the JPEG test, record creation and
// release, the header call, the queries, the guard and the EOI check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "failure.h"
#include "jpeg_builder.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A heap copy of exactly the given bytes: the sanitizer sees any read past it.
struct ExactInput {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
    explicit ExactInput(const Bytes& data)
        : bytes(new uint8_t[data.size()]), size(static_cast<uint32_t>(data.size())) {
        if (size != 0) std::memcpy(bytes.get(), data.data(), size);
    }
};

Bytes Snapshot(const JpegImage* image) {
    const auto* raw = reinterpret_cast<const uint8_t*>(image);
    return Bytes(raw, raw + sizeof(JpegImage));
}

size_t SegmentLength(const Bytes& jpeg, size_t at) { return (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]; }

// Offset of the first header segment with the given marker code.
size_t FindSegment(const Bytes& jpeg, uint8_t code) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != code) {
        if (jpeg[at + 1] == 0xDA) return 0;
        at += SegmentLength(jpeg, at) + 2;
    }
    return at + 4 <= jpeg.size() ? at : 0;
}

TEST(ExportedInterface, FileTypeJpegReadsOnlyWhatItIsGiven) {
    struct Case {
        Bytes data;
        int expected;
    };
    const Case cases[] = {
        {{}, 0},           {{0xFF}, 0},       {{0xFF, 0xD8}, 1},
        {{0xFF, 0xD9}, 0}, {{0xD8, 0xFF}, 0}, {{0xFF, 0xD8, 0x00}, 1},
    };
    for (const Case& c : cases) {
        ExactInput input(c.data);
        EXPECT_EQ(FileTypeJpeg(input.bytes.get(), input.size), c.expected) << c.data.size();
    }
    // A length below 2 reads nothing, however the bytes look.
    const uint8_t soi[2] = {0xFF, 0xD8};
    EXPECT_EQ(FileTypeJpeg(soi, 0), 0);
    EXPECT_EQ(FileTypeJpeg(soi, 1), 0);
    EXPECT_EQ(FileTypeJpeg(nullptr, 0), 0);
}

TEST(ExportedInterface, InitJpegImageTakesAnyBufferAndCopiesNothing) {
    const Bytes buffers[] = {{}, {0x00}, {'P', 'N', 'G', 0x0D, 0x0A}, {0xFF, 0xD9}};
    for (const Bytes& data : buffers) {
        ExactInput input(data);
        JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
        ASSERT_NE(image, nullptr);
        JpegImage expected;
        std::memset(&expected, 0, sizeof(expected));
        expected.dataSize = input.size;
        expected.dataStart = input.bytes.get();
        expected.cursor = input.bytes.get();
        // The entropy decoder's lookups are left as allocated (it builds
        // them before their first use); every other byte starts at zero.
        Bytes got = Snapshot(image), want = Snapshot(&expected);
        const size_t lookups = offsetof(JpegImage, fastDc);
        const size_t afterLookups = offsetof(JpegImage, plainEndOffset);
        std::fill(got.begin() + lookups, got.begin() + afterLookups, 0);
        EXPECT_EQ(got, want);
        EXPECT_EQ(GetJpegWidth(image), 0u);
        EXPECT_EQ(GetJpegHeight(image), 0u);
        EXPECT_EQ(GetJpegBitsPerPixel(image), 0u);
        EXPECT_EQ(ProcessJpegHeaders(image), JD_E_NO_SOI);
        TermJpegImage(image);
    }
}

TEST(ExportedInterface, QueriesReportTheFrame) {
    struct Case {
        int components;
        uint32_t width, height, bits;
    };
    const Case cases[] = {{1, 23, 9, 8}, {3, 40, 17, 24}};
    for (const Case& c : cases) {
        EncodeSettings settings;
        settings.components = c.components;
        settings.width = c.width;
        settings.height = c.height;
        Bytes jpeg = EncodeFixture(settings);
        ASSERT_FALSE(jpeg.empty());
        JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
        EXPECT_EQ(GetJpegWidth(image), 0u);
        EXPECT_EQ(GetJpegBitsPerPixel(image), 0u);
        ASSERT_EQ(ProcessJpegHeaders(image), 0u);
        EXPECT_EQ(GetJpegWidth(image), c.width);
        EXPECT_EQ(GetJpegHeight(image), c.height);
        EXPECT_EQ(GetJpegBitsPerPixel(image), c.bits);
        TermJpegImage(image);
    }
    // A walk that fails ahead of the frame header leaves the queries at 0.
    Bytes progressive = {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x0B, 8, 0, 16, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xDA};
    JpegImage* image = InitJpegImage(progressive.data(), static_cast<uint32_t>(progressive.size()));
    EXPECT_EQ(ProcessJpegHeaders(image), JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(GetJpegWidth(image), 0u);
    EXPECT_EQ(GetJpegHeight(image), 0u);
    EXPECT_EQ(GetJpegBitsPerPixel(image), 0u);
    TermJpegImage(image);
}

TEST(ExportedInterface, EndJpegImageFindsEoiOrLeavesTheCursor) {
    struct Case {
        Bytes data;
        uint32_t code;
        size_t cursorAfter;
    };
    const Case cases[] = {
        {{0xFF, 0xD9}, 0, 2},
        {{0xFF, 0xD9, 0x00, 0x00}, 0, 2},
        {{0xFF, 0xFF, 0xD9}, 0, 3},  // fill bytes before EOI (T.81 B.1.1.2)
        {{0xFF, 0xFF, 0xFF, 0xD9}, 0, 4},
        {{0xFF, 0xD8}, JD_E_MARKER_MISMATCH, 0},
        // A restart marker after the last MCU, as one camera writes it.
        {{0xFF, 0xD3, 0xFF, 0xD9}, 0, 4},
        {{0xFF, 0xD0, 0xFF, 0xFF, 0xD7, 0xFF, 0xD9}, 0, 7},
        {{0xFF, 0xD0}, JD_E_MARKER_MISMATCH, 0},
        {{0xFF, 0xD3, 0x00, 0xFF, 0xD9}, JD_E_MARKER_MISMATCH, 0},
        {{0xFF, 0xD8, 0xFF, 0xD9}, JD_E_MARKER_MISMATCH, 0},
        {{0xFF, 0xC0, 0xFF, 0xD9}, JD_E_MARKER_MISMATCH, 0},
        {{0x00, 0xFF, 0xD9}, JD_E_MARKER_MISMATCH, 0},
        {{0xFF, 0xFF}, JD_E_MARKER_MISMATCH, 0},
        {{0xFF}, JD_E_MARKER_MISMATCH, 0},
        {{}, JD_E_MARKER_MISMATCH, 0},
    };
    for (const Case& c : cases) {
        ExactInput input(c.data);
        JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
        // Before a scan nothing ends: the bytes are the input's own.
        EXPECT_EQ(EndJpegImage(image), JD_E_MARKER_MISMATCH) << c.data.size();
        EXPECT_EQ(image->cursor, image->dataStart) << c.data.size();
        // The cursor as a scan that just ended leaves it.
        image->scanStarted = 1;
        EXPECT_EQ(EndJpegImage(image), c.code) << c.data.size();
        EXPECT_EQ(static_cast<size_t>(image->cursor - image->dataStart), c.cursorAfter) << c.data.size();
        TermJpegImage(image);
    }
}

// The EOI ends a decode only once every row was delivered, no band failed,
// and it stands right after the data the decode took. Where the data runs
// out, the cursor may well stand on the EOI while rows are missing (the
// reader does not move at a marker); after a failed MCU, or where the scan
// holds bytes the decode did not take, where it stands depends on how far
// the bit reader read ahead (7 bytes with a 64-bit buffer, 3 with a 32-bit
// one): 0 there used to report an image complete that was not, on some
// targets only.
TEST(ExportedInterface, EndJpegImageNeedsEveryRowAndTheEoiRightAfterTheData) {
    // Grey 32 x 32, MCUs of 2 bits (two 1-bit codes in each table): 16 bits
    // of data per band of 16 rows.
    HuffmanSpec dc{0, 0, {2}, {0x00, 0x00}};
    HuffmanSpec ac{1, 0, {2}, {0x00, 0x00}};
    auto stream = [&](const Bytes& data) {
        return Concat({Soi(), Dqt8(0, 1), Dht(dc), Dht(ac), Sof0(32, 32), Sos(1), data, Eoi()});
    };
    struct Case {
        const char* what;
        Bytes data;
        uint32_t calls;  // GetJpegBand calls before EndJpegImage
        bool fails;      // one of them fails
        uint32_t code;
    };
    const Case cases[] = {
        {"both bands", {0, 0, 0, 0}, 2, false, 0},
        {"both bands and a call after them", {0, 0, 0, 0}, 3, false, 0},
        {"no band", {0, 0, 0, 0}, 0, false, JD_E_MARKER_MISMATCH},
        {"one band of two", {0, 0, 0, 0}, 1, false, JD_E_MARKER_MISMATCH},
        {"one band, the data ending with it", {0, 0}, 1, false, JD_E_MARKER_MISMATCH},
        {"the second band failed", {0, 0}, 2, true, JD_E_MARKER_MISMATCH},
        // The calls after it deliver nothing more, and succeed.
        {"the second band failed, then two calls more", {0, 0}, 4, true, JD_E_MARKER_MISMATCH},
        {"the first band failed, and the call after it", {}, 2, true, JD_E_MARKER_MISMATCH},
        {"the last MCU failed", {0, 0, 0}, 2, true, JD_E_MARKER_MISMATCH},
        {"both bands, then a byte they did not take", {0, 0, 0, 0, 0x12}, 2, false, JD_E_MARKER_MISMATCH},
        {"both bands, then 4 bytes", {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}, 2, false, JD_E_MARKER_MISMATCH},
        {"both bands, then a stuffed 0xFF", {0, 0, 0, 0, 0xFF, 0x00}, 2, false, JD_E_MARKER_MISMATCH},
        {"both bands, then 20 bytes", Bytes(24, 0), 2, false, JD_E_MARKER_MISMATCH},
        {"both bands, a fill byte and RST3", {0, 0, 0, 0, 0xFF, 0xFF, 0xD3}, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExactInput input(stream(c.data));
        JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
        ASSERT_EQ(ProcessJpegHeaders(image), 0u);
        ASSERT_NE(CreateJpegBand(image, nullptr, 96 * 16), nullptr);
        ASSERT_EQ(GetJpegBandHeight(image), 16u);
        ASSERT_EQ(StartJpegImage(image), 0u);
        bool failed = false;
        for (uint32_t call = 0; call < c.calls; ++call) {
            uint32_t rows = 0;
            failed = GetJpegBand(image, &rows) != 0 || failed;
        }
        EXPECT_EQ(failed, c.fails);
        const uint8_t* cursor = image->cursor;
        EXPECT_EQ(EndJpegImage(image), c.code);
        if (c.code != 0) {
            EXPECT_EQ(image->cursor, cursor);
            EXPECT_EQ(EndJpegImage(image), c.code);
        }
        FreeJpegBand(image);
        TermJpegImage(image);
    }
}

TEST(ExportedInterface, WholeDecodeInCallOrder) {
    EncodeSettings settings;
    settings.width = 24;
    settings.height = 40;
    Bytes jpeg = EncodeFixture(settings);
    ASSERT_FALSE(jpeg.empty());
    ExactInput input(jpeg);
    JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    ASSERT_NE(CreateJpegBand(image, nullptr, 0), nullptr);
    ASSERT_EQ(StartJpegImage(image), 0u);
    uint32_t total = 0;
    uint32_t calls = 0;
    while (total < 40 && calls < 10) {
        uint32_t rows = 0;
        ASSERT_EQ(GetJpegBand(image, &rows), 0u);
        total += rows;
        ++calls;
    }
    EXPECT_EQ(total, 40u);
    EXPECT_EQ(calls, 3u);
    // After the last band: 0 rows, nothing changes.
    uint32_t rows = 7;
    EXPECT_EQ(GetJpegBand(image, &rows), 0u);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(EndJpegImage(image), 0u);
    EXPECT_EQ(static_cast<size_t>(image->cursor - image->dataStart), jpeg.size());
    // Past the EOI there is nothing left to find.
    EXPECT_EQ(EndJpegImage(image), JD_E_MARKER_MISMATCH);
    EXPECT_EQ(FreeJpegBand(image), TRUE);
    TermJpegImage(image);
}

// A C host cannot catch a C++ exception: every export promises none (the
// calls are not evaluated), and the guard turns whatever a body throws into
// a code.
TEST(ExportedInterface, GuardTurnsEveryExceptionIntoACode) {
    const bool promised[] = {
        noexcept(FileTypeJpeg(nullptr, 0)),
        noexcept(InitJpegImage(nullptr, 0)),
        noexcept(ProcessJpegHeaders(nullptr)),
        noexcept(GetJpegWidth(nullptr)),
        noexcept(GetJpegHeight(nullptr)),
        noexcept(CreateJpegBand(nullptr, nullptr, 0)),
        noexcept(GetJpegBandHeight(nullptr)),
        noexcept(StartJpegImage(nullptr)),
        noexcept(GetJpegBand(nullptr, nullptr)),
        noexcept(FreeJpegBand(nullptr)),
        noexcept(EndJpegImage(nullptr)),
        noexcept(TermJpegImage(nullptr)),
        noexcept(GetJpegTime(nullptr, nullptr, nullptr)),
        noexcept(GetJpegBitsPerPixel(nullptr)),
        noexcept(IsExifThumb(nullptr)),
        noexcept(GetExifThumb(nullptr)),
        noexcept(GetExifSoundFileLen(nullptr)),
        noexcept(GetExifSoundFile(nullptr, nullptr)),
    };
    for (size_t i = 0; i < std::size(promised); ++i) EXPECT_TRUE(promised[i]) << "export " << i + 1;
    EXPECT_EQ(ExceptionToCode([] { return 7u; }), 7u);
    EXPECT_EQ(ExceptionToCode([]() -> uint32_t { RaiseFailure(JD_E_BAD_PRECISION); }), JD_E_BAD_PRECISION);
    EXPECT_EQ(ExceptionToCode([]() -> uint32_t { throw std::bad_alloc(); }), JD_E_NO_MEMORY);
    EXPECT_EQ(ExceptionToCode([]() -> uint32_t { throw std::bad_array_new_length(); }), JD_E_NO_MEMORY);
    EXPECT_EQ(ExceptionToCode([]() -> uint32_t { throw std::runtime_error("x"); }), JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(ExceptionToCode([]() -> uint32_t { throw 42; }), JD_E_UNSUPPORTED_MARKER);
}

// One camera writes a restart marker after the last MCU, right before EOI;
// libjpeg reads such a file without a warning, and so do we.
TEST(ExportedInterface, RestartMarkerBeforeEoiEndsTheImage) {
    for (int interval : {0, 1, 3}) {
        EncodeSettings settings;
        settings.width = 40;
        settings.height = 24;
        settings.restartInterval = interval;
        Bytes jpeg = EncodeFixture(settings);
        ASSERT_GE(jpeg.size(), 4u);
        ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        Bytes withRst = jpeg;
        withRst.insert(withRst.end() - 2, {0xFF, 0xD3});
        ReferenceImage reference = ReferenceDecode(withRst);
        ASSERT_TRUE(reference.ok) << reference.error;
        HostDecode ours = DecodeBuffer(withRst, 0);
        EXPECT_EQ(ours.FirstError(), 0u) << interval;
        EXPECT_EQ(ours.endCode, 0u) << interval;
        EXPECT_EQ(ours.rowsDelivered, 24u) << interval;
        EXPECT_TRUE(ours.bgr == reference.bgr) << interval;
    }
}

TEST(ExportedInterface, CodesRaisedDeepComeBackUnchanged) {
    EncodeSettings settings;
    settings.width = 32;
    settings.height = 32;
    settings.restartInterval = 1;
    const Bytes jpeg = EncodeFixture(settings);
    ASSERT_FALSE(jpeg.empty());
    size_t sof = FindSegment(jpeg, 0xC0);
    size_t dht = FindSegment(jpeg, 0xC4);
    size_t sos = FindSegment(jpeg, 0xDA);
    ASSERT_NE(sof, 0u);
    ASSERT_NE(dht, 0u);
    ASSERT_NE(sos, 0u);
    size_t data = sos + 2 + SegmentLength(jpeg, sos);
    size_t rst = data;
    while (!(jpeg[rst] == 0xFF && jpeg[rst + 1] == 0xD0)) ++rst;

    enum Stage { kHeaders, kStart, kBand, kEnd };
    struct Case {
        const char* what;
        Bytes stream;
        Stage stage;
        uint32_t code;
    };
    auto patched = [&jpeg](size_t at, uint8_t value) {
        Bytes copy = jpeg;
        copy[at] = value;
        return copy;
    };
    Bytes noData(jpeg.begin(), jpeg.begin() + data);
    noData.push_back(0xFF);
    noData.push_back(0xD9);
    const Case cases[] = {
        {"precision 12", patched(sof + 4, 12), kHeaders, JD_E_BAD_PRECISION},
        {"four components", patched(sof + 9, 4), kHeaders, JD_E_UNSUPPORTED_LAYOUT},
        {"DHT identifier 5", patched(dht + 4, jpeg[dht + 4] | 5), kHeaders, JD_E_BAD_HUFFMAN_TABLE},
        {"SOF3", patched(sof + 1, 0xC3), kHeaders, JD_E_UNSUPPORTED_MARKER},
        {"scan names component 9", patched(sos + 5, 9), kStart, JD_E_UNKNOWN_COMPONENT},
        // The data ends at once: the decoder feeds 1-bits, which no code of
        // the DC table covers.
        {"no entropy-coded data", noData, kBand, JD_E_BAD_HUFFMAN_CODE},
        {"RST5 where RST0 belongs", patched(rst + 1, 0xD5), kBand, JD_E_MARKER_MISMATCH},
        {"SOI where EOI belongs", patched(jpeg.size() - 1, 0xD8), kEnd, JD_E_MARKER_MISMATCH},
    };
    for (const Case& c : cases) {
        HostDecode ours = DecodeBuffer(c.stream, 0);
        uint32_t got = c.stage == kHeaders ? ours.headerCode
                       : c.stage == kStart ? ours.startCode
                       : c.stage == kBand  ? ours.bandCode
                                           : ours.endCode;
        EXPECT_EQ(got, c.code) << c.what;
        EXPECT_EQ(ours.FirstError(), c.code) << c.what;
    }

    // A failed band call stores nothing through rows.
    JpegImage* image = InitJpegImage(noData.data(), static_cast<uint32_t>(noData.size()));
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    ASSERT_NE(CreateJpegBand(image, nullptr, 0), nullptr);
    ASSERT_EQ(StartJpegImage(image), 0u);
    uint32_t rows = 12345;
    EXPECT_EQ(GetJpegBand(image, &rows), JD_E_BAD_HUFFMAN_CODE);
    EXPECT_EQ(rows, 12345u);
    FreeJpegBand(image);
    TermJpegImage(image);
}

TEST(ExportedInterface, HeaderCallRunsOnce) {
    EncodeSettings settings;
    const Bytes good = EncodeFixture(settings);
    const Bytes bad = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x05};
    for (const Bytes* stream : {&good, &bad}) {
        JpegImage* image = InitJpegImage(stream->data(), static_cast<uint32_t>(stream->size()));
        uint32_t first = ProcessJpegHeaders(image);
        EXPECT_EQ(first, stream == &good ? 0u : JD_E_UNSUPPORTED_MARKER);
        Bytes before = Snapshot(image);
        EXPECT_EQ(ProcessJpegHeaders(image), first);
        EXPECT_EQ(Snapshot(image), before);
        TermJpegImage(image);
    }
}

TEST(ExportedInterface, ReleaseAfterAFailedWalkFreesWhatWasAllocated) {
    // Every table slot filled, then a progressive frame header: the walk
    // fails with twelve tables and the five conversion blocks in the record.
    // The sanitizer build reports a leak or a double release.
    Bytes stream = {0xFF, 0xD8};
    for (uint8_t slot = 0; slot < 4; ++slot) {
        stream.insert(stream.end(), {0xFF, 0xDB, 0x00, 0x43, slot});
        stream.insert(stream.end(), 64, 1);
    }
    for (uint8_t tcTh : {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13}) {
        // Two 2-bit codes: Lh = 2 + 1 + 16 + 2.
        stream.insert(stream.end(), {0xFF, 0xC4, 0x00, 0x15, tcTh, 0, 2});
        stream.insert(stream.end(), 14, 0);
        stream.insert(stream.end(), {1, 2});
    }
    stream.insert(stream.end(), {0xFF, 0xC2, 0x00, 0x0B, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xFF, 0xDA});
    ExactInput input(stream);
    JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
    EXPECT_EQ(ProcessJpegHeaders(image), JD_E_UNSUPPORTED_MARKER);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(image->quantTables[i], nullptr);
        EXPECT_NE(image->dcTables[i], nullptr);
        EXPECT_NE(image->acTables[i], nullptr);
    }
    // The scan start on this record finds no frame and allocates nothing.
    EXPECT_NE(StartJpegImage(image), 0u);
    EXPECT_EQ(image->coefBuffer, nullptr);
    TermJpegImage(image);
}

TEST(ExportedInterface, NullRecordIsRefusedByEveryExport) {
    uint32_t rows = 99;
    SYSTEMTIME systemTime;
    FILETIME fileTime;
    WCHAR wide[4] = {7, 7, 7, 7};
    EXPECT_EQ(ProcessJpegHeaders(nullptr), JD_E_NO_SOI);
    EXPECT_EQ(GetJpegWidth(nullptr), 0u);
    EXPECT_EQ(GetJpegHeight(nullptr), 0u);
    EXPECT_EQ(GetJpegBitsPerPixel(nullptr), 0u);
    EXPECT_EQ(CreateJpegBand(nullptr, nullptr, 65536), nullptr);
    EXPECT_EQ(GetJpegBandHeight(nullptr), 0u);
    EXPECT_EQ(StartJpegImage(nullptr), JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(GetJpegBand(nullptr, &rows), JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(rows, 99u);
    EXPECT_EQ(FreeJpegBand(nullptr), FALSE);
    EXPECT_EQ(EndJpegImage(nullptr), JD_E_MARKER_MISMATCH);
    TermJpegImage(nullptr);
    EXPECT_EQ(GetJpegTime(nullptr, &systemTime, &fileTime), JD_E_NO_DATE);
    EXPECT_EQ(IsExifThumb(nullptr), 0);
    EXPECT_EQ(GetExifThumb(nullptr), nullptr);
    EXPECT_EQ(GetExifSoundFileLen(nullptr), 0u);
    EXPECT_EQ(GetExifSoundFile(nullptr, wide), 1);
    EXPECT_EQ(wide[0], 7);
    // A valid record with a null rows pointer decodes nothing.
    JpegImage* image = InitJpegImage(nullptr, 0);
    EXPECT_EQ(GetJpegBand(image, nullptr), JD_E_UNSUPPORTED_MARKER);
    TermJpegImage(image);
}

}  // namespace
