// DHT (T.81 B.2.4.2): Huffman tables turned into two-level direct lookups.
// Canonical codes (T.81 C.2) of one length are consecutive and the code
// counter doubles from one length to the next, so laying the entries down in
// symbol-list order puts each code exactly at its prefixes: codes of 1-8 bits
// at the 8-bit prefixes 0 .. shortSpan-1, longer ones at the 16-bit prefixes
// from shortSpan * 256 up.
#include <cstring>

#include "allocation.h"
#include "failure.h"
#include "header_readers.h"

namespace {

// Writes (length, symbol) into `span` consecutive entries from `position`;
// a span is a power of two, and one of 8 or more goes out 16 bytes at a time.
void FillEntries(HuffEntry* entries, uint32_t position, uint32_t span, uint32_t length, uint8_t symbol) {
    HuffEntry entry{static_cast<uint8_t>(length), symbol};
    HuffEntry* out = entries + position;
    if (span >= 8) {
        HuffEntry block[8];
        for (HuffEntry& each : block) each = entry;
        for (uint32_t i = 0; i < span; i += 8) std::memcpy(out + i, block, sizeof block);
        return;
    }
    for (uint32_t i = 0; i < span; ++i) out[i] = entry;
}

}  // namespace

void ReadHuffmanTables(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    size_t offset = 4;
    uint32_t consumed = 2;
    while (consumed < length) {
        uint32_t tcTh = ReadByteAt(image, segment, offset);
        if (tcTh >= 32 || (tcTh & 15) > 3) RaiseFailure(JD_E_BAD_HUFFMAN_TABLE);
        HuffLookup** slot = (tcTh >> 4) == 0 ? &image->dcTables[tcTh & 15] : &image->acTables[tcTh & 15];

        // Counts and symbols lie inside the segment (the bytes past Lh belong
        // to the next one) and inside the input.
        if (17 > length - consumed) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
        RequireBytes(image, segment, offset + 1, 16);
        const uint8_t* counts = segment + offset + 1;
        uint32_t total = 0;
        uint32_t code = 0;
        uint32_t longSpan = 0;  // 16-bit prefixes taken by codes of 9-16 bits
        for (int bits = 1; bits <= 16; ++bits) {
            total += counts[bits - 1];
            if (bits <= 8)
                code = (code + counts[bits - 1]) * 2;
            else
                longSpan += uint32_t{counts[bits - 1]} << (16 - bits);
        }
        uint32_t shortSpan = code / 2;
        // Counts that oversubscribe the code space (T.81 C.2 cannot assign
        // them) would lay entries beyond the block, and more than 256 codes
        // would give some byte value two of them: refuse the table.
        if (shortSpan > 256 || longSpan > 256 * (256 - shortSpan) || total > 256)
            RaiseFailure(JD_E_BAD_HUFFMAN_TABLE);
        if (17 + total > length - consumed) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
        RequireBytes(image, segment, offset + 17, total);
        const uint8_t* symbols = segment + offset + 17;

        FreeBlock(*slot);
        *slot = nullptr;
        uint32_t bytes = HuffLookupBytes(shortSpan);
        auto* table = static_cast<HuffLookup*>(AllocateOrRaise(bytes));
        *slot = table;
        table->shortSpan = shortSpan;

        uint32_t next = 0;
        uint32_t position = 0;
        for (uint32_t bits = 1; bits <= 8; ++bits) {
            for (uint32_t n = 0; n < counts[bits - 1]; ++n) {
                FillEntries(table->entries, position, 1u << (8 - bits), bits, symbols[next++]);
                position += 1u << (8 - bits);
            }
        }
        position = 256;
        for (uint32_t bits = 9; bits <= 16; ++bits) {
            for (uint32_t n = 0; n < counts[bits - 1]; ++n) {
                FillEntries(table->entries, position, 1u << (16 - bits), bits, symbols[next++]);
                position += 1u << (16 - bits);
            }
        }
        // Length 0 marks every prefix no code covers: a lookup there is a bad
        // code. The codes cover the first shortSpan entries and the first
        // longSpan of the second level.
        std::memset(table->entries + shortSpan, 0, (256 - shortSpan) * sizeof(HuffEntry));
        std::memset(table->entries + 256 + longSpan, 0,
                    (256 * (256 - shortSpan) - longSpan) * sizeof(HuffEntry));
        offset += 17 + total;
        consumed += 17 + total;
    }
    SkipToSegmentEnd(image, length);
}
