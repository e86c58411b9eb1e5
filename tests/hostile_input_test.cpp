// Hostile input: files made to cost the decoder work out of proportion to
// their size, segments whose length fields lie, failed header walks, calls
// ahead of the walk and teardown with bands still live. Each fixture is
// built byte by byte and checked through the exported functions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "exif_builder.h"
#include "jpeg_builder.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"

namespace {

// ---- Decoding from fill bits ------------------------------------------------

// DC and AC tables of two 1-bit codes, so that the all-ones pattern is a
// code: 0 and 1 are both DC size 0 and both end of block. Every block then
// takes exactly 2 bits, of real data or of the 1-bits fed at a marker.
Bytes OneBitTables(bool oneSegment) {
    HuffmanSpec dc{0, 0, {2}, {0x00, 0x00}};
    HuffmanSpec ac{1, 0, {2}, {0x00, 0x00}};
    if (oneSegment) {
        Bytes both = HuffmanTableBytes(dc);
        Bytes second = HuffmanTableBytes(ac);
        both.insert(both.end(), second.begin(), second.end());
        return Segment(0xC4, both);
    }
    return Concat({Dht(dc), Dht(ac)});
}

// A stream over the given entropy-coded bytes; lumaSampling 0 is grey.
Bytes OneBitStream(uint32_t width, uint32_t height, uint8_t lumaSampling, const Bytes& entropy,
                   uint32_t restartInterval = 0) {
    return Concat({Soi(), Dqt8(0, 1), OneBitTables(false), Sof0(width, height, lumaSampling),
                   restartInterval != 0 ? Dri(restartInterval) : Bytes{}, Sos(lumaSampling == 0 ? 1 : 3),
                   entropy, Eoi()});
}

struct BandRun {
    uint32_t headerCode = 0;
    uint32_t startCode = 0;
    uint32_t failedCode = 0;  // the first failing GetJpegBand, or 0
    uint32_t rowsAfterFailure = 0;
    uint32_t rowsDelivered = 0;
    uint32_t calls = 0;
    uint32_t endCode = 0;
    double seconds = 0;
};

// The host loop of the README, on an exact-size copy of the bytes.
BandRun RunBands(const Bytes& jpeg, uint32_t budget) {
    Bytes copy(jpeg);
    copy.shrink_to_fit();
    BandRun run;
    auto start = std::chrono::steady_clock::now();
    JpegImage* image = InitJpegImage(copy.data(), static_cast<uint32_t>(copy.size()));
    run.headerCode = ProcessJpegHeaders(image);
    if (run.headerCode == 0 && CreateJpegBand(image, nullptr, budget) != nullptr) {
        run.startCode = StartJpegImage(image);
        while (run.startCode == 0 && run.rowsDelivered < GetJpegHeight(image)) {
            uint32_t rows = 0xDEAD;
            ++run.calls;
            uint32_t code = GetJpegBand(image, &rows);
            if (code != 0) {
                run.failedCode = code;
                run.rowsAfterFailure = rows;
                break;
            }
            run.rowsDelivered += rows;
        }
        if (run.startCode == 0 && run.failedCode == 0) run.endCode = EndJpegImage(image);
    }
    FreeJpegBand(image);
    TermJpegImage(image);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// 65535 x 65535 pixels and no entropy-coded data at all: before this was
// refused, every row was decoded from fill bits, with every call returning 0.
TEST(DecompressionBomb, GiantFramesWithoutDataEndAtTheFirstMcu) {
    struct BombCase {
        const char* what;
        Bytes jpeg;
        size_t size;
    };
    const BombCase cases[] = {
        {"grey", OneBitStream(65535, 65535, 0, {}), 142},
        {"colour 2x2", OneBitStream(65535, 65535, 0x22, {}), 0},
        {"colour 1x1, one DHT",
         Concat({Soi(), Dqt8(0, 1), OneBitTables(true), Sof0(65535, 65535, 0x11), Sos(3), Eoi()}), 0},
    };
    for (const BombCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.size != 0) {
            EXPECT_EQ(c.jpeg.size(), c.size);
        }
        BandRun run = RunBands(c.jpeg, 64 * 1024);
        ASSERT_EQ(run.headerCode, 0u);
        ASSERT_EQ(run.startCode, 0u);
        EXPECT_EQ(run.failedCode, JD_E_BAD_HUFFMAN_CODE) << std::hex << run.failedCode;
        EXPECT_EQ(run.rowsAfterFailure, 0xDEADu);
        EXPECT_EQ(run.calls, 1u);
        EXPECT_EQ(run.rowsDelivered, 0u);
        EXPECT_LT(run.seconds, 1.0);
        std::printf("%s bomb (%zu bytes): code 0x%08X after %.4f s\n", c.what, c.jpeg.size(), run.failedCode,
                    run.seconds);
    }
}

// A zero byte is four grey MCUs here (2 bits each). The data runs out exactly
// where it holds MCUs and one bit short of them: the former decodes whole,
// the latter fails, with the code of bits no code stands for.
TEST(DecompressionBomb, EveryMcuCostsInputBits) {
    struct BoundaryCase {
        const char* what;
        uint32_t width;
        uint8_t lumaSampling;
        uint32_t restartInterval;
        Bytes entropy;
        uint32_t code;
    };
    const BoundaryCase cases[] = {
        {"4 grey MCUs in one byte", 32, 0, 0, {0x00}, 0},
        {"2 grey MCUs and four padding bits", 16, 0, 0, {0x0F}, 0},
        {"5 grey MCUs from one byte", 40, 0, 0, {0x00}, JD_E_BAD_HUFFMAN_CODE},
        {"1 grey MCU without data", 8, 0, 0, {}, JD_E_BAD_HUFFMAN_CODE},
        // The 2x1 MCU takes 4 blocks, 8 bits.
        {"2 colour 2x1 MCUs in two bytes", 32, 0x21, 0, {0x00, 0x00}, 0},
        {"3 colour 2x1 MCUs from two bytes", 48, 0x21, 0, {0x00, 0x00}, JD_E_BAD_HUFFMAN_CODE},
        // A stuffed 0xFF 0x00 is one data byte: four MCUs, all from 1-bits of data.
        {"4 grey MCUs in a stuffed byte", 32, 0, 0, {0xFF, 0x00}, 0},
        // Interval 1: the second interval is empty, its RST follows the first at once.
        {"restart interval without data", 16, 0, 1, {0x3F, 0xFF, 0xD0}, JD_E_BAD_HUFFMAN_CODE},
        {"restart intervals with data", 16, 0, 1, {0x3F, 0xFF, 0xD0, 0x3F}, 0},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        BandRun run = RunBands(OneBitStream(c.width, 8, c.lumaSampling, c.entropy, c.restartInterval), 0);
        ASSERT_EQ(run.startCode, 0u);
        EXPECT_EQ(run.failedCode, c.code) << std::hex << run.failedCode;
        EXPECT_EQ(run.rowsDelivered, c.code == 0 ? 8u : 0u);
        if (c.code == 0) {
            EXPECT_EQ(run.endCode, 0u) << std::hex << run.endCode;
        }
    }
}

// Data for exactly two bands of a tall picture: both are delivered (as grey
// 128, DC 0 everywhere), the third fails at its first MCU, and nothing
// delivered before is taken back. 256 pixels per byte, the bound for grey.
TEST(DecompressionBomb, RowsBeforeTheDataEndsStayDelivered) {
    constexpr uint32_t kWidth = 256;  // 32 MCUs a row, 64 a band, 16 bytes a band
    Bytes jpeg = OneBitStream(kWidth, 4096, 0, Bytes(32, 0x00));
    jpeg.shrink_to_fit();
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    HDC dc = CreateJpegBand(image, nullptr, 0);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(StartJpegImage(image), 0u);
    BITMAPINFOHEADER header;
    void* bits = nullptr;
    ASSERT_TRUE(GetSelectedDibSection(dc, &header, &bits));
    const auto* pixels = static_cast<const uint8_t*>(bits);
    uint32_t rows = 0;
    for (int band = 0; band < 2; ++band) {
        ASSERT_EQ(GetJpegBand(image, &rows), 0u) << "band " << band;
        ASSERT_EQ(rows, 16u);
        for (size_t i = 0; i < size_t{kWidth} * 3 * 16; ++i) ASSERT_EQ(pixels[i], 128) << i;
    }
    rows = 777;
    EXPECT_EQ(GetJpegBand(image, &rows), JD_E_BAD_HUFFMAN_CODE);
    EXPECT_EQ(rows, 777u);
    // The rows of the second band are still in the bitmap.
    for (size_t i = 0; i < size_t{kWidth} * 3 * 16; ++i) ASSERT_EQ(pixels[i], 128) << i;
    FreeJpegBand(image);
    TermJpegImage(image);
}

// ---- Header walk work --------------------------------------------------------

// Seconds of one ProcessJpegHeaders on an exact-size copy; the record is
// handed to check before it is released.
template <typename Check>
double TimedHeaderWalk(const Bytes& jpeg, Check check) {
    Bytes copy(jpeg);
    copy.shrink_to_fit();
    JpegImage* image = InitJpegImage(copy.data(), static_cast<uint32_t>(copy.size()));
    auto start = std::chrono::steady_clock::now();
    uint32_t code = ProcessJpegHeaders(image);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, 0u);
    check(image);
    TermJpegImage(image);
    return seconds;
}

// Thumbnails three levels deep, the depth bound, each directory giving its
// thumbnail's length n times. A reader that made (and walked) a record per length entry did
// 1 + n + n^2 + n^3 header walks: hours for the 64 KiB file at the end. One
// record per level makes the walk linear in the file's size; the bound is a
// hundred times what it takes (sanitizers and emulators included).
TEST(HeaderWalk, ThumbnailFanOutWalksEachLevelOnce) {
    // The innermost header holds a Huffman table without codes: the largest
    // lookup block (128 KiB) for 19 bytes, built once per walk of it.
    HuffmanSpec noCodes{0, 0, {}, {}};
    Bytes innermost = Concat({Soi(), Dht(noCodes), {0xFF, 0xDA}});
    for (uint32_t lengths : {4u, 16u, 64u, 256u, 1815u}) {
        Bytes file = ThumbnailFanOut(innermost, 3, lengths);
        if (lengths == 1815) {
            EXPECT_GT(file.size(), 63u * 1024);
            EXPECT_LE(file.size(), 64u * 1024);
        }
        double seconds = TimedHeaderWalk(file, [](JpegImage* image) {
            // Three levels of records below the image, the last of them the
            // innermost stream's.
            JpegImage* record = image;
            for (int depth = 1; depth <= 3; ++depth) {
                ASSERT_EQ(IsExifThumb(record), 1) << depth;
                record = GetExifThumb(record);
                EXPECT_EQ(ProcessJpegHeaders(record), 0u) << depth;
            }
            EXPECT_EQ(GetExifThumb(record), nullptr);
            EXPECT_NE(record->dcTables[0], nullptr);
        });
        std::printf("thumbnail fan-out, %u length entries per level (%zu bytes): header walk %.6f s\n",
                    lengths, file.size(), seconds);
        ASSERT_LT(seconds, 0.1) << lengths << " length entries per level";
    }
}

// An Exif segment of about 64 KiB whose one directory names the same
// RelatedSoundFile `entries` times: 32000 characters of `fill` and a NUL at
// the segment's end.
Bytes ManyEntriesOneName(char fill, uint32_t entries) {
    TiffBuilder tiff(true);
    uint32_t at = 8 + 2 + 12 * entries + 4;  // after the directory
    tiff.AppendIfd(std::vector<TiffEntry>(entries, TiffEntry{0xA004, 2, 32001, at}));
    tiff.AppendText(std::string(32000, fill));
    return App1Segment(tiff.Data());
}

// Sixteen such segments, 1 MiB, of sound-file names. Each entry used to read
// its name from its first byte (its blanks, its NUL, a copy): a second for
// the blank names. Now a name is looked at once per segment, and only the
// last real one is copied.
TEST(HeaderWalk, SoundFileNamedManyTimesIsReadOnce) {
    struct TextCase {
        const char* what;
        char fill;
        uint32_t soundFileLength;
    };
    const TextCase cases[] = {
        {"blanks", ' ', 0},
        {"32000 characters", 'S', 32001},
    };
    for (const TextCase& c : cases) {
        Bytes segment = ManyEntriesOneName(c.fill, 2700);
        Bytes file = Soi();
        for (int i = 0; i < 16; ++i) file.insert(file.end(), segment.begin(), segment.end());
        file.insert(file.end(), {0xFF, 0xDA});
        double seconds = TimedHeaderWalk(file, [&c](JpegImage* image) {
            EXPECT_EQ(GetExifSoundFileLen(image), c.soundFileLength) << c.what;
        });
        std::printf("sound-file name of %s, 16 x 2700 entries (%zu bytes): header walk %.6f s\n", c.what,
                    file.size(), seconds);
        EXPECT_LT(seconds, 0.1) << c.what;
    }
}

// ---- Calls before the header walk --------------------------------------------

Bytes Snapshot(const JpegImage* image) {
    const auto* raw = reinterpret_cast<const uint8_t*>(image);
    return Bytes(raw, raw + sizeof(JpegImage));
}

// EndJpegImage and StartJpegImage on a record whose headers were never
// walked: they report what the call-order table says and move nothing, so
// the walk that follows sees the input from its first byte.
TEST(CallsBeforeTheWalk, EndAndStartMoveNothing) {
    EncodeSettings settings;
    settings.width = 24;
    settings.height = 16;
    const Bytes jpeg = EncodeFixture(settings);
    ReferenceImage reference = ReferenceDecode(jpeg);
    ASSERT_TRUE(reference.ok);
    struct Case {
        const char* what;
        Bytes prefix;  // in front of a valid file
        uint32_t walkCode;
    };
    const Case cases[] = {
        {"EOI in front", {0xFF, 0xD9}, JD_E_NO_SOI},
        {"fill bytes and EOI in front", {0xFF, 0xFF, 0xFF, 0xD9}, JD_E_NO_SOI},
        {"SOS in front", Sos(1), JD_E_NO_SOI},
        {"nothing in front", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = Concat({c.prefix, jpeg});
        JpegImage* image = InitJpegImage(data.data(), static_cast<uint32_t>(data.size()));
        Bytes before = Snapshot(image);
        EXPECT_EQ(EndJpegImage(image), JD_E_MARKER_MISMATCH);
        EXPECT_EQ(StartJpegImage(image), JD_E_UNSUPPORTED_MARKER);
        EXPECT_TRUE(Snapshot(image) == before);
        ASSERT_EQ(ProcessJpegHeaders(image), c.walkCode);
        if (c.walkCode == 0) {
            HostDecode decode = DecodeRecord(image, 0);
            EXPECT_EQ(decode.FirstError(), 0u) << std::hex << decode.FirstError();
            EXPECT_TRUE(decode.bgr == reference.bgr);
        }
        TermJpegImage(image);
    }
}

}  // namespace
