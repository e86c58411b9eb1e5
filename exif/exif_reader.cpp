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

// Length of the NUL-terminated text at offset, or -1 when the offset lies
// outside or the NUL is not inside the segment.
long TextLength(const TiffView& tiff, uint32_t offset) {
    if (offset >= tiff.size) return -1;
    const void* nul = std::memchr(tiff.origin + offset, 0, tiff.size - offset);
    if (nul == nullptr) return -1;
    return static_cast<const uint8_t*>(nul) - (tiff.origin + offset);
}

// DateTime and DateTimeOriginal hold 19 characters (Exif 2.2 4.6.5); a longer
// text is cut to the 19 that carry date and time.
void CopyDateTime(JpegImage* image, const TiffView& tiff, uint32_t offset) {
    long length = TextLength(tiff, offset);
    if (length < 0) return;
    size_t kept = static_cast<size_t>(length) < sizeof(image->dateTime) - 1 ? static_cast<size_t>(length)
                                                                            : sizeof(image->dateTime) - 1;
    std::memcpy(image->dateTime, tiff.origin + offset, kept);
    image->dateTime[kept] = '\0';
}

void CopySoundFile(JpegImage* image, const TiffView& tiff, uint32_t offset) {
    long length = TextLength(tiff, offset);
    if (length < 0) return;
    auto* copy = static_cast<char*>(AllocateOrRaise(static_cast<size_t>(length) + 1));
    std::memcpy(copy, tiff.origin + offset, static_cast<size_t>(length) + 1);
    FreeBlock(image->soundFile);
    image->soundFile = copy;
    image->soundFileLength = static_cast<uint32_t>(length) + 1;
}

// The thumbnail becomes a record of its own over the host's bytes in place;
// its header walk fails or succeeds on its own (its guard catches it).
void MakeThumbnail(JpegImage* image, const TiffView& tiff) {
    if (!Fits(tiff, image->thumbOffset, image->thumbLength)) return;
    if (image->nestingDepth >= kMaxThumbnailDepth) return;
    const uint8_t* start = tiff.origin + image->thumbOffset;
    if (!FileTypeJpeg(start, image->thumbLength)) return;
    JpegImage* thumbnail = InitJpegImage(start, image->thumbLength);
    if (thumbnail == nullptr) return;
    thumbnail->nestingDepth = image->nestingDepth + 1;
    ProcessJpegHeaders(thumbnail);
    if (image->thumbnail != nullptr) TermJpegImage(image->thumbnail);
    image->thumbnail = thumbnail;
}

// An Exif IFD pointer goes to pending: a later one replaces one not yet walked.
void HandleEntry(JpegImage* image, const TiffView& tiff, uint32_t tag, uint32_t value, uint32_t& pending) {
    switch (tag) {
    case 0x0103:  // Compression: 6 is JPEG; a 16-bit 6 stored big-endian reads 0x60000
        if (value == 6 || value == 0x60000) image->thumbIsJpeg = 1;
        break;
    case 0x0132:
        CopyDateTime(image, tiff, value);
        break;
    case 0x0201:
        if (image->thumbIsJpeg) image->thumbOffset = value;
        break;
    case 0x0202:
        if (image->thumbIsJpeg) {
            image->thumbLength = value;
            MakeThumbnail(image, tiff);
        }
        break;
    case 0x8769:
        pending = value;
        break;
    case 0x9003:
        CopyDateTime(image, tiff, value);
        break;
    case 0xA004:
        CopySoundFile(image, tiff, value);
        break;
    default:
        break;
    }
}

// Walks IFD0's chain, then the Exif IFD last pointed to, then its chain
// (TIFF 6.0 section 2). A directory already walked, or one that does not
// lie in the segment, ends its chain; a directory cut short by the segment's
// end has its entries inside handled and ends the walk.
void WalkDirectories(JpegImage* image, const TiffView& tiff, uint32_t first) {
    uint32_t walked[kMaxDirectories];
    uint32_t walkedCount = 0;
    uint32_t current = first;
    uint32_t pending = 0;
    while (walkedCount < kMaxDirectories) {
        bool seen = false;
        for (uint32_t i = 0; i < walkedCount; ++i) seen = seen || walked[i] == current;
        if (current == 0 || seen || !Fits(tiff, current, 2)) {
            if (pending == 0) return;
            current = pending;
            pending = 0;
            continue;
        }
        walked[walkedCount++] = current;
        uint32_t count = Read16(tiff, current);
        uint32_t entry = current + 2;
        for (uint32_t i = 0; i < count; ++i, entry += 12) {
            if (!Fits(tiff, entry, 12)) return;
            HandleEntry(image, tiff, Read16(tiff, entry), Read32(tiff, entry + 8), pending);
        }
        current = Fits(tiff, entry, 4) ? Read32(tiff, entry) : 0;
    }
}

}  // namespace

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
    WalkDirectories(image, tiff, Read32(tiff, 4));
}
