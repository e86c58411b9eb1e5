// Huffman decoding of one MCU (T.81 F.2.2) with DC prediction and restart
// markers (T.81 F.2.2.5, B.2.5). The reader never moves past a marker: once
// it stands on one, or at the end of the input, it feeds 0xFF bytes; it
// never reads a byte outside the input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "failure.h"
#include "scan_decoding.h"

// constexpr here for the table derived from it below.
constexpr uint8_t naturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

const int32_t extendTest[16] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};

const int32_t extendOffset[16] = {0,    -1,   -3,    -7,    -15,   -31,   -63,    -127,
                                  -255, -511, -1023, -2047, -4095, -8191, -16383, -32767};

namespace {

// naturalOrder backwards from position 62: naturalOrderBefore63[62 - k] =
// naturalOrder[k] (the last entry is not used).
struct OrderFromEnd {
    uint8_t positions[64];
};
constexpr OrderFromEnd Reversed(const uint8_t (&order)[64]) {
    OrderFromEnd reversed{};
    for (int k = 0; k < 63; ++k) reversed.positions[62 - k] = order[k];
    return reversed;
}
constexpr OrderFromEnd kNaturalOrderFromEnd = Reversed(naturalOrder);
const uint8_t* const naturalOrderBefore63 = kNaturalOrderFromEnd.positions;

// On a 32-bit core a 32-bit buffer serves fewer lookups per refill, but each
// shift of it is one instruction.
using BitWord = std::conditional_t<kBitBufferBits == 64, uint64_t, uint32_t>;

// The bit reader of the record, held in locals for one MCU. The unread bits
// are the top `count` of `buffer`; the bits below them are zeros or the
// input's next bits (a bulk load puts part of a byte there), so a later load
// may OR the same bits in again. count = 8 * (bytes taken, fed 0xFF
// included) - bits used, as with a byte-at-a-time reader. What only the slow
// refill uses lies apart, in memory (SlowReader), so that the fields the
// decoding loop uses keep their registers.
struct BitReader {
    const uint8_t* cursor;
    uintptr_t lastWordStart;  // LastWordStart(plainEnd, end): the last cursor a refill loads a word at
    BitWord buffer;
    uint32_t count;
};
struct SlowReader {
    const uint8_t* end;
    const uint8_t* plainEnd;  // the first 0xFF from cursor on, or end, or a bound short of them
    uint32_t fillCount;       // 0xFF bytes fed in place of data, as the record's fillCount
};

// How far ahead the reader looks for the next 0xFF; the plain end found (the
// bytes before it are data, none of them 0xFF) is kept from MCU to MCU, so
// the search runs about once per 0xFF in the data.
constexpr size_t kPlainEndSearch = 1024;

// The first 0xFF at or after the cursor, or the end of the input, or, when
// neither lies within kPlainEndSearch bytes, the byte that far on.
inline const uint8_t* FindPlainEnd(const uint8_t* cursor, const uint8_t* end) {
    size_t span = static_cast<size_t>(end - cursor);
    if (span > kPlainEndSearch) span = kPlainEndSearch;
    const void* mark = std::memchr(cursor, 0xFF, span);
    return mark != nullptr ? static_cast<const uint8_t*>(mark) : cursor + span;
}

// A refill loads a word at the cursor and takes its first bytes, at most
// all but one: those must lie before the plain end, and the word inside the
// input. The byte after those taken enters the buffer below the unread
// bits, where only a later load ORs in the same byte again: a 0xFF there,
// stuffed or the start of a marker, is the 0xFF the reader feeds for it.
// (As an integer: it may lie before the input's first byte.)
inline uintptr_t LastWordStart(const uint8_t* plainEnd, const uint8_t* end) {
    uintptr_t taken = reinterpret_cast<uintptr_t>(plainEnd) - (sizeof(BitWord) - 1);
    uintptr_t loaded = reinterpret_cast<uintptr_t>(end) - sizeof(BitWord);
    return taken < loaded ? taken : loaded;
}

// Bits a refill brings the reader to at least: 56 with a 64-bit buffer (one
// code of up to 16 bits and its up to 15 value bits always fit), 24 with a
// 32-bit one (a code, or a value, at a time).
constexpr uint32_t kRefillBits = kBitBufferBits - 8;
// Bits one symbol can take: a code of up to 16 bits and up to 15 value bits.
constexpr uint32_t kSymbolBits = 31;
// Whether one refill leaves room for a whole symbol, code and value bits.
constexpr bool kSymbolFits = kRefillBits >= kSymbolBits;
// Bits the longest code takes (T.81 C: 16).
constexpr uint32_t kCodeBits = 16;

inline BitWord LoadBigEndianWord(const uint8_t* bytes) {
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
    // Without unaligned loads (ARMv5) a word copied from any address is a
    // call to memcpy: the bytes one by one are cheaper, and in order.
    BitWord word = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < sizeof word; ++i) word = word << 8 | bytes[i];
    return word;
#else
    BitWord word;
    std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof word == 8)
        word = __builtin_bswap64(word);
    else
        word = __builtin_bswap32(word);
#endif
    return word;
#endif
}

// The word Refill ORs in below the unread bits. It takes at most
// sizeof(BitWord) - 1 of the word's bytes (it stops short of kBitBufferBits),
// and the bits below those it takes may be zeros: where bytes are loaded one
// at a time, the last is left out: gcc lays the three loads out straight,
// where it kept the word's four a loop of four instructions a byte.
inline BitWord LoadRefillWord(const uint8_t* bytes) {
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
    BitWord word = 0;
    for (size_t i = 0; i + 1 < sizeof word; ++i) word = word << 8 | bytes[i];
    return word << 8;
#else
    return LoadBigEndianWord(bytes);
#endif
}

// To kRefillBits to kBitBufferBits - 1 bits: the whole bytes before the plain end at
// once where a word can be loaded, then byte by byte. A stuffed 0xFF 0x00 gives one 0xFF
// data byte; at a marker, or past the last byte, a 0xFF is fed without
// moving. Takes the reader's fields by value and gives them back, so that
// the caller's copy can live in registers.
__attribute__((noinline)) BitReader RefillSlow(const uint8_t* cursor, BitWord buffer, uint32_t count,
                                               SlowReader& slow) {
    BitReader reader{cursor, 0, buffer, count};
    while (reader.count < kRefillBits) {
        if (slow.plainEnd > reader.cursor &&
            slow.end - reader.cursor >= static_cast<ptrdiff_t>(sizeof(BitWord))) {
            size_t room = (kBitBufferBits - 1 - reader.count) >> 3;  // at least 1 here
            size_t take = static_cast<size_t>(slow.plainEnd - reader.cursor);
            if (take > room) take = room;
            BitWord word = LoadBigEndianWord(reader.cursor) & (~BitWord{0} << (kBitBufferBits - 8 * take));
            reader.buffer |= word >> reader.count;
            reader.cursor += take;
            reader.count += static_cast<uint32_t>(8 * take);
            continue;
        }
        uint32_t byte = 0xFF;
        if (reader.cursor != slow.end) {
            byte = *reader.cursor;
            if (byte != 0xFF) {
                ++reader.cursor;
            } else if (slow.end - reader.cursor >= 2 && reader.cursor[1] == 0) {
                reader.cursor += 2;
            } else {
                ++slow.fillCount;
            }
        } else {
            ++slow.fillCount;
        }
        reader.buffer |= BitWord{byte} << (kRefillBits - reader.count);
        reader.count += 8;
    }
    // A plain end still ahead at a 0xFF or the end stays; one passed, or a
    // search bound come near, is found again.
    if (reader.cursor > slow.plainEnd || (slow.plainEnd != slow.end && *slow.plainEnd != 0xFF))
        slow.plainEnd = FindPlainEnd(reader.cursor, slow.end);
    reader.lastWordStart = LastWordStart(slow.plainEnd, slow.end);
    return reader;
}

// Brings the unread bits to kRefillBits or up to 7 more (56-63, or 24-31),
// taking just the whole bytes that needs. Where those bytes lie before the
// plain end (no 0xFF among them) and a word at the cursor inside the input (see
// LastWordStart), the word is loaded at once and the cursor moves over the whole
// bytes that fit.
inline void Refill(BitReader& reader, SlowReader& slow) {
    if (reinterpret_cast<uintptr_t>(reader.cursor) <= reader.lastWordStart) {
        reader.buffer |= LoadRefillWord(reader.cursor) >> reader.count;
        reader.cursor += (kBitBufferBits - 1 - reader.count) >> 3;
        reader.count |= kRefillBits;
        return;
    }
    reader = RefillSlow(reader.cursor, reader.buffer, reader.count, slow);
}

inline void Consume(BitReader& reader, uint32_t bits) {
    reader.buffer <<= bits;
    reader.count -= bits;
}

// One code looked up in the two-level table (see huffman_tables.cpp); gives
// the symbol, with the code's bits taken. Needs 16 unread bits.
inline uint32_t DecodeSymbol(BitReader& reader, const HuffLookup* table) {
    uint32_t prefix16 = static_cast<uint32_t>(reader.buffer >> (kBitBufferBits - kCodeBits));
    uint32_t prefix8 = prefix16 >> 8;
    const HuffEntry& entry = prefix8 < table->shortSpan
                                 ? table->entries[prefix8]
                                 : table->entries[256 + prefix16 - table->shortSpan * 256];
    if (entry.length == 0) RaiseFailure(JD_E_BAD_HUFFMAN_CODE);
    Consume(reader, entry.length);
    return entry.symbol;
}

// EXTEND of T.81 F.2.2.1: size value bits (1-15) as a signed number.
inline int32_t Extend(uint32_t value, uint32_t size) {
    int32_t v = static_cast<int32_t>(value);
    return v < extendTest[size] ? v + extendOffset[size] : v;
}

// RECEIVE and EXTEND of T.81 F.2.2.1 for size bits (1-15).
inline int32_t ReceiveExtend(BitReader& reader, uint32_t size) {
    uint32_t value = static_cast<uint32_t>(reader.buffer >> (kBitBufferBits - size));
    Consume(reader, size);
    return Extend(value, size);
}

// The 10-bit lookups of the record. Where the next 10 bits hold a whole code
// with its value bits, the entry's bits 0-7 give the bits to take (1 to 10),
// 16 bits at kValueShift the coefficient, signed, and 8 bits at
// kAdvanceShift how far the zigzag position moves: an AC coefficient's zero
// run + 1, so that the position it gives is the coefficient's own;
// kEndOfBlockRun for an end of block; 0 in a DC entry. Otherwise bits 0-7 are
// 0 (the general path), bits 8-15 hold the code's length, bits 16-23 its run
// and bits 24-31 its value's size where the code lies in the prefix (its
// value bits do not, or it is a ZRL), and the length is 0 where it does not
// (or the code is a DC symbol with a run, which damaged data may hold).
//
// Where the fields sit suits each instruction set: ARM adds a field at the
// top of a word to another register in one instruction and extracts a
// signed field anywhere in one; x86 reads bits 8-15 as a byte register and
// extracts the top half with one shift.
#if defined(__arm__) || defined(__aarch64__)
constexpr uint32_t kValueShift = 8;
constexpr uint32_t kAdvanceShift = 24;
#else
constexpr uint32_t kValueShift = 16;
constexpr uint32_t kAdvanceShift = 8;
#endif
// Lookups in the short tables that one refill to kRefillBits bits serves.
constexpr uint32_t kLookupsPerRefill = kRefillBits / kFastLookupBits;
// Past any position a run in the data can reach (62 + 16), so that the
// position an end of block leaves tells it from a run past 63.
constexpr uint32_t kEndOfBlockRun = 128;

constexpr uint32_t FastEntry(uint32_t bits, int32_t value, uint32_t advance) {
    return bits | (static_cast<uint32_t>(value) & 0xFFFF) << kValueShift | advance << kAdvanceShift;
}
inline uint32_t FastBits(uint32_t entry) { return entry & 0xFF; }
inline int32_t FastValue(uint32_t entry) { return static_cast<int32_t>(entry << (16 - kValueShift)) >> 16; }
inline uint32_t FastAdvance(uint32_t entry) { return (entry >> kAdvanceShift) & 0xFF; }
constexpr uint32_t GeneralEntry(uint32_t length, uint32_t run, uint32_t size) {
    return length << 8 | run << 16 | size << 24;
}
inline uint32_t GeneralLength(uint32_t entry) { return (entry >> 8) & 0xFF; }
inline uint32_t GeneralRun(uint32_t entry) { return (entry >> 16) & 0xFF; }
inline uint32_t GeneralSize(uint32_t entry) { return entry >> 24; }

// Lays one code of `length` bits (1 to kFastLookupBits) whose kFastLookupBits-bit
// prefixes start at `first` into the lookup, which holds no code there.
void FillCode(uint32_t* fast, uint32_t first, uint32_t length, uint8_t symbol, bool isDc) {
    uint32_t span = 1u << (kFastLookupBits - length);
    uint32_t run = symbol >> 4;
    uint32_t size = symbol & 15;
    if (isDc && run != 0) return;  // left to the general path, as damaged data may have it
    if (size == 0 ? !isDc && run == 15 : length + size > kFastLookupBits) {
        for (uint32_t i = 0; i < span; ++i) fast[first + i] = GeneralEntry(length, run, size);
        return;
    }
    if (size == 0) {
        uint32_t entry = FastEntry(length, 0, isDc ? 0 : kEndOfBlockRun);
        for (uint32_t i = 0; i < span; ++i) fast[first + i] = entry;
        return;
    }
    // Each value the size bits can take covers the prefixes that follow them.
    uint32_t valueSpan = span >> size;
    for (uint32_t bits = 0; bits < (1u << size); ++bits) {
        uint32_t entry = FastEntry(length + size, Extend(bits, size), isDc ? 0 : run + 1);
        uint32_t* out = fast + first + bits * valueSpan;
        for (uint32_t i = 0; i < valueSpan; ++i) out[i] = entry;
    }
}

// Codes of 1-8 bits from the first level (each over 2^(8 - length)
// consecutive entries), those of 9 to kFastLookupBits bits from the second.
void BuildFastTable(uint32_t* fast, const HuffLookup* table, bool isDc) {
    std::fill(fast, fast + (1u << kFastLookupBits), GeneralEntry(0, 0, 0));
    if (table == nullptr) return;
    uint32_t prefix8 = 0;
    while (prefix8 < table->shortSpan) {
        const HuffEntry& entry = table->entries[prefix8];
        if (entry.length == 0 || entry.length > 8) {  // not laid down by the DHT reader; kept safe
            ++prefix8;
            continue;
        }
        FillCode(fast, prefix8 << (kFastLookupBits - 8), entry.length, entry.symbol, isDc);
        prefix8 += 1u << (8 - entry.length);
    }
    for (; prefix8 < 256; ++prefix8) {
        const HuffEntry* second = table->entries + 256 + (prefix8 - table->shortSpan) * 256;
        uint32_t low = 0;
        while (low < 256) {
            const HuffEntry& entry = second[low];
            uint32_t step = 1u << (16 - kFastLookupBits);  // second-level entries per prefix
            if (entry.length >= 9 && entry.length <= kFastLookupBits) {
                FillCode(fast, (prefix8 << (kFastLookupBits - 8)) + low / step, entry.length, entry.symbol,
                         isDc);
                step = 1u << (16 - entry.length);
            }
            low += step;
        }
    }
}

// For the components the MCU's blocks use; one that shares both tables with
// an earlier component takes a copy of its lookups.
void BuildFastTables(JpegImage* image) {
    bool used[3] = {false, false, false};
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b)
        if (image->blockComponent[b] < 3) used[image->blockComponent[b]] = true;
    for (uint32_t c = 0; c < 3; ++c) {
        if (!used[c]) continue;
        const JpegComponent& component = image->components[c];
        uint32_t same = 0;
        while (same < c && !(used[same] && image->components[same].dcTable == component.dcTable &&
                             image->components[same].acTable == component.acTable))
            ++same;
        if (same < c) {
            std::memcpy(image->fastDc[c], image->fastDc[same], sizeof image->fastDc[c]);
            std::memcpy(image->fastAc[c], image->fastAc[same], sizeof image->fastAc[c]);
            continue;
        }
        BuildFastTable(image->fastDc[c], component.dcTable < 4 ? image->dcTables[component.dcTable] : nullptr,
                       true);
        BuildFastTable(image->fastAc[c], component.acTable < 4 ? image->acTables[component.acTable] : nullptr,
                       false);
    }
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b) {
        uint32_t c = image->blockComponent[b];
        JpegComponent& component = image->components[c];
        image->blockPlans[b] = {image->fastDc[c], image->fastAc[c], image->dcTables[component.dcTable],
                                image->acTables[component.acTable], &component.dcPred};
    }
    image->fastTablesReady = 1;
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
        image->bitBuffer = 0;
        image->bitCount = 0;
        image->fillCount = 0;
        image->plainEndOffset = 0;
    }

    if (mcuIndex == 0 || !image->fastTablesReady) BuildFastTables(image);

    const uint8_t* inputEnd = image->dataStart + image->dataSize;
    // The plain end found for an earlier MCU holds while the cursor has not
    // passed it; whatever moves the cursor otherwise clears it.
    const uint8_t* plainEnd = image->dataStart + image->plainEndOffset;
    if (image->plainEndOffset == 0 || plainEnd < image->cursor || plainEnd > inputEnd)
        plainEnd = FindPlainEnd(image->cursor, inputEnd);
    SlowReader slow{inputEnd, plainEnd, image->fillCount};
    BitReader reader{image->cursor, LastWordStart(plainEnd, inputEnd), static_cast<BitWord>(image->bitBuffer),
                     image->bitCount};
    // Between MCUs the reader holds kRefillBits to kRefillBits + 7 bits; only
    // at the scan's start or after a marker it holds fewer.
    if (reader.count < kRefillBits) Refill(reader, slow);
    // Held in a register: without the barrier gcc forms the table's
    // position-independent address anew at each use (three instructions on
    // 32-bit ARM) rather than keep it. By the zigzag positions after one.
    const uint8_t* zigzag = naturalOrderBefore63;
    __asm__("" : "+r"(zigzag));
    int32_t* coefficients = image->coefBuffer;
    if (image->coefficientsPending) std::memset(coefficients, 0, sizeof(int32_t) * 64 * image->blocksPerMcu);
    image->coefficientsPending = 1;
    const EntropyBlockPlan* plan = image->blockPlans;
    const EntropyBlockPlan* plansEnd = plan + image->blocksPerMcu;
    uint8_t* blockEnd = image->blockCoefficientEnd;
    for (; plan != plansEnd; ++plan, ++blockEnd, coefficients += 64) {
        const uint32_t* fastAc = plan->fastAc;
        // 62 - the zigzag position of the last coefficient stored (62 after
        // the DC term, whether it is stored or stays 0): counting down, one
        // subtraction moves the position and, by its sign, finds a move to
        // position 63 (-1) or past it, which ends the block. The block's end
        // is worked out from it at the end (see there).
        int32_t left = 62;
        // Every lookup in the short tables takes at most kFastLookupBits bits, so
        // one refill to kRefillBits serves kLookupsPerRefill of them: the refills
        // come at fixed places and the reader tests no bit count in between.
        // Each block starts with at least kRefillBits bits (see the refill
        // below).
        uint32_t entry = plan->fastDc[reader.buffer >> (kBitBufferBits - kFastLookupBits)];
        if (FastBits(entry) != 0) {
            Consume(reader, FastBits(entry));
            coefficients[0] = FastValue(entry);
        } else {
            // A block starts with at least kRefillBits bits: room for any
            // DC code, and with 56 for its value bits too; with 24 the
            // value may need a refill of its own.
            uint32_t run, size;
            if (GeneralLength(entry) != 0) {
                Consume(reader, GeneralLength(entry));
                run = 0;
                size = GeneralSize(entry);
            } else {
                uint32_t symbol = DecodeSymbol(reader, plan->dcLookup);
                run = symbol >> 4;
                size = symbol & 15;
            }
            if (!kSymbolFits && reader.count < size) Refill(reader, slow);
            if (size != 0) {
                left = 62 - static_cast<int32_t>(run);
                coefficients[zigzag[left]] = ReceiveExtend(reader, size);
            }
            Refill(reader, slow);
        }
        // One symbol from the short table: false where the block has ended
        // or the symbol needs the general path. The position moves to the
        // coefficient's first, so one test finds both an end of block
        // (kEndOfBlockRun on) and the block's last position; a run past
        // position 63 drops its coefficient and ends the block.
        auto shortSymbol = [&]() __attribute__((always_inline)) {
            entry = fastAc[reader.buffer >> (kBitBufferBits - kFastLookupBits)];
            uint32_t bits = FastBits(entry);
            if (bits == 0) return false;
            Consume(reader, bits);
            int32_t value = FastValue(entry);
            left -= static_cast<int32_t>(FastAdvance(entry));
            if (left < 0) {
                if (left == -1) coefficients[63] = value;  // natural 63 = zigzag 63
                return false;
            }
            coefficients[zigzag[left]] = value;
            return true;
        };
        // The DC lookup left room for kLookupsPerRefill - 1 more; after
        // each refill come kLookupsPerRefill.
        for (;;) {
#pragma GCC unroll 8
            for (uint32_t i = 1; i < kLookupsPerRefill; ++i)
                if (!shortSymbol()) goto left;
        refilled:
            Refill(reader, slow);
            if (!shortSymbol()) goto left;
        }
    left:
        if (FastBits(entry) == 0) {
            // The general path; a refill keeps the looked-up bits at the top.
            if (reader.count < kSymbolBits) Refill(reader, slow);
            uint32_t run, size;
            if (GeneralLength(entry) != 0) {
                Consume(reader, GeneralLength(entry));
                run = GeneralRun(entry);
                size = GeneralSize(entry);
            } else {
                uint32_t symbol = DecodeSymbol(reader, plan->acLookup);
                run = symbol >> 4;
                size = symbol & 15;
            }
            if (size != 0) {
                if (!kSymbolFits && reader.count < size) Refill(reader, slow);
                int32_t value = ReceiveExtend(reader, size);
                left -= static_cast<int32_t>(run + 1);
                if (left >= 0) {
                    coefficients[zigzag[left]] = value;
                    goto refilled;
                }
                if (left == -1) coefficients[63] = value;
            } else if (run == 15) {
                left -= 16;
                if (left >= 0) goto refilled;
            } else {
                left -= kEndOfBlockRun;
            }
        }
        // Damaged data may pile up DC differences; they wrap rather than overflow.
        coefficients[0] = static_cast<int32_t>(static_cast<uint32_t>(coefficients[0]) +
                                               static_cast<uint32_t>(*plan->dcPred));
        *plan->dcPred = coefficients[0];
        // Lets the inverse DCT take a block with no AC coefficient in one
        // step. One past the last coefficient stored, or later where a ZRL
        // or a run past 63 moved on without storing (the inverse DCT and the
        // clearing take any end at or past the true one): an end of block
        // left left at 62 - its position - kEndOfBlockRun (-66 to -128 as
        // a signed number), anything else at -1 to -16.
        uint32_t end =
            left < -64 ? static_cast<uint32_t>(62 - static_cast<int32_t>(kEndOfBlockRun) + 1 - left) : 64;
        *blockEnd = static_cast<uint8_t>(end);
        Refill(reader, slow);
    }
    // A valid scan never takes a fed bit: the 1-bits fed at a marker or past
    // the input's end only complete the last byte's padding. An MCU that took
    // one was decoded from bits the input does not have; refusing it makes
    // every MCU cost input. (A fed 0xFF adds 8 to both sides: any refill keeps the test.)
    if (slow.fillCount * 8 > reader.count) RaiseFailure(JD_E_BAD_HUFFMAN_CODE);
    image->cursor = reader.cursor;
    image->bitBuffer = reader.buffer;
    image->bitCount = reader.count;
    image->fillCount = slow.fillCount;
    image->plainEndOffset = static_cast<uint32_t>(slow.plainEnd - image->dataStart);
}
