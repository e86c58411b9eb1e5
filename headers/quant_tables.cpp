// DQT (T.81 B.2.4.1): quantisation tables turned into dequantisation
// multipliers with the AAN scale factors of the fast inverse DCT folded in.
#include "allocation.h"
#include "failure.h"
#include "header_readers.h"

const uint8_t zigzagIndex[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

const uint16_t aanScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247,
};

void ReadQuantTables(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    size_t offset = 4;
    uint32_t consumed = 2;
    while (consumed < length) {
        uint32_t pqTq = ReadByteAt(image, segment, offset);
        uint32_t precision = pqTq >> 4;
        uint32_t slot = pqTq & 15;
        // Only four slots exist: a segment naming another is one we do not handle.
        // T.81 B.2.4.1 knows 8-bit (0) and 16-bit (1) values only.
        if (slot > 3 || precision > 1) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
        size_t entryBytes = precision == 0 ? 65 : 129;
        // The table lies inside the segment (and so inside the input): the
        // bytes past Lq belong to the next segment.
        if (entryBytes > length - consumed) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
        RequireBytes(image, segment, offset, entryBytes);
        FreeBlock(image->quantTables[slot]);
        image->quantTables[slot] = nullptr;
        auto* table = static_cast<DequantTable*>(AllocateOrRaise(sizeof(DequantTable)));
        image->quantTables[slot] = table;
        const uint8_t* values = segment + offset + 1;
        for (int i = 0; i < 64; ++i) {
            uint32_t z = zigzagIndex[i];
            uint32_t q = precision == 0 ? values[z] : (uint32_t{values[2 * z]} << 8) | values[2 * z + 1];
            (*table)[i] = static_cast<int32_t>((q * aanScale[i] + 2048) >> 12);
        }
        offset += entryBytes;
        consumed += static_cast<uint32_t>(entryBytes);
    }
    SkipToSegmentEnd(image, length);
}
