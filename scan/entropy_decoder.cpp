// Huffman decoding of one MCU (T.81 F.2.2) with DC prediction and restart
// markers (T.81 F.2.2.5, B.2.5). The reader never moves past a marker: once
// it stands on one, or at the end of the input, it feeds 0xFF bytes.
#include <cstring>

#include "failure.h"
#include "scan_decoding.h"

const uint8_t naturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

const int32_t extendTest[16] = {0,   1,   2,   4,    8,    16,   32,   64,
                                128, 256, 512, 1024, 2048, 4096, 8192, 16384};

const int32_t extendOffset[16] = {0,    -1,    -3,    -7,    -15,   -31,    -63,    -127,
                                  -255, -511, -1023, -2047, -4095, -8191, -16383, -32767};

namespace {

// The bit reader of the record, held in locals for one MCU.
struct BitReader {
    const uint8_t* cursor;
    const uint8_t* end;
    uint32_t buffer;
    uint32_t count;
    uint32_t fills;
};

// Brings the unread bits to 25-32. A stuffed 0xFF 0x00 gives one 0xFF data
// byte; at a marker, or past the last byte, a 0xFF is fed without moving.
inline void Refill(BitReader& reader) {
    while (reader.count <= 24) {
        uint32_t byte = 0xFF;
        if (reader.cursor != reader.end) {
            byte = *reader.cursor;
            if (byte != 0xFF) {
                ++reader.cursor;
            } else if (reader.end - reader.cursor >= 2 && reader.cursor[1] == 0) {
                reader.cursor += 2;
            } else {
                ++reader.fills;
            }
        } else {
            ++reader.fills;
        }
        reader.buffer = (reader.buffer << 8) | byte;
        reader.count += 8;
    }
}

// One code looked up in the two-level table (see huffman_tables.cpp); gives
// the symbol, with the code's bits taken and the reader refilled.
inline uint32_t DecodeSymbol(BitReader& reader, const HuffLookup* table) {
    Refill(reader);
    uint32_t prefix16 = (reader.buffer >> (reader.count - 16)) & 0xFFFF;
    uint32_t prefix8 = prefix16 >> 8;
    const HuffEntry& entry = prefix8 < table->shortSpan
                                 ? table->entries[prefix8]
                                 : table->entries[256 + prefix16 - table->shortSpan * 256];
    if (entry.length == 0) RaiseFailure(JD_E_BAD_HUFFMAN_CODE);
    reader.count -= entry.length;
    Refill(reader);
    return entry.symbol;
}

// RECEIVE and EXTEND of T.81 F.2.2.1 for size bits (1-15).
inline int32_t ReceiveExtend(BitReader& reader, uint32_t size) {
    reader.count -= size;
    int32_t value = static_cast<int32_t>((reader.buffer >> reader.count) & ((1u << size) - 1));
    return value < extendTest[size] ? value + extendOffset[size] : value;
}

}  // namespace

void ReadRestartMarker(JpegImage* image, uint32_t mcuIndex) {
    uint32_t expected = 0xFFD0 + ((mcuIndex / image->restartInterval - 1) & 7);
    if (BytesLeft(image, image->cursor) < 2 || ReadBigEndian16At(image, image->cursor, 0) != expected)
        RaiseFailure(JD_E_MARKER_MISMATCH);
    for (JpegComponent& component : image->components) component.dcPred = 0;
    image->cursor += 2;
}

void DecodeMcuCoefficients(JpegImage* image, uint32_t mcuIndex) {
    if (image->restartInterval != 0 && mcuIndex != 0 && mcuIndex % image->restartInterval == 0) {
        // Back over the whole unread bytes, counting those fed at a marker,
        // which never advanced the cursor. Damaged data can point past the
        // input; the marker check then fails there.
        size_t position = static_cast<size_t>(image->cursor - image->dataStart) + image->fillCount;
        size_t unread = image->bitCount / 8;
        position = position > unread ? position - unread : 0;
        if (position > image->dataSize) position = image->dataSize;
        image->cursor = image->dataStart + position;
        ReadRestartMarker(image, mcuIndex);
        image->bitCount = 0;
        image->fillCount = 0;
    }

    BitReader reader{image->cursor, image->dataStart + image->dataSize, image->bitBuffer, image->bitCount,
                     image->fillCount};
    int32_t* coefficients = image->coefBuffer;
    std::memset(coefficients, 0, sizeof(int32_t) * 64 * image->blocksPerMcu);
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b, coefficients += 64) {
        JpegComponent& component = image->components[image->blockComponent[b]];
        const HuffLookup* table = image->dcTables[component.dcTable];
        const HuffLookup* acTable = image->acTables[component.acTable];
        uint32_t k = 0;
        uint32_t end = 0;
        do {
            uint32_t symbol = DecodeSymbol(reader, table);
            uint32_t run = symbol >> 4;
            uint32_t size = symbol & 15;
            if (size != 0) {
                k += run;
                int32_t value = ReceiveExtend(reader, size);
                // A run past position 63 drops its coefficient; the block ends.
                if (k < 64) {
                    coefficients[naturalOrder[k]] = value;
                    end = k + 1;
                }
                ++k;
            } else if (k == 0) {
                k = 1;
            } else if (run == 15) {
                k += 16;
            } else {
                break;
            }
            table = acTable;
        } while (k < 64);
        // Damaged data may pile up DC differences; they wrap rather than overflow.
        coefficients[0] = static_cast<int32_t>(static_cast<uint32_t>(coefficients[0]) +
                                               static_cast<uint32_t>(component.dcPred));
        component.dcPred = coefficients[0];
        // Lets the inverse DCT take a block with no AC coefficient in one step.
        image->blockCoefficientEnd[b] = static_cast<uint8_t>(end);
    }
    image->cursor = reader.cursor;
    image->bitBuffer = reader.buffer;
    image->bitCount = reader.count;
    image->fillCount = reader.fills;
}
