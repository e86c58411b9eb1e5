// Byte builders for whole JPEG streams made segment by segment, for fixtures
// that no encoder writes: odd Huffman tables, giant frames, short lengths.
#ifndef BANDJPEG_TESTS_JPEG_BUILDER_H
#define BANDJPEG_TESTS_JPEG_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// FF code, the length field (payload + 2), the payload.
Bytes Segment(uint8_t code, const Bytes& payload);
// A segment whose length field says `length`, whatever the payload's size.
Bytes SegmentWithLength(uint8_t code, uint32_t length, const Bytes& payload);

// One 8-bit quantisation table of 64 equal values in slot `slot`.
Bytes Dqt8(uint8_t slot, uint8_t value);

// One Huffman table: class (0 DC, 1 AC), identifier, the 16 code counts and
// the symbols (T.81 B.2.4.2).
struct HuffmanSpec {
    uint8_t tableClass;
    uint8_t identifier;
    uint8_t counts[16];
    Bytes symbols;
};
// The bytes of one table inside a DHT segment.
Bytes HuffmanTableBytes(const HuffmanSpec& spec);
Bytes Dht(const HuffmanSpec& spec);

// SOF0 with 8-bit samples; a grey frame when hv is empty, else three
// components with ids 1-3, luma sampling hv (0x22, 0x21, ...), chroma 1x1,
// every component on quantisation table 0.
Bytes Sof0(uint32_t width, uint32_t height, uint8_t lumaSampling = 0);
// SOS over components 1..count, all on Huffman tables 0.
Bytes Sos(int count);
Bytes Dri(uint32_t interval);

Bytes Concat(std::initializer_list<Bytes> parts);

// FF D8 or FF D9.
Bytes Soi();
Bytes Eoi();

#endif
