// Byte builders for Exif APP1 segments: a TIFF structure in either byte
// order, laid out directory by directory, wrapped into APP1 and placed
// after the SOI of a JPEG stream.
#ifndef BANDJPEG_TESTS_EXIF_BUILDER_H
#define BANDJPEG_TESTS_EXIF_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // TIFF field type: 2 ASCII, 3 SHORT, 4 LONG, 7 UNDEFINED
    uint32_t count;
    uint32_t value;  // 32-bit value or offset from T, in the structure's byte order
};

// A TIFF structure grown at its end; every offset is from its first byte T.
class TiffBuilder {
  public:
    // Writes the 8-byte header with IFD0 at ifd0Offset (patch it later with
    // SetIfd0 when the directory's place is not yet known).
    explicit TiffBuilder(bool littleEndian, uint32_t ifd0Offset = 8);

    bool LittleEndian() const { return littleEndian_; }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    const Bytes& Data() const { return bytes_; }

    uint32_t AppendBytes(const Bytes& data);
    // Appends the text with its NUL; returns its offset.
    uint32_t AppendText(const std::string& text);
    // Appends a directory; returns its offset. The next-IFD field sits at
    // offset + 2 + 12 * entries.size().
    uint32_t AppendIfd(const std::vector<TiffEntry>& entries, uint32_t next = 0);

    void Put16(uint32_t offset, uint32_t value);
    void Put32(uint32_t offset, uint32_t value);
    void SetIfd0(uint32_t offset) { Put32(4, offset); }
    // Points the next-IFD field of the directory at ifd (with its entry count).
    void SetNext(uint32_t ifd, uint32_t next);
    // Rewrites the value field of entry index of the directory at ifd.
    void SetValue(uint32_t ifd, uint32_t index, uint32_t value);

  private:
    void Append16(uint32_t value);
    void Append32(uint32_t value);
    bool littleEndian_;
    Bytes bytes_;
};

// FF E1, the length, the identifier with its NUL, one more zero byte (the
// usual "Exif\0\0"), then the payload.
Bytes App1Segment(const Bytes& payload, const std::string& identifier = "Exif");

// The jpeg stream with the segments placed right after its SOI.
Bytes InsertAfterSoi(const Bytes& jpeg, const Bytes& segments);

// The usual camera layout: IFD0 (DateTime, Exif IFD pointer), IFD1
// (Compression 6, JPEGInterchangeFormat, JPEGInterchangeFormatLength), the
// Exif IFD (DateTimeOriginal, RelatedSoundFile). Empty texts and an empty
// thumbnail leave their tags out.
struct ExifContent {
    std::string dateTime;
    std::string dateTimeOriginal;
    std::string soundFile;
    Bytes thumbnail;
};
Bytes BuildExifTiff(const ExifContent& content, bool littleEndian);

// A fan-out of thumbnails: `levels` streams, each SOI, one Exif APP1 and an
// SOS marker (a header walk that ends there), each the thumbnail of the one
// around it; the innermost carries `innermost`. Every directory names its
// thumbnail once and then gives its length `lengths` times, so that a reader
// that made a record per length entry would make lengths^k records at
// level k. Byte orders alternate.
Bytes ThumbnailFanOut(const Bytes& innermost, int levels, uint32_t lengths);

#endif
