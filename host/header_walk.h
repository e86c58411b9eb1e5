// The decoder's walk over a stream's header segments (T.81 B.2), done again
// by the host from the bytes alone, to say what the decoder met and where:
// the library reports only a code. The walk takes the same steps as the
// decoder's (docs/behaviour.md, "Header walk and table readers") and names
// each thing it would refuse with the decoder's code, the byte offset and
// words. Hosts use it through ExplainJpegFailure (jpeg_words.h).
#ifndef BANDJPEG_HOST_HEADER_WALK_H
#define BANDJPEG_HOST_HEADER_WALK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// How the words name the bytes walked and their offsets.
struct JpegBytesPlace {
    size_t base = 0;         // offset of the bytes in the file: offsets in the words are the file's
    bool thumbnail = false;  // the bytes are an Exif thumbnail's, not the whole file's
};

struct JpegHeaderFault {
    uint32_t code = 0;  // the code the decoder refuses it with
    size_t offset = 0;  // where it was met, from the start of the bytes walked
    std::string words;  // what was found there, offsets the file's
};

struct JpegFrameComponent {
    uint32_t id = 0;
    uint32_t tables = 0;  // quantisation table selector
};

struct JpegHeaderWalk {
    // In walk order. The decoder stops at the first; the host goes on past
    // refused values in a segment it can still step over (a frame's
    // sampling, a Huffman table's class), so that a code can be matched
    // even where the two make their checks in another order, and ends at
    // the first thing it cannot step over.
    std::vector<JpegHeaderFault> faults;
    bool scanReached = false;  // the walk met SOS with no fault before it
    size_t scanOffset = 0;
    bool frameRead = false;  // a SOF0 was read whole and accepted
    size_t frameOffset = 0;
    uint32_t componentCount = 0;
    JpegFrameComponent components[3];
    bool dcDefined[4] = {false, false, false, false};
    bool acDefined[4] = {false, false, false, false};
    bool quantDefined[4] = {false, false, false, false};
    bool jfifSeen = false;
    bool adobeSeen = false;
    uint8_t adobeTransform = 0;
    // The APP1 segments the decoder reads before the walk ends (offset of
    // the marker, bytes with marker and length field), for the Exif reader.
    std::vector<std::pair<size_t, size_t>> app1Segments;
};

// From the SOI (which must be there) to the SOS or the end of the walk.
JpegHeaderWalk WalkJpegHeaders(const uint8_t* data, size_t size, const JpegBytesPlace& place = {});

// What StartJpegImage refuses in the scan header of a walk that reached it
// (code 0: nothing).
JpegHeaderFault CheckJpegScanHeader(const uint8_t* data, size_t size, const JpegHeaderWalk& walk,
                                    const JpegBytesPlace& place = {});

// The decoder's name of a marker: "DQT", "SOF2", "RST3", "APP14", ...
std::string JpegMarkerName(uint8_t code);

#endif
