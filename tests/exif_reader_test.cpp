// The Exif APP1 reader (Exif 2.2 4.5.4, TIFF 6.0 section 2): both byte
// orders, the order of the directory walk, the tag table, the nested
// thumbnail record, and segments built to read outside themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "exif_builder.h"
#include "exif_reader.h"
#include "failure.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"

namespace {

const Bytes& MainImage() {
    static const Bytes jpeg = EncodeFixture(EncodeSettings{});
    return jpeg;
}

Bytes Thumbnail(uint32_t width, uint32_t height, int components = 3, int hSamp = 2, int vSamp = 2) {
    EncodeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.components = components;
    settings.hSamp = hSamp;
    settings.vSamp = vSamp;
    settings.seed = width * 131 + height;
    return EncodeFixture(settings);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// What the reader left in a record.
struct Facts {
    uint32_t code = 0;  // ProcessJpegHeaders, or the reader's own raise
    std::string dateTime;
    uint32_t thumbIsJpeg = 0;
    bool thumbnail = false;
    size_t thumbStart = 0;  // thumbnail's first byte, from the start of the input
    uint32_t thumbSize = 0;
    uint32_t thumbWidth = 0;
    uint32_t thumbHeight = 0;
    uint32_t thumbLength = 0;
    std::string soundFile;
    uint32_t soundFileLength = 0;
};

Facts FactsOf(const JpegImage* image, uint32_t code) {
    Facts facts;
    facts.code = code;
    facts.dateTime = image->dateTime;
    facts.thumbIsJpeg = image->thumbIsJpeg;
    facts.thumbLength = image->thumbLength;
    if (image->thumbnail != nullptr) {
        facts.thumbnail = true;
        facts.thumbStart = static_cast<size_t>(image->thumbnail->dataStart - image->dataStart);
        facts.thumbSize = image->thumbnail->dataSize;
        facts.thumbWidth = image->thumbnail->width;
        facts.thumbHeight = image->thumbnail->height;
    }
    if (image->soundFile != nullptr) facts.soundFile = image->soundFile;
    facts.soundFileLength = image->soundFileLength;
    return facts;
}

Facts ReadFile(const Bytes& file) {
    JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
    Facts facts = FactsOf(image, ProcessJpegHeaders(image));
    TermJpegImage(image);
    return facts;
}

// The reader alone over a heap block holding exactly the segment, so that
// the address sanitizer sees any read past it.
Facts ReadSegmentAlone(const Bytes& segment) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[segment.size()]);
    std::memcpy(bytes.get(), segment.data(), segment.size());
    JpegImage* image = InitJpegImage(bytes.get(), static_cast<uint32_t>(segment.size()));
    uint32_t code = ExceptionToCode([image] {
        ReadExifSegment(image);
        return 0u;
    });
    if (code == 0) {
        EXPECT_EQ(image->cursor, image->dataStart + segment.size());
    }
    Facts facts = FactsOf(image, code);
    TermJpegImage(image);
    return facts;
}

Bytes WithExif(const Bytes& tiff) { return InsertAfterSoi(MainImage(), App1Segment(tiff)); }

// Where the TIFF structure starts in a file made by WithExif.
constexpr size_t kTiffInFile = 2 + 10;

TEST(ExifReader, BothByteOrdersGiveTheSameFacts) {
    ExifContent content;
    content.dateTime = "2001:02:03 04:05:06";
    content.dateTimeOriginal = "2004:05:06 07:08:09";
    content.soundFile = "SND00001.WAV";
    content.thumbnail = Thumbnail(24, 16);
    for (bool little : {true, false}) {
        Bytes tiff = BuildExifTiff(content, little);
        Bytes file = WithExif(tiff);
        Facts facts = ReadFile(file);
        EXPECT_EQ(facts.code, 0u) << little;
        EXPECT_EQ(facts.dateTime, "2004:05:06 07:08:09") << little;
        EXPECT_EQ(facts.thumbIsJpeg, 1u) << little;
        ASSERT_TRUE(facts.thumbnail) << little;
        // The thumbnail record reads the host's bytes in place.
        ASSERT_EQ(facts.thumbSize, content.thumbnail.size());
        EXPECT_TRUE(
            std::equal(content.thumbnail.begin(), content.thumbnail.end(), file.begin() + facts.thumbStart));
        EXPECT_EQ(facts.thumbWidth, 24u);
        EXPECT_EQ(facts.thumbHeight, 16u);
        EXPECT_EQ(facts.soundFile, "SND00001.WAV");
        EXPECT_EQ(facts.soundFileLength, 13u);
        // The main image's header walk goes on past the segment.
        JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_EQ(ProcessJpegHeaders(image), 0u);
        EXPECT_EQ(GetJpegWidth(image), 16u);
        TermJpegImage(image);
    }
}

TEST(ExifReader, WalkGoesIfd0ThenIfd1ThenTheExifIfd) {
    // Each directory may carry one date tag; both date tags write the same
    // field, so the one met last in the walk is what remains.
    struct Dated {
        uint16_t tag;  // 0x0132 DateTime, 0x9003 DateTimeOriginal, 0 none
        const char* text;
    };
    struct Case {
        const char* name;
        Dated ifd0, ifd1, exif;
        const char* expected;
    };
    const char* a = "2001:01:01 01:01:01";
    const char* b = "2002:02:02 02:02:02";
    const char* c = "2003:03:03 03:03:03";
    const Case cases[] = {
        {"all three", {0x0132, a}, {0x0132, b}, {0x9003, c}, c},
        {"IFD1 after IFD0", {0x0132, a}, {0x0132, b}, {0, nullptr}, b},
        {"Exif IFD after IFD1", {0, nullptr}, {0x0132, b}, {0x9003, c}, c},
        {"later tag wins whatever its kind", {0x9003, a}, {0x0132, b}, {0, nullptr}, b},
        {"DateTime in the Exif IFD", {0x9003, a}, {0, nullptr}, {0x0132, c}, c},
        {"IFD0 only", {0x0132, a}, {0, nullptr}, {0, nullptr}, a},
    };
    for (bool little : {true, false}) {
        for (const Case& k : cases) {
            TiffBuilder tiff(little, 0);
            auto dateEntries = [&tiff](const Dated& d) {
                std::vector<TiffEntry> entries;
                if (d.tag != 0) entries.push_back({d.tag, 2, 20, tiff.AppendText(d.text)});
                return entries;
            };
            uint32_t exif = tiff.AppendIfd(dateEntries(k.exif));
            uint32_t ifd1 = tiff.AppendIfd(dateEntries(k.ifd1));
            std::vector<TiffEntry> ifd0 = dateEntries(k.ifd0);
            ifd0.push_back({0x8769, 4, 1, exif});
            tiff.SetIfd0(tiff.AppendIfd(ifd0, ifd1));
            EXPECT_EQ(ReadSegmentAlone(App1Segment(tiff.Data())).dateTime, k.expected)
                << k.name << " " << little;
        }
    }
}

TEST(ExifReader, ExifPointerAndDirectoryEdges) {
    const char* a = "2001:01:01 01:01:01";
    // A later Exif IFD pointer replaces one not yet walked: only IFD1's
    // pointer is followed.
    {
        TiffBuilder tiff(true, 0);
        uint32_t first = tiff.AppendIfd({{0x9003, 2, 20, tiff.AppendText(a)}});
        uint32_t second = tiff.AppendIfd({{0xA004, 2, 6, tiff.AppendText("Y.WAV")}});
        uint32_t ifd1 = tiff.AppendIfd({{0x8769, 4, 1, second}});
        tiff.SetIfd0(tiff.AppendIfd({{0x8769, 4, 1, first}}, ifd1));
        Facts facts = ReadSegmentAlone(App1Segment(tiff.Data()));
        EXPECT_EQ(facts.dateTime, "");
        EXPECT_EQ(facts.soundFile, "Y.WAV");
    }
    // An IFD0 with no entries: its next-IFD offset follows the count.
    {
        TiffBuilder tiff(false, 0);
        uint32_t ifd1 = tiff.AppendIfd({{0x0132, 2, 20, tiff.AppendText(a)}});
        tiff.SetIfd0(tiff.AppendIfd({}, ifd1));
        EXPECT_EQ(ReadSegmentAlone(App1Segment(tiff.Data())).dateTime, a);
    }
    // An IFD0 offset of 0 ends the reading at once.
    {
        TiffBuilder tiff(true, 0);
        tiff.AppendIfd({{0x0132, 2, 20, tiff.AppendText(a)}});
        EXPECT_EQ(ReadSegmentAlone(App1Segment(tiff.Data())).dateTime, "");
    }
}

// A TIFF structure whose IFD1 holds the given entries (value kThumbAt
// stands for the thumbnail's offset) and ends with the thumbnail.
constexpr uint32_t kThumbAt = 0xFFFFFF01;
Bytes ThumbnailTiff(bool little, const std::vector<TiffEntry>& ifd1, const Bytes& thumbnail) {
    TiffBuilder tiff(little, 0);
    uint32_t ifd1Offset = tiff.AppendIfd(ifd1);
    tiff.SetIfd0(tiff.AppendIfd({}, ifd1Offset));
    uint32_t at = tiff.AppendBytes(thumbnail);
    for (uint32_t i = 0; i < ifd1.size(); ++i)
        if (ifd1[i].value == kThumbAt) tiff.SetValue(ifd1Offset, i, at);
    return tiff.Data();
}

TEST(ExifReader, CompressionDeclaresAJpegThumbnail) {
    // TIFF 6.0 section 2: a value that fits in 4 bytes is left-justified in
    // the value field; a SHORT is its first two bytes, whatever follows.
    struct Case {
        const char* name;
        bool little;
        uint16_t type;
        uint32_t value;  // written in the structure's byte order
        bool jpeg;
    };
    const Case cases[] = {
        {"LE SHORT 6: 06 00 00 00", true, 3, 6, true},
        {"BE SHORT 6: 00 06 00 00", false, 3, 0x60000, true},
        {"LE SHORT 6, unused half 63 61: 06 00 63 61", true, 3, 0x61630006, true},
        {"BE SHORT 6, unused half FF FF: 00 06 FF FF", false, 3, 0x0006FFFF, true},
        {"BE LONG 6: 00 00 00 06", false, 4, 6, true},
        {"LE LONG 6: 06 00 00 00", true, 4, 6, true},
        {"LE SHORT in the unused half: 00 00 06 00", true, 3, 0x60000, false},
        {"BE SHORT in the unused half: 00 00 00 06", false, 3, 6, false},
        {"BE LONG 0x60000: 00 06 00 00", false, 4, 0x60000, false},
        {"uncompressed", true, 3, 1, false},
        {"BE SHORT 1", false, 3, 0x10000, false},
        {"old-style JPEG 7", true, 3, 7, false},
        {"ASCII is no number", true, 2, 6, false},
    };
    Bytes thumbnail = Thumbnail(16, 8);
    for (const Case& k : cases) {
        Bytes tiff = ThumbnailTiff(k.little,
                                   {{0x0103, k.type, 1, k.value},
                                    {0x0201, 4, 1, kThumbAt},
                                    {0x0202, 4, 1, static_cast<uint32_t>(thumbnail.size())}},
                                   thumbnail);
        Facts facts = ReadFile(WithExif(tiff));
        EXPECT_EQ(facts.code, 0u) << k.name;
        EXPECT_EQ(facts.thumbIsJpeg, k.jpeg ? 1u : 0u) << k.name;
        EXPECT_EQ(facts.thumbnail, k.jpeg) << k.name;
        if (k.jpeg) {
            EXPECT_EQ(facts.thumbStart, kTiffInFile + tiff.size() - thumbnail.size());
            EXPECT_EQ(facts.thumbWidth, 16u) << k.name;
        }
    }
}

TEST(ExifReader, OffsetsAndLengthsAreReadByTheirType) {
    // JPEGInterchangeFormat(Length) and the Exif IFD pointer as SHORTs (with
    // junk in the unused half) or LONGs: the same facts either way.
    Bytes thumbnail = Thumbnail(16, 8);
    const std::string date = "2004:05:06 07:08:09";
    for (bool little : {true, false}) {
        for (uint16_t type : {uint16_t{3}, uint16_t{4}}) {
            auto field = [little, type](uint32_t value) {
                if (type == 4) return value;
                return little ? value | 0xABCD0000u : (value << 16) | 0xABCDu;
            };
            TiffBuilder tiff(little, 0);
            uint32_t text = tiff.AppendText(date);
            uint32_t at = tiff.AppendBytes(thumbnail);
            uint32_t exifIfd = tiff.AppendIfd({{0x9003, 2, 20, text}});
            uint32_t ifd1 =
                tiff.AppendIfd({{0x0103, 3, 1, little ? 6u : 0x60000u},
                                {0x0201, type, 1, field(at)},
                                {0x0202, type, 1, field(static_cast<uint32_t>(thumbnail.size()))}});
            tiff.SetIfd0(tiff.AppendIfd({{0x8769, type, 1, field(exifIfd)}}, ifd1));
            Facts facts = ReadSegmentAlone(App1Segment(tiff.Data()));
            EXPECT_EQ(facts.dateTime, date) << little << type;
            ASSERT_TRUE(facts.thumbnail) << little << type;
            EXPECT_EQ(facts.thumbSize, thumbnail.size()) << little << type;
            EXPECT_EQ(facts.thumbWidth, 16u) << little << type;
        }
    }
}

TEST(ExifReader, InterchangeFormatBeforeCompressionFindsNoThumbnail) {
    // The offset is ignored while the flag is clear; the length then looks
    // at offset 0, the TIFF header, which is no SOI.
    Bytes thumbnail = Thumbnail(16, 8);
    for (bool little : {true, false}) {
        Bytes tiff = ThumbnailTiff(little,
                                   {{0x0201, 4, 1, kThumbAt},
                                    {0x0103, 3, 1, little ? 6u : 0x60000u},
                                    {0x0202, 4, 1, static_cast<uint32_t>(thumbnail.size())}},
                                   thumbnail);
        Facts facts = ReadFile(WithExif(tiff));
        EXPECT_EQ(facts.code, 0u);
        EXPECT_EQ(facts.thumbIsJpeg, 1u);
        EXPECT_FALSE(facts.thumbnail);
        EXPECT_EQ(facts.thumbLength, thumbnail.size());
    }
}

TEST(ExifReader, ThumbnailWhoseHeaderWalkFailsIsStillOffered) {
    Bytes good = Thumbnail(40, 24);
    // The frame header's end, where the walk has width and height.
    size_t afterFrame = 0;
    for (size_t i = 2; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xC0) {
            afterFrame = i + 2 + ((good[i + 2] << 8) | good[i + 3]);
            break;
        }
    ASSERT_NE(afterFrame, 0u);
    struct Case {
        const char* name;
        Bytes thumbnail;
        uint32_t code;
        uint32_t width;
    };
    const Case cases[] = {
        {"SOF2 right after SOI", {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x02}, JD_E_UNSUPPORTED_MARKER, 0},
        {"cut after its frame header", Bytes(good.begin(), good.begin() + static_cast<long>(afterFrame)),
         JD_E_UNSUPPORTED_MARKER, 40},
        {"SOI alone", {0xFF, 0xD8}, JD_E_UNSUPPORTED_MARKER, 0},
    };
    for (const Case& k : cases) {
        ExifContent content;
        content.thumbnail = k.thumbnail;
        Bytes file = WithExif(BuildExifTiff(content, true));
        JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
        EXPECT_EQ(ProcessJpegHeaders(image), 0u) << k.name;
        JpegImage* thumb = GetExifThumb(image);
        ASSERT_NE(thumb, nullptr) << k.name;
        EXPECT_EQ(IsExifThumb(image), 1) << k.name;
        EXPECT_EQ(ProcessJpegHeaders(thumb), k.code) << k.name;
        EXPECT_EQ(GetJpegWidth(thumb), k.width) << k.name;
        // The parent still decodes.
        HostDecode decode = DecodeRecord(image, 0);
        EXPECT_EQ(decode.FirstError(), 0u) << k.name;
        TermJpegImage(image);
    }
    // No SOI at the thumbnail's offset: no record, the length is kept.
    ExifContent content;
    content.thumbnail = {0xFF, 0xD9, 0x00, 0x00};
    Facts facts = ReadFile(WithExif(BuildExifTiff(content, false)));
    EXPECT_FALSE(facts.thumbnail);
    EXPECT_EQ(facts.thumbIsJpeg, 1u);
    EXPECT_EQ(facts.thumbLength, 4u);
}

TEST(ExifReader, App1ThatIsNotExifChangesNothing) {
    ExifContent content;
    content.dateTimeOriginal = "2004:05:06 07:08:09";
    content.soundFile = "A.WAV";
    content.thumbnail = Thumbnail(16, 16);
    Bytes exif = App1Segment(BuildExifTiff(content, true));
    // Each payload holds a valid TIFF structure with a date, so that a
    // reader that took the segment for Exif would show it.
    ExifContent other;
    other.dateTimeOriginal = "1999:09:09 09:09:09";
    Bytes tiff = BuildExifTiff(other, false);
    std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><exif:DateTimeOriginal>1999</exif:DateTimeOriginal>";
    const Bytes notExif[] = {
        App1Segment(Concat({Bytes(xmp.begin(), xmp.end()), tiff}), "http://ns.adobe.com/xap/1.0/"),
        App1Segment(tiff, "exif"),
        App1Segment(tiff, "Exif2"),
        App1Segment(tiff, "Exi"),
        {0xFF, 0xE1, 0x00, 0x02},
        {0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'},
    };
    Facts alone = ReadFile(InsertAfterSoi(MainImage(), exif));
    ASSERT_EQ(alone.dateTime, "2004:05:06 07:08:09");
    for (const Bytes& segment : notExif) {
        for (bool before : {true, false}) {
            Bytes segments = before ? Concat({segment, exif}) : Concat({exif, segment});
            Bytes file = InsertAfterSoi(MainImage(), segments);
            Facts facts = ReadFile(file);
            EXPECT_EQ(facts.code, 0u);
            EXPECT_EQ(facts.dateTime, alone.dateTime);
            EXPECT_EQ(facts.soundFile, alone.soundFile);
            EXPECT_EQ(facts.thumbnail, alone.thumbnail);
            EXPECT_EQ(facts.thumbStart, alone.thumbStart + (before ? segment.size() : 0));
            EXPECT_EQ(DecodeBuffer(file, 0).bgr, ReferenceDecode(MainImage()).bgr);
        }
        Facts only = ReadSegmentAlone(segment);
        EXPECT_EQ(only.code, 0u);
        EXPECT_EQ(only.dateTime, "");
        EXPECT_FALSE(only.thumbnail);
        EXPECT_EQ(only.soundFileLength, 0u);
    }
}

TEST(ExifReader, HostileSegmentsNeverReadOutside) {
    const char* date = "2004:05:06 07:08:09";
    struct Case {
        const char* name;
        Bytes tiff;
        std::string dateTime;
        uint32_t soundFileLength;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* name, const TiffBuilder& tiff, std::string expected, uint32_t sound = 0) {
        cases.push_back({name, tiff.Data(), std::move(expected), sound});
    };
    {
        TiffBuilder tiff(true, 0x1000);
        tiff.AppendIfd({{0x0132, 2, 20, tiff.AppendText(date)}});
        add("IFD0 past the end", tiff, "");
        tiff.SetIfd0(0xFFFFFFFF);
        add("IFD0 offset wraps", tiff, "");
        tiff.SetIfd0(tiff.Size() - 1);
        add("IFD0 count cut by the end", tiff, "");
    }
    {
        TiffBuilder tiff(false, 0);
        uint32_t text = tiff.AppendText(date);
        uint32_t ifd = tiff.AppendIfd({{0x0132, 2, 20, text}, {0xA004, 2, 6, tiff.AppendText("B.WAV")}});
        tiff.SetIfd0(ifd);
        tiff.Put16(ifd, 0xFFFF);
        add("entry count runs past the end: the entries inside count", tiff, date, 6);
    }
    {
        // The structure ends inside the next-IFD field.
        TiffBuilder tiff(true, 0);
        uint32_t text = tiff.AppendText(date);
        tiff.SetIfd0(tiff.AppendIfd({{0x0132, 2, 20, text}}));
        Bytes cut(tiff.Data().begin(), tiff.Data().end() - 2);
        cases.push_back({"next-IFD offset cut", cut, date, 0});
    }
    for (uint32_t offset : {0x10000u, 0xFFFFFFFFu}) {
        TiffBuilder tiff(true, 0);
        tiff.SetIfd0(tiff.AppendIfd({{0x0132, 2, 20, offset}, {0xA004, 2, 13, offset}}));
        add("text offset outside", tiff, "");
    }
    {
        // The texts run to the end of the segment without their NUL.
        TiffBuilder tiff(true, 0);
        uint32_t ifd = tiff.AppendIfd({{0x0132, 2, 20, 0}});
        tiff.SetIfd0(ifd);
        uint32_t text = tiff.AppendBytes({'2', '0', '0', '4', ':', '0', '5'});
        tiff.SetValue(ifd, 0, text);
        add("date without its NUL", tiff, "");
    }
    {
        TiffBuilder tiff(false, 0);
        uint32_t ifd = tiff.AppendIfd({{0xA004, 2, 13, 0}});
        tiff.SetIfd0(ifd);
        tiff.SetValue(ifd, 0, tiff.AppendBytes({'S', 'N', 'D', '.', 'W', 'A', 'V'}));
        add("sound file without its NUL", tiff, "", 0);
    }
    {
        // Longer than 19 characters: cut to the date and time.
        TiffBuilder tiff(true, 0);
        tiff.SetIfd0(tiff.AppendIfd({{0x9003, 2, 30, tiff.AppendText("2004:05:06 07:08:09.125+02:00")}}));
        add("date text too long", tiff, date);
    }
    {
        TiffBuilder tiff(true, 0);
        uint32_t ifd0 = tiff.AppendIfd({{0x0132, 2, 20, tiff.AppendText(date)}});
        tiff.SetIfd0(ifd0);
        tiff.SetNext(ifd0, ifd0);
        add("IFD0 names itself next", tiff, date);
    }
    {
        // IFD1 leads back to IFD0; the pending Exif IFD is still walked,
        // and its own chain loops on itself.
        TiffBuilder tiff(false, 0);
        uint32_t exif = tiff.AppendIfd({{0xA004, 2, 6, tiff.AppendText("C.WAV")}});
        tiff.SetNext(exif, exif);
        uint32_t ifd1 = tiff.AppendIfd({{0x9003, 2, 20, tiff.AppendText(date)}});
        uint32_t ifd0 = tiff.AppendIfd({{0x8769, 4, 1, exif}}, ifd1);
        tiff.SetIfd0(ifd0);
        tiff.SetNext(ifd1, ifd0);
        add("chain loops back, Exif IFD loops on itself", tiff, date, 6);
    }
    {
        // The Exif IFD pointer names IFD0 itself.
        TiffBuilder tiff(true, 0);
        uint32_t text = tiff.AppendText(date);
        uint32_t ifd0 = tiff.AppendIfd({{0x0132, 2, 20, text}, {0x8769, 4, 1, 0}});
        tiff.SetIfd0(ifd0);
        tiff.SetValue(ifd0, 1, ifd0);
        add("Exif IFD pointer back to IFD0", tiff, date);
    }
    {
        // Forty distinct directories in one chain: the walk stops after 16
        // (docs/behaviour.md), so the last date read is the 16th.
        TiffBuilder tiff(true, 0);
        uint32_t previous = 0;
        for (int i = 39; i >= 0; --i) {
            char text[20];
            std::snprintf(text, sizeof text, "2000:01:01 00:00:%02d", i + 1);
            previous = tiff.AppendIfd({{0x0132, 2, 20, tiff.AppendText(text)}}, previous);
        }
        tiff.SetIfd0(previous);
        add("chain of forty directories", tiff, "2000:01:01 00:00:16");
    }
    {
        TiffBuilder tiff(true, 0);
        tiff.SetIfd0(tiff.AppendIfd({}));
        Bytes header(tiff.Data().begin(), tiff.Data().begin() + 7);
        cases.push_back({"TIFF header cut", header, "", 0});
        cases.push_back({"no TIFF header", {}, "", 0});
    }
    for (const Case& k : cases) {
        Facts facts = ReadSegmentAlone(App1Segment(k.tiff));
        EXPECT_EQ(facts.code, 0u) << k.name;
        EXPECT_EQ(facts.dateTime, k.dateTime) << k.name;
        EXPECT_EQ(facts.soundFileLength, k.soundFileLength) << k.name;
        // Placed in a file, bytes after the segment must not leak in either.
        Facts inFile = ReadFile(WithExif(k.tiff));
        EXPECT_EQ(inFile.code, 0u) << k.name;
        EXPECT_EQ(inFile.dateTime, k.dateTime) << k.name;
    }
}

TEST(ExifReader, ThumbnailOutsideTheSegmentIsNotMade) {
    Bytes thumbnail = Thumbnail(16, 8);
    auto length = static_cast<uint32_t>(thumbnail.size());
    struct Case {
        const char* name;
        uint32_t offset;  // kThumbAt: the thumbnail's real place
        uint32_t length;
        bool made;
    };
    const Case cases[] = {
        {"in place, ending the segment", kThumbAt, length, true},
        // Where the offset lies inside and SOI stands there, the length is
        // cut to the segment's end (camcorders declare one byte too many).
        {"one byte past the segment", kThumbAt, length + 1, true},
        {"far past the segment", kThumbAt, length + 0x10000, true},
        {"offset past the end", 0x8000, length, false},
        {"offset plus length wraps", 0xFFFFFFF0, 0x20, false},
        {"length wraps", kThumbAt, 0xFFFFFFFF, true},
        {"length 1", kThumbAt, 1, false},
        {"length 0", kThumbAt, 0, false},
    };
    for (bool little : {true, false}) {
        for (const Case& k : cases) {
            Bytes tiff = ThumbnailTiff(
                little,
                {{0x0103, 3, 1, little ? 6u : 0x60000u}, {0x0201, 4, 1, k.offset}, {0x0202, 4, 1, k.length}},
                thumbnail);
            Facts facts = ReadSegmentAlone(App1Segment(tiff));
            EXPECT_EQ(facts.code, 0u) << k.name;
            EXPECT_EQ(facts.thumbnail, k.made) << k.name << " " << little;
            EXPECT_EQ(facts.thumbLength, k.length) << k.name;
            if (k.made) {
                // Never more than the segment holds: here the thumbnail ends it.
                EXPECT_EQ(facts.thumbSize, length) << k.name;
                EXPECT_EQ(facts.thumbWidth, 16u) << k.name;
            }
        }
    }
}

TEST(ExifReader, ThumbnailDeclaredTooLongIsCutToTheSegment) {
    // The camcorders' layout: the thumbnail ends the segment, its length
    // counts one byte more. The thumbnail decodes like libjpeg's reading.
    Bytes thumbnail = Thumbnail(24, 16);
    ReferenceImage reference = ReferenceDecode(thumbnail);
    ASSERT_TRUE(reference.ok) << reference.error;
    auto length = static_cast<uint32_t>(thumbnail.size());
    for (bool little : {true, false}) {
        // Directories first, so that the thumbnail ends the segment.
        TiffBuilder moved(little, 0);
        uint32_t ifd1Moved = moved.AppendIfd(
            {{0x0103, 3, 1, little ? 6u : 0x60000u}, {0x0201, 4, 1, 0}, {0x0202, 4, 1, length + 1}});
        moved.SetIfd0(moved.AppendIfd({}, ifd1Moved));
        moved.SetValue(ifd1Moved, 1, moved.AppendBytes(thumbnail));
        Bytes file = WithExif(moved.Data());
        JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_EQ(ProcessJpegHeaders(image), 0u);
        JpegImage* thumb = GetExifThumb(image);
        ASSERT_NE(thumb, nullptr) << little;
        EXPECT_EQ(thumb->dataSize, length) << little;
        EXPECT_EQ(image->thumbLength, length + 1) << little;
        HostDecode decoded = DecodeRecord(thumb, 0);
        EXPECT_EQ(decoded.FirstError(), 0u) << little;
        EXPECT_TRUE(decoded.bgr == reference.bgr) << little;
        TermJpegImage(image);

        // No SOI where the offset points: nothing to cut, nothing made.
        Bytes noSoi = moved.Data();
        noSoi[noSoi.size() - length] = 0x00;
        Facts facts = ReadSegmentAlone(App1Segment(noSoi));
        EXPECT_FALSE(facts.thumbnail) << little;
    }
}

TEST(ExifReader, OnlyARealDateIsKept) {
    // DateTime in IFD0, DateTimeOriginal in the Exif IFD (walked later).
    // A text that is not a real Exif date never replaces one found before.
    struct Case {
        const char* dateTime;
        const char* original;
        const char* kept;
    };
    const Case cases[] = {
        {"2001:02:03 04:05:06", "2004:05:06 07:08:09", "2004:05:06 07:08:09"},
        {"2001:02:03 04:05:06", "    :  :     :  :  ", "2001:02:03 04:05:06"},
        {"2001:02:03 04:05:06", "0000:00:00 00:00:00", "2001:02:03 04:05:06"},
        {"2001:02:03 04:05:06", "2001:02:29 00:00:00", "2001:02:03 04:05:06"},
        {"2001:02:03 04:05:06", "", "2001:02:03 04:05:06"},
        {"2015-06-29T18:19:12+01:00", "", ""},
        {"2015-06-29T18:19:12+01:00", "2015:06:29 18:19:12", "2015:06:29 18:19:12"},
        {"    :  :     :  :  ", "    :  :     :  :  ", ""},
        // A longer text counts by its first 19 characters.
        {"2004:05:06 07:08:09.25", "", "2004:05:06 07:08:09"},
    };
    for (bool little : {true, false}) {
        for (const Case& k : cases) {
            TiffBuilder tiff(little, 0);
            uint32_t dateTime = tiff.AppendText(k.dateTime);
            uint32_t original = tiff.AppendText(k.original);
            uint32_t exifIfd = tiff.AppendIfd({{0x9003, 2, 20, original}});
            tiff.SetIfd0(tiff.AppendIfd({{0x0132, 2, 20, dateTime}, {0x8769, 4, 1, exifIfd}}));
            Bytes file = WithExif(tiff.Data());
            JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
            ASSERT_EQ(ProcessJpegHeaders(image), 0u);
            EXPECT_STREQ(image->dateTime, k.kept) << k.dateTime << " / " << k.original << " " << little;
            SYSTEMTIME time{};
            EXPECT_EQ(GetJpegTime(image, &time, nullptr), k.kept[0] ? 0u : JD_E_NO_DATE) << k.dateTime;
            TermJpegImage(image);
        }
    }
}

TEST(ExifReader, SoundFileOfSpacesIsNone) {
    struct Case {
        std::vector<const char*> first;  // in IFD0's Exif IFD, in this order
        const char* second;              // in a second APP1 segment; null: none
        const char* kept;
    };
    const Case cases[] = {
        {{"            "}, nullptr, ""},
        {{""}, nullptr, ""},
        {{" "}, nullptr, ""},
        {{" A.WAV"}, nullptr, " A.WAV"},
        {{"SND00001.WAV"}, "            ", "SND00001.WAV"},
        {{"SND00001.WAV"}, "", "SND00001.WAV"},
        {{"            "}, "SND00002.WAV", "SND00002.WAV"},
        // Names of one directory: the last real one counts.
        {{"SND00001.WAV", "            ", ""}, nullptr, "SND00001.WAV"},
        {{"  ", "A.WAV", " ", "B.WAV", "   "}, nullptr, "B.WAV"},
        {{"A.WAV", "    ", "  C", " "}, nullptr, "  C"},
    };
    auto segment = [](const std::vector<const char*>& names, bool little) {
        TiffBuilder tiff(little, 0);
        std::vector<TiffEntry> entries;
        for (const char* name : names) entries.push_back({0xA004, 2, 13, tiff.AppendText(name)});
        uint32_t exifIfd = tiff.AppendIfd(entries);
        tiff.SetIfd0(tiff.AppendIfd({{0x8769, 4, 1, exifIfd}}));
        return App1Segment(tiff.Data());
    };
    for (bool little : {true, false}) {
        for (const Case& k : cases) {
            Bytes segments = segment(k.first, little);
            if (k.second != nullptr) segments = Concat({segments, segment({k.second}, little)});
            Facts facts = ReadFile(InsertAfterSoi(MainImage(), segments));
            EXPECT_EQ(facts.code, 0u);
            EXPECT_EQ(facts.soundFile, k.kept) << "'" << k.first[0] << "' " << little;
            uint32_t expected = k.kept[0] ? static_cast<uint32_t>(std::strlen(k.kept)) + 1 : 0u;
            EXPECT_EQ(facts.soundFileLength, expected) << "'" << k.first[0] << "' " << little;
        }
    }
}

TEST(ExifReader, SegmentRunningPastTheInputFailsTheWalk) {
    Bytes segment = App1Segment(BuildExifTiff(ExifContent{"2004:05:06 07:08:09", "", "", {}}, true));
    Bytes file = Concat({{0xFF, 0xD8}, Bytes(segment.begin(), segment.end() - 1)});
    JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
    EXPECT_EQ(ProcessJpegHeaders(image), JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(image->dateTime[0], '\0');
    EXPECT_EQ(image->cursor, image->dataStart + 2);
    TermJpegImage(image);
}

TEST(ExifReader, LaterThumbnailAndSoundFileReplaceEarlierOnes) {
    ExifContent first;
    first.soundFile = "FIRST.WAV";
    first.thumbnail = Thumbnail(16, 8);
    ExifContent second;
    second.soundFile = "SECOND01.WAV";
    second.thumbnail = Thumbnail(24, 32, 1);
    // Two segments: the second's facts take the fields; the earlier record
    // and name are released (the leak checker sees any that is not).
    Facts two = ReadFile(InsertAfterSoi(MainImage(), Concat({App1Segment(BuildExifTiff(first, true)),
                                                             App1Segment(BuildExifTiff(second, false))})));
    EXPECT_EQ(two.soundFile, "SECOND01.WAV");
    EXPECT_EQ(two.soundFileLength, 13u);
    ASSERT_TRUE(two.thumbnail);
    EXPECT_EQ(two.thumbWidth, 24u);
    EXPECT_EQ(two.thumbHeight, 32u);

    // One directory with two lengths: the second one makes the record.
    Bytes small = Thumbnail(8, 8);
    Bytes large = Thumbnail(32, 16);
    TiffBuilder tiff(true, 0);
    uint32_t smallAt = tiff.AppendBytes(small);
    uint32_t largeAt = tiff.AppendBytes(large);
    auto smallLength = static_cast<uint32_t>(small.size());
    auto largeLength = static_cast<uint32_t>(large.size());
    uint32_t ifd1 = tiff.AppendIfd({{0x0103, 3, 1, 6},
                                    {0x0201, 4, 1, smallAt},
                                    {0x0202, 4, 1, smallLength},
                                    {0x0201, 4, 1, largeAt},
                                    {0x0202, 4, 1, largeLength},
                                    {0xA004, 2, 6, tiff.AppendText("A.WAV")},
                                    {0xA004, 2, 6, tiff.AppendText("B.WAV")}});
    tiff.SetIfd0(tiff.AppendIfd({}, ifd1));
    Facts one = ReadSegmentAlone(App1Segment(tiff.Data()));
    EXPECT_EQ(one.thumbWidth, 32u);
    EXPECT_EQ(one.soundFile, "B.WAV");

    // A later length whose bytes are no JPEG makes no record: the earlier
    // thumbnail stays offered.
    tiff.SetValue(ifd1, 3, 0);
    Facts kept = ReadSegmentAlone(App1Segment(tiff.Data()));
    ASSERT_TRUE(kept.thumbnail);
    EXPECT_EQ(kept.thumbWidth, 8u);
    EXPECT_EQ(kept.thumbLength, largeLength);

    // The JPEG flag stays set into a later segment whose IFD1 lacks
    // Compression.
    TiffBuilder later(false, 0);
    uint32_t at = later.AppendBytes(small);
    uint32_t laterIfd1 = later.AppendIfd({{0x0201, 4, 1, at}, {0x0202, 4, 1, smallLength}});
    later.SetIfd0(later.AppendIfd({}, laterIfd1));
    ExifContent flagOnly;
    flagOnly.thumbnail = {0xFF, 0xD9};
    Facts carried = ReadFile(InsertAfterSoi(
        MainImage(), Concat({App1Segment(BuildExifTiff(flagOnly, true)), App1Segment(later.Data())})));
    ASSERT_TRUE(carried.thumbnail);
    EXPECT_EQ(carried.thumbWidth, 8u);
}

// A chain of thumbnails, each inside the one before: level 0 is SOI and an
// SOS marker (a header walk that ends at once), level k carries level k - 1
// as its thumbnail. Byte orders alternate.
Bytes NestedThumbnails(int levels) {
    Bytes inner = {0xFF, 0xD8, 0xFF, 0xDA};
    for (int level = 1; level < levels; ++level) {
        ExifContent content;
        content.thumbnail = inner;
        inner = Concat({{0xFF, 0xD8}, App1Segment(BuildExifTiff(content, level % 2 == 0)), {0xFF, 0xDA}});
    }
    ExifContent content;
    content.thumbnail = inner;
    return InsertAfterSoi(MainImage(), App1Segment(BuildExifTiff(content, true)));
}

TEST(ExifReader, NestedThumbnailsStopAtTheDepthBound) {
    // Four hundred levels: unbounded, each would be a nested header walk.
    Bytes file = NestedThumbnails(400);
    JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    JpegImage* record = image;
    uint32_t depth = 0;
    while (GetExifThumb(record) != nullptr) {
        record = GetExifThumb(record);
        ++depth;
        EXPECT_EQ(record->nestingDepth, depth);
        EXPECT_EQ(ProcessJpegHeaders(record), 0u);
    }
    EXPECT_EQ(depth, kMaxThumbnailDepth);
    // The deepest record saw its thumbnail declared but offers none.
    EXPECT_EQ(record->thumbIsJpeg, 1u);
    EXPECT_EQ(IsExifThumb(record), 0);
    EXPECT_EQ(DecodeRecord(image, 0).bgr, ReferenceDecode(MainImage()).bgr);
    TermJpegImage(image);
}

TEST(ExifReader, ThumbnailDecodesThroughTheSameCallsLikeLibjpeg) {
    struct Case {
        uint32_t width, height;
        int components, hSamp, vSamp;
    };
    const Case cases[] = {{40, 30, 3, 2, 2}, {33, 17, 3, 2, 1}, {21, 35, 3, 1, 1}, {19, 13, 1, 1, 1}};
    for (bool little : {true, false}) {
        for (const Case& k : cases) {
            ExifContent content;
            content.dateTimeOriginal = "2004:05:06 07:08:09";
            content.thumbnail = Thumbnail(k.width, k.height, k.components, k.hSamp, k.vSamp);
            Bytes file = WithExif(BuildExifTiff(content, little));
            ReferenceImage expected = ReferenceDecode(content.thumbnail);
            ASSERT_TRUE(expected.ok) << expected.error;
            JpegImage* image = InitJpegImage(file.data(), static_cast<uint32_t>(file.size()));
            ASSERT_EQ(ProcessJpegHeaders(image), 0u);
            ASSERT_EQ(IsExifThumb(image), 1);
            JpegImage* thumb = GetExifThumb(image);
            // Small budgets make several bands of the thumbnail.
            HostDecode decoded = DecodeRecord(thumb, 1);
            EXPECT_EQ(decoded.FirstError(), 0u);
            EXPECT_EQ(decoded.width, expected.width);
            EXPECT_EQ(decoded.height, expected.height);
            EXPECT_EQ(decoded.bitsPerPixel, 8u * static_cast<uint32_t>(k.components));
            EXPECT_EQ(decoded.bgr, expected.bgr) << k.width << "x" << k.height << " " << little;
            // The parent decodes after its thumbnail, unaffected.
            EXPECT_EQ(DecodeRecord(image, 0).bgr, ReferenceDecode(file).bgr);
            TermJpegImage(image);
        }
    }
}

}  // namespace
