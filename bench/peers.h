// The benchmark's peers, each call one whole decode in this process:
// libjpeg-turbo with bandjpeg's arithmetic (fast integer IDCT, no fancy
// upsampling, BGR) into a whole frame and 16 rows at a time, and stb_image
// (its own IDCT and upsampling, so a speed peer only). libjpeg-turbo's SIMD
// is its own choice (JSIMD_FORCENONE, JSIMD_FORCESSE2).
#ifndef BANDJPEG_BENCH_PEERS_H
#define BANDJPEG_BENCH_PEERS_H

#include <cstdint>
#include <string>
#include <vector>

// Into frame, top-down BGR (resized to 3 * width * height when needed).
bool DecodePeer(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& frame, std::string* error);

// 16 rows at a time into one 16-row buffer (resized to 3 * width * 16 when
// needed, else reused): the peer of the band-by-band figures.
bool DecodePeerBands(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& band, std::string* error);

// stb_image to RGB; false when it fails or is not built in.
bool DecodeStb(const std::vector<uint8_t>& jpeg);

// A JPEG file to RGB (or grey) pixels with libjpeg's defaults, for
// re-encoding it (bench_inputs.cpp).
bool DecodeToPixels(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* pixels, uint32_t* width,
                    uint32_t* height);

#endif
