/*
 * Builds Exif data from the inside out. TiffBuilder only grows at its end and returns the offset
 * of what it appended, so data is written first, then the directories that point to it, and the
 * header is patched last. Append16 and Append32 go through Put16 and Put32, which alone choose the
 * byte order for writing. BuildExifTiff and ThumbnailFanOut lay out complete structures this way,
 * and App1Segment wraps the finished bytes.
 */
#include "exif_builder.h"

#include <stdexcept>
#include <utility>

TiffBuilder::TiffBuilder(bool littleEndian, uint32_t ifd0Offset) : littleEndian_(littleEndian) {
    bytes_.push_back(littleEndian ? 'I' : 'M');
    bytes_.push_back(littleEndian ? 'I' : 'M');
    Append16(42);
    Append32(ifd0Offset);
}

// Makes room with zeros first, because Put16 accepts only offsets that already exist.
void TiffBuilder::Append16(uint32_t value) {
    bytes_.push_back(0);
    bytes_.push_back(0);
    Put16(Size() - 2, value);
}

void TiffBuilder::Append32(uint32_t value) {
    bytes_.insert(bytes_.end(), 4, 0);
    Put32(Size() - 4, value);
}

void TiffBuilder::Put16(uint32_t offset, uint32_t value) {
    if (offset + 2 > Size()) throw std::out_of_range("Put16");
    // The value 0x0102 becomes 02 01 in little-endian order and 01 02 in big-endian order.
    bytes_[offset + (littleEndian_ ? 0 : 1)] = static_cast<uint8_t>(value);
    bytes_[offset + (littleEndian_ ? 1 : 0)] = static_cast<uint8_t>(value >> 8);
}

void TiffBuilder::Put32(uint32_t offset, uint32_t value) {
    if (offset + 4 > Size()) throw std::out_of_range("Put32");
    for (uint32_t i = 0; i < 4; ++i)
        bytes_[offset + (littleEndian_ ? i : 3 - i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t TiffBuilder::AppendBytes(const Bytes& data) {
    uint32_t offset = Size();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return offset;
}

uint32_t TiffBuilder::AppendText(const std::string& text) {
    uint32_t offset = Size();
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return offset;
}

// Writes a 2-byte count, 12 bytes per entry and the 4-byte next field, so two entries take 30
// bytes. Entries keep the caller's order, and TIFF wants them ascending by tag.
uint32_t TiffBuilder::AppendIfd(const std::vector<TiffEntry>& entries, uint32_t next) {
    uint32_t offset = Size();
    Append16(static_cast<uint32_t>(entries.size()));
    for (const TiffEntry& entry : entries) {
        Append16(entry.tag);
        Append16(entry.type);
        Append32(entry.count);
        Append32(entry.value);
    }
    Append32(next);
    return offset;
}

// Reads the entry count back from the stored bytes to find the field behind the entries: with
// three entries it lies at ifd + 38.
void TiffBuilder::SetNext(uint32_t ifd, uint32_t next) {
    uint32_t count =
        littleEndian_ ? bytes_[ifd] | (bytes_[ifd + 1] << 8) : (bytes_[ifd] << 8) | bytes_[ifd + 1];
    Put32(ifd + 2 + 12 * count, next);
}

// The value is the last four of an entry's 12 bytes, so for index 1 it starts at ifd + 22.
void TiffBuilder::SetValue(uint32_t ifd, uint32_t index, uint32_t value) {
    Put32(ifd + 2 + 12 * index + 8, value);
}

Bytes App1Segment(const Bytes& payload, const std::string& identifier) {
    Bytes id(identifier.begin(), identifier.end());
    id.push_back(0);
    // "Exif" and its NUL make five bytes and are padded to six; an identifier of five or more
    // characters gets just its NUL.
    if (id.size() < 6) id.resize(6, 0);
    // The length counts its own two bytes but not the marker. With "Exif" that leaves at most
    // 65527 bytes of payload before the 16-bit field would overflow.
    size_t length = 2 + id.size() + payload.size();
    if (length > 0xFFFF) throw std::length_error("APP1 segment too long");
    Bytes segment;
    segment.reserve(length + 2);
    segment.push_back(0xFF);
    segment.push_back(0xE1);
    segment.push_back(static_cast<uint8_t>(length >> 8));
    segment.push_back(static_cast<uint8_t>(length));
    segment.insert(segment.end(), id.begin(), id.end());
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

Bytes InsertAfterSoi(const Bytes& jpeg, const Bytes& segments) {
    if (jpeg.size() < 2) throw std::invalid_argument("no SOI");
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segments.begin(), segments.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes BuildExifTiff(const ExifContent& content, bool littleEndian) {
    // Texts and thumbnail first, directories after, so every value is known
    // when its directory is written.
    TiffBuilder tiff(littleEndian, 0);
    // Offset 0 can stand for an absent item, since the header fills the first 8 bytes and nothing
    // appended can start there.
    uint32_t dateTime = content.dateTime.empty() ? 0 : tiff.AppendText(content.dateTime);
    uint32_t original = content.dateTimeOriginal.empty() ? 0 : tiff.AppendText(content.dateTimeOriginal);
    uint32_t sound = content.soundFile.empty() ? 0 : tiff.AppendText(content.soundFile);
    uint32_t thumb = content.thumbnail.empty() ? 0 : tiff.AppendBytes(content.thumbnail);

    std::vector<TiffEntry> exif;
    // 20 is the size of an Exif date and time: 19 characters and the NUL.
    if (original) exif.push_back({0x9003, 2, 20, original});
    if (sound) exif.push_back({0xA004, 2, static_cast<uint32_t>(content.soundFile.size() + 1), sound});
    uint32_t exifIfd = tiff.AppendIfd(exif);

    std::vector<TiffEntry> ifd1;
    if (thumb) {
        // A 16-bit SHORT sits in the first two bytes of the value field.
        uint32_t compression = littleEndian ? 6 : 0x60000;
        // The value field is written as a 32-bit number, so big-endian 0x60000 comes out as 00 06
        // 00 00 and a reader finds the SHORT 6 in front.
        ifd1 = {{0x0103, 3, 1, compression},
                {0x0201, 4, 1, thumb},
                {0x0202, 4, 1, static_cast<uint32_t>(content.thumbnail.size())}};
    }
    uint32_t ifd1Offset = ifd1.empty() ? 0 : tiff.AppendIfd(ifd1);

    std::vector<TiffEntry> ifd0;
    if (dateTime) ifd0.push_back({0x0132, 2, 20, dateTime});
    ifd0.push_back({0x8769, 4, 1, exifIfd});
    // IFD0 comes last because it holds the offsets of both other directories; SetIfd0 then
    // replaces the 0 given to the constructor.
    tiff.SetIfd0(tiff.AppendIfd(ifd0, ifd1Offset));
    return tiff.Data();
}

Bytes ThumbnailFanOut(const Bytes& innermost, int levels, uint32_t lengths) {
    Bytes inner = innermost;
    for (int level = 0; level < levels; ++level) {
        bool little = level % 2 == 0;
        TiffBuilder tiff(little, 0);
        uint32_t at = tiff.AppendBytes(inner);
        std::vector<TiffEntry> entries = {{0x0103, 3, 1, little ? 6u : 0x60000u}, {0x0201, 4, 1, at}};
        // Every level adds 52 + 12 * lengths bytes around the inner stream, 172 for ten lengths.
        // Once a segment would pass 0xFFFF, App1Segment throws.
        entries.insert(entries.end(), lengths, TiffEntry{0x0202, 4, 1, static_cast<uint32_t>(inner.size())});
        tiff.SetIfd0(tiff.AppendIfd(entries));
        Bytes stream = {0xFF, 0xD8};
        Bytes segment = App1Segment(tiff.Data());
        stream.insert(stream.end(), segment.begin(), segment.end());
        stream.push_back(0xFF);
        stream.push_back(0xDA);
        // The finished stream is the next level's thumbnail. With levels at 0 the innermost bytes
        // come back unchanged.
        inner = std::move(stream);
    }
    return inner;
}
