// The walk over the header's marker segments, SOI to SOS (T.81 B.2, B.6).
// The next segment must start exactly where the previous one ends: no search
// for markers, and a 0xFF fill byte before a marker is refused.
#include "exif_reader.h"
#include "failure.h"
#include "header_readers.h"

void ReadStartOfImage(JpegImage* image) {
    if (BytesLeft(image, image->cursor) < 2 || ReadBigEndian16At(image, image->cursor, 0) != 0xFFD8)
        RaiseFailure(JD_E_NO_SOI);
    image->cursor += 2;
}

void SkipSegment(JpegImage* image) { SkipToSegmentEnd(image, ReadBigEndian16At(image, image->cursor, 2)); }

// T.81 B.2.4.4: Ri, the MCUs per restart interval. Lr is 4: a shorter
// segment would take Ri from the next marker's bytes.
void ReadRestartInterval(JpegImage* image) {
    uint32_t length = ReadBigEndian16At(image, image->cursor, 2);
    if (length != 4) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
    image->restartInterval = ReadBigEndian16At(image, image->cursor, 4);
    SkipToSegmentEnd(image, length);
}

void ReadHeaderSegments(JpegImage* image) {
    for (;;) {
        // A stream that ends before its SOS is cut short like any segment.
        uint32_t marker = ReadBigEndian16At(image, image->cursor, 0);
        switch (marker) {
        case 0xFFC0:
            ReadFrameHeader(image);
            break;
        case 0xFFC4:
            ReadHuffmanTables(image);
            break;
        case 0xFFDA:
            return;
        case 0xFFDB:
            ReadQuantTables(image);
            break;
        case 0xFFDD:
            ReadRestartInterval(image);
            break;
        case 0xFFE0:
            ReadJfifSegment(image);
            break;
        case 0xFFE1:
            ReadExifSegment(image);
            break;
        case 0xFFEE:
            ReadAdobeSegment(image);
            break;
        case 0xFFFE:
            SkipSegment(image);
            break;
        default:
            if (marker >= 0xFFE0 && marker <= 0xFFEF) {
                SkipSegment(image);
                break;
            }
            RaiseFailure(JD_E_UNSUPPORTED_MARKER);
        }
    }
}
