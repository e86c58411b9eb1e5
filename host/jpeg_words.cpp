/*
 * Turns a decoder failure code, the stage it came from and the input bytes into words a person can
 * read. The bytes are parsed again in one of two ways: header and scan-header failures go through
 * the strict walk of header_walk.h and take the words of a fault with the same code, while band
 * and end failures go through SurveyJpegStream, which refuses nothing and just records what it
 * passed. Where neither finds a particular cause, the general sentence of JpegCodeMeaning is
 * returned. A thumbnail takes the same path once its bytes have been located inside the file.
 */
#include "jpeg_words.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bandjpeg.h"
#include "exif_thumbnail.h"
#include "header_walk.h"
#include "text_format.h"

// Returns null for a code it does not know, so a caller must test the result before printing it,
// as JpegCodeLabel does.
const char* JpegCodeName(uint32_t code) {
    switch (code) {
    case JD_E_NO_SOI:
        return "JD_E_NO_SOI";
    case JD_E_UNSUPPORTED_MARKER:
        return "JD_E_UNSUPPORTED_MARKER";
    case JD_E_MARKER_MISMATCH:
        return "JD_E_MARKER_MISMATCH";
    case JD_E_BAD_HUFFMAN_TABLE:
        return "JD_E_BAD_HUFFMAN_TABLE";
    case JD_E_NO_MEMORY:
        return "JD_E_NO_MEMORY";
    case JD_E_BAD_PRECISION:
        return "JD_E_BAD_PRECISION";
    case JD_E_UNSUPPORTED_LAYOUT:
        return "JD_E_UNSUPPORTED_LAYOUT";
    case JD_E_UNKNOWN_COMPONENT:
        return "JD_E_UNKNOWN_COMPONENT";
    case JD_E_BAD_HUFFMAN_CODE:
        return "JD_E_BAD_HUFFMAN_CODE";
    case JD_E_NO_DATE:
        return "JD_E_NO_DATE";
    case JD_E_NO_TIME_OUTPUT:
        return "JD_E_NO_TIME_OUTPUT";
    default:
        return nullptr;
    }
}

std::string JpegCodeLabel(uint32_t code) {
    const char* name = JpegCodeName(code);
    // The longest names have 23 characters; with the space, "0x" and eight digits that makes 34,
    // so 64 bytes hold every label.
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%08" PRIX32, name != nullptr ? name : "unknown code", code);
    return text;
}

// Unlike JpegCodeName this never returns null, which lets ExplainBytes return the result directly
// as a std::string.
const char* JpegCodeMeaning(uint32_t code) {
    switch (code) {
    case JD_E_NO_SOI:
        return "not a JPEG file";
    case JD_E_UNSUPPORTED_MARKER:
        return "a marker or header segment the decoder does not handle";
    case JD_E_MARKER_MISMATCH:
        return "a marker missing or out of place";
    case JD_E_BAD_HUFFMAN_TABLE:
        return "a Huffman table with a class or identifier out of range";
    case JD_E_NO_MEMORY:
        return "out of memory";
    case JD_E_BAD_PRECISION:
        return "samples of another precision than 8 bits are not supported";
    case JD_E_UNSUPPORTED_LAYOUT:
        return "the components or their sampling are not supported";
    case JD_E_UNKNOWN_COMPONENT:
        return "the scan names a component the frame does not have";
    case JD_E_BAD_HUFFMAN_CODE:
        return "the image data holds no valid Huffman code here";
    case JD_E_NO_DATE:
        return "no capture date";
    case JD_E_NO_TIME_OUTPUT:
        return "the date was asked for with nowhere to write it";
    default:
        return "an unknown failure";
    }
}

const char* JpegFrameTypeWords(uint8_t marker) {
    switch (marker) {
    case 0xC0:
        return "baseline JPEG (SOF0)";
    case 0xC1:
        return "extended sequential JPEG (SOF1)";
    case 0xC2:
        return "progressive JPEG (SOF2)";
    case 0xC3:
        return "lossless JPEG (SOF3)";
    case 0xC5:
        return "differential sequential JPEG (SOF5)";
    case 0xC6:
        return "differential progressive JPEG (SOF6)";
    case 0xC7:
        return "differential lossless JPEG (SOF7)";
    case 0xC9:
        return "arithmetic coding (SOF9)";
    case 0xCA:
        return "progressive arithmetic coding (SOF10)";
    case 0xCB:
        return "lossless arithmetic coding (SOF11)";
    case 0xCD:
        return "differential arithmetic coding (SOF13)";
    case 0xCE:
        return "differential progressive arithmetic coding (SOF14)";
    case 0xCF:
        return "differential lossless arithmetic coding (SOF15)";
    default:
        return nullptr;
    }
}

const char* JpegStageName(JpegStage stage) {
    switch (stage) {
    case JpegStage::kHeaders:
        return "ProcessJpegHeaders";
    case JpegStage::kScanHeader:
        return "StartJpegImage";
    case JpegStage::kBands:
        return "GetJpegBand";
    case JpegStage::kEnd:
        return "EndJpegImage";
    }
    return "";
}

namespace {

// 0xC4 (DHT), 0xC8 (JPG, reserved) and 0xCC (DAC) lie within the SOF range but start no frame.
// JpegFrameTypeWords leaves out the same three.
bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

uint32_t Big16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// The entropy-coded data from `at`: where it ends and whether its RSTn
// markers come in order (T.81 B.2.1).
void SurveyScanData(const uint8_t* data, size_t size, size_t at, JpegStreamSurvey* survey) {
    // Number of the restart marker due next, 0 to 7. A scan must begin with RST0.
    uint32_t expected = 0;
    // `at` can start past `size` when the scan header's length field overruns the input; this test
    // then keeps `size - at` from wrapping.
    while (at < size) {
        const void* ff = std::memchr(data + at, 0xFF, size - at);
        if (ff == nullptr) break;
        at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
        if (at + 1 >= size) break;
        uint8_t next = data[at + 1];
        // 0xFF 0x00 is a stuffed data byte of value 0xFF, not a marker.
        if (next == 0x00) {
            at += 2;
        } else if (next == 0xFF) {
            // Steps one byte only, since the second 0xFF may itself begin the marker: in FF FF D9
            // the next round sees FF D9.
            at += 1;  // fill byte
        } else if (next >= 0xD0 && next <= 0xD7) {
            // With RST0 and RST1 passed, `expected` is 2, so an RST3 here ends the survey with
            // restartsInOrder left at 2.
            if (next != 0xD0 + expected) {
                survey->restartOutOfOrder = true;
                return;
            }
            // Wraps, so RST0 follows RST7.
            expected = (expected + 1) & 7;
            ++survey->restartsInOrder;
            at += 2;
        } else {
            survey->endMarker = next;
            return;
        }
    }
    // Reached only when the bytes ran out before any other marker, a lone 0xFF as last byte
    // included; both returns above skip it.
    survey->dataEndsAtInputEnd = true;
}

}  // namespace

// Stops quietly at the first thing it cannot step over and returns what it has gathered so far, so
// a caller must expect fields still at their defaults. Only the first scan is looked at.
JpegStreamSurvey SurveyJpegStream(const uint8_t* data, size_t size) {
    JpegStreamSurvey survey;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return survey;
    survey.startsWithSoi = true;
    size_t at = 2;
    // A byte other than 0xFF where a marker is due ends the survey, as does a segment whose length
    // runs past the input.
    while (at < size && data[at] == 0xFF) {
        while (at < size && data[at] == 0xFF) ++at;  // fill bytes before a marker
        if (at >= size) break;
        uint8_t marker = data[at++];
        if (marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (at + 2 > size) break;
        size_t length = Big16(data + at);
        // The length counts its own two bytes; a smaller value would make the subtraction for
        // bodySize wrap.
        if (length < 2) break;
        const uint8_t* body = data + at + 2;
        // Cut to the bytes present: a length of 17 with 10 bytes left gives a body of 8. It cannot
        // go below zero, as two bytes were checked for above.
        size_t bodySize = (at + length <= size ? length : size - at) - 2;
        // The first frame header wins. Its marker is kept even when the body is too short for the
        // fields.
        if (IsFrameMarker(marker) && survey.frameMarker < 0) {
            survey.frameMarker = marker;
            if (bodySize >= 6) {
                survey.precision = body[0];
                survey.height = Big16(body + 1);
                survey.width = Big16(body + 3);
                survey.components = body[5];
                // Each component takes three bytes after the first six, with the sampling in the
                // second, so it is read at 7, 10, 13 and 16. At most four are kept, though
                // `components` may say more.
                for (uint32_t i = 0; i < survey.components && i < 4 && 6 + 3 * i + 1 < bodySize; ++i)
                    survey.sampling[i] = body[6 + 3 * i + 1];
            }
        } else if (marker == 0xDD && bodySize >= 2) {
            // A later DRI replaces an earlier one, and zero means no restart markers.
            survey.restartInterval = Big16(body);
        } else if (marker == 0xDA) {
            survey.scanFound = true;
            SurveyScanData(data, size, at + length, &survey);
            break;
        }
        at += length;
    }
    return survey;
}

namespace {

// The MCU row (counted from 1) after which the first out-of-order restart
// marker was due.
uint32_t McuRowOfRestart(const JpegStreamSurvey& s) {
    uint32_t hMax = 1, vMax = 1;
    for (uint32_t i = 0; i < s.components && i < 4; ++i) {
        if ((s.sampling[i] >> 4) > hMax) hMax = s.sampling[i] >> 4;
        if ((s.sampling[i] & 15) > vMax) vMax = s.sampling[i] & 15;
    }
    if (s.components == 1) hMax = vMax = 1;  // a single component's MCU is one block
    // Rounded up: 640 pixels with hMax 2 give 655 / 16 = 40 MCUs. hMax is at least 1, so a
    // sampling byte of zero cannot cause a division by zero.
    uint64_t perRow = (uint64_t{s.width} + 8 * hMax - 1) / (8 * hMax);
    // A width of zero would otherwise divide by zero below.
    if (perRow == 0) perRow = 1;
    // The one added is the interval that the missing marker should have closed. With 3 markers in
    // order, an interval of 40 and 40 MCUs a row, 160 MCUs come before it, which is row 4.
    uint64_t mcusBefore = (uint64_t{s.restartsInOrder} + 1) * s.restartInterval;
    return static_cast<uint32_t>((mcusBefore + perRow - 1) / perRow);
}

std::string McuRows(const JpegStreamSurvey& s) {
    uint32_t vMax = 1;
    for (uint32_t i = 0; i < s.components && i < 4; ++i)
        if ((s.sampling[i] & 15) > vMax) vMax = s.sampling[i] & 15;
    if (s.components == 1) vMax = 1;
    // Rounded up, so a partly filled last row counts: height 600 with vMax 2 gives 615 / 16 = 38.
    return FormatText("%" PRIu32, static_cast<uint32_t>((uint64_t{s.height} + 8 * vMax - 1) / (8 * vMax)));
}

}  // namespace

namespace {

// Offsets in the words are the file's (place.base added).
std::string ExplainBytes(const uint8_t* data, size_t size, uint32_t code, JpegStage stage,
                         uint32_t rowsDelivered, uint32_t height, const JpegBytesPlace& place) {
    // Decided by the code alone, whatever the stage; the size tests come first so that no byte
    // beyond the input is read.
    if (code == JD_E_NO_SOI) {
        if (size == 0) return "not a JPEG file: it is empty";
        if (size == 1) return FormatText("not a JPEG file: it is one byte long (0x%02x)", data[0]);
        return FormatText("not a JPEG file: starts with 0x%02x 0x%02x", data[0], data[1]);
    }
    if (code == JD_E_NO_MEMORY) return JpegCodeMeaning(code);
    if (stage == JpegStage::kHeaders || stage == JpegStage::kScanHeader) {
        // The decoder's walk done again: the first thing it refuses with
        // this code is the one it met.
        JpegHeaderWalk walk = WalkJpegHeaders(data, size, place);
        if (stage == JpegStage::kHeaders) {
            // The walk may hold several faults, as it goes on past some refused values, so the
            // list is searched by code instead of taking its first entry.
            for (const JpegHeaderFault& fault : walk.faults)
                if (fault.code == code) return fault.words;
        } else {
            JpegHeaderFault fault = CheckJpegScanHeader(data, size, walk, place);
            if (fault.code == code) return fault.words;
        }
        return JpegCodeMeaning(code);
    }
    JpegStreamSurvey s = SurveyJpegStream(data, size);
    if (stage == JpegStage::kBands && (code == JD_E_BAD_HUFFMAN_CODE || code == JD_E_MARKER_MISMATCH)) {
        // Without a restart interval no row can be worked out, so such a stream falls through to
        // the wordings below.
        if (s.restartOutOfOrder && s.restartInterval != 0)
            return FormatText("restart marker missing after MCU row %" PRIu32 " of %s", McuRowOfRestart(s),
                              McuRows(s).c_str());
        if (s.dataEndsAtInputEnd || code == JD_E_MARKER_MISMATCH)
            return FormatText("the image data ends at row %" PRIu32 " of %" PRIu32, rowsDelivered, height);
        // A cut file with an EOI written after it looks the same as damaged data.
        return FormatText("the image data ends early or is corrupt (no valid Huffman code) at row %" PRIu32
                          " of %" PRIu32,
                          rowsDelivered, height);
    }
    if (stage == JpegStage::kEnd && code == JD_E_MARKER_MISMATCH) {
        // A negative endMarker means the survey met no marker that ended the scan.
        if (s.endMarker >= 0 && s.endMarker != 0xD9)
            return FormatText(
                "more image data or another scan where the end-of-image marker (EOI) must be "
                "(marker 0xFF 0x%02X)",
                static_cast<unsigned>(s.endMarker));
        return "no end-of-image marker (EOI) after the image data";
    }
    return JpegCodeMeaning(code);
}

}  // namespace

// The default place has base 0, as the bytes are the file itself.
std::string ExplainJpegFailure(const uint8_t* data, size_t size, uint32_t code, JpegStage stage,
                               uint32_t rowsDelivered, uint32_t height) {
    return ExplainBytes(data, size, code, stage, rowsDelivered, height, JpegBytesPlace{});
}

std::string ExplainThumbnailFailure(const uint8_t* data, size_t size, uint32_t code, JpegStage stage,
                                    uint32_t rowsDelivered, uint32_t height) {
    size_t offset = 0, length = 0;
    // With no thumbnail to be found there are no bytes to explain, so only the code's general
    // meaning is left.
    if (!FindExifThumbnail(data, size, &offset, &length)) return JpegCodeMeaning(code);
    // The thumbnail is walked as a stream of its own, and its offset goes along as the base: a
    // fault 20 bytes into a thumbnail at 400 is reported at 420.
    return ExplainBytes(data + offset, length, code, stage, rowsDelivered, height,
                        JpegBytesPlace{offset, true});
}
