// Byte shuffles that interleave three registers of sixteen bytes (blue,
// green and red of sixteen pixels) into the 48 bytes of those pixels, for
// the x86 RGB emitters: one 16-byte chunk of the output per set of masks.
#ifndef BANDJPEG_INTERLEAVE_MASKS_H
#define BANDJPEG_INTERLEAVE_MASKS_H

#include <cstdint>

// For byte k of chunk c (output byte 16c + k: pixel (16c + k) / 3, channel
// (16c + k) % 3, 0 blue, 1 green, 2 red): the pixel's lane in that channel's
// register, or -128, which a byte shuffle turns into 0.
struct InterleaveMasks {
    int8_t lanes[3][3][16];  // [chunk][channel][byte]
};

constexpr InterleaveMasks MakeInterleaveMasks() {
    InterleaveMasks masks{};
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int channel = 0; channel < 3; ++channel)
            for (int k = 0; k < 16; ++k) {
                int byte = 16 * chunk + k;
                masks.lanes[chunk][channel][k] = static_cast<int8_t>(byte % 3 == channel ? byte / 3 : -128);
            }
    return masks;
}

alignas(16) inline constexpr InterleaveMasks kInterleaveMasks = MakeInterleaveMasks();

#endif
