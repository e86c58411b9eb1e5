// What a colour frame's three components hold (docs/behaviour.md, "Colour
// space"): files libjpeg writes with R, G, B components and no colour
// transform, and files that only look like them, decoded at every sampling
// and every instruction-set level and compared byte for byte with libjpeg's
// own decode, which follows the JFIF and Adobe conventions the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "header_readers.h"
#include "jpeg_builder.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"
#include "simd_level.h"

namespace {

// The offset points at the 0xFF byte, so offset + size is where the next segment begins.
struct SegmentAt {
    size_t offset;  // of its marker
    uint8_t code;
    size_t size;  // marker, length field and payload
};

// The segments from SOI up to and including SOS.
std::vector<SegmentAt> HeaderSegments(const Bytes& jpeg) {
    std::vector<SegmentAt> segments;
    // The walk starts past the two SOI bytes, needs four readable bytes for marker and length, and
    // ends quietly at anything that is not a marker.
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        // The big-endian length field counts itself but not the two marker bytes, hence the extra
        // 2: a 14-byte JFIF payload has length 16 and size 18.
        size_t size = 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
        segments.push_back({at, jpeg[at + 1], size});
        // Entropy-coded data follows SOS and has no length to step over. SOS is recorded before
        // the break because BeforeScan and Renamed look for it.
        if (jpeg[at + 1] == 0xDA) break;
        at += size;
    }
    return segments;
}

// Drops every header segment with this code by copying the stretches between them; with no match
// the result equals the input.
Bytes Without(const Bytes& jpeg, uint8_t code) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t copied = 2;
    for (const SegmentAt& s : HeaderSegments(jpeg)) {
        if (s.code != code) continue;
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(s.offset));
        copied = s.offset + s.size;
    }
    // The tail holds the remaining headers and all the scan data, which HeaderSegments does not
    // cover.
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied), jpeg.end());
    return out;
}

// The new segment precedes all existing ones, so a marker of the same kind already in the file is
// read after it and can override it.
Bytes AfterSoi(const Bytes& jpeg, const Bytes& segment) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes BeforeScan(const Bytes& jpeg, const Bytes& segment) {
    Bytes out = jpeg;
    // Offsets come from the unmodified input, and the walk ends at the first SOS, so there is at
    // most one insertion and no offset goes stale.
    for (const SegmentAt& s : HeaderSegments(jpeg))
        if (s.code == 0xDA)
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(s.offset), segment.begin(), segment.end());
    return out;
}

// The frame's and the scan's component identifiers.
Bytes Renamed(const Bytes& jpeg, const uint8_t ids[3]) {
    Bytes out = jpeg;
    for (const SegmentAt& s : HeaderSegments(jpeg)) {
        // The first identifier follows marker (2), length (2), precision (1), height (2), width
        // (2) and count (1), which makes 10; each entry takes 3 bytes. Only a baseline frame
        // (0xC0) with three components fits.
        if (s.code == 0xC0)
            for (int k = 0; k < 3; ++k) out[s.offset + 10 + 3 * k] = ids[k];
        // Marker, length and count take 5 bytes, then 2 per component. The scan selects components
        // by identifier, so it has to change together with the frame.
        if (s.code == 0xDA)
            for (int j = 0; j < 3; ++j) out[s.offset + 5 + 2 * j] = ids[j];
    }
    return out;
}

// APP14 "Adobe": DCTEncode version 100, no flags, the transform; payloadBytes
// cut it short (12 is the whole marker).
Bytes Adobe(uint8_t transform, size_t payloadBytes = 12) {
    Bytes payload = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
    // The transform is the twelfth and last byte, so a length of 11 removes just that.
    payload.resize(payloadBytes);
    return Segment(0xEE, payload);
}

// APP0 "JFIF" 1.01, no density, no thumbnail; payloadBytes as for Adobe.
Bytes Jfif(size_t payloadBytes = 14) {
    Bytes payload = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    payload.resize(payloadBytes);
    return Segment(0xE0, payload);
}

const uint8_t kRgbIds[3] = {'R', 'G', 'B'};
const uint8_t kNumberIds[3] = {1, 2, 3};
// Differs from kRgbIds in case only, to show that the identifiers must match exactly.
const uint8_t kLowerRgbIds[3] = {'r', 'g', 'b'};

// The files libjpeg writes: RGB (Adobe transform 0, ids R G B), YCbCr
// (JFIF, ids 1 2 3), grey (JFIF).
enum class Source { kRgb, kYCbCr, kGrey };

struct MarkerCase {
    const char* name;
    Source source;
    // Returns a new file, since the same encoded source serves many cases.
    Bytes (*make)(const Bytes& source);
    bool rgb;  // what the markers declare: R, G, B (else Y, Cb, Cr, or grey)
};

// The expected order of precedence: a complete JFIF marker means YCbCr; otherwise a complete Adobe
// marker decides, with transform 0 meaning RGB; otherwise only the identifiers R G B mean RGB.
// Cases that expect RGB from Adobe use ids 1 2 3 where the identifiers could otherwise explain the
// result. The makers change markers and identifiers but never coefficients, so an RGB source
// flagged false decodes to odd colours, and these must still equal libjpeg's.
const MarkerCase kMarkerCases[] = {
    {"cjpeg -rgb: Adobe transform 0, ids R G B", Source::kRgb, [](const Bytes& b) { return b; }, true},
    {"ids R G B without Adobe or JFIF marker", Source::kRgb, [](const Bytes& b) { return Without(b, 0xEE); },
     true},
    {"Adobe transform 0, ids 1 2 3", Source::kRgb, [](const Bytes& b) { return Renamed(b, kNumberIds); },
     true},
    {"Adobe transform 0 between frame and scan, ids 1 2 3", Source::kRgb,
     [](const Bytes& b) { return BeforeScan(Renamed(Without(b, 0xEE), kNumberIds), Adobe(0)); }, true},
    {"two Adobe markers, the last with transform 0", Source::kRgb,
     [](const Bytes& b) { return Renamed(AfterSoi(b, Adobe(1)), kNumberIds); }, true},
    {"an empty APP14 segment, ids R G B", Source::kRgb,
     [](const Bytes& b) { return AfterSoi(Without(b, 0xEE), SegmentWithLength(0xEE, 2, {})); }, true},
    {"an Adobe marker too short for its transform, ids R G B", Source::kRgb,
     [](const Bytes& b) { return AfterSoi(Without(b, 0xEE), Adobe(1, 11)); }, true},
    {"a JFIF marker too short for its fields, ids R G B", Source::kRgb,
     [](const Bytes& b) { return AfterSoi(Without(b, 0xEE), Jfif(13)); }, true},
    {"Adobe transform 1, ids R G B", Source::kRgb,
     [](const Bytes& b) { return AfterSoi(Without(b, 0xEE), Adobe(1)); }, false},
    {"Adobe transform 2 on three components, ids R G B", Source::kRgb,
     [](const Bytes& b) { return AfterSoi(Without(b, 0xEE), Adobe(2)); }, false},
    {"JFIF before Adobe transform 0, ids R G B", Source::kRgb,
     [](const Bytes& b) { return AfterSoi(b, Jfif()); }, false},
    {"JFIF after Adobe transform 0, ids R G B", Source::kRgb,
     [](const Bytes& b) { return BeforeScan(b, Jfif()); }, false},
    {"ids r g b without markers", Source::kRgb,
     [](const Bytes& b) { return Renamed(Without(b, 0xEE), kLowerRgbIds); }, false},
    {"libjpeg's YCbCr file (JFIF, ids 1 2 3)", Source::kYCbCr, [](const Bytes& b) { return b; }, false},
    {"YCbCr marked Adobe transform 1 without JFIF", Source::kYCbCr,
     [](const Bytes& b) { return AfterSoi(Without(b, 0xE0), Adobe(1)); }, false},
    {"YCbCr with ids R G B and JFIF", Source::kYCbCr, [](const Bytes& b) { return Renamed(b, kRgbIds); },
     false},
    {"grey under an Adobe marker with transform 0", Source::kGrey,
     [](const Bytes& b) { return AfterSoi(Without(b, 0xE0), Adobe(0)); }, false},
};

struct Sampling {
    const char* name;
    int h, v;
};
const Sampling kSamplings[] = {{"1x1", 1, 1}, {"2x2", 2, 2}, {"2x1", 2, 1}, {"1x2", 1, 2}};

// Every form this processor runs, the scalar one first.
std::vector<SimdLevel> LevelsThatRun() {
    std::vector<SimdLevel> levels = {SimdLevel::kScalar};
    // A level the processor lacks is skipped, as its instructions could not execute.
    for (SimdLevel level : {SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kNeon})
        if (SimdLevelRuns(level)) levels.push_back(level);
    return levels;
}

HostDecode DecodeAtLevel(const Bytes& jpeg, SimdLevel level, bool* rgb) {
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    HostDecode decoded;
    // Leaves *rgb untouched, so the caller has to initialise it.
    if (image == nullptr) return decoded;
    decoded.headerCode = ProcessJpegHeaders(image);
    *rgb = ComponentsAreRgb(image);
    // The cap is set before DecodeRecord so that the decode runs under it.
    image->simdCapSet = 1;
    image->simdCap = level;
    // A header error stays in decoded; on success the whole record is replaced by the decode's
    // result.
    if (decoded.headerCode == 0) decoded = DecodeRecord(image, 0);
    // Both the failed and the successful path come through here, the band being released before
    // its image.
    FreeJpegBand(image);
    TermJpegImage(image);
    return decoded;
}

// Whole MCUs only, clipped ones on both edges, and restart markers.
TEST(ColourSpace, DecodesAsLibjpegReadsTheMarkers) {
    // 32 divides by 8 and 16. 37 and 29 leave 5 and 5 over 8, or 5 and 13 over 16, so both edges
    // clip at every sampling; the final 2 is the restart interval.
    const EncodeSettings sizes[] = {{32, 32, 3, 1, 1, 90}, {37, 29, 3, 1, 1, 75, 2}};
    size_t decodes = 0;
    for (const Sampling& sampling : kSamplings) {
        // Taken by value, because the body changes the sampling and the rgbComponents flag.
        for (EncodeSettings settings : sizes) {
            settings.hSamp = sampling.h;
            settings.vSamp = sampling.v;
            Bytes ycbcr = EncodeFixture(settings);
            EncodeSettings greySettings = settings;
            greySettings.components = 1;
            Bytes grey = EncodeFixture(greySettings);
            // Set only after the YCbCr and grey files are made, so that neither inherits it.
            settings.rgbComponents = true;
            Bytes rgb = EncodeFixture(settings);
            ASSERT_FALSE(ycbcr.empty() || rgb.empty() || grey.empty());
            for (const MarkerCase& c : kMarkerCases) {
                SCOPED_TRACE(std::string(c.name) + ", sampling " + sampling.name + ", " +
                             std::to_string(settings.width) + "x" + std::to_string(settings.height));
                Bytes jpeg = c.make(c.source == Source::kRgb     ? rgb
                                    : c.source == Source::kYCbCr ? ycbcr
                                                                 : grey);
                // One reference serves all levels, which therefore must also agree with each
                // other.
                ReferenceImage reference = ReferenceDecode(jpeg);
                ASSERT_TRUE(reference.ok) << reference.error;
                for (SimdLevel level : LevelsThatRun()) {
                    SCOPED_TRACE(SimdLevelName(level));
                    bool rgbComponents = false;
                    HostDecode ours = DecodeAtLevel(jpeg, level, &rgbComponents);
                    EXPECT_EQ(rgbComponents, c.rgb);
                    // Fatal, because a failed decode leaves no picture worth comparing.
                    ASSERT_EQ(ours.FirstError(), 0u);
                    EXPECT_EQ(ours.bitsPerPixel, c.source == Source::kGrey ? 8u : 24u);
                    ASSERT_EQ(ours.width, reference.width);
                    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel
                    // buffers.
                    EXPECT_TRUE(ours.bgr == reference.bgr) << "pixels differ from libjpeg's";
                    ++decodes;
                }
            }
        }
    }
    // 4 samplings, 2 sizes and 17 cases give 136 decodes per level, so the total reveals how many
    // levels ran.
    std::printf("%zu decodes equal libjpeg's\n", decodes);
}

}  // namespace
