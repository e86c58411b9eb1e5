// The band bitmap: its height from the byte budget, the DIB section's
// header and layout, and its release.
#include <gtest/gtest.h>

#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "jpeg_image.h"
#include "platform.h"

namespace {

// A record as the frame header leaves it; the band surface reads only the
// geometry.
struct FramedRecord {
    JpegImage* image;
    FramedRecord(uint32_t width, uint32_t height) : image(InitJpegImage(nullptr, 0)) {
        image->width = width;
        image->height = height;
    }
    ~FramedRecord() {
        FreeJpegBand(image);
        TermJpegImage(image);
    }
};

TEST(BandSurface, HeightFromTheBudget) {
    struct Case {
        uint32_t width, height, budget, bandHeight;
    };
    const Case cases[] = {
        // Tall images: the budget alone decides.
        {640, 4096, 65536, 32},
        {640, 4096, 100000, 48},
        {640, 4096, 0, 16},
        {640, 4096, 1919, 16},  // less than one row
        {100, 4096, 65536, 208},
        {2048, 4096, 1048576, 160},
        {1, 4096, 1000, 240},
        // Exactly 16 k rows' worth, and one byte less.
        {640, 4096, 3 * 16 * 1920, 48},
        {640, 4096, 3 * 16 * 1920 - 1, 32},
        {640, 4096, 16 * 1920, 16},
        {640, 4096, 16 * 1920 - 1, 16},
        {5, 4096, 10 * 16 * 16, 160},
        {5, 4096, 10 * 16 * 16 - 1, 144},
        // No taller than the image rounded up to 16 rows.
        {640, 20, 1000000, 32},
        {640, 32, 1000000, 32},
        {640, 33, 1000000, 48},
        {640, 480, 0xFFFFFFFFu, 480},
        {1, 1, 0xFFFFFFFFu, 16},
        {640, 0, 1000000, 16},
    };
    for (const Case& c : cases) {
        FramedRecord record(c.width, c.height);
        EXPECT_EQ(GetJpegBandHeight(record.image), 0u);
        HDC dc = CreateJpegBand(record.image, nullptr, c.budget);
        EXPECT_NE(dc, nullptr) << c.width << " " << c.height << " " << c.budget;
        EXPECT_EQ(GetJpegBandHeight(record.image), c.bandHeight)
            << c.width << " " << c.height << " " << c.budget;
    }
}

TEST(BandSurface, BitmapIsA24BitBottomUpDibOfThePlatformLayout) {
    struct Case {
        uint32_t width, stride;
    };
    const Case cases[] = {{1, 4}, {2, 8}, {3, 12}, {5, 16}, {640, 1920}};
    for (const Case& c : cases) {
        FramedRecord record(c.width, 4096);
        HDC dc = CreateJpegBand(record.image, nullptr, 1000);
        ASSERT_NE(dc, nullptr);
        uint32_t rows = GetJpegBandHeight(record.image);
        BITMAPINFOHEADER header;
        void* bits = nullptr;
        ASSERT_TRUE(GetSelectedDibSection(dc, &header, &bits));
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(header.biWidth, static_cast<int32_t>(c.width));
        EXPECT_EQ(header.biHeight, static_cast<int32_t>(rows));  // positive: bottom-up
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(header.biCompression, BI_RGB);
        EXPECT_EQ(header.biXPelsPerMeter, 0);
        EXPECT_EQ(header.biYPelsPerMeter, 0);
        EXPECT_EQ(header.biClrUsed, 0u);
        EXPECT_EQ(header.biClrImportant, 0u);
        // The stand-in records the pixel block it made: stride x rows.
        EXPECT_EQ(header.biSizeImage, c.stride * rows) << c.width;
        EXPECT_EQ(record.image->bandBits, bits);
        EXPECT_EQ(record.image->bandDc, dc);
    }
}

TEST(BandSurface, WidthZeroMakesNoBand) {
    FramedRecord record(0, 100);
    EXPECT_EQ(CreateJpegBand(record.image, nullptr, 65536), nullptr);
    EXPECT_EQ(GetJpegBandHeight(record.image), 0u);
    EXPECT_EQ(record.image->bandBitmap, nullptr);
    EXPECT_EQ(FreeJpegBand(record.image), FALSE);
}

TEST(BandSurface, BitmapThePlatformCannotGive) {
    // 65535 x 65535 with the largest budget: 21840 rows of 196608 bytes
    // (about 4 GiB), above what the stand-in, like a device, hands out;
    // 64-bit Windows may give it.
    FramedRecord record(65535, 65535);
    if (PlatformGivesDibSection(65535, 21840)) {
        EXPECT_NE(CreateJpegBand(record.image, nullptr, 0xFFFFFFFFu), nullptr);
        EXPECT_EQ(GetJpegBandHeight(record.image), 21840u);
        EXPECT_EQ(FreeJpegBand(record.image), TRUE);
        GTEST_SKIP() << "this platform gives a DIB section of 4 GiB: no refusal to see";
    }
    EXPECT_EQ(CreateJpegBand(record.image, nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(GetJpegBandHeight(record.image), 21840u);
    EXPECT_EQ(record.image->bandDc, nullptr);
    EXPECT_EQ(record.image->bandBitmap, nullptr);
    EXPECT_EQ(FreeJpegBand(record.image), FALSE);
    // A smaller budget then gets a band.
    EXPECT_NE(CreateJpegBand(record.image, nullptr, 16 * 196608), nullptr);
    EXPECT_EQ(GetJpegBandHeight(record.image), 16u);
}

TEST(BandSurface, ReleaseRestoresTheOldBitmapFirstAndClearsTheFields) {
    // The stand-in refuses to delete a bitmap still selected into a DC, so a
    // release in the wrong order would leak it (the sanitizer build reports
    // leaks).
    FramedRecord record(33, 50);
    HDC dc = CreateJpegBand(record.image, nullptr, 5000);
    ASSERT_NE(dc, nullptr);
    HGDIOBJ old = record.image->bandOldBitmap;
    EXPECT_NE(old, nullptr);
    EXPECT_NE(old, record.image->bandBitmap);
    EXPECT_EQ(FreeJpegBand(record.image), TRUE);
    EXPECT_EQ(record.image->bandDc, nullptr);
    EXPECT_EQ(record.image->bandBitmap, nullptr);
    EXPECT_EQ(record.image->bandOldBitmap, nullptr);
    EXPECT_EQ(record.image->bandBits, nullptr);
    EXPECT_EQ(FreeJpegBand(record.image), FALSE);
    EXPECT_EQ(GetJpegBandHeight(record.image), 48u);
}

TEST(BandSurface, SecondBandReplacesTheFirst) {
    FramedRecord record(100, 1000);
    HDC first = CreateJpegBand(record.image, nullptr, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetJpegBandHeight(record.image), 16u);
    HDC second = CreateJpegBand(record.image, nullptr, 65536);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetJpegBandHeight(record.image), 208u);
    BITMAPINFOHEADER header;
    ASSERT_TRUE(GetSelectedDibSection(second, &header, nullptr));
    EXPECT_EQ(header.biHeight, 208);
    // Only the second band is left to release; the first went with the call.
    EXPECT_EQ(FreeJpegBand(record.image), TRUE);
    EXPECT_EQ(FreeJpegBand(record.image), FALSE);
}

TEST(BandSurface, NullRecordIsRefused) {
    EXPECT_EQ(CreateJpegBand(nullptr, nullptr, 65536), nullptr);
    EXPECT_EQ(GetJpegBandHeight(nullptr), 0u);
    EXPECT_EQ(FreeJpegBand(nullptr), FALSE);
}

}  // namespace
