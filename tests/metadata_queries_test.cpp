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

// The image is encoded on the first call and kept until the program ends, so pointers taken from
// MainImage().data() stay valid in each test that uses them.
const Bytes& MainImage() {
    static const Bytes jpeg = EncodeFixture(EncodeSettings{});
    return jpeg;
}

// A record whose dateTime holds text, as the Exif reader would leave it.
struct DatedRecord {
    // Owned by this struct: it is made in the initialiser list, before the constructor body writes
    // to it, and released by the destructor even when an ASSERT leaves the test early.
    JpegImage* image;
    // Only the first two bytes of the file are handed over and the headers are not processed, so
    // the date in the record is the one copied in below.
    explicit DatedRecord(const char* text) : image(InitJpegImage(MainImage().data(), 2)) {
        // Text longer than the field is cut to leave one byte for the NUL; an empty text leaves
        // just the NUL.
        size_t length = std::min(std::strlen(text), sizeof image->dateTime - 1);
        std::memcpy(image->dateTime, text, length);
        image->dateTime[length] = '\0';
    }
    ~DatedRecord() { TermJpegImage(image); }
};

// Each 16-bit field becomes 0xA5A5 (42405), which no valid date part can equal. A field that was
// never written therefore shows up, even where the expected value is 0.
SYSTEMTIME Filled() {
    SYSTEMTIME time;
    std::memset(&time, 0xA5, sizeof time);
    return time;
}

TEST(MetadataQueries, JpegTimeTakesOnlyARealExifDate) {
    struct Case {
        const char* text;
        // 0 means success; with any other code the fields are left zeroed and are not compared.
        uint32_t code;
        uint16_t fields[6];  // year, month, day, hour, minute, second
    };
    // The good rows sit on the edges of the accepted range, and most bad rows differ from a good
    // one in a single respect. February 29 is thus accepted for 2000 and 2004 but refused for 1900
    // and 2001.
    const Case cases[] = {
        {"2004:05:06 07:08:09", 0, {2004, 5, 6, 7, 8, 9}},
        {"1601:01:01 00:00:00", 0, {1601, 1, 1, 0, 0, 0}},
        {"9999:12:31 23:59:59", 0, {9999, 12, 31, 23, 59, 59}},
        {"2000:02:29 12:00:00", 0, {2000, 2, 29, 12, 0, 0}},  // divisible by 400: leap
        {"2004:02:29 00:00:00", 0, {2004, 2, 29, 0, 0, 0}},
        {"2003:04:30 01:02:03", 0, {2003, 4, 30, 1, 2, 3}},
        {"2003:12:31 01:02:03", 0, {2003, 12, 31, 1, 2, 3}},
        // Not the Exif form: cut short, blanks, other separators, signs.
        {"2004:05:06", JD_E_NO_DATE, {}},
        {"2004:05:06 07:08:0", JD_E_NO_DATE, {}},
        {"    :  :     :  :  ", JD_E_NO_DATE, {}},
        {"   :  :   :: ", JD_E_NO_DATE, {}},
        {"2004-05-06 07:08:09", JD_E_NO_DATE, {}},
        {"2015-06-29T18:19:12", JD_E_NO_DATE, {}},
        {"2004:05:06T07:08:09", JD_E_NO_DATE, {}},
        {"2004:05:06 07:08: 9", JD_E_NO_DATE, {}},
        {"+004:05:06 07:08:09", JD_E_NO_DATE, {}},
        {"2004:05:06 -7:08:09", JD_E_NO_DATE, {}},
        // The form, but no real time.
        {"0000:00:00 00:00:00", JD_E_NO_DATE, {}},
        {"0999:01:01 00:00:00", JD_E_NO_DATE, {}},
        {"1600:12:31 23:59:59", JD_E_NO_DATE, {}},
        {"2004:13:45 25:61:99", JD_E_NO_DATE, {}},
        {"2004:00:10 00:00:00", JD_E_NO_DATE, {}},
        {"2004:13:10 00:00:00", JD_E_NO_DATE, {}},
        {"2004:01:00 00:00:00", JD_E_NO_DATE, {}},
        {"2004:01:32 00:00:00", JD_E_NO_DATE, {}},
        {"2001:02:29 00:00:00", JD_E_NO_DATE, {}},  // not a leap year
        {"1900:02:29 00:00:00", JD_E_NO_DATE, {}},  // divisible by 100 only
        {"2004:02:30 00:00:00", JD_E_NO_DATE, {}},
        {"2003:04:31 00:00:00", JD_E_NO_DATE, {}},
        {"2003:11:31 00:00:00", JD_E_NO_DATE, {}},
        {"2004:01:01 24:00:00", JD_E_NO_DATE, {}},
        {"2004:01:01 23:60:00", JD_E_NO_DATE, {}},
        {"2004:01:01 23:59:60", JD_E_NO_DATE, {}},
        {"", JD_E_NO_DATE, {}},
    };
    for (const Case& k : cases) {
        DatedRecord record(k.text);
        SYSTEMTIME time = Filled();
        // Recognisable starting values, so that the failure branch can tell an untouched FILETIME
        // from one that was cleared.
        FILETIME file = {1, 2};
        EXPECT_EQ(GetJpegTime(record.image, &time, &file), k.code) << k.text;
        if (k.code != 0) {
            // Nothing is written on failure, and no output changes the answer.
            SYSTEMTIME untouched = Filled();
            EXPECT_EQ(std::memcmp(&time, &untouched, sizeof time), 0) << k.text;
            EXPECT_EQ(file.dwLowDateTime, 1u) << k.text;
            EXPECT_EQ(file.dwHighDateTime, 2u) << k.text;
            // With both a bad date and no outputs, the code must still be the one for the date.
            EXPECT_EQ(GetJpegTime(record.image, nullptr, nullptr), k.code) << k.text;
            continue;
        }
        EXPECT_EQ(time.wYear, k.fields[0]) << k.text;
        EXPECT_EQ(time.wMonth, k.fields[1]) << k.text;
        EXPECT_EQ(time.wDay, k.fields[2]) << k.text;
        EXPECT_EQ(time.wHour, k.fields[3]) << k.text;
        EXPECT_EQ(time.wMinute, k.fields[4]) << k.text;
        EXPECT_EQ(time.wSecond, k.fields[5]) << k.text;
        // The weekday is not worked out: 2004-05-06 was a Thursday, which would be 4, yet 0 is
        // expected. SystemTimeToFileTime ignores this field, so the conversion below is
        // unaffected.
        EXPECT_EQ(time.wDayOfWeek, 0) << k.text;
        EXPECT_EQ(time.wMilliseconds, 0) << k.text;
        FILETIME expected;
        // The FILETIME is checked against the platform's conversion of the SYSTEMTIME just
        // returned, so both outputs must name the same instant. ASSERT is needed because expected
        // stays unset if the conversion fails.
        ASSERT_TRUE(SystemTimeToFileTime(&time, &expected)) << k.text;
        EXPECT_EQ(file.dwLowDateTime, expected.dwLowDateTime) << k.text;
        EXPECT_EQ(file.dwHighDateTime, expected.dwHighDateTime) << k.text;
    }
}

TEST(MetadataQueries, JpegTimeOutputs) {
    DatedRecord record("2004:05:06 07:08:09");
    // 2004-05-06 07:08:09 is 0x01C43338E2D4D280 ticks after 1601-01-01.
    FILETIME file = {1, 2};
    EXPECT_EQ(GetJpegTime(record.image, nullptr, &file), 0u);
    // The moment lies 147318 days and 25689 seconds after 1601-01-01, which is 12728300889 seconds
    // or 127283008890000000 ticks. These are the low 32 bits of that number, and the next line has
    // the high ones.
    EXPECT_EQ(file.dwLowDateTime, 0xE2D4D280u);
    EXPECT_EQ(file.dwHighDateTime, 0x01C43338u);
    SYSTEMTIME time = Filled();
    FILETIME both = {1, 2};
    // Asking for both outputs must give the same FILETIME as asking for it alone.
    EXPECT_EQ(GetJpegTime(record.image, &time, &both), 0u);
    EXPECT_EQ(both.dwLowDateTime, file.dwLowDateTime);
    EXPECT_EQ(time.wSecond, 9);
    // The date is good here, so the missing outputs are what gets reported.
    EXPECT_EQ(GetJpegTime(record.image, nullptr, nullptr), JD_E_NO_TIME_OUTPUT);
    // The ends of the range: 1601-01-01 is tick 0, 9999-12-31 23:59:59 the last second.
    DatedRecord first("1601:01:01 00:00:00");
    // Starts nonzero because the right answer is 0 in both halves; a call that wrote nothing would
    // otherwise pass.
    FILETIME zero = {1, 2};
    EXPECT_EQ(GetJpegTime(first.image, nullptr, &zero), 0u);
    EXPECT_EQ(zero.dwLowDateTime, 0u);
    EXPECT_EQ(zero.dwHighDateTime, 0u);
    DatedRecord last("9999:12:31 23:59:59");
    FILETIME end = {1, 2};
    EXPECT_EQ(GetJpegTime(last.image, nullptr, &end), 0u);
    EXPECT_EQ(end.dwLowDateTime, 0xD127A980u);
    EXPECT_EQ(end.dwHighDateTime, 0x24C85A5Eu);
    // The date test comes first.
    DatedRecord empty("");
    EXPECT_EQ(GetJpegTime(empty.image, nullptr, nullptr), JD_E_NO_DATE);
    // A null image counts as having no date, even though both outputs are supplied.
    EXPECT_EQ(GetJpegTime(nullptr, &time, &file), JD_E_NO_DATE);
}

// Puts an Exif segment holding content directly after the SOI marker of the main image. Callers
// keep the returned bytes in a local variable until they have terminated the image built on them.
Bytes FileWith(const ExifContent& content) {
    return InsertAfterSoi(MainImage(), App1Segment(BuildExifTiff(content, false)));
}

// The two dates differ in every part, so the year and second below show that dateTimeOriginal wins
// over dateTime.
TEST(MetadataQueries, JpegTimeFromAFile) {
    ExifContent content;
    content.dateTime = "2001:02:03 04:05:06";
    content.dateTimeOriginal = "2010:11:12 13:14:15";
    Bytes file = FileWith(content);
    JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
    // The date is read from the file during this walk, so it has to come before the query.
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
    // Without Exif the header walk still succeeds, and the thumbnail and sound queries answer with
    // 0 or null.
    EXPECT_EQ(IsExifThumb(plain), 0);
    EXPECT_EQ(GetExifThumb(plain), nullptr);
    EXPECT_EQ(GetExifSoundFileLen(plain), 0u);
    TermJpegImage(plain);
}

TEST(MetadataQueries, SoundFileInWideCharacters) {
    // Twelve characters, one of them 0x80 (the euro sign in Windows-1252).
    ExifContent content;
    // The literal is split because a hex escape takes all the hex digits that follow it: in one
    // piece, \x80 would swallow the 0001 as well. The size check below guards this.
    content.soundFile =
        "SND\x80"
        "0001.WAV";
    ASSERT_EQ(content.soundFile.size(), 12u);
    Bytes file = FileWith(content);
    JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    // The length counts the terminating NUL: 12 characters and 1 make 13.
    ASSERT_EQ(GetExifSoundFileLen(image), 13u);
    WCHAR wide[16];
    for (WCHAR& w : wide) w = 0xBEEF;
    EXPECT_EQ(GetExifSoundFile(image, wide), 1);
    // Only the 0x80 byte changes its value, to 0x20AC; the ASCII characters are just widened.
    const WCHAR expected[13] = {'S', 'N', 'D', 0x20AC, '0', '0', '0', '1', '.', 'W', 'A', 'V', 0};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(wide[i], expected[i]) << i;
    // The element after the NUL keeps its fill, so exactly 13 were written.
    EXPECT_EQ(wide[13], 0xBEEF);
    TermJpegImage(image);

    // No sound file: nothing is written, the result is still 1.
    JpegImage* plain = InitJpegImage(MainImage().data(), static_cast<uint32_t>(MainImage().size()));
    ASSERT_EQ(ProcessJpegHeaders(plain), 0u);
    for (WCHAR& w : wide) w = 0xBEEF;
    // Since 1 comes back with or without a name, the result cannot tell the two apart;
    // GetExifSoundFileLen, which gives 0 for such an image, can.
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
    // The second row begins with FF D8 and so counts as a thumbnail, although its own headers then
    // fail on the FF C2 marker. The third has 00 in place of the first FF and is no thumbnail at
    // all.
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
        // A broken thumbnail must not fail the walk over the file that contains it.
        ASSERT_EQ(ProcessJpegHeaders(image), 0u) << k.name;
        EXPECT_EQ(IsExifThumb(image), k.isThumb) << k.name;
        JpegImage* thumb = GetExifThumb(image);
        EXPECT_EQ(thumb != nullptr, k.isThumb == 1) << k.name;
        if (thumb != nullptr) {
            // The thumbnail has its own record, whose headers are processed separately before its
            // size can be asked for. When that fails, width and bits per pixel are both 0.
            EXPECT_EQ(ProcessJpegHeaders(thumb), k.headerCode) << k.name;
            EXPECT_EQ(GetJpegWidth(thumb), k.width) << k.name;
            EXPECT_EQ(GetJpegBitsPerPixel(thumb), k.width ? 24u : 0u) << k.name;
        }
        // Only the outer image is terminated; the test makes no such call for the thumbnail
        // record.
        TermJpegImage(image);
    }
}

}  // namespace
