// The header walk (T.81 B.2, B.6): dispatch, refused markers, skipped
// segments, DRI, and headers cut short at every length.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bandjpeg.h"
#include "failure.h"
#include "header_readers.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The input copied into a heap block of exactly its size, so that the
// address sanitizer sees any read past the end.
struct ExactInput {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
    explicit ExactInput(const Bytes& data, size_t size)
        : bytes(new uint8_t[size]), size(static_cast<uint32_t>(size)) {
        if (size != 0) std::memcpy(bytes.get(), data.data(), size);
    }
    explicit ExactInput(const Bytes& data) : ExactInput(data, data.size()) {}
};

struct WalkResult {
    uint32_t code;
    size_t cursor;  // offset of the cursor from the start of the input
    uint32_t restartInterval;
    bool quantTable0;
};

WalkResult Walk(const Bytes& data) {
    ExactInput input(data);
    JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
    WalkResult result;
    result.code = ProcessJpegHeaders(image);
    result.cursor = static_cast<size_t>(image->cursor - image->dataStart);
    result.restartInterval = image->restartInterval;
    result.quantTable0 = image->quantTables[0] != nullptr;
    TermJpegImage(image);
    return result;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kSos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};

Bytes Dqt() {
    Bytes segment = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    segment.insert(segment.end(), 64, 1);
    return segment;
}

// A segment of kind `code` with the given payload and a correct length field.
Bytes Segment(uint8_t code, const Bytes& payload) {
    Bytes segment = {0xFF, code, static_cast<uint8_t>((payload.size() + 2) >> 8),
                     static_cast<uint8_t>(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

bool IsDispatched(uint8_t code) {
    return code == 0xC0 || code == 0xC4 || code == 0xDA || code == 0xDB || code == 0xDD ||
           (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
}

TEST(MarkerWalker, SosRightAfterSoiStopsAtOnce) {
    // Only the two SOS marker bytes are read; the input ends right there.
    WalkResult result = Walk({0xFF, 0xD8, 0xFF, 0xDA});
    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(result.cursor, 2u);
}

TEST(MarkerWalker, MissingSoiIsRefused) {
    const Bytes cases[] = {{},           {0xFF},       {0xFF, 0xD9, 0xFF, 0xDA},
                           {0x00, 0xD8}, {0xD8, 0xFF}, {0xFF, 0xFF, 0xD8}};
    for (const Bytes& data : cases) {
        WalkResult result = Walk(data);
        EXPECT_EQ(result.code, JD_E_NO_SOI) << data.size();
        EXPECT_EQ(result.cursor, 0u);
    }
}

TEST(MarkerWalker, EveryMarkerOutsideTheDispatchTableIsRefusedWhereItStands) {
    // A DQT first: tables read before the refused marker stay in the record
    // (a progressive file is refused at its SOF2, after its tables).
    for (int code = 0; code < 256; ++code) {
        if (IsDispatched(static_cast<uint8_t>(code))) continue;
        Bytes data = Concat({kSoi, Dqt(), {0xFF, static_cast<uint8_t>(code), 0x00, 0x04, 0x00, 0x00}, kSos});
        WalkResult result = Walk(data);
        EXPECT_EQ(result.code, JD_E_UNSUPPORTED_MARKER) << std::hex << code;
        EXPECT_EQ(result.cursor, 2u + 69u) << std::hex << code;
        EXPECT_TRUE(result.quantTable0) << std::hex << code;
    }
}

TEST(MarkerWalker, NonMarkerBytesAndFillBytesAreRefused) {
    const Bytes cases[] = {
        {0x00, 0x00, 0x00, 0x04},        // no marker at all
        {0x12, 0x34, 0x00, 0x04},        //
        {0xFF, 0xFF, 0xC0, 0x00, 0x11},  // a fill byte before SOF0 is not skipped
        {0xFF, 0xFF, 0xDA, 0x00, 0x08},  // nor before SOS
    };
    for (const Bytes& tail : cases) {
        WalkResult result = Walk(Concat({kSoi, tail, kSos}));
        EXPECT_EQ(result.code, JD_E_UNSUPPORTED_MARKER) << int(tail[0]) << " " << int(tail[1]);
        EXPECT_EQ(result.cursor, 2u);
    }
}

TEST(MarkerWalker, AppAndComSegmentsArePassedOverWhateverTheyHold) {
    // The payload holds bytes that would be refused if they were read as markers.
    const Bytes payload = {0xFF, 0xD9, 0xFF, 0xC2, 0xFF, 0xDA, 0x00};
    for (int code = 0xE0; code <= 0xFE; ++code) {
        if (code == 0xE1 || (code > 0xEF && code < 0xFE)) continue;  // APP1 is the Exif reader's
        Bytes data = Concat({kSoi, Segment(static_cast<uint8_t>(code), payload), kSos});
        WalkResult result = Walk(data);
        EXPECT_EQ(result.code, 0u) << std::hex << code;
        EXPECT_EQ(result.cursor, 2u + 4u + payload.size()) << std::hex << code;
    }
}

TEST(MarkerWalker, EmptyAppSegmentIsPassedOver) {
    WalkResult result = Walk(Concat({kSoi, {0xFF, 0xE5, 0x00, 0x02}, {0xFF, 0xEF, 0x00, 0x02}, kSos}));
    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(result.cursor, 10u);
}

TEST(MarkerWalker, LengthBelowTwoLandsInsideTheSegment) {
    // L = 0 moves 2 bytes (onto the length field), L = 1 moves 3; what is
    // found there is taken as the next marker.
    struct Case {
        Bytes segment;
        uint32_t code;
        size_t cursor;
    };
    const Case cases[] = {
        {{0xFF, 0xE0, 0x00, 0x00}, JD_E_UNSUPPORTED_MARKER, 4},
        {{0xFF, 0xE0, 0x00, 0x01, 0x55}, JD_E_UNSUPPORTED_MARKER, 5},
        {{0xFF, 0xFE, 0x00, 0x00}, JD_E_UNSUPPORTED_MARKER, 4},
    };
    for (const Case& c : cases) {
        WalkResult result = Walk(Concat({kSoi, c.segment, kSos}));
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.cursor, c.cursor);
    }
}

TEST(MarkerWalker, RestartIntervalFromTheLastDri) {
    EXPECT_EQ(Walk(Concat({kSoi, kSos})).restartInterval, 0u);
    WalkResult one = Walk(Concat({kSoi, {0xFF, 0xDD, 0x00, 0x04, 0x12, 0x34}, kSos}));
    EXPECT_EQ(one.code, 0u);
    EXPECT_EQ(one.restartInterval, 0x1234u);
    // The later DRI counts, also when it sets 0.
    WalkResult two = Walk(
        Concat({kSoi, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x05}, {0xFF, 0xDD, 0x00, 0x04, 0x01, 0x02}, kSos}));
    EXPECT_EQ(two.code, 0u);
    EXPECT_EQ(two.restartInterval, 0x0102u);
    // Lr is 4 (T.81 B.2.4.4): any other length is refused on the DRI's
    // marker, before Ri is taken (from the next marker's bytes, for Lr 2).
    for (uint8_t length : {0, 2, 3, 5, 6}) {
        WalkResult odd = Walk(Concat({kSoi, {0xFF, 0xDD, 0x00, length, 0xFF, 0xD9, 0x00, 0x00}, kSos}));
        EXPECT_EQ(odd.code, JD_E_UNSUPPORTED_MARKER) << int(length);
        EXPECT_EQ(odd.cursor, 2u) << int(length);
        EXPECT_EQ(odd.restartInterval, 0u) << int(length);
    }
    WalkResult zero = Walk(
        Concat({kSoi, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x05}, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00}, kSos}));
    EXPECT_EQ(zero.restartInterval, 0u);
}

TEST(MarkerWalker, SegmentReadersAreCalledWithTheCursorOnTheirMarker) {
    // Driven directly: SkipSegment and ReadRestartInterval leave the cursor
    // at the segment's start + L + 2 from wherever the segment lies.
    Bytes data =
        Concat({{0x00, 0x00, 0x00}, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x07}, {0xFF, 0xE3, 0x00, 0x05, 1, 2, 3}});
    ExactInput input(data);
    JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
    image->cursor = image->dataStart + 3;
    EXPECT_EQ(ExceptionToCode([image] {
                  ReadRestartInterval(image);
                  return 0u;
              }),
              0u);
    EXPECT_EQ(image->restartInterval, 7u);
    EXPECT_EQ(image->cursor - image->dataStart, 9);
    EXPECT_EQ(ExceptionToCode([image] {
                  SkipSegment(image);
                  return 0u;
              }),
              0u);
    EXPECT_EQ(image->cursor - image->dataStart, 16);
    TermJpegImage(image);
}

// Where each header segment of a file starts and how many bytes the walk
// needs of it (the SOS: only its marker).
struct HeaderSegment {
    size_t start;
    size_t needed;
};

std::vector<HeaderSegment> WalkedSegments(const Bytes& jpeg) {
    std::vector<HeaderSegment> segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at + 1] == 0xDA) {
            segments.push_back({at, 2});
            break;
        }
        size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        segments.push_back({at, length + 2});
        at += length + 2;
    }
    return segments;
}

TEST(MarkerWalker, HeaderCutAtEveryLengthFailsInsideTheInput) {
    // Colour and grey fixtures with DRI, two or one DQT, several DHT and a
    // JFIF APP0: every segment kind the walk reads, cut at every byte.
    for (int components : {3, 1}) {
        EncodeSettings settings;
        settings.components = components;
        settings.restartInterval = 1;
        Bytes jpeg = EncodeFixture(settings);
        ASSERT_FALSE(jpeg.empty());
        std::vector<HeaderSegment> segments = WalkedSegments(jpeg);
        ASSERT_GE(segments.size(), 5u);
        const HeaderSegment& sos = segments.back();
        ASSERT_EQ(jpeg[sos.start + 1], 0xDA);
        size_t sosEnd = sos.start + 2 + ((size_t{jpeg[sos.start + 2]} << 8) | jpeg[sos.start + 3]);
        for (size_t cut = 0; cut <= sosEnd; ++cut) {
            ExactInput input(jpeg, cut);
            JpegImage* image = InitJpegImage(input.bytes.get(), input.size);
            uint32_t code = ProcessJpegHeaders(image);
            size_t cursor = static_cast<size_t>(image->cursor - image->dataStart);
            if (cut < 2) {
                EXPECT_EQ(code, JD_E_NO_SOI) << cut;
                EXPECT_EQ(cursor, 0u);
            } else if (cut >= sos.start + 2) {
                EXPECT_EQ(code, 0u) << cut;
                EXPECT_EQ(cursor, sos.start);
            } else {
                // The walk stops on the marker of the segment the cut falls in.
                size_t expected = 0;
                for (const HeaderSegment& segment : segments) {
                    if (segment.start + segment.needed > cut) {
                        expected = segment.start;
                        break;
                    }
                }
                EXPECT_EQ(code, JD_E_UNSUPPORTED_MARKER) << cut;
                EXPECT_EQ(cursor, expected) << cut;
            }
            TermJpegImage(image);
        }
    }
}

}  // namespace
