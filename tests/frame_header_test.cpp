// The SOF0 frame header (T.81 B.2.2): what is accepted, which layout pair
// it chooses, and what a refused frame leaves in the record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "header_readers.h"
#include "header_walk.h"
#include "jpeg_image.h"
#include "mcu_sampling.h"
#include "pixel_output.h"
#include "reference_jpeg.h"
#include "scan_decoding.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FrameSpec {
    uint8_t precision = 8;
    uint16_t lines = 48;
    uint16_t samplesPerLine = 64;
    std::vector<uint8_t> sampling = {0x22, 0x11, 0x11};  // one byte per component
    uint8_t count = 0;                                   // Nf; 0: sampling.size()
    uint8_t firstId = 1;
};

// SOI, the frame header, and the SOS marker the walk stops on.
Bytes FrameStream(const FrameSpec& spec) {
    uint8_t count = spec.count != 0 ? spec.count : static_cast<uint8_t>(spec.sampling.size());
    Bytes body = {spec.precision,
                  static_cast<uint8_t>(spec.lines >> 8),
                  static_cast<uint8_t>(spec.lines),
                  static_cast<uint8_t>(spec.samplesPerLine >> 8),
                  static_cast<uint8_t>(spec.samplesPerLine),
                  count};
    for (size_t k = 0; k < spec.sampling.size(); ++k) {
        body.push_back(static_cast<uint8_t>(spec.firstId + k));
        body.push_back(spec.sampling[k]);
        body.push_back(static_cast<uint8_t>(k == 0 ? 0 : 1));
    }
    Bytes stream = {0xFF,
                    0xD8,
                    0xFF,
                    0xC0,
                    static_cast<uint8_t>((body.size() + 2) >> 8),
                    static_cast<uint8_t>(body.size() + 2)};
    stream.reserve(stream.size() + body.size() + 2);
    stream.insert(stream.end(), body.begin(), body.end());
    stream.push_back(0xFF);
    stream.push_back(0xDA);
    return stream;
}

// Runs the header walk over a stream and keeps the record for inspection.
struct Walked {
    Bytes data;
    JpegImage* image;
    uint32_t code;
    explicit Walked(Bytes bytes) : data(std::move(bytes)) {
        image = InitJpegImage(data.data(), static_cast<uint32_t>(data.size()));
        code = ProcessJpegHeaders(image);
    }
    ~Walked() { TermJpegImage(image); }
};

TEST(FrameHeader, PrecisionOtherThanEightLeavesTheFrameUntouched) {
    for (uint8_t precision : {12, 16, 0, 7}) {
        FrameSpec spec;
        spec.precision = precision;
        Walked walked(FrameStream(spec));
        EXPECT_EQ(walked.code, JD_E_BAD_PRECISION) << int(precision);
        EXPECT_EQ(walked.image->width, 0u);
        EXPECT_EQ(walked.image->height, 0u);
        EXPECT_EQ(walked.image->rowStride, 0u);
        EXPECT_EQ(walked.image->componentCount, 0u);
        EXPECT_EQ(walked.image->frameRead, 0u);
        EXPECT_EQ(GetJpegBitsPerPixel(walked.image), 0u);
        EXPECT_EQ(walked.image->cursor - walked.image->dataStart, 2);
    }
}

TEST(FrameHeader, RefusedComponentCountLeavesTheGeometrySet) {
    for (uint8_t count : {2, 4, 0}) {
        FrameSpec spec;
        spec.lines = 33;
        spec.samplesPerLine = 17;
        spec.sampling.assign(count, 0x11);
        spec.count = count;
        Walked walked(FrameStream(spec));
        EXPECT_EQ(walked.code, JD_E_UNSUPPORTED_LAYOUT) << int(count);
        EXPECT_EQ(GetJpegWidth(walked.image), 17u);
        EXPECT_EQ(GetJpegHeight(walked.image), 33u);
        EXPECT_EQ(walked.image->rowStride, 52u);
        EXPECT_EQ(walked.image->componentCount, count);
        EXPECT_EQ(walked.image->frameRead, 0u);
        EXPECT_EQ(walked.image->components[0].hSamp, 0u);
    }
}

// A height of 0 is defined later by a DNL segment (T.81 B.2.5), which this
// decoder does not read, and a width of 0 is no frame at all (T.81 B.2.2:
// X >= 1): either is refused before any row is promised, the geometry
// stored.
TEST(FrameHeader, HeightOrWidthZeroIsRefused) {
    // One line or one column is a frame like any other.
    for (uint16_t lines : {0, 1}) {
        for (uint16_t columns : {0, 1}) {
            for (uint8_t count : {1, 3}) {
                FrameSpec spec;
                spec.lines = lines;
                spec.samplesPerLine = columns;
                spec.sampling.assign(count, 0x11);
                Walked walked(FrameStream(spec));
                EXPECT_EQ(walked.code, lines == 0 || columns == 0 ? JD_E_UNSUPPORTED_LAYOUT : 0u)
                    << lines << "x" << columns << ", " << int(count);
                EXPECT_EQ(GetJpegHeight(walked.image), lines);
                EXPECT_EQ(GetJpegWidth(walked.image), columns);
                // No band for a frame without columns.
                EXPECT_EQ(CreateJpegBand(walked.image, nullptr, 0) != nullptr, columns != 0);
                FreeJpegBand(walked.image);
            }
        }
    }
}

TEST(FrameHeader, UnsupportedSamplingIsRefused) {
    const std::vector<uint8_t> cases[] = {
        {0x11, 0x22, 0x11},  // chroma finer than luma
        {0x22, 0x11, 0x12},  // a chroma component not 1x1
        {0x22, 0x21, 0x11},
        {0x41, 0x11, 0x11},  // first component (4,1), (1,4), (3,1), (2,0)
        {0x14, 0x11, 0x11},
        {0x31, 0x11, 0x11},
        {0x20, 0x11, 0x11},
        {0x00, 0x11, 0x11},
        {0x11, 0x11, 0x00},
        // A grey frame's factors are not used, but must be ones T.81 defines (1 to 4).
        {0x00},
        {0x10},
        {0x01},
        {0x51},
        {0x15},
        {0xFF},
    };
    for (const std::vector<uint8_t>& sampling : cases) {
        FrameSpec spec;
        spec.sampling = sampling;
        Walked walked(FrameStream(spec));
        EXPECT_EQ(walked.code, JD_E_UNSUPPORTED_LAYOUT)
            << std::hex << int(sampling[0]) << " of " << sampling.size();
        EXPECT_EQ(walked.image->width, 64u);
    }
}

TEST(FrameHeader, LayoutPairChosenByTheFirstComponent) {
    struct Case {
        std::vector<uint8_t> sampling;
        LayoutFunction layout;
        EmitFunction emit;
        uint32_t maxH, maxV, bits;
    };
    const Case cases[] = {
        {{0x22, 0x11, 0x11}, LayoutMcuH2V2, EmitMcuH2V2, 2, 2, 24},
        {{0x21, 0x11, 0x11}, LayoutMcuH2V1, EmitMcuH2V1, 2, 1, 24},
        {{0x12, 0x11, 0x11}, LayoutMcuH1V2, EmitMcuH1V2, 1, 2, 24},
        {{0x11, 0x11, 0x11}, LayoutMcuH1V1, EmitMcuH1V1, 1, 1, 24},
        {{0x11}, LayoutMcuH1V1, EmitMcuGray, 1, 1, 8},
        // A grey frame is 1x1 whatever it declares.
        {{0x22}, LayoutMcuH1V1, EmitMcuGray, 1, 1, 8},
        {{0x41}, LayoutMcuH1V1, EmitMcuGray, 1, 1, 8},
        {{0x44}, LayoutMcuH1V1, EmitMcuGray, 1, 1, 8},
    };
    for (const Case& c : cases) {
        FrameSpec spec;
        spec.sampling = c.sampling;
        Walked walked(FrameStream(spec));
        SCOPED_TRACE(std::to_string(c.sampling.size()) + " components, first " +
                     std::to_string(c.sampling[0]));
        ASSERT_EQ(walked.code, 0u);
        EXPECT_EQ(walked.image->frameRead, 1u);
        // The scalar pair the scan start takes for this frame.
        walked.image->simdCapSet = 1;
        walked.image->simdCap = SimdLevel::kScalar;
        ChooseKernels(walked.image);
        EXPECT_EQ(walked.image->layoutFn, c.layout);
        EXPECT_EQ(walked.image->emitFn, c.emit);
        EXPECT_EQ(walked.image->maxHSamp, c.maxH);
        EXPECT_EQ(walked.image->maxVSamp, c.maxV);
        EXPECT_EQ(walked.image->components[0].hSamp, c.maxH);
        EXPECT_EQ(walked.image->components[0].vSamp, c.maxV);
        EXPECT_EQ(GetJpegBitsPerPixel(walked.image), c.bits);
        EXPECT_EQ(walked.image->componentCount, c.sampling.size());
        for (size_t k = 0; k < c.sampling.size(); ++k) {
            EXPECT_EQ(walked.image->components[k].id, 1 + k);
            EXPECT_EQ(walked.image->components[k].quantTable, k == 0 ? 0u : 1u);
        }
        // The walk moved past the frame header by its length field.
        EXPECT_EQ(static_cast<size_t>(walked.image->cursor - walked.image->dataStart),
                  walked.data.size() - 2);
    }
}

// The one list of samplings (mcu_sampling.h) and its three readers agree,
// for every sampling byte of each component: the frame header accepts what
// the list holds; the scan start finds a layout and both emitters for it at
// every instruction set, the layout of the same MCU size; the hosts' walk
// refuses what the decoder refuses, in words that name the list's samplings.
TEST(FrameHeader, TheSamplingListDrivesHeaderKernelsAndWords) {
    std::vector<std::string> listed;
    for (const ColourSampling& entry : kColourSamplings)
        listed.push_back(std::to_string(entry.factors >> 4) + "\xC3\x97" +
                         std::to_string(entry.factors & 15));
    size_t accepted = 0;
    for (int component = 0; component < 3; ++component) {
        for (uint32_t factors = 0; factors < 256; ++factors) {
            FrameSpec spec;
            if (component == 0) spec.sampling = {static_cast<uint8_t>(factors)};  // grey
            if (component == 1) spec.sampling = {static_cast<uint8_t>(factors), 0x11, 0x11};
            if (component == 2) spec.sampling = {0x22, static_cast<uint8_t>(factors), 0x11};
            SCOPED_TRACE("component count " + std::to_string(spec.sampling.size()) + ", factors " +
                         std::to_string(factors) + " for component " +
                         std::to_string(component == 2 ? 2 : 1));
            Walked walked(FrameStream(spec));
            JpegHeaderWalk walk = WalkJpegHeaders(walked.data.data(), walked.data.size());
            ASSERT_TRUE(walked.code == 0 || walked.code == JD_E_UNSUPPORTED_LAYOUT) << walked.code;
            ASSERT_EQ(walk.faults.empty(), walked.code == 0);
            if (walked.code != 0) {
                EXPECT_EQ(walk.faults[0].code, JD_E_UNSUPPORTED_LAYOUT);
                if (component == 1) {
                    for (const std::string& words : listed)
                        EXPECT_NE(walk.faults[0].words.find(words), std::string::npos)
                            << walk.faults[0].words;
                }
                continue;
            }
            McuSampling sampling = McuSampling::kGrey;
            if (component != 0) {
                ASSERT_TRUE(FindColourSampling(spec.sampling[0], &sampling));
                EXPECT_EQ(spec.sampling[1], kChromaFactors);
                accepted += component == 1;
            }
            for (SimdLevel cap :
                 {SimdLevel::kScalar, SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kNeon}) {
                walked.image->simdCapSet = 1;
                walked.image->simdCap = cap;
                ChooseKernels(walked.image);
                ScanKernels kernels = KernelsFor(sampling, cap);
                EXPECT_EQ(walked.image->layoutFn, kernels.layout);
                EXPECT_NE(walked.image->emitFn, nullptr);
                EXPECT_NE(walked.image->emitEdgeFn, nullptr);
                EXPECT_NE(walked.image->inverseDctFn, nullptr);
            }
            // The layout's MCU is the frame's: each luma block row lands where
            // the emitters read its row of an MCU 8 * maxHSamp wide and
            // 8 * maxVSamp tall (with two rows a chroma row, even rows first).
            const uint32_t h = walked.image->maxHSamp, v = walked.image->maxVSamp;
            const uint32_t lumaSamples = 64 * h * v;
            std::vector<int32_t> samples(64 * 6);  // room for any layout
            std::vector<int32_t*> pointers(8 * 6);
            walked.image->layoutFn(pointers.data(), samples.data());
            for (uint32_t b = 0; b < h * v; ++b) {
                for (uint32_t r = 0; r < 8; ++r) {
                    uint32_t x = 8 * (b % h), y = 8 * (b / h) + r;
                    uint32_t at = v == 1 ? 8 * h * y + x : (y % 2) * lumaSamples / 2 + (y / 2) * 8 * h + x;
                    EXPECT_EQ(pointers[8 * b + r], samples.data() + at) << "block " << b << " row " << r;
                }
            }
        }
    }
    EXPECT_EQ(accepted, std::size(kColourSamplings));
}

TEST(FrameHeader, FieldsStoredAsTheyStand) {
    // Selectors that name no table are stored unchanged (the scan start
    // refuses them).
    Bytes stream = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8,    0xFF, 0xFF,
                    0x00, 0x01, 1,    0x07, 0x22, 0x09, 0xFF, 0xDA};
    Walked walked(stream);
    ASSERT_EQ(walked.code, 0u);
    EXPECT_EQ(walked.image->height, 65535u);
    EXPECT_EQ(walked.image->width, 1u);
    EXPECT_EQ(walked.image->components[0].id, 7u);
    EXPECT_EQ(walked.image->components[0].quantTable, 9u);
    EXPECT_EQ(walked.image->cursor - walked.image->dataStart, 15);
}

// Lf is 8 + 3 Nf (T.81 B.2.2). A shorter segment used to take its
// components from the bytes after it (here an SOS marker and what follows:
// the file decoded), a longer one left bytes unread inside it. Both are
// refused with the cursor on the marker and nothing stored; a count refused
// for itself reads no component, whatever Lf says.
TEST(FrameHeader, LengthMustBeThatOfItsComponents) {
    struct Case {
        uint8_t count;
        int lengthChange;  // Lf - (8 + 3 Nf)
        uint32_t code;
    };
    const Case cases[] = {
        {1, -3, JD_E_UNSUPPORTED_MARKER},
        {1, -1, JD_E_UNSUPPORTED_MARKER},
        {1, 1, JD_E_UNSUPPORTED_MARKER},
        {3, -3, JD_E_UNSUPPORTED_MARKER},
        {3, -9, JD_E_UNSUPPORTED_MARKER},
        {3, 3, JD_E_UNSUPPORTED_MARKER},
        {1, 0, 0},
        {3, 0, 0},
        {4, -12, JD_E_UNSUPPORTED_LAYOUT},
        {2, 3, JD_E_UNSUPPORTED_LAYOUT},
    };
    for (const Case& c : cases) {
        FrameSpec spec;
        spec.sampling.assign(c.count, 0x11);
        Bytes stream = FrameStream(spec);
        stream[5] = static_cast<uint8_t>(stream[5] + c.lengthChange);
        // Bytes behind the segment that the reader could take for components.
        stream.insert(stream.end(), {0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
        Walked walked(stream);
        SCOPED_TRACE(std::to_string(c.count) + " components, Lf " + std::to_string(stream[5]));
        EXPECT_EQ(walked.code, c.code);
        if (c.code == JD_E_UNSUPPORTED_MARKER) {
            EXPECT_EQ(walked.image->cursor - walked.image->dataStart, 2);
            EXPECT_EQ(GetJpegWidth(walked.image), 0u);
            EXPECT_EQ(walked.image->frameRead, 0u);
        }
    }
    // Shorter than its fixed fields: nothing is read beyond Lf.
    for (uint8_t length : {0, 2, 7}) {
        Bytes stream = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, length, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xFF, 0xDA};
        Walked walked(stream);
        EXPECT_EQ(walked.code, JD_E_UNSUPPORTED_MARKER) << int(length);
        EXPECT_EQ(GetJpegWidth(walked.image), 0u) << int(length);
    }
}

// One frame per stream (T.81 B.2.1), as libjpeg reads it: a second SOF0 is
// refused where it stands, the first frame's fields kept.
TEST(FrameHeader, SecondFrameHeaderIsRefused) {
    Bytes stream = FrameStream(FrameSpec{});  // 64 x 48, luma 2x2
    FrameSpec second;
    second.samplesPerLine = 16;
    second.sampling = {0x11};
    Bytes more = FrameStream(second);
    size_t secondAt = stream.size() - 2;
    stream.insert(stream.end() - 2, more.begin() + 2, more.end() - 2);
    Walked walked(stream);
    EXPECT_EQ(walked.code, JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(static_cast<size_t>(walked.image->cursor - walked.image->dataStart), secondAt);
    EXPECT_EQ(GetJpegWidth(walked.image), 64u);
    EXPECT_EQ(GetJpegBitsPerPixel(walked.image), 24u);
    EXPECT_EQ(walked.image->maxHSamp, 2u);
}

TEST(FrameHeader, RowStrideIsThreeBytesPerPixelRoundedUpToFour) {
    const uint32_t widths[] = {1, 2, 3, 4, 5, 640, 65535};
    const uint32_t strides[] = {4, 8, 12, 12, 16, 1920, 196608};
    for (size_t i = 0; i < 7; ++i) {
        FrameSpec spec;
        spec.samplesPerLine = static_cast<uint16_t>(widths[i]);
        Walked walked(FrameStream(spec));
        ASSERT_EQ(walked.code, 0u);
        EXPECT_EQ(walked.image->rowStride, strides[i]) << widths[i];
    }
}

// Rewrites every component identifier of a file's SOF0 and SOS segments.
void RenameComponents(Bytes& jpeg, const uint8_t ids[3]) {
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        uint8_t code = jpeg[at + 1];
        size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (code == 0xC0)
            for (int k = 0; k < jpeg[at + 9]; ++k) jpeg[at + 10 + 3 * k] = ids[jpeg[at + 10 + 3 * k] - 1];
        if (code == 0xDA) {
            for (int j = 0; j < jpeg[at + 4]; ++j) jpeg[at + 5 + 2 * j] = ids[jpeg[at + 5 + 2 * j] - 1];
            return;
        }
        at += length + 2;
    }
}

TEST(FrameHeader, IdentifiersAreNeverInterpreted) {
    // With a JFIF marker (libjpeg writes one into YCbCr files) 'R', 'G',
    // 'B' (or any values) are still taken as Y, Cb, Cr: the renamed file
    // decodes exactly like libjpeg decodes the original. Without one they
    // are RGB (colour_space_test.cpp).
    for (int layout = 0; layout < 2; ++layout) {
        EncodeSettings settings;
        settings.width = 35;
        settings.height = 21;
        settings.hSamp = 2;
        settings.vSamp = layout == 0 ? 2 : 1;
        Bytes jpeg = EncodeFixture(settings);
        ASSERT_FALSE(jpeg.empty());
        ReferenceImage reference = ReferenceDecode(jpeg);
        ASSERT_TRUE(reference.ok) << reference.error;
        const uint8_t rgb[3] = {'R', 'G', 'B'};
        const uint8_t odd[3] = {200, 0, 17};
        for (const uint8_t* ids : {rgb, odd}) {
            Bytes renamed = jpeg;
            RenameComponents(renamed, ids);
            ASSERT_NE(renamed, jpeg);
            HostDecode ours = DecodeBuffer(renamed, 0);
            EXPECT_EQ(ours.FirstError(), 0u);
            EXPECT_EQ(ours.bitsPerPixel, 24u);
            EXPECT_EQ(ours.bgr, reference.bgr);
        }
    }
}

TEST(FrameHeader, GreyFrameDeclaringTwoByTwoDecodesAsOneByOne) {
    EncodeSettings settings;
    settings.width = 29;
    settings.height = 19;
    settings.components = 1;
    Bytes jpeg = EncodeFixture(settings);
    ASSERT_FALSE(jpeg.empty());
    ReferenceImage reference = ReferenceDecode(jpeg);
    ASSERT_TRUE(reference.ok) << reference.error;
    size_t at = 2;
    while (jpeg[at + 1] != 0xC0) at += 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    ASSERT_EQ(jpeg[at + 11], 0x11);
    jpeg[at + 11] = 0x22;
    HostDecode ours = DecodeBuffer(jpeg, 0);
    EXPECT_EQ(ours.FirstError(), 0u);
    EXPECT_EQ(ours.bitsPerPixel, 8u);
    EXPECT_EQ(ours.bgr, reference.bgr);
}

}  // namespace
