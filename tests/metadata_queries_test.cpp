// The Exif queries: the capture time as SYSTEMTIME and FILETIME, the
// thumbnail record, and the sound-file name in wide characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bandjpeg.h"
#include "exif_builder.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"

namespace {

const Bytes& MainImage() {
    static const Bytes jpeg = EncodeFixture(EncodeSettings{});
    return jpeg;
}

// A record whose dateTime holds text, as the Exif reader would leave it.
struct DatedRecord {
    JpegImage* image;
    explicit DatedRecord(const char* text) : image(InitJpegImage(MainImage().data(), 2)) {
        size_t length = std::min(std::strlen(text), sizeof image->dateTime - 1);
        std::memcpy(image->dateTime, text, length);
        image->dateTime[length] = '\0';
    }
    ~DatedRecord() { TermJpegImage(image); }
};

SYSTEMTIME Filled() {
    SYSTEMTIME time;
    std::memset(&time, 0xA5, sizeof time);
    return time;
}

TEST(MetadataQueries, JpegTimeReadsTheSixNumbers) {
    struct Case {
        const char* text;
        uint32_t code;
        uint16_t fields[6];  // year, month, day, hour, minute, second
    };
    const Case cases[] = {
        {"2004:05:06 07:08:09", 0, {2004, 5, 6, 7, 8, 9}},
        {"2004:05:06", 0, {2004, 5, 6, 0, 0, 0}},
        {"2004:05:06 07", 0, {2004, 5, 6, 7, 0, 0}},
        {"   :  :   :: ", 0, {0, 0, 0, 0, 0, 0}},
        {"2004-05-06 07:08:09", 0, {2004, 0, 0, 0, 0, 0}},
        {"2004:13:45 25:61:99", 0, {2004, 13, 45, 25, 61, 99}},
        {"0000:00:00 00:00:00", JD_E_NO_DATE, {}},
        {"0999:01:01 00:00:00", JD_E_NO_DATE, {}},
        {"", JD_E_NO_DATE, {}},
    };
    for (const Case& k : cases) {
        DatedRecord record(k.text);
        SYSTEMTIME time = Filled();
        EXPECT_EQ(GetJpegTime(record.image, &time, nullptr), k.code) << k.text;
        if (k.code != 0) {
            // Nothing is written on failure.
            SYSTEMTIME untouched = Filled();
            EXPECT_EQ(std::memcmp(&time, &untouched, sizeof time), 0) << k.text;
            continue;
        }
        EXPECT_EQ(time.wYear, k.fields[0]) << k.text;
        EXPECT_EQ(time.wMonth, k.fields[1]) << k.text;
        EXPECT_EQ(time.wDay, k.fields[2]) << k.text;
        EXPECT_EQ(time.wHour, k.fields[3]) << k.text;
        EXPECT_EQ(time.wMinute, k.fields[4]) << k.text;
        EXPECT_EQ(time.wSecond, k.fields[5]) << k.text;
        EXPECT_EQ(time.wDayOfWeek, 0) << k.text;
        EXPECT_EQ(time.wMilliseconds, 0) << k.text;
    }
}

TEST(MetadataQueries, JpegTimeOutputs) {
    DatedRecord record("2004:05:06 07:08:09");
    // 2004-05-06 07:08:09 is 0x01C43338E2D4D280 ticks after 1601-01-01.
    FILETIME file = {1, 2};
    EXPECT_EQ(GetJpegTime(record.image, nullptr, &file), 0u);
    EXPECT_EQ(file.dwLowDateTime, 0xE2D4D280u);
    EXPECT_EQ(file.dwHighDateTime, 0x01C43338u);
    SYSTEMTIME time = Filled();
    FILETIME both = {1, 2};
    EXPECT_EQ(GetJpegTime(record.image, &time, &both), 0u);
    EXPECT_EQ(both.dwLowDateTime, file.dwLowDateTime);
    EXPECT_EQ(time.wSecond, 9);
    EXPECT_EQ(GetJpegTime(record.image, nullptr, nullptr), JD_E_NO_TIME_OUTPUT);
    // The date test comes first.
    DatedRecord empty("");
    EXPECT_EQ(GetJpegTime(empty.image, nullptr, nullptr), JD_E_NO_DATE);
    // An impossible date still succeeds; the FILETIME is 0, not what the
    // host had there.
    DatedRecord impossible("2004:02:30 07:08:09");
    FILETIME stale = {1, 2};
    EXPECT_EQ(GetJpegTime(impossible.image, nullptr, &stale), 0u);
    EXPECT_EQ(stale.dwLowDateTime, 0u);
    EXPECT_EQ(stale.dwHighDateTime, 0u);
    EXPECT_EQ(GetJpegTime(nullptr, &time, &file), JD_E_NO_DATE);
}

Bytes FileWith(const ExifContent& content) {
    return InsertAfterSoi(MainImage(), App1Segment(BuildExifTiff(content, false)));
}

TEST(MetadataQueries, JpegTimeFromAFile) {
    ExifContent content;
    content.dateTime = "2001:02:03 04:05:06";
    content.dateTimeOriginal = "2010:11:12 13:14:15";
    Bytes file = FileWith(content);
    JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    SYSTEMTIME time = Filled();
    EXPECT_EQ(GetJpegTime(image, &time, nullptr), 0u);
    EXPECT_EQ(time.wYear, 2010);
    EXPECT_EQ(time.wSecond, 15);
    TermJpegImage(image);
    // No Exif segment: no date.
    JpegImage* plain = InitJpegImage(MainImage().data(), static_cast<uint32_t>(MainImage().size()));
    ASSERT_EQ(ProcessJpegHeaders(plain), 0u);
    EXPECT_EQ(GetJpegTime(plain, &time, nullptr), JD_E_NO_DATE);
    EXPECT_EQ(IsExifThumb(plain), 0);
    EXPECT_EQ(GetExifThumb(plain), nullptr);
    EXPECT_EQ(GetExifSoundFileLen(plain), 0u);
    TermJpegImage(plain);
}

TEST(MetadataQueries, SoundFileInWideCharacters) {
    // Twelve characters, one of them 0x80 (the euro sign in Windows-1252).
    ExifContent content;
    content.soundFile =
        "SND\x80"
        "0001.WAV";
    ASSERT_EQ(content.soundFile.size(), 12u);
    Bytes file = FileWith(content);
    JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    ASSERT_EQ(GetExifSoundFileLen(image), 13u);
    WCHAR wide[16];
    for (WCHAR& w : wide) w = 0xBEEF;
    EXPECT_EQ(GetExifSoundFile(image, wide), 1);
    const WCHAR expected[13] = {'S', 'N', 'D', 0x20AC, '0', '0', '0', '1', '.', 'W', 'A', 'V', 0};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(wide[i], expected[i]) << i;
    EXPECT_EQ(wide[13], 0xBEEF);
    TermJpegImage(image);

    // No sound file: nothing is written, the result is still 1.
    JpegImage* plain = InitJpegImage(MainImage().data(), static_cast<uint32_t>(MainImage().size()));
    ASSERT_EQ(ProcessJpegHeaders(plain), 0u);
    for (WCHAR& w : wide) w = 0xBEEF;
    EXPECT_EQ(GetExifSoundFile(plain, wide), 1);
    EXPECT_EQ(wide[0], 0xBEEF);
    TermJpegImage(plain);
}

TEST(MetadataQueries, ThumbnailQueries) {
    struct Case {
        const char* name;
        Bytes thumbnail;
        int isThumb;
        uint32_t headerCode;  // of the thumbnail record, when there is one
        uint32_t width;
    };
    EncodeSettings settings;
    settings.width = 24;
    settings.height = 8;
    Bytes good = EncodeFixture(settings);
    const Case cases[] = {
        {"decodable", good, 1, 0, 24},
        {"header walk fails", {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x02}, 1, JD_E_UNSUPPORTED_MARKER, 0},
        {"declared but no SOI", {0x00, 0xD8, 0xFF, 0xDA}, 0, 0, 0},
    };
    for (const Case& k : cases) {
        ExifContent content;
        content.thumbnail = k.thumbnail;
        Bytes file = FileWith(content);
        JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_EQ(ProcessJpegHeaders(image), 0u) << k.name;
        EXPECT_EQ(IsExifThumb(image), k.isThumb) << k.name;
        JpegImage* thumb = GetExifThumb(image);
        EXPECT_EQ(thumb != nullptr, k.isThumb == 1) << k.name;
        if (thumb != nullptr) {
            EXPECT_EQ(ProcessJpegHeaders(thumb), k.headerCode) << k.name;
            EXPECT_EQ(GetJpegWidth(thumb), k.width) << k.name;
            EXPECT_EQ(GetJpegBitsPerPixel(thumb), k.width ? 24u : 0u) << k.name;
        }
        TermJpegImage(image);
    }
}

}  // namespace
