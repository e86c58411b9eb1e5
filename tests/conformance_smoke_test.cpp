/*
 * Decodes one small picture per component layout and compares it with libjpeg's result, stopping
 * early only when no reference can be made.
 */
#include <gtest/gtest.h>

#include "band_host.h"
#include "reference_jpeg.h"

TEST(ConformanceSmoke, MatchesReference) {
    for (int layout = 0; layout < 5; ++layout) {
        EncodeSettings settings;
        settings.width = 37;
        settings.height = 29;
        settings.components = layout == 4 ? 1 : 3;
        // Layouts 0 to 4 give 2x2, 2x1, 1x2, 1x1 and grey.
        settings.hSamp = layout == 0 || layout == 1 ? 2 : 1;
        settings.vSamp = layout == 0 || layout == 2 ? 2 : 1;
        std::vector<uint8_t> jpeg = EncodeFixture(settings);
        ASSERT_FALSE(jpeg.empty());
        ReferenceImage reference = ReferenceDecode(jpeg);
        ASSERT_TRUE(reference.ok) << reference.error;
        HostDecode ours = DecodeBuffer(jpeg, 0);
        EXPECT_EQ(ours.FirstError(), 0u) << layout;
        EXPECT_EQ(ours.bgr, reference.bgr) << layout;
    }
}
