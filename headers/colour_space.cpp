// What the three components of a frame hold. T.81 leaves it to the file
// format: a JFIF APP0 marker means YCbCr (JFIF 1.02), an Adobe APP14 marker
// says it in its transform flag (0: none, the components are R, G, B;
// 1: YCbCr), and a file with neither is read by its component identifiers,
// 'R', 'G', 'B' meaning RGB. These are libjpeg's rules, so files it writes
// (cjpeg -rgb) and reads as RGB come out the same here.
#include <cstring>

#include "failure.h"
#include "header_readers.h"

namespace {

// The identifier and the fields up to the one read must lie in the payload.
constexpr uint32_t kJfifPayload = 14;   // "JFIF\0", version, units, densities, thumbnail size
constexpr uint32_t kAdobePayload = 12;  // "Adobe", version, flags0, flags1, transform

bool PayloadStartsWith(const uint8_t* segment, uint32_t length, uint32_t needed, const char* identifier,
                       size_t identifierBytes) {
    return length >= 2 + needed && std::memcmp(segment + 4, identifier, identifierBytes) == 0;
}

}  // namespace

// APP0: skipped like any APPn, noting a JFIF marker ("JFIF" and its NUL);
// a JFXX extension or a payload too short for the JFIF fields is none.
void ReadJfifSegment(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    SkipToSegmentEnd(image, length);  // the payload lies in the input from here on
    if (PayloadStartsWith(segment, length, kJfifPayload, "JFIF", 5)) image->jfifSeen = 1;
}

// APP14: skipped like any APPn, keeping the transform flag of an Adobe
// marker; of several, the last counts.
void ReadAdobeSegment(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    SkipToSegmentEnd(image, length);
    if (PayloadStartsWith(segment, length, kAdobePayload, "Adobe", 5)) {
        image->adobeSeen = 1;
        image->adobeTransform = segment[4 + 11];
    }
}

// JFIF first (it wins over an Adobe marker in the same file), then the
// Adobe flag (values other than 0 and 1 are taken as YCbCr), then the
// identifiers. Grey frames have no colours to transform.
bool ComponentsAreRgb(const JpegImage* image) {
    if (image->componentCount != 3 || image->jfifSeen) return false;
    if (image->adobeSeen) return image->adobeTransform == 0;
    return image->components[0].id == 'R' && image->components[1].id == 'G' && image->components[2].id == 'B';
}
