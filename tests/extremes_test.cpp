// The largest frames the format allows. A 65535 x 65535 frame goes through
// headers, queries and band creation (its decode would take minutes); the
// thinnest and the widest images, 1 x 65535 and 65535 x 1, are decoded
// whole with the smallest and the largest budget and must equal libjpeg's
// decode of their tiles. Under the sanitizer build this shows that no size computation
// overflows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "reference_jpeg.h"

namespace {

// A small baseline file whose frame header is patched to width x height;
// its scan is far too short for such a frame, which these tests never decode.
std::vector<uint8_t> FramePatched(uint32_t width, uint32_t height) {
    EncodeSettings settings;
    settings.width = 8;
    settings.height = 8;
    std::vector<uint8_t> jpeg = EncodeFixture(settings);
    for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

TEST(Extremes, LargestFrameHeadersQueriesAndBand) {
    std::vector<uint8_t> jpeg = FramePatched(65535, 65535);
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    EXPECT_EQ(GetJpegWidth(image), 65535u);
    EXPECT_EQ(GetJpegHeight(image), 65535u);
    EXPECT_EQ(GetJpegBitsPerPixel(image), 24u);
    // Budget 0: the 16-row minimum, 16 rows of 196608 bytes.
    HDC dc = CreateJpegBand(image, nullptr, 0);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetJpegBandHeight(image), 16u);
    BITMAPINFOHEADER header;
    void* bits = nullptr;
    ASSERT_TRUE(GetSelectedDibSection(dc, &header, &bits));
    EXPECT_EQ(header.biWidth, 65535);
    EXPECT_EQ(header.biHeight, 16);
    EXPECT_EQ(header.biSizeImage, 16u * 196608u);
    EXPECT_EQ(StartJpegImage(image), 0u);
    EXPECT_EQ(FreeJpegBand(image), TRUE);
    // Budget 4 GiB - 1 asks for 21840 rows (about 4 GiB): no band where
    // the platform refuses a DIB section that large.
    bool given = PlatformGivesDibSection(65535, 21840);
    EXPECT_EQ(CreateJpegBand(image, nullptr, 0xFFFFFFFFu) != nullptr, given);
    EXPECT_EQ(FreeJpegBand(image), given ? TRUE : FALSE);
    TermJpegImage(image);
}

// libjpeg codes at most 65500 pixels a side, so the 65535-pixel images are
// tiled from a small one: eight MCUs, each its own restart interval (DC
// prediction starts again at each), repeated with the RSTn numbering
// carried on, and a frame header patched to the large size. The picture
// is the small one's, repeated and cut at the new edge.
struct Tiled {
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> picture;  // expected BGR, top-down
};

Tiled Tile(const EncodeSettings& small, bool across, uint32_t width, uint32_t height) {
    std::vector<uint8_t> jpeg = EncodeFixture(small);
    ReferenceImage reference = ReferenceDecode(jpeg);
    Tiled tiled;
    if (!reference.ok || jpeg.size() < 4) return tiled;
    size_t sos = 0;
    for (size_t i = 2; i + 1 < jpeg.size() && sos == 0; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
    size_t entropy = sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
    size_t end = jpeg.size() - 2;  // EOI
    tiled.jpeg.assign(jpeg.begin(), jpeg.begin() + static_cast<long>(entropy));
    uint32_t copies = (across ? (width + reference.width - 1) / reference.width
                              : (height + reference.height - 1) / reference.height);
    for (uint32_t c = 0; c < copies; ++c) {
        if (c != 0) {
            tiled.jpeg.push_back(0xFF);
            tiled.jpeg.push_back(0xD7);  // the eighth marker of each copy
        }
        tiled.jpeg.insert(tiled.jpeg.end(), jpeg.begin() + static_cast<long>(entropy),
                          jpeg.begin() + static_cast<long>(end));
    }
    tiled.jpeg.push_back(0xFF);
    tiled.jpeg.push_back(0xD9);
    for (size_t i = 2; i + 8 < sos; ++i) {
        if (tiled.jpeg[i] == 0xFF && tiled.jpeg[i + 1] == 0xC0) {
            tiled.jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            tiled.jpeg[i + 6] = static_cast<uint8_t>(height);
            tiled.jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            tiled.jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t sx = x % reference.width, sy = y % reference.height;
            const uint8_t* pixel = &reference.bgr[3 * (size_t{sy} * reference.width + sx)];
            tiled.picture.insert(tiled.picture.end(), pixel, pixel + 3);
        }
    }
    return tiled;
}

TEST(Extremes, ThinnestAndWidestImagesDecodeLikeLibjpeg) {
    struct Shape {
        uint32_t width, height;
        int components, hSamp, vSamp;
    };
    const Shape shapes[] = {
        {1, 65535, 3, 2, 2}, {1, 65535, 1, 1, 1}, {1, 65535, 3, 1, 2},
        {65535, 1, 3, 2, 2}, {65535, 1, 1, 1, 1}, {65535, 1, 3, 2, 1},
    };
    for (const Shape& shape : shapes) {
        bool across = shape.height == 1;
        EncodeSettings small;
        small.components = shape.components;
        small.hSamp = shape.hSamp;
        small.vSamp = shape.vSamp;
        uint32_t mcuWidth = shape.components == 1 ? 8 : 8 * shape.hSamp;
        uint32_t mcuHeight = shape.components == 1 ? 8 : 8 * shape.vSamp;
        small.width = across ? 8 * mcuWidth : 1;
        small.height = across ? 1 : 8 * mcuHeight;
        small.restartInterval = 1;
        small.quality = 90;
        Tiled tiled = Tile(small, across, shape.width, shape.height);
        ASSERT_FALSE(tiled.jpeg.empty());
        for (uint32_t budget : {0u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + ", " +
                         std::to_string(shape.components) + " components " + std::to_string(shape.hSamp) +
                         "x" + std::to_string(shape.vSamp) + ", budget " + std::to_string(budget));
            HostDecode ours = DecodeBuffer(tiled.jpeg, budget);
            ASSERT_EQ(ours.FirstError(), 0u) << std::hex << ours.FirstError();
            EXPECT_EQ(ours.rowsDelivered, shape.height);
            EXPECT_TRUE(ours.bgr == tiled.picture) << "differs from libjpeg's tiles";
        }
    }
}

}  // namespace
