// The Exif APP1 segment (Exif 2.2 4.5.4, 4.6): a TIFF structure whose
// directories IFD0 -> IFD1 and the Exif IFD give the capture date, the JPEG
// thumbnail and the related sound file. Every read stays inside the segment;
// what does not fit there is passed over (docs/behaviour.md, "Exif").
#include "exif_reader.h"

#include <cstring>

#include "allocation.h"
#include "bandjpeg.h"
#include "failure.h"
#include "header_readers.h"

namespace {

// Directories one segment may walk: IFD0, IFD1 and the Exif IFD are the
// usual three, so this only stops crafted chains.
constexpr uint32_t kMaxDirectories = 16;

// The TIFF structure of one segment: T and the bytes from T to the end of
// the segment, in which every offset must lie.
struct TiffView {
    const uint8_t* origin;
    uint32_t size;
    bool littleEndian;
};

bool Fits(const TiffView& tiff, uint32_t offset, uint32_t count) {
    return offset <= tiff.size && count <= tiff.size - offset;
}

uint32_t Read16(const TiffView& tiff, uint32_t offset) {
    const uint8_t* p = tiff.origin + offset;
    return tiff.littleEndian ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
}

uint32_t Read32(const TiffView& tiff, uint32_t offset) {
    const uint8_t* p = tiff.origin + offset;
    uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    return tiff.littleEndian ? b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)
                             : (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

// Bytes of a TIFF structure at most: a segment's length field is 16 bits
// and counts itself, the identifier and its NUL (L - 8).
constexpr uint32_t kMaxTiffBytes = 0xFFFF - 8;

// The texts of one segment as its entries name them, each looked at in
// constant time however many entries name the same or overlapping texts:
// the position of the segment's last NUL is found once, and the offsets that
// start a text of blanks only, the second time that is asked, in one pass
// from the segment's end (the first answer scans the text itself).
class SegmentTexts {
  public:
    explicit SegmentTexts(const TiffView& tiff) : tiff_(tiff) {}

    // A NUL-terminated text starts at offset, its NUL inside the segment.
    bool HasText(uint32_t offset) {
        if (offset >= tiff_.size) return false;
        if (!lastNulFound_) {
            lastNul_ = tiff_.size;
            while (lastNul_ > 0 && tiff_.origin[lastNul_ - 1] != 0) --lastNul_;
            lastNulFound_ = true;
        }
        return offset < lastNul_;
    }

    // At least `length` characters before the NUL of the text at offset.
    bool HasAtLeast(uint32_t offset, uint32_t length) {
        return HasText(offset) && Fits(tiff_, offset, length) &&
               std::memchr(tiff_.origin + offset, 0, length) == nullptr;
    }

    // The text at offset (HasText) is empty or blanks only.
    bool IsBlank(uint32_t offset) {
        if (blankAsked_ == 0) {
            ++blankAsked_;
            const uint8_t* text = tiff_.origin + offset;
            while (*text == ' ') ++text;
            return *text == 0;
        }
        if (blankAsked_ == 1) {
            ++blankAsked_;
            std::memset(blankStarts_, 0, tiff_.size / 8 + 1);
            bool blank = false;  // the text from position p on is blanks up to a NUL
            for (uint32_t p = tiff_.size; p-- > 0;) {
                uint8_t byte = tiff_.origin[p];
                blank = byte == 0 || (byte == ' ' && blank);
                if (blank) blankStarts_[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
            }
        }
        return (blankStarts_[offset / 8] >> (offset % 8)) & 1;
    }

  private:
    const TiffView& tiff_;
    bool lastNulFound_ = false;
    uint32_t lastNul_ = 0;  // the last NUL's position + 1; 0: none
    uint32_t blankAsked_ = 0;
    uint8_t blankStarts_[kMaxTiffBytes / 8 + 1];  // one bit per position, from the second question on
};

// DateTime and DateTimeOriginal hold 19 characters (Exif 2.2 4.6.5); a longer
// text is cut to the 19 that carry date and time. Cameras write blanks,
// zeros or other forms for "unknown": only a real date is kept, so such a
// text never replaces one found earlier.
void CopyDateTime(JpegImage* image, const TiffView& tiff, SegmentTexts& texts, uint32_t offset) {
    constexpr uint32_t kDateLength = 19;
    if (!texts.HasAtLeast(offset, kDateLength)) return;
    const char* text = reinterpret_cast<const char*>(tiff.origin + offset);
    ExifDate date;
    if (!ParseExifDate(text, kDateLength, &date)) return;
    constexpr size_t kKept = sizeof(image->dateTime) - 1;
    static_assert(kKept == kDateLength, "dateTime holds a date and its NUL");
    std::memcpy(image->dateTime, text, kKept);
    image->dateTime[kKept] = '\0';
}

// Cameras without a sound file write the name as blanks (exiftool shows it
// empty): an empty or blank name is none and replaces nothing.
bool IsSoundFileName(SegmentTexts& texts, uint32_t offset) {
    return texts.HasText(offset) && !texts.IsBlank(offset);
}

// The name at offset (IsSoundFileName) becomes the record's own copy.
void CopySoundFile(JpegImage* image, const TiffView& tiff, uint32_t offset) {
    const uint8_t* text = tiff.origin + offset;
    size_t length = std::strlen(reinterpret_cast<const char*>(text));
    auto* copy = static_cast<char*>(AllocateOrRaise(length + 1));
    std::memcpy(copy, text, length + 1);
    FreeBlock(image->soundFile);
    image->soundFile = copy;
    image->soundFileLength = static_cast<uint32_t>(length) + 1;
}

// The thumbnail a JPEGInterchangeFormatLength entry names: its bytes inside
// the segment, or none. Camcorders declare a length one byte past the
// segment's end: where the offset lies inside and SOI stands there, the
// thumbnail is cut to the end.
struct ThumbnailBytes {
    const uint8_t* start = nullptr;  // null: none
    uint32_t length = 0;
};

ThumbnailBytes ThumbnailAt(const TiffView& tiff, uint32_t offset, uint32_t length) {
    if (offset >= tiff.size) return {};
    const uint8_t* start = tiff.origin + offset;
    if (!Fits(tiff, offset, length)) length = tiff.size - offset;
    if (!FileTypeJpeg(start, length)) return {};
    return {start, length};
}

// The thumbnail becomes a record of its own over the host's bytes in place;
// its header walk fails or succeeds on its own (its guard catches it).
void MakeThumbnail(JpegImage* image, const ThumbnailBytes& bytes) {
    if (image->nestingDepth >= kMaxThumbnailDepth) return;
    JpegImage* thumbnail = InitJpegImage(bytes.start, bytes.length);
    if (thumbnail == nullptr) return;
    thumbnail->nestingDepth = image->nestingDepth + 1;
    ProcessJpegHeaders(thumbnail);
    if (image->thumbnail != nullptr) TermJpegImage(image->thumbnail);
    image->thumbnail = thumbnail;
}

// The number in an entry's value field by the entry's type (TIFF 6.0
// section 2): a SHORT is the field's first two bytes, left-justified, and
// what follows is not part of it. False for a type that holds no number.
bool EntryNumber(const TiffView& tiff, uint32_t entry, uint32_t& number) {
    switch (Read16(tiff, entry + 2)) {
    case 3:  // SHORT
        number = Read16(tiff, entry + 8);
        return true;
    case 4:   // LONG
    case 13:  // IFD (TIFF Technical Note 1), used for the Exif IFD pointer
        number = Read32(tiff, entry + 8);
        return true;
    default:
        return false;
    }
}

// What the walk of one segment carries from entry to entry: the Exif IFD
// pointer not yet walked (a later one replaces it), the last thumbnail a
// length entry named and the last sound-file name. The thumbnail and the
// name are only noted: a later entry would replace them, so the last ones
// are made, once each, after the walk.
struct WalkState {
    uint32_t pending = 0;
    ThumbnailBytes thumbnail;
    bool soundFile = false;
    uint32_t soundFileOffset = 0;
};

// The text tags' value is the offset of their text (19 or 12 characters
// never fit in the value field).
void HandleEntry(JpegImage* image, const TiffView& tiff, SegmentTexts& texts, uint32_t entry,
                 WalkState& walk) {
    uint32_t tag = Read16(tiff, entry);
    uint32_t offset = Read32(tiff, entry + 8);
    uint32_t number = 0;
    bool isNumber = EntryNumber(tiff, entry, number);
    switch (tag) {
    case 0x0103:  // Compression: 6 is JPEG
        if (isNumber && number == 6) image->thumbIsJpeg = 1;
        break;
    case 0x0132:
        CopyDateTime(image, tiff, texts, offset);
        break;
    case 0x0201:
        if (image->thumbIsJpeg && isNumber) image->thumbOffset = number;
        break;
    case 0x0202:
        if (image->thumbIsJpeg && isNumber) {
            image->thumbLength = number;
            ThumbnailBytes bytes = ThumbnailAt(tiff, image->thumbOffset, number);
            if (bytes.start != nullptr) walk.thumbnail = bytes;
        }
        break;
    case 0x8769:
        if (isNumber) walk.pending = number;
        break;
    case 0x9003:
        CopyDateTime(image, tiff, texts, offset);
        break;
    case 0xA004:
        if (IsSoundFileName(texts, offset)) {
            walk.soundFile = true;
            walk.soundFileOffset = offset;
        }
        break;
    default:
        break;
    }
}

// Walks IFD0's chain, then the Exif IFD last pointed to, then its chain
// (TIFF 6.0 section 2). A directory already walked, or one that does not
// lie in the segment, ends its chain; a directory cut short by the segment's
// end has its entries inside handled and ends the walk.
void WalkDirectories(JpegImage* image, const TiffView& tiff, uint32_t first, WalkState& walk) {
    uint32_t walked[kMaxDirectories];
    uint32_t walkedCount = 0;
    uint32_t current = first;
    SegmentTexts texts(tiff);
    while (walkedCount < kMaxDirectories) {
        bool seen = false;
        for (uint32_t i = 0; i < walkedCount; ++i) seen = seen || walked[i] == current;
        if (current == 0 || seen || !Fits(tiff, current, 2)) {
            if (walk.pending == 0) return;
            current = walk.pending;
            walk.pending = 0;
            continue;
        }
        walked[walkedCount++] = current;
        uint32_t count = Read16(tiff, current);
        uint32_t entry = current + 2;
        for (uint32_t i = 0; i < count; ++i, entry += 12) {
            if (!Fits(tiff, entry, 12)) return;
            HandleEntry(image, tiff, texts, entry, walk);
        }
        current = Fits(tiff, entry, 4) ? Read32(tiff, entry) : 0;
    }
}

// Two digits at text, or -1 when either is no digit.
int TwoDigits(const char* text) {
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -100; };
    int value = digit(text[0]) * 10 + digit(text[1]);
    return value < 0 ? -1 : value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool ParseExifDate(const char* text, size_t length, ExifDate* date) {
    // "YYYY:MM:DD HH:MM:SS": the separators at 4, 7, 10, 13 and 16.
    constexpr size_t kDateLength = 19;
    if (length < kDateLength) return false;
    if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return false;
    int century = TwoDigits(text), yearInCentury = TwoDigits(text + 2);
    int month = TwoDigits(text + 5), day = TwoDigits(text + 8);
    int hour = TwoDigits(text + 11), minute = TwoDigits(text + 14), second = TwoDigits(text + 17);
    if (century < 0 || yearInCentury < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    int year = century * 100 + yearInCentury;
    // FILETIME counts from 1601-01-01.
    if (year < 1601 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
    static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day < 1 || day > days) return false;
    *date = {static_cast<uint16_t>(year), static_cast<uint16_t>(month),  static_cast<uint16_t>(day),
             static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second)};
    return true;
}

void ReadExifSegment(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    SkipToSegmentEnd(image, length);
    // Identifier "Exif" and its NUL at offsets 4-8, the TIFF header from 10.
    constexpr uint32_t kTiffStart = 10;
    // The TIFF header's 8 bytes must lie in the segment before any is read.
    constexpr uint32_t kTiffHeader = 8;
    if (length + 2 < kTiffStart + kTiffHeader || std::memcmp(segment + 4, "Exif", 5) != 0) return;
    TiffView tiff{segment + kTiffStart, length + 2 - kTiffStart, segment[kTiffStart] == 'I'};
    WalkState walk;
    WalkDirectories(image, tiff, Read32(tiff, 4), walk);
    // One nested record per segment at most, and its header walk runs once:
    // however many length entries each level holds, the walks of all levels
    // together read each byte of the input a bounded number of times.
    if (walk.thumbnail.start != nullptr) MakeThumbnail(image, walk.thumbnail);
    if (walk.soundFile) CopySoundFile(image, tiff, walk.soundFileOffset);
}
