// libjpeg-turbo as the test oracle: an encoder for fixtures made at test
// time, and a decoder set to the same arithmetic as ours (fast integer IDCT,
// chroma replicated) writing top-down BGR rows without padding. The oracle
// is libjpeg-turbo's C code, never its SIMD code (see UseLibjpegCCode).
#ifndef BANDJPEG_TESTS_REFERENCE_JPEG_H
#define BANDJPEG_TESTS_REFERENCE_JPEG_H

#include <cstdint>
#include <string>
#include <vector>

// libjpeg-turbo's SIMD fast inverse DCT works in 16 bits and overflows on
// some photographs, where its own C code (and ours) does not. This sets
// JSIMD_FORCENONE=1 in the process's environment, which libjpeg reads once,
// before its first SIMD choice, and which every djpeg or cjpeg the test
// starts inherits. ReferenceDecode and EncodeFixture call it themselves;
// a test that calls libjpeg directly, or runs djpeg or cjpeg, calls it
// first. The setting's text, for a command line: kLibjpegCCodeSetting.
void UseLibjpegCCode();
constexpr const char* kLibjpegCCodeSetting = "JSIMD_FORCENONE=1";

struct EncodeSettings {
    uint32_t width = 16;
    uint32_t height = 16;
    int components = 3;  // 1 (grey) or 3 (YCbCr)
    int hSamp = 2;       // luma sampling factors
    int vSamp = 2;
    int quality = 75;
    int restartInterval = 0;  // in MCUs; 0 = none
    bool optimiseHuffman = false;
    uint32_t seed = 1;  // picks the synthetic picture
    // Three components stored as R, G, B with no colour transform (libjpeg's
    // JCS_RGB, as cjpeg -rgb writes: an Adobe marker with transform 0 and
    // component ids 'R', 'G', 'B', no JFIF marker) instead of YCbCr.
    bool rgbComponents = false;
};

// A synthetic picture with smooth areas, edges and noise, so that every
// coefficient range and the clamps are exercised.
std::vector<uint8_t> SyntheticPicture(uint32_t width, uint32_t height, int components, uint32_t seed);

// Encodes SyntheticPicture(settings) with libjpeg's baseline encoder.
std::vector<uint8_t> EncodeFixture(const EncodeSettings& settings);

struct ReferenceImage {
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgr;  // top-down, 3 * width bytes per row
};

ReferenceImage ReferenceDecode(const std::vector<uint8_t>& jpeg);

#endif
