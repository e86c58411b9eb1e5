// The tests' oracle is libjpeg-turbo's C code. Its SIMD fast inverse DCT
// works in 16 bits: on blocks with large dequantised coefficients (a trail
// camera's white text on black does it) the SIMD result differs from the C
// code's, which ours equals. A reference that ran the SIMD code would blame
// us for its own overflow.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "band_host.h"
#include "reference_jpeg.h"

namespace {

struct Trap {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void OnError(j_common_ptr info) { longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }

// A 64x16 4:2:2 baseline file written coefficient by coefficient: every
// quantiser `quant`, coefficients drawn from -range..range (a third of them
// 0). Large products are what 16-bit arithmetic cannot hold.
std::vector<uint8_t> CoefficientFixture(unsigned quant, int range, uint32_t seed) {
    UseLibjpegCCode();
    jpeg_compress_struct info;
    Trap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 64;
    info.image_height = 16;
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
    unsigned table[64];
    for (unsigned& q : table) q = quant;
    for (int t = 0; t < 2; ++t) jpeg_add_quant_table(&info, t, table, 100, TRUE);
    info.optimize_coding = TRUE;
    const JDIMENSION blocksWide[3] = {8, 4, 4};
    jvirt_barray_ptr arrays[3];
    for (int c = 0; c < 3; ++c)
        arrays[c] = (*info.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE,
                                                     blocksWide[c], 2, 1);
    jpeg_write_coefficients(&info, arrays);
    uint32_t state = seed;
    for (int c = 0; c < 3; ++c) {
        for (JDIMENSION row = 0; row < 2; ++row) {
            JBLOCKARRAY blocks = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                                 arrays[c], row, 1, TRUE);
            for (JDIMENSION b = 0; b < blocksWide[c]; ++b) {
                for (int k = 0; k < 64; ++k) {
                    state = state * 1664525u + 1013904223u;
                    int value = static_cast<int>((state >> 8) % (2u * range + 1)) - range;
                    blocks[0][b][k] = static_cast<JCOEF>((state >> 28) < 5 ? 0 : value);
                }
            }
        }
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

TEST(Reference, IsLibjpegsCCode) {
    UseLibjpegCCode();
    const char* setting = std::getenv("JSIMD_FORCENONE");
    ASSERT_NE(setting, nullptr);
    EXPECT_STREQ(setting, "1");
    EXPECT_EQ(std::string("JSIMD_FORCENONE=") + setting, kLibjpegCCodeSetting);
}

// Where libjpeg-turbo's SSE2 code (on this machine's libjpeg-turbo 2.1)
// gives other pixels than its C code, ours are the C code's.
TEST(Reference, LargeCoefficientsDecodeLikeTheCCode) {
    struct Case {
        unsigned quant;
        int range;
    };
    const Case cases[] = {{16, 20}, {16, 60}, {64, 5}, {64, 20}, {128, 5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.quant) + " x " + std::to_string(k.range));
        std::vector<uint8_t> jpeg = CoefficientFixture(k.quant, k.range, k.quant * 1000u + k.range);
        ASSERT_FALSE(jpeg.empty());
        ReferenceImage reference = ReferenceDecode(jpeg);
        ASSERT_TRUE(reference.ok) << reference.error;
        HostDecode ours = DecodeBuffer(jpeg, 0);
        ASSERT_EQ(ours.FirstError(), 0u);
        EXPECT_TRUE(ours.bgr == reference.bgr);
    }
}

}  // namespace
