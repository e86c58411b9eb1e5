/*
 * Turns a decoder result code into one line of words followed by the code and its name. The code
 * picks the sentence; for an unsupported marker or precision, the file's bytes supply the details,
 * found by walking the segments up to the first frame header. Nothing is kept between calls.
 */
#include "error_words.h"

#include <stdio.h>

#include "bandjpeg.h"

/* Relies on the codes being consecutive from JD_E_NO_SOI in the order of the table, so JD_E_NO_SOI
   + 2 gives index 2, JD_E_MARKER_MISMATCH. A code below the first wraps to a huge unsigned index
   and fails the same bound check as one past the end. */
static const char* CodeName(uint32_t code) {
    static const char* const names[] = {"JD_E_NO_SOI",
                                        "JD_E_UNSUPPORTED_MARKER",
                                        "JD_E_MARKER_MISMATCH",
                                        "JD_E_BAD_HUFFMAN_TABLE",
                                        "JD_E_NO_MEMORY",
                                        "JD_E_BAD_PRECISION",
                                        "JD_E_UNSUPPORTED_LAYOUT",
                                        "JD_E_UNKNOWN_COMPONENT",
                                        "JD_E_BAD_HUFFMAN_CODE",
                                        "JD_E_NO_DATE",
                                        "JD_E_NO_TIME_OUTPUT"};
    uint32_t index = code - JD_E_NO_SOI;
    return index < sizeof names / sizeof names[0] ? names[index] : "unknown code";
}

/* The frame marker (SOFn, T.81 table B.1) of the first frame in the file,
 * found by walking the marker segments; 0 when there is none. */
static unsigned FrameMarker(const uint8_t* data, uint32_t size, unsigned* precision) {
    /* Starts past the two bytes of SOI, which are not checked here. */
    uint32_t at = 2;
    *precision = 0;
    /* Four bytes must remain, since both the marker and its length field are read. */
    while (at + 4 <= size && data[at] == 0xFF) {
        unsigned marker = data[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            /* The precision byte follows the length: in FF C2 00 11 08 it is the 08, at + 4. A
               file that ends before it leaves 0. */
            if (at + 4 < size) *precision = data[at + 4];
            return marker;
        }
        /* At a scan or the end of the image no frame header can follow that would explain the
           failure. */
        if (marker == 0xDA || marker == 0xD9) return 0;
        if (marker == 0xFF || (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) { /* no length */
            /* A second FF is a fill byte, so FF FF C2 moves on by one and finds FF C2 next. */
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        /* The length counts its own two bytes but not the marker: FF E0 00 10 at 2 leads to 2 + 2
           + 16 = 20. Even a length of 0 moves on by two, so the walk ends. */
        at += 2 + ((uint32_t)data[at + 2] << 8 | data[at + 3]);
    }
    return 0;
}

/* NULL for baseline (0xC0) and for 0, where no frame was found; the caller then uses a general
   sentence. */
static const char* FrameKind(unsigned marker) {
    switch (marker) {
    case 0xC1:
        return "extended sequential JPEG (SOF1)";
    case 0xC2:
        return "progressive JPEG (SOF2)";
    case 0xC3:
        return "lossless JPEG (SOF3)";
    case 0xC5:
        return "hierarchical sequential JPEG (SOF5)";
    case 0xC6:
        return "hierarchical progressive JPEG (SOF6)";
    case 0xC7:
        return "hierarchical lossless JPEG (SOF7)";
    case 0xC9:
        return "arithmetic-coded JPEG (SOF9)";
    case 0xCA:
        return "arithmetic-coded progressive JPEG (SOF10)";
    case 0xCB:
        return "arithmetic-coded lossless JPEG (SOF11)";
    case 0xCD:
        return "hierarchical arithmetic-coded JPEG (SOF13)";
    case 0xCE:
        return "hierarchical arithmetic-coded progressive JPEG (SOF14)";
    case 0xCF:
        return "hierarchical arithmetic-coded lossless JPEG (SOF15)";
    }
    return NULL;
}

void DescribeJpegFailure(uint32_t code, const uint8_t* data, uint32_t size, wchar_t* out, size_t outChars) {
    char words[200];
    unsigned precision = 0, frame = data ? FrameMarker(data, size, &precision) : 0;
    switch (code) {
    case JD_E_NO_SOI:
        /* Here data must hold at least two bytes. */
        if (size >= 2)
            snprintf(words, sizeof words, "not a JPEG file: starts with 0x%02X 0x%02X", data[0], data[1]);
        else
            snprintf(words, sizeof words, "not a JPEG file: only %u byte%s", (unsigned)size,
                     size == 1 ? "" : "s");
        break;
    case JD_E_UNSUPPORTED_MARKER:
        if (FrameKind(frame))
            snprintf(words, sizeof words, "%s is not supported", FrameKind(frame));
        else
            snprintf(words, sizeof words,
                     "a header segment is cut short or holds a marker that is not supported");
        break;
    case JD_E_MARKER_MISMATCH:
        snprintf(words, sizeof words, "damaged file: a restart or end-of-image marker is missing");
        break;
    case JD_E_BAD_HUFFMAN_TABLE:
        snprintf(words, sizeof words, "damaged file: a Huffman table is invalid");
        break;
    case JD_E_NO_MEMORY:
        snprintf(words, sizeof words, "not enough memory");
        break;
    case JD_E_BAD_PRECISION:
        if (precision)
            snprintf(words, sizeof words, "%u-bit samples are not supported (only 8-bit)", precision);
        else
            snprintf(words, sizeof words, "only 8-bit samples are supported");
        break;
    case JD_E_UNSUPPORTED_LAYOUT:
        snprintf(words, sizeof words, "the component count or sampling is not supported");
        break;
    case JD_E_UNKNOWN_COMPONENT:
        snprintf(words, sizeof words, "damaged file: the scan names a component the frame lacks");
        break;
    case JD_E_BAD_HUFFMAN_CODE:
        snprintf(words, sizeof words, "damaged file: the image data holds an invalid Huffman code");
        break;
    default:
        snprintf(words, sizeof words, "decoding failed");
        break;
    }
    /* Without room, outChars - 1 below would wrap around. */
    if (!outChars) return;
    /* _snwprintf writes no terminator when the text is cut off, so the last element is set to 0
       afterwards. */
    _snwprintf(out, outChars, L"%hs (0x%08X %hs)", words, (unsigned)code, CodeName(code));
    out[outChars - 1] = 0;
}
