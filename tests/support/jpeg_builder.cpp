/*
 * Makes JPEG marker segments as byte vectors, which a caller joins with Concat between Soi and
 * Eoi. The segment builders fill a payload and pass it to Segment, which works out the length and
 * leaves the writing to SegmentWithLength. Multi-byte fields are big-endian.
 */
#include "jpeg_builder.h"

Bytes SegmentWithLength(uint8_t code, uint32_t length, const Bytes& payload) {
    Bytes out = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Segment(uint8_t code, const Bytes& payload) {
    // The length field counts itself: the 65 bytes of Dqt8 give 67, written as 00 43.
    return SegmentWithLength(code, static_cast<uint32_t>(payload.size() + 2), payload);
}

Bytes Dqt8(uint8_t slot, uint8_t value) {
    Bytes payload(65, value);
    // The first of the 65 bytes becomes the table header, leaving 64 values. A slot of 0 to 3
    // keeps the upper four bits zero, which means 8-bit entries.
    payload[0] = slot;
    return Segment(0xDB, payload);
}

Bytes HuffmanTableBytes(const HuffmanSpec& spec) {
    // Class in the upper four bits, identifier in the lower: AC table 0 gives 0x10.
    Bytes out = {static_cast<uint8_t>(spec.tableClass << 4 | spec.identifier)};
    out.insert(out.end(), spec.counts, spec.counts + 16);
    out.insert(out.end(), spec.symbols.begin(), spec.symbols.end());
    return out;
}

Bytes Dht(const HuffmanSpec& spec) { return Segment(0xC4, HuffmanTableBytes(spec)); }

Bytes Sof0(uint32_t width, uint32_t height, uint8_t lumaSampling) {
    Bytes payload = {8,
                     static_cast<uint8_t>(height >> 8),
                     static_cast<uint8_t>(height),
                     static_cast<uint8_t>(width >> 8),
                     static_cast<uint8_t>(width),
                     static_cast<uint8_t>(lumaSampling == 0 ? 1 : 3)};
    if (lumaSampling == 0) {
        payload.insert(payload.end(), {1, 0x11, 0});
    } else {
        payload.insert(payload.end(), {1, lumaSampling, 0, 2, 0x11, 0, 3, 0x11, 0});
    }
    return Segment(0xC0, payload);
}

Bytes Sos(int count) {
    Bytes payload = {static_cast<uint8_t>(count)};
    for (int i = 1; i <= count; ++i) payload.insert(payload.end(), {static_cast<uint8_t>(i), 0x00});
    // Spectral range 0 to 63 without successive approximation, as a baseline scan needs.
    payload.insert(payload.end(), {0, 63, 0});
    return Segment(0xDA, payload);
}

Bytes Dri(uint32_t interval) {
    return Segment(0xDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Soi() { return {0xFF, 0xD8}; }
Bytes Eoi() { return {0xFF, 0xD9}; }
