// Fixtures encoded by libjpeg at test time, decoded band by band through the
// exports and compared byte for byte with libjpeg's own decode (fast integer
// IDCT, chroma replicated). The cases form a table, grouped by what they
// vary: picture size, restart interval, quality and Huffman tables, large
// odd sizes. Each case is decoded with several band budgets.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "band_host.h"
#include "dib_stride.h"
#include "reference_jpeg.h"

namespace {

enum Layout { H2V2, H2V1, H1V2, H1V1, Grey };
const Layout kLayouts[] = {H2V2, H2V1, H1V2, H1V1, Grey};
const char* const kLayoutNames[] = {"H2V2", "H2V1", "H1V2", "H1V1", "Grey"};

struct ConformanceCase {
    Layout layout;
    uint32_t width;
    uint32_t height;
    int quality;
    int restartInterval;  // MCUs; 0 = none
    bool optimiseHuffman;
};

EncodeSettings SettingsFor(const ConformanceCase& c) {
    EncodeSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.components = c.layout == Grey ? 1 : 3;
    settings.hSamp = c.layout == H2V2 || c.layout == H2V1 ? 2 : 1;
    settings.vSamp = c.layout == H2V2 || c.layout == H1V2 ? 2 : 1;
    settings.quality = c.quality;
    settings.restartInterval = c.restartInterval;
    settings.optimiseHuffman = c.optimiseHuffman;
    settings.seed = c.width * 31 + c.height * 7 + static_cast<uint32_t>(c.quality);
    return settings;
}

std::vector<ConformanceCase> SizeCases() {
    // Around the 8- and 16-pixel MCU edges, every combination of the two.
    const uint32_t sizes[] = {1, 7, 8, 9, 15, 16, 17};
    std::vector<ConformanceCase> cases;
    for (Layout layout : kLayouts)
        for (uint32_t width : sizes)
            for (uint32_t height : sizes) cases.push_back({layout, width, height, 75, 0, false});
    return cases;
}

std::vector<ConformanceCase> RestartCases() {
    // 100 x 100: 7 MCUs per row at 16 wide, 13 at 8 wide; 16-row bands hold
    // 7 or 13 (or 14 or 26) MCUs. Intervals from 1 up, most dividing neither a
    // row nor a band, and one longer than the whole scan.
    const int intervals[] = {1, 2, 3, 5, 7, 13, 64, 1000};
    std::vector<ConformanceCase> cases;
    for (Layout layout : kLayouts)
        for (int interval : intervals) cases.push_back({layout, 100, 100, 75, interval, interval % 2 == 1});
    return cases;
}

std::vector<ConformanceCase> QualityCases() {
    const int qualities[] = {5, 10, 25, 50, 75, 90, 95, 100};
    std::vector<ConformanceCase> cases;
    for (Layout layout : kLayouts)
        for (int quality : qualities)
            for (bool optimise : {false, true}) cases.push_back({layout, 61, 45, quality, 0, optimise});
    return cases;
}

std::vector<ConformanceCase> LargeCases() {
    std::vector<ConformanceCase> cases;
    for (Layout layout : kLayouts) {
        cases.push_back({layout, 317, 203, 85, 0, true});
        cases.push_back({layout, 401, 299, 50, 11, false});
        cases.push_back({layout, 255, 513, 95, 37, true});
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<ConformanceCase>& info) {
    const ConformanceCase& c = info.param;
    return std::string(kLayoutNames[c.layout]) + "_" + std::to_string(c.width) + "x" +
           std::to_string(c.height) + "_q" + std::to_string(c.quality) + "_r" +
           std::to_string(c.restartInterval) + (c.optimiseHuffman ? "_optimised" : "_default");
}

class Conformance : public testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, MatchesLibjpegAtEveryBudget) {
    const ConformanceCase& c = GetParam();
    std::vector<uint8_t> jpeg = EncodeFixture(SettingsFor(c));
    ASSERT_FALSE(jpeg.empty());
    ReferenceImage reference = ReferenceDecode(jpeg);
    ASSERT_TRUE(reference.ok) << reference.error;

    const uint32_t stride = DibStride(c.width);
    const uint32_t mcuHeight = c.layout == H2V2 || c.layout == H1V2 ? 16 : 8;
    const uint32_t roundedHeight = (c.height + 15) / 16 * 16;
    struct Budget {
        uint32_t bytes;
        uint32_t bandHeight;  // what CreateJpegBand must make of it
    };
    const uint32_t shortOfWhole = c.height / 16 * 16;
    const Budget budgets[] = {
        {0, 16},                                                     // too small: the 16-row minimum
        {stride * mcuHeight, 16},                                    // one MCU row's worth
        {stride * c.height, shortOfWhole == 0 ? 16 : shortOfWhole},  // just short of the whole image
        {0xFFFFFFFFu, roundedHeight},                                // capped at the image
    };
    for (const Budget& budget : budgets) {
        SCOPED_TRACE("budget " + std::to_string(budget.bytes));
        HostDecode ours = DecodeBuffer(jpeg, budget.bytes);
        ASSERT_EQ(ours.FirstError(), 0u) << std::hex << ours.FirstError();
        EXPECT_EQ(ours.bandHeight, budget.bandHeight);
        EXPECT_EQ(ours.bandCalls, (c.height + budget.bandHeight - 1) / budget.bandHeight);
        ASSERT_EQ(ours.width, reference.width);
        ASSERT_EQ(ours.height, reference.height);
        ASSERT_TRUE(ours.bgr == reference.bgr) << "pixels differ from libjpeg";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Conformance, testing::ValuesIn(SizeCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(RestartIntervals, Conformance, testing::ValuesIn(RestartCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(QualitiesAndTables, Conformance, testing::ValuesIn(QualityCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(LargeOddSizes, Conformance, testing::ValuesIn(LargeCases()), CaseName);

// Offset of the SOS marker in a generated file.
size_t FindScanHeader(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
    return 0;
}

struct TranscodeTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void OnTranscodeError(j_common_ptr info) { longjmp(reinterpret_cast<TranscodeTrap*>(info->err)->jump, 1); }

// Lossless transcode by libjpeg in which frame component k carries the
// quantised coefficients of component source[k] of the input (and keeps its
// own quantisation table). Empty on failure.
std::vector<uint8_t> MoveComponentCoefficients(const std::vector<uint8_t>& jpeg, const int source[3]) {
    UseLibjpegCCode();
    jpeg_decompress_struct input;
    jpeg_compress_struct output;
    TranscodeTrap trap;
    input.err = output.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnTranscodeError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_create_decompress(&input);
    jpeg_create_compress(&output);
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&output);
        jpeg_destroy_decompress(&input);
        std::free(buffer);
        return {};
    }
    jpeg_mem_src(&input, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&input, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&input);
    jpeg_mem_dest(&output, &buffer, &size);
    jpeg_copy_critical_parameters(&input, &output);
    jvirt_barray_ptr moved[3] = {coefficients[source[0]], coefficients[source[1]], coefficients[source[2]]};
    jpeg_write_coefficients(&output, moved);
    jpeg_finish_compress(&output);
    jpeg_finish_decompress(&input);
    jpeg_destroy_compress(&output);
    jpeg_destroy_decompress(&input);
    std::vector<uint8_t> result(buffer, buffer + size);
    std::free(buffer);
    return result;
}

// A scan that lists the frame's components in another order than the frame
// (T.81 B.2.3 asks for frame order; we accept any). Only the selectors Csj
// are permuted, the table bytes stay in place, so each position keeps the
// tables its data was coded with while its blocks now belong to another
// component. libjpeg refuses such a scan, so its expected picture is a
// lossless transcode of the original in which every frame component takes
// the coefficients of the scan position that now names it. Where luma has
// more than one block it must stay first, so only the chroma pair swaps.
TEST(ScanComponentOrder, DecodesAsTheComponentsItNames) {
    struct OrderCase {
        Layout layout;
        uint8_t order[3];  // component identifiers in scan order
    };
    const OrderCase cases[] = {
        {H1V1, {1, 3, 2}}, {H1V1, {2, 1, 3}}, {H1V1, {2, 3, 1}}, {H1V1, {3, 1, 2}},
        {H1V1, {3, 2, 1}}, {H2V2, {1, 3, 2}}, {H2V1, {1, 3, 2}}, {H1V2, {1, 3, 2}},
    };
    for (const OrderCase& order : cases) {
        SCOPED_TRACE(std::string(kLayoutNames[order.layout]) + " scan order " +
                     std::to_string(order.order[0]) + std::to_string(order.order[1]) +
                     std::to_string(order.order[2]));
        std::vector<uint8_t> jpeg = EncodeFixture(SettingsFor({order.layout, 45, 37, 80, 4, false}));
        size_t sos = FindScanHeader(jpeg);
        ASSERT_NE(sos, 0u);
        ASSERT_EQ(jpeg[sos + 4], 3);
        ASSERT_EQ(jpeg[sos + 5], 1);
        ASSERT_EQ(jpeg[sos + 7], 2);
        ASSERT_EQ(jpeg[sos + 9], 3);

        int source[3];
        for (int j = 0; j < 3; ++j) source[order.order[j] - 1] = j;
        std::vector<uint8_t> transcoded = MoveComponentCoefficients(jpeg, source);
        ASSERT_FALSE(transcoded.empty());
        ReferenceImage reference = ReferenceDecode(transcoded);
        ASSERT_TRUE(reference.ok) << reference.error;
        HostDecode original = DecodeBuffer(jpeg, 0);

        for (int j = 0; j < 3; ++j) jpeg[sos + 5 + 2 * j] = order.order[j];
        HostDecode ours = DecodeBuffer(jpeg, 0);
        ASSERT_EQ(ours.FirstError(), 0u) << std::hex << ours.FirstError();
        EXPECT_TRUE(ours.bgr == reference.bgr) << "pixels differ from libjpeg";
        EXPECT_FALSE(ours.bgr == original.bgr) << "the permuted scan must change the picture";
    }
}

}  // namespace
