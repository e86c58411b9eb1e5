#include "exif_thumbnail.h"

#include <cstring>

#include "header_walk.h"

namespace {

// The decoder's limit on the directories one segment may walk.
constexpr uint32_t kMaxDirectories = 16;

// One APP1 segment's TIFF structure: from its header to the segment's end.
struct Tiff {
    const uint8_t* origin;
    uint32_t size;
    bool littleEndian;

    bool Fits(uint32_t offset, uint32_t count) const { return offset <= size && count <= size - offset; }
    uint32_t Read16(uint32_t offset) const {
        const uint8_t* p = origin + offset;
        return littleEndian ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
    }
    uint32_t Read32(uint32_t offset) const {
        const uint8_t* p = origin + offset;
        uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
        return littleEndian ? b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)
                            : (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
    }
};

// What the decoder keeps from one segment to the next while it reads them.
struct ThumbnailState {
    bool declaredJpeg = false;  // Compression 6 was met
    uint32_t offset = 0;        // JPEGInterchangeFormat, from the TIFF header
    bool found = false;
    size_t start = 0;  // the thumbnail made last, in the file
    size_t length = 0;
};

// A number by the entry's TIFF type (SHORT, LONG or IFD).
bool EntryNumber(const Tiff& tiff, uint32_t entry, uint32_t* number) {
    switch (tiff.Read16(entry + 2)) {
    case 3:
        *number = tiff.Read16(entry + 8);
        return true;
    case 4:
    case 13:
        *number = tiff.Read32(entry + 8);
        return true;
    default:
        return false;
    }
}

// The decoder's rule: the offset inside the segment; a length running past
// the segment's end cut to it where SOI stands at the offset.
void MakeThumbnail(const uint8_t* data, const Tiff& tiff, uint32_t declaredLength, ThumbnailState* state) {
    if (state->offset >= tiff.size) return;
    const uint8_t* start = tiff.origin + state->offset;
    uint32_t length = tiff.Fits(state->offset, declaredLength) ? declaredLength : tiff.size - state->offset;
    if (length < 2 || start[0] != 0xFF || start[1] != 0xD8) return;
    state->found = true;
    state->start = static_cast<size_t>(start - data);
    state->length = length;
}

void WalkDirectories(const uint8_t* data, const Tiff& tiff, ThumbnailState* state) {
    uint32_t walked[kMaxDirectories];
    uint32_t walkedCount = 0, current = tiff.Read32(4), pending = 0;
    while (walkedCount < kMaxDirectories) {
        bool seen = false;
        for (uint32_t i = 0; i < walkedCount; ++i) seen = seen || walked[i] == current;
        if (current == 0 || seen || !tiff.Fits(current, 2)) {
            if (pending == 0) return;
            current = pending;
            pending = 0;
            continue;
        }
        walked[walkedCount++] = current;
        uint32_t count = tiff.Read16(current), entry = current + 2;
        for (uint32_t i = 0; i < count; ++i, entry += 12) {
            if (!tiff.Fits(entry, 12)) return;
            uint32_t number = 0;
            bool isNumber = EntryNumber(tiff, entry, &number);
            switch (tiff.Read16(entry)) {
            case 0x0103:  // Compression
                if (isNumber && number == 6) state->declaredJpeg = true;
                break;
            case 0x0201:  // JPEGInterchangeFormat
                if (state->declaredJpeg && isNumber) state->offset = number;
                break;
            case 0x0202:  // JPEGInterchangeFormatLength
                if (state->declaredJpeg && isNumber) MakeThumbnail(data, tiff, number, state);
                break;
            case 0x8769:  // Exif IFD pointer
                if (isNumber) pending = number;
                break;
            default:
                break;
            }
        }
        current = tiff.Fits(entry, 4) ? tiff.Read32(entry) : 0;
    }
}

}  // namespace

bool FindExifThumbnail(const uint8_t* data, size_t size, size_t* offset, size_t* length) {
    JpegHeaderWalk walk = WalkJpegHeaders(data, size);
    ThumbnailState state;
    for (const auto& segment : walk.app1Segments) {
        // "Exif", its NUL and a padding byte, then the TIFF header's 8 bytes.
        const uint8_t* bytes = data + segment.first;
        if (segment.second < 18 || std::memcmp(bytes + 4, "Exif", 5) != 0) continue;
        Tiff tiff{bytes + 10, static_cast<uint32_t>(segment.second - 10), bytes[10] == 'I'};
        WalkDirectories(data, tiff, &state);
    }
    if (!state.found) return false;
    *offset = state.start;
    *length = state.length;
    return true;
}
