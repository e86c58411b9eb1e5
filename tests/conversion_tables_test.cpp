// The range-limit block and the YCbCr -> RGB tables, derived from their
// formulas (JFIF: R = Y + 1.402 Cr', G = Y - 0.34414 Cb' - 0.71414 Cr',
// B = Y + 1.772 Cb', in 16.16 fixed point).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bandjpeg.h"
#include "failure.h"
#include "jpeg_image.h"
#include "pixel_output.h"

#if defined(__SANITIZE_ADDRESS__)
#define CONVERSION_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CONVERSION_TEST_ASAN 1
#endif
#endif
#ifdef CONVERSION_TEST_ASAN
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

struct Tables {
    JpegImage* image;
    Tables() : image(InitJpegImage(nullptr, 0)) {
        uint32_t code = ExceptionToCode([this] {
            BuildConversionTables(image);
            return 0u;
        });
        EXPECT_EQ(code, 0u);
    }
    ~Tables() { TermJpegImage(image); }
};

int Clamp(int x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

// Floor of a / 65536 for any sign, as an arithmetic shift gives it.
int64_t FloorDiv65536(int64_t a) { return a >= 0 ? a / 65536 : -((-a + 65535) / 65536); }

int64_t Fixed(double factor) { return std::llround(factor * 65536.0); }

TEST(ConversionTables, RangeLimitBlock) {
    Tables tables;
    const uint8_t* base = tables.image->rangeTableBase;
    ASSERT_NE(base, nullptr);
#ifdef CONVERSION_TEST_ASAN
    EXPECT_EQ(__sanitizer_get_allocated_size(base), 1408u);
#endif
    for (int i = 0; i < 1408; ++i) {
        int expected = i < 256 ? 0 : i < 512 ? i - 256 : i < 896 ? 255 : i < 1280 ? 0 : i - 1280;
        EXPECT_EQ(base[i], expected) << i;
    }
    const uint8_t* sample = tables.image->sampleRangeLimit;
    const uint8_t* idct = tables.image->idctRangeLimit;
    EXPECT_EQ(sample, base + 256);
    EXPECT_EQ(idct, base + 384);
    // Colour sums lie in -256 .. 639; the masked IDCT output stands for a
    // signed x in -512 .. 511 and is level-shifted by 128 (T.81 A.3.1).
    for (int x = -256; x <= 639; ++x) EXPECT_EQ(sample[x], Clamp(x)) << x;
    for (int x = -512; x <= 511; ++x) EXPECT_EQ(idct[x & 1023], Clamp(x + 128)) << x;

    const int sampleEdges[][2] = {{-1, 0}, {255, 255}, {256, 255}, {639, 255}, {640, 0}};
    for (const auto& edge : sampleEdges) EXPECT_EQ(sample[edge[0]], edge[1]) << edge[0];
    const int idctEdges[][2] = {{0, 128}, {127, 255}, {511, 255}, {512, 0}, {895, 0}, {896, 0}, {1023, 127}};
    for (const auto& edge : idctEdges) EXPECT_EQ(idct[edge[0]], edge[1]) << edge[0];
}

TEST(ConversionTables, ColourTablesByFormula) {
    Tables tables;
    const JpegImage* image = tables.image;
    for (int i = 0; i < 256; ++i) {
        int64_t d = i - 128;
        EXPECT_EQ(image->crToR[i] - image->sampleRangeLimit, FloorDiv65536(Fixed(1.402) * d + 32768)) << i;
        EXPECT_EQ(image->cbToB[i] - image->sampleRangeLimit, FloorDiv65536(Fixed(1.772) * d + 32768)) << i;
        EXPECT_EQ(image->crToG[i], -Fixed(0.71414) * d) << i;
        EXPECT_EQ(image->cbToG[i], -Fixed(0.34414) * d + 32768) << i;
    }
    // The shift rounds toward minus infinity (a truncating division would
    // give 0 and -1 at 127).
    struct Edge {
        int index;
        int32_t crToR, cbToB, crToG, cbToG;
    };
    const Edge edges[] = {
        {0, -179, -227, 5990656, 2919680},   {127, -1, -2, 46802, 22554 + 32768}, {128, 0, 0, 0, 32768},
        {129, 1, 2, -46802, -22554 + 32768}, {255, 178, 225, -5943854, -2831590},
    };
    for (const Edge& e : edges) {
        EXPECT_EQ(image->crToR[e.index] - image->sampleRangeLimit, e.crToR) << e.index;
        EXPECT_EQ(image->cbToB[e.index] - image->sampleRangeLimit, e.cbToB) << e.index;
        EXPECT_EQ(image->crToG[e.index], e.crToG) << e.index;
        EXPECT_EQ(image->cbToG[e.index], e.cbToG) << e.index;
    }
}

struct Rgb {
    int r, g, b;
};

// One pixel as the emitters combine the tables.
Rgb Convert(const JpegImage* image, int y, int cb, int cr) {
    const uint8_t* rangeLimit = image->sampleRangeLimit;
    return {image->crToR[cr][y], rangeLimit[y + ((image->cbToG[cb] + image->crToG[cr]) >> 16)],
            image->cbToB[cb][y]};
}

TEST(ConversionTables, PixelsFromTheTables) {
    Tables tables;
    Rgb example = Convert(tables.image, 100, 50, 200);
    EXPECT_EQ(example.r, 201);
    EXPECT_EQ(example.g, 75);
    EXPECT_EQ(example.b, 0);
    for (int y = 0; y < 256; ++y) {
        Rgb grey = Convert(tables.image, y, 128, 128);
        EXPECT_EQ(grey.r, y);
        EXPECT_EQ(grey.g, y);
        EXPECT_EQ(grey.b, y);
    }
    // Every colour term keeps the index inside the clamping view, for every
    // luma: red and blue in -227 .. 225, green in -134 .. 135.
    int greenLow = 0, greenHigh = 0;
    for (int cb = 0; cb < 256; ++cb) {
        for (int cr = 0; cr < 256; ++cr) {
            int green = (tables.image->cbToG[cb] + tables.image->crToG[cr]) >> 16;
            greenLow = std::min(greenLow, green);
            greenHigh = std::max(greenHigh, green);
            // The rounding half in cbToG makes it the nearest integer.
            double exact = -0.34414 * (cb - 128) - 0.71414 * (cr - 128);
            EXPECT_LE(std::fabs(green - exact), 0.51) << cb << " " << cr;
        }
    }
    EXPECT_EQ(greenLow, -134);
    EXPECT_EQ(greenHigh, 135);
    EXPECT_GE(tables.image->cbToB[0] - tables.image->sampleRangeLimit, -256);
    EXPECT_LE(255 + (tables.image->cbToB[255] - tables.image->sampleRangeLimit), 639);
}

TEST(ConversionTables, BuiltBeforeTheSoiCheckAndReleasedWithTheRecord) {
    const uint8_t notJpeg[] = {'G', 'I', 'F', '8', '9', 'a'};
    JpegImage* image = InitJpegImage(notJpeg, sizeof(notJpeg));
    EXPECT_EQ(ProcessJpegHeaders(image), JD_E_NO_SOI);
    EXPECT_NE(image->rangeTableBase, nullptr);
    EXPECT_EQ(image->sampleRangeLimit, image->rangeTableBase + 256);
    EXPECT_EQ(image->idctRangeLimit, image->rangeTableBase + 384);
    EXPECT_NE(image->crToR, nullptr);
    EXPECT_NE(image->cbToB, nullptr);
    EXPECT_NE(image->crToG, nullptr);
    EXPECT_NE(image->cbToG, nullptr);
    EXPECT_EQ(image->crToR[127], image->sampleRangeLimit - 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(image->dcTables[i], nullptr);
        EXPECT_EQ(image->acTables[i], nullptr);
    }
    // The sanitizer build reports any of the five blocks left behind.
    TermJpegImage(image);
}

}  // namespace
