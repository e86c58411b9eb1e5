// DQT and DHT readers (T.81 B.2.4.1, B.2.4.2): the dequantisation tables
// with the AAN scale folded in, and the two-level Huffman lookups checked
// against a canonical decoder of all 65536 16-bit prefixes (T.81 C.2).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bandjpeg.h"
#include "failure.h"
#include "header_readers.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro; Clang is asked through __has_feature, in a
// nested test because other preprocessors could not parse that call.
#define TABLES_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TABLES_TEST_ASAN 1
#endif
#endif
#ifdef TABLES_TEST_ASAN
// Supplied by the sanitizer's runtime, so it is declared only in builds that link it.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A record over an exactly-sized heap copy of data, so that the address
// sanitizer sees any read past the input.
struct ReaderRun {
    // Owns the input that cursor and dataStart point into. The destructor's body ends the record
    // before this member frees the bytes.
    std::unique_ptr<uint8_t[]> bytes;
    JpegImage* image;
    explicit ReaderRun(const Bytes& data) : bytes(new uint8_t[data.size()]) {
        // Skipped for empty input, where data() may be null and memcpy must not be given a null
        // pointer.
        if (!data.empty()) std::memcpy(bytes.get(), data.data(), data.size());
        image = InitJpegImage(bytes.get(), static_cast<uint32_t>(data.size()));
    }
    ~ReaderRun() { TermJpegImage(image); }
    // Gives 0 when the reader returns normally, or the JD_E code when it fails. The cursor stays
    // in the record between calls, so calling Run again reads the next segment of the same input.
    uint32_t Run(void (*reader)(JpegImage*)) {
        JpegImage* record = image;
        return ExceptionToCode([record, reader] {
            reader(record);
            return 0u;
        });
    }
    // Offset from the start of the input. A reader that succeeds leaves it behind the segment; the
    // tests expect a refused segment to leave it on the marker.
    size_t Cursor() const { return static_cast<size_t>(image->cursor - image->dataStart); }
};

// Exact heap size of a block where the sanitizer can tell it; 0 otherwise.
size_t AllocatedBytes(const void* block) {
#ifdef TABLES_TEST_ASAN
    return __sanitizer_get_allocated_size(block);
#else
    (void)block;
    return 0;
#endif
}

// The zigzag sequence of T.81 Figure A.6, walked diagonal by diagonal:
// natural position of each sequence index.
std::vector<int> ZigzagToNatural() {
    std::vector<int> order;
    // sum is row plus column, and low to high are the rows that diagonal has inside the 8x8 block.
    // Even diagonals run upwards and odd ones downwards: sum 1 gives 1, 8 and sum 2 gives 16, 9,
    // 2. For sum 8 the rows are 1 to 7.
    for (int sum = 0; sum <= 14; ++sum) {
        int low = sum > 7 ? sum - 7 : 0;
        int high = sum < 7 ? sum : 7;
        for (int step = 0; step <= high - low; ++step) {
            int row = sum % 2 == 0 ? high - step : low + step;
            order.push_back(8 * row + (sum - row));
        }
    }
    return order;
}

// The AAN factor of one row or column: 1 for k = 0, otherwise sqrt(2) * cos(k * pi / 16). acos(-1)
// supplies pi. For k = 1 it is about 1.387, for k = 7 about 0.276.
double AanFactor(int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * std::acos(-1.0) / 16.0); }

// Product of the row and column factors with 14 fraction bits, so 1.0 is 16384. Position 1 gives
// 22725, and position 63, where both factors are smallest, gives 1247.
uint32_t AanScaleByFormula(int i) {
    return static_cast<uint32_t>(std::lround(16384.0 * AanFactor(i / 8) * AanFactor(i % 8)));
}

// --- Quantisation tables -------------------------------------------------

struct QuantEntry {
    // High nibble Pq: 0 for 8-bit values, 1 for 16-bit ones. Low nibble Tq: the slot in
    // quantTables.
    uint8_t pqTq;
    std::vector<uint32_t> natural;  // 64 values, natural order
};

// A DQT segment; the values go in zigzag order. length < 0: the true length.
Bytes Dqt(const std::vector<QuantEntry>& entries, int length = -1) {
    // An explicit length changes only the length field. The body is written in full either way,
    // which lets a test make the two disagree.
    std::vector<int> order = ZigzagToNatural();
    Bytes body;
    for (const QuantEntry& entry : entries) {
        body.push_back(entry.pqTq);
        for (int k = 0; k < 64; ++k) {
            // k counts in zigzag order, the order of the file, while natural is indexed by row and
            // column; order[k] translates between them.
            uint32_t q = entry.natural[order[k]];
            // 16-bit values go high byte first. Any nonzero Pq takes this path.
            if (entry.pqTq >> 4) body.push_back(static_cast<uint8_t>(q >> 8));
            body.push_back(static_cast<uint8_t>(q));
        }
    }
    // The length counts its own two bytes but not the marker: one 8-bit table gives 1 + 64 + 2 =
    // 67.
    uint32_t lq = length < 0 ? static_cast<uint32_t>(body.size() + 2) : static_cast<uint32_t>(length);
    Bytes segment = {0xFF, 0xDB, static_cast<uint8_t>(lq >> 8), static_cast<uint8_t>(lq)};
    segment.insert(segment.end(), body.begin(), body.end());
    return segment;
}

// Written row by row in natural order; Dqt does the zigzag reordering.
const std::vector<uint32_t> kAnnexKLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

// The expected entry keeps 2 of the scale's 14 fraction bits, and 2048 rounds to nearest. For
// value 11 at position 1: 11 * 22725 + 2048 = 252023, and shifted right by 12 that is 61. The
// ASSERT leaves only this helper, not the test that called it.
void ExpectDequantisedByFormula(const DequantTable* table, const std::vector<uint32_t>& natural) {
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 64; ++i) {
        uint64_t expected = (uint64_t{natural[i]} * AanScaleByFormula(i) + 2048) >> 12;
        EXPECT_EQ(static_cast<uint64_t>((*table)[i]), expected) << i;
    }
}

TEST(ConstantTables, DerivedFromTheirFormulas) {
    std::vector<int> order = ZigzagToNatural();
    // zigzagIndex maps natural position to sequence index, the inverse of order, hence the nested
    // lookup.
    for (int k = 0; k < 64; ++k) EXPECT_EQ(zigzagIndex[order[k]], k) << k;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(aanScale[i], AanScaleByFormula(i)) << i;
}

TEST(QuantTables, EntriesFoldTheScaleIntoTheValues) {
    const std::vector<uint32_t> ones(64, 1);
    ReaderRun run(Dqt({{0x00, ones}, {0x01, kAnnexKLuminance}}));
    ASSERT_EQ(run.Run(ReadQuantTables), 0u);
    // Marker and length take 4 bytes, and each 8-bit table takes 65: one Pq/Tq byte and 64 values.
    EXPECT_EQ(run.Cursor(), 4u + 2 * 65u);
    const DequantTable& flat = *run.image->quantTables[0];
    // For a value of 1 the entry is the scale itself with 2 fraction bits: 16384 gives 4, and
    // 22725 gives (22725 + 2048) >> 12 = 6. Literal numbers also catch an error that the formula
    // helper might share with the reader.
    const int32_t flatRow0[8] = {4, 6, 5, 5, 4, 3, 2, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(flat[i], flatRow0[i]) << i;
    EXPECT_EQ(flat[9], 8);
    EXPECT_EQ(flat[63], 0);  // 1247 + 2048 < 4096
    ExpectDequantisedByFormula(run.image->quantTables[0], ones);

    const DequantTable& luma = *run.image->quantTables[1];
    const int32_t lumaRow0[8] = {64, 61, 52, 75, 96, 126, 110, 67};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(luma[i], lumaRow0[i]) << i;
    ExpectDequantisedByFormula(run.image->quantTables[1], kAnnexKLuminance);
    EXPECT_EQ(run.image->quantTables[2], nullptr);
    EXPECT_EQ(run.image->quantTables[3], nullptr);
}

TEST(QuantTables, SixteenBitValues) {
    std::vector<uint32_t> values(64);
    // The high byte is i and the low byte i + 3, so they differ in each value and reading them in
    // the wrong order would show.
    for (int i = 0; i < 64; ++i) values[i] = 257u * static_cast<uint32_t>(i) + 3;
    values[9] = 65535;
    // Pq 1 with the highest slot, 3, and the lowest, 0.
    for (uint8_t pqTq : {0x13, 0x10}) {
        ReaderRun run(Dqt({{pqTq, values}}));
        ASSERT_EQ(run.Run(ReadQuantTables), 0u);
        EXPECT_EQ(run.Cursor(), 4u + 129u);
        const DequantTable* table = run.image->quantTables[pqTq & 15];
        ASSERT_NE(table, nullptr);
        // Position 9 has the largest scale, 31521, and here the largest value: (65535 * 31521 +
        // 2048) >> 12 = 504328.
        EXPECT_EQ((*table)[9], 504328);
        ExpectDequantisedByFormula(table, values);
    }
}

TEST(QuantTables, LaterTableReplacesOnlyItsSlot) {
    const std::vector<uint32_t> ones(64, 1);
    const std::vector<uint32_t> twos(64, 2);
    Bytes first = Dqt({{0x00, ones}, {0x01, kAnnexKLuminance}});
    // 2 length bytes and two tables of 65 bytes.
    ASSERT_EQ(first[2] * 256 + first[3], 132);
    Bytes data = first;
    Bytes second = Dqt({{0x00, twos}});
    data.insert(data.end(), second.begin(), second.end());
    ReaderRun run(data);
    ASSERT_EQ(run.Run(ReadQuantTables), 0u);
    // Taken between the two reads, to show afterwards that the second segment neither moved nor
    // changed the table in slot 1.
    DequantTable* slot1 = run.image->quantTables[1];
    ASSERT_EQ(run.Run(ReadQuantTables), 0u);
    EXPECT_EQ(run.Cursor(), data.size());
    ExpectDequantisedByFormula(run.image->quantTables[0], twos);
    EXPECT_EQ(run.image->quantTables[1], slot1);
    ExpectDequantisedByFormula(run.image->quantTables[1], kAnnexKLuminance);
}

TEST(QuantTables, SegmentLengthDecidesWhereItEnds) {
    const std::vector<uint32_t> ones(64, 1);
    {
        // Lq = 2 holds no table; the bytes behind it are not read as one.
        Bytes data = Dqt({{0x00, ones}}, 2);
        ReaderRun run(data);
        ASSERT_EQ(run.Run(ReadQuantTables), 0u);
        EXPECT_EQ(run.Cursor(), 4u);
        EXPECT_EQ(run.image->quantTables[0], nullptr);
    }
}

// The record's bytes, to show that a refused segment changed nothing.
Bytes Snapshot(const JpegImage* image) {
    // Covers the record's own fields, pointers and cursor included, but not the blocks those
    // pointers lead to. A change inside an installed table has to be checked separately.
    const auto* raw = reinterpret_cast<const uint8_t*>(image);
    return Bytes(raw, raw + sizeof(JpegImage));
}

TEST(QuantTables, RefusedSegmentsWriteNothing) {
    const std::vector<uint32_t> ones(64, 1);
    struct Case {
        const char* what;
        Bytes segment;
    };
    Bytes cutTable = Dqt({{0x00, ones}});
    // Lq still states the full 67 bytes, but the last value is missing from the input.
    cutTable.resize(cutTable.size() - 1);
    Bytes cutWide = Dqt({{0x10, ones}});
    // Keeps Pq/Tq and 64 bytes, which would be a whole 8-bit table, but only half of this 16-bit
    // one.
    cutWide.resize(4 + 65);
    // Lq ending inside a table, whose bytes are all there: those past Lq
    // belong to the next segment and are not read as the table's.
    Bytes shortLength = Dqt({{0x00, ones}, {0x01, ones}}, 2 + 65 + 10);
    // Lq 67 would fit an 8-bit table; with Pq 1 the segment needs 2 + 129 = 131.
    Bytes shortWide = Dqt({{0x10, ones}}, 2 + 65);
    Bytes pq2 = Dqt({{0x10, ones}});
    // Byte 4 is Pq/Tq, right after marker and length. The body was built as a 16-bit table and the
    // slot stays valid, so only Pq is wrong.
    pq2[4] = 0x20;
    Bytes pq15 = Dqt({{0x10, ones}});
    pq15[4] = 0xF3;
    const Case cases[] = {
        {"Lq ending inside the second table", shortLength},
        {"Lq ending inside a 16-bit table", shortWide},
        {"Pq 2", pq2},
        {"Pq 15", pq15},
        {"slot 4", Dqt({{0x04, ones}})},
        {"slot 15", Dqt({{0x0F, ones}})},
        {"16-bit slot 7", Dqt({{0x17, ones}})},
        {"table cut short", cutTable},
        {"16-bit table cut after 64 bytes", cutWide},
        {"length past the input", Dqt({{0x00, ones}}, 200)},
        {"no length field", {0xFF, 0xDB, 0x00}},
    };
    for (const Case& c : cases) {
        ReaderRun run(c.segment);
        Bytes before = Snapshot(run.image);
        EXPECT_EQ(run.Run(ReadQuantTables), JD_E_UNSUPPORTED_MARKER) << c.what;
        // These two cases are picked out by their text, so a change to either label in the table
        // above has to be made here too.
        if (std::strcmp(c.what, "length past the input") == 0 ||
            std::strcmp(c.what, "Lq ending inside the second table") == 0) {
            // The table inside the input is installed; only the cursor stays.
            EXPECT_NE(run.image->quantTables[0], nullptr);
            EXPECT_EQ(run.Cursor(), 0u);
        } else {
            EXPECT_EQ(Snapshot(run.image), before) << c.what;
        }
    }
}

// --- Huffman tables ------------------------------------------------------

struct HuffSpec {
    // High nibble Tc: 0 for DC, 1 for AC. Low nibble Th: the slot.
    uint8_t tcTh;
    // counts[i] is the number of codes of i + 1 bits; symbols lists their values, shortest codes
    // first.
    uint8_t counts[16];
    Bytes symbols;
};

// One table as it stands in a DHT segment, without marker or length, so that Dht can join several
// in one segment or a test can cut them.
Bytes TableBytes(const HuffSpec& spec) {
    Bytes bytes;
    bytes.reserve(1 + 16 + spec.symbols.size());
    bytes.push_back(spec.tcTh);
    bytes.insert(bytes.end(), spec.counts, spec.counts + 16);
    bytes.insert(bytes.end(), spec.symbols.begin(), spec.symbols.end());
    return bytes;
}

Bytes Dht(const std::vector<Bytes>& tables, int length = -1) {
    Bytes body;
    for (const Bytes& table : tables) body.insert(body.end(), table.begin(), table.end());
    // As in Dqt, an explicit length alters the field and not the body. An empty list with length 2
    // makes a segment without tables.
    uint32_t lh = length < 0 ? static_cast<uint32_t>(body.size() + 2) : static_cast<uint32_t>(length);
    Bytes segment = {0xFF, 0xC4, static_cast<uint8_t>(lh >> 8), static_cast<uint8_t>(lh)};
    segment.insert(segment.end(), body.begin(), body.end());
    return segment;
}

// A table with the given counts and symbols 0, 1, 2, ... (mod 256).
HuffSpec CountsOnly(uint8_t tcTh, std::initializer_list<uint8_t> counts) {
    HuffSpec spec{tcTh, {}, {}};
    int bits = 0;
    // At most 16 counts may be given; lengths left out stay at 0.
    for (uint8_t count : counts) spec.counts[bits++] = count;
    uint32_t total = 0;
    for (uint8_t count : spec.counts) total += count;
    // The values run 1, 8, 15 and so on, modulo 256. As 7 is odd, the first 256 all differ, so a
    // symbol taken from the wrong place shows up.
    for (uint32_t n = 0; n < total; ++n) spec.symbols.push_back(static_cast<uint8_t>(n * 7 + 1));
    return spec;
}

// What a canonical decoder (T.81 C.2, F.2.2.3) finds for each 16-bit
// prefix: code length and symbol, or length 0 where no code matches.
std::vector<HuffEntry> CanonicalDecode(const HuffSpec& spec) {
    std::vector<HuffEntry> decoded(65536, HuffEntry{0, 0});
    uint32_t code = 0;
    size_t next = 0;
    for (uint32_t bits = 1; bits <= 16; ++bits) {
        for (uint32_t n = 0; n < spec.counts[bits - 1]; ++n, ++code) {
            // A code of this length matches every prefix that begins with it, a run of 2^(16 -
            // bits). With two 2-bit codes, code 0 fills 0 to 16383 and code 1 fills 16384 to
            // 32767. The limit of 65536 keeps the writes inside the array whatever the counts are.
            uint32_t first = code << (16 - bits);
            for (uint32_t p = first; p < first + (1u << (16 - bits)) && p < 65536; ++p)
                decoded[p] = HuffEntry{static_cast<uint8_t>(bits), spec.symbols[next]};
            ++next;
        }
        // Canonical codes: the first code of the next length is the one after the last, with a 0
        // bit appended.
        code <<= 1;
    }
    return decoded;
}

// The lookup the entropy decoder makes on a 16-bit prefix.
HuffEntry Lookup(const HuffLookup* table, uint32_t prefix16) {
    // Below shortSpan the first byte alone decides. The other first bytes share a second level
    // that starts at entry 256 and is indexed by the full prefix. With shortSpan 255, prefix
    // 0xFF00 lands on entry 256 and 0xFFFF on 511; with shortSpan 256 there is no second level.
    uint32_t prefix8 = prefix16 >> 8;
    if (prefix8 < table->shortSpan) return table->entries[prefix8];
    return table->entries[256 + prefix16 - table->shortSpan * 256];
}

void ExpectDecodesLikeCanonical(const HuffLookup* table, const HuffSpec& spec) {
    ASSERT_NE(table, nullptr);
    std::vector<HuffEntry> expected = CanonicalDecode(spec);
    int mismatches = 0;
    // Stops after five mismatches, since one wrong code can spoil thousands of prefixes.
    for (uint32_t p = 0; p < 65536 && mismatches < 5; ++p) {
        HuffEntry got = Lookup(table, p);
        // Where no code matches, only the length 0 is compared; the symbol has no meaning there.
        if (got.length != expected[p].length || (got.length != 0 && got.symbol != expected[p].symbol)) {
            ADD_FAILURE() << "prefix " << p << ": length " << int(got.length) << " symbol " << int(got.symbol)
                          << ", expected " << int(expected[p].length) << " " << int(expected[p].symbol);
            ++mismatches;
        }
    }
}

// The expected sizes all follow 4 + 2 * (256 + 256 * (256 - shortSpan)): 1028 for shortSpan 255
// and 131588 for 0. The real block is measured only in a sanitizer build; elsewhere AllocatedBytes
// gives 0 and just the formula is checked.
void ExpectBlockBytes(const HuffLookup* table, uint32_t bytes) {
    EXPECT_EQ(HuffLookupBytes(table->shortSpan), bytes);
    size_t allocated = AllocatedBytes(table);
    if (allocated != 0) {
        EXPECT_EQ(allocated, bytes);
    }
}

// The four tables of T.81 Annex K (K.3 to K.6), as libjpeg's encoder writes
// them into a file without optimised tables.
std::vector<HuffSpec> AnnexKTables() {
    EncodeSettings settings;
    Bytes jpeg = EncodeFixture(settings);
    std::vector<HuffSpec> tables;
    // Starts behind the two bytes of SOI and hops from segment to segment up to SOS, 0xDA. If the
    // encoder failed, jpeg is empty, the loop does not run, and the caller's null checks stop the
    // test.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA) {
        size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (jpeg[at + 1] == 0xC4) {
            size_t p = at + 4;
            // One DHT segment may hold several tables. It ends at + 2 + length, as the length
            // field counts itself but not the marker.
            while (p < at + 2 + length) {
                HuffSpec spec{jpeg[p], {}, {}};
                uint32_t total = 0;
                for (int i = 0; i < 16; ++i) total += spec.counts[i] = jpeg[p + 1 + i];
                spec.symbols.assign(jpeg.begin() + p + 17, jpeg.begin() + p + 17 + total);
                tables.push_back(spec);
                p += 17 + total;
            }
        }
        at += length + 2;
    }
    return tables;
}

// The result points into tables, so it is valid only while that vector lives unchanged.
const HuffSpec* FindTable(const std::vector<HuffSpec>& tables, uint8_t tcTh) {
    for (const HuffSpec& spec : tables)
        if (spec.tcTh == tcTh) return &spec;
    return nullptr;
}

TEST(HuffmanTables, AnnexKTablesInOneSegment) {
    std::vector<HuffSpec> annexK = AnnexKTables();
    const HuffSpec* dcLuma = FindTable(annexK, 0x00);
    const HuffSpec* acLuma = FindTable(annexK, 0x10);
    ASSERT_NE(dcLuma, nullptr);
    ASSERT_NE(acLuma, nullptr);
    // Pins the code counts of the DC and AC luminance tables, because the spans and block sizes
    // expected below are worked out from them.
    const uint8_t k3[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t k5[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
    ASSERT_EQ(std::memcmp(dcLuma->counts, k3, 16), 0);
    ASSERT_EQ(std::memcmp(acLuma->counts, k5, 16), 0);

    std::vector<Bytes> tables;
    for (const HuffSpec& spec : annexK) tables.push_back(TableBytes(spec));
    Bytes segment = Dht(tables);
    ReaderRun run(segment);
    ASSERT_EQ(run.Run(ReadHuffmanTables), 0u);
    EXPECT_EQ(run.Cursor(), segment.size());
    for (const HuffSpec& spec : annexK) {
        const HuffLookup* table =
            (spec.tcTh >> 4 ? run.image->acTables : run.image->dcTables)[spec.tcTh & 15];
        ExpectDecodesLikeCanonical(table, spec);
    }

    const HuffLookup* dc = run.image->dcTables[0];
    // In units of one first byte, the codes of up to 8 bits cover 64 + 5 * 32 + 16 + 8 + 4 + 2 + 1
    // = 255, which leaves only 0xFF for the second level.
    EXPECT_EQ(dc->shortSpan, 255u);
    ExpectBlockBytes(dc, 1028);
    // The single 2-bit code is 00, so it owns first bytes 0 to 63.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(dc->entries[i].length, 2) << i;
        EXPECT_EQ(dc->entries[i].symbol, dcLuma->symbols[0]) << i;
    }
    // The 9-bit code takes the lower half of the 256 prefixes beginning with 0xFF; no code matches
    // the upper half.
    for (int i = 256; i < 384; ++i) EXPECT_EQ(dc->entries[i].length, 9) << i;
    for (int i = 384; i < 512; ++i) EXPECT_EQ(dc->entries[i].length, 0) << i;

    const HuffLookup* ac = run.image->acTables[0];
    // 2 * 64 + 32 + 3 * 16 + 3 * 8 + 2 * 4 + 4 * 2 + 3 = 251, so five first bytes need the second
    // level.
    EXPECT_EQ(ac->shortSpan, 251u);
    ExpectBlockBytes(ac, 3076);
}

TEST(HuffmanTables, UnusualCodeSets) {
    struct Case {
        const char* what;
        HuffSpec spec;
        uint32_t shortSpan;
        uint32_t bytes;
    };
    // shortSpan is the sum of count * 2^(8 - bits) over lengths 1 to 8; longer codes add nothing.
    // One 1-bit code gives 128, and 1, 1, 1, 1, 1, 1, 1, 2 gives 128 + 64 + 32 + 16 + 8 + 4 + 2 +
    // 2 = 256, a table with no second level.
    const Case cases[] = {
        {"one 1-bit code", CountsOnly(0x00, {1}), 128, 66052},
        {"no code of 8 bits or less", CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 1}), 0, 131588},
        {"one 16-bit code", CountsOnly(0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 0, 131588},
        {"short codes take all 256 prefixes", CountsOnly(0x00, {1, 1, 1, 1, 1, 1, 1, 2}), 256, 516},
        {"255 8-bit codes", CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 255}), 255, 1028},
        {"the whole 16-bit space", CountsOnly(0x11, {1, 0, 0, 0, 0, 0, 0, 127, 1, 1, 1, 1, 1, 1, 1, 2}), 255,
         1028},
        {"256 codes", CountsOnly(0x11, {0, 0, 0, 0, 0, 0, 0, 255, 1}), 255, 1028},
        {"long codes of every length",
         CountsOnly(0x13, {0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16}), 0, 131588},
        {"no codes at all", CountsOnly(0x02, {}), 0, 131588},
    };
    for (const Case& c : cases) {
        // Names the case in failures reported from inside the helpers.
        SCOPED_TRACE(c.what);
        ReaderRun run(Dht({TableBytes(c.spec)}));
        ASSERT_EQ(run.Run(ReadHuffmanTables), 0u);
        const HuffLookup* table =
            (c.spec.tcTh >> 4 ? run.image->acTables : run.image->dcTables)[c.spec.tcTh & 15];
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->shortSpan, c.shortSpan);
        ExpectBlockBytes(table, c.bytes);
        ExpectDecodesLikeCanonical(table, c.spec);
    }
    // The single 1-bit code: entries 0 to 127 all hold it.
    HuffSpec single = CountsOnly(0x00, {1});
    single.symbols = {0x42};
    ReaderRun run(Dht({TableBytes(single)}));
    ASSERT_EQ(run.Run(ReadHuffmanTables), 0u);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(run.image->dcTables[0]->entries[i].length, 1) << i;
        EXPECT_EQ(run.image->dcTables[0]->entries[i].symbol, 0x42) << i;
    }
}

// Counts no code set can have: more codes of some lengths than the code
// space holds (T.81 C.2), or more than 256 codes, so that some byte value
// would stand for two.
TEST(HuffmanTables, ImpossibleCountsAreRefusedBeforeAnyWrite) {
    // For example, 255 8-bit codes leave 256 of the 16-bit prefixes, while three 9-bit codes need
    // 384. In the group with too many codes the smallest totals are 257, one above the limit.
    const HuffSpec oversubscribed[] = {
        CountsOnly(0x00, {3}),
        CountsOnly(0x00, {2, 1}),
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 1, 255}),
        CountsOnly(0x00, {1, 1, 1, 1, 1, 1, 1, 2, 1}),  // all prefixes short, one long code more
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 255, 3}),
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 1, 255}),
        CountsOnly(0x00, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}),
        // More than 256 codes, each length within the code space.
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0, 0, 128}),
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}),
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 255}),
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255}),
        CountsOnly(0x00, {0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0, 0, 1}),
    };
    // The slot holds a table already: a refused one leaves it in place.
    Bytes first = Dht({TableBytes(CountsOnly(0x00, {0, 3}))});
    for (const HuffSpec& spec : oversubscribed) {
        Bytes data = first;
        Bytes refused = Dht({TableBytes(spec)});
        data.insert(data.end(), refused.begin(), refused.end());
        ReaderRun run(data);
        ASSERT_EQ(run.Run(ReadHuffmanTables), 0u);
        Bytes before = Snapshot(run.image);
        EXPECT_EQ(run.Run(ReadHuffmanTables), JD_E_BAD_HUFFMAN_TABLE) << int(spec.counts[0]);
        EXPECT_EQ(Snapshot(run.image), before);
        // The first table's three 2-bit codes span 3 * 64 = 192. This reads the block itself,
        // which the snapshot does not cover.
        EXPECT_EQ(run.image->dcTables[0]->shortSpan, 192u);
    }
}

TEST(HuffmanTables, ClassAndIdentifierChooseTheSlot) {
    const uint8_t accepted[] = {0x00, 0x03, 0x10, 0x13};
    for (uint8_t tcTh : accepted) {
        ReaderRun run(Dht({TableBytes(CountsOnly(tcTh, {0, 2}))}));
        ASSERT_EQ(run.Run(ReadHuffmanTables), 0u) << int(tcTh);
        // Exactly one of the eight slots may be filled, the one that Tc and Th name together.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(run.image->dcTables[i] != nullptr, tcTh == i) << int(tcTh) << " " << i;
            EXPECT_EQ(run.image->acTables[i] != nullptr, tcTh == 0x10 + i) << int(tcTh) << " " << i;
        }
    }
    // A refused Tc/Th ends the segment: the tables before it stay installed,
    // the cursor stays on the marker.
    const uint8_t refused[] = {0x04, 0x14, 0x20, 0x23, 0xF0};
    for (uint8_t tcTh : refused) {
        ReaderRun run(Dht({TableBytes(CountsOnly(0x01, {0, 2})), TableBytes(CountsOnly(tcTh, {0, 2}))}));
        EXPECT_EQ(run.Run(ReadHuffmanTables), JD_E_BAD_HUFFMAN_TABLE) << int(tcTh);
        EXPECT_NE(run.image->dcTables[1], nullptr);
        EXPECT_EQ(run.Cursor(), 0u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(run.image->acTables[i], nullptr);
    }
}

TEST(HuffmanTables, SecondTableReplacesTheFirst) {
    Bytes data = Dht({TableBytes(CountsOnly(0x11, {0, 3}))});
    // Four 9-bit codes and nothing shorter, so shortSpan drops from 192 to 0 and shows which table
    // is installed.
    Bytes second = Dht({TableBytes(CountsOnly(0x11, {0, 0, 0, 0, 0, 0, 0, 0, 4}))});
    data.insert(data.end(), second.begin(), second.end());
    Bytes empty = Dht({}, 2);
    data.insert(data.end(), empty.begin(), empty.end());
    ReaderRun run(data);
    ASSERT_EQ(run.Run(ReadHuffmanTables), 0u);
    EXPECT_EQ(run.image->acTables[1]->shortSpan, 192u);
    ASSERT_EQ(run.Run(ReadHuffmanTables), 0u);
    EXPECT_EQ(run.image->acTables[1]->shortSpan, 0u);
    ExpectDecodesLikeCanonical(run.image->acTables[1], CountsOnly(0x11, {0, 0, 0, 0, 0, 0, 0, 0, 4}));
    // Lh = 2 installs nothing and moves 4 bytes.
    size_t before = run.Cursor();
    ASSERT_EQ(run.Run(ReadHuffmanTables), 0u);
    EXPECT_EQ(run.Cursor(), before + 4);
    EXPECT_EQ(run.image->acTables[1]->shortSpan, 0u);
}

TEST(HuffmanTables, SegmentRunningPastTheInputIsRefused) {
    HuffSpec spec = CountsOnly(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1});
    Bytes whole = Dht({TableBytes(spec)});
    struct Case {
        const char* what;
        size_t keep;
    };
    // keep is how many leading bytes of the segment remain. The length field, where it survives,
    // still states the whole size, so the input ends before the segment does.
    const Case cases[] = {
        {"no length", 3},
        {"no Tc/Th", 4},
        {"counts cut", 4 + 1 + 7},
        {"symbols cut", whole.size() - 1},
    };
    for (const Case& c : cases) {
        ReaderRun run(Bytes(whole.begin(), whole.begin() + c.keep));
        Bytes before = Snapshot(run.image);
        EXPECT_EQ(run.Run(ReadHuffmanTables), JD_E_UNSUPPORTED_MARKER) << c.what;
        EXPECT_EQ(Snapshot(run.image), before) << c.what;
    }
    // Lh ending inside a table whose bytes are all in the input (the next
    // segment's, here an EOI and more): refused, nothing written.
    struct ShortCase {
        const char* what;
        size_t length;
    };
    // The lengths below count on 4 header bytes and a table of 29: Tc/Th, 16 counts and 12
    // symbols. The true Lh of one table is therefore 31.
    ASSERT_EQ(whole.size(), 4u + 29u);
    // Lh includes its own two bytes. 18 stops one count short, 30 one symbol short, and 59 one
    // symbol short in the second table.
    const ShortCase shorts[] = {
        {"Lh 3: Tc/Th only", 3},
        {"counts past Lh", 2 + 1 + 15},
        {"symbols past Lh", whole.size() - 3},
        {"second table's symbols past Lh", 2 + 2 * 29 - 1},
    };
    Bytes twoTables = Dht({TableBytes(spec), TableBytes(CountsOnly(0x10, {0, 1, 5, 1, 1, 1, 1, 1, 1}))});
    twoTables.insert(twoTables.end(), {0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (const ShortCase& c : shorts) {
        Bytes data = twoTables;
        // Only the length field changes; the bytes behind it stay readable, so the refusal has to
        // come from Lh and not from the end of the input.
        data[2] = static_cast<uint8_t>(c.length >> 8);
        data[3] = static_cast<uint8_t>(c.length);
        ReaderRun run(data);
        Bytes before = Snapshot(run.image);
        EXPECT_EQ(run.Run(ReadHuffmanTables), JD_E_UNSUPPORTED_MARKER) << c.what;
        EXPECT_EQ(run.Cursor(), 0u) << c.what;
        // An Lh below 31 cannot hold the first table. Only the last case, 59, gets past it and
        // fails in the second.
        if (c.length < whole.size() - 2) {
            EXPECT_EQ(Snapshot(run.image), before) << c.what;
        } else {
            // The first table lay inside the segment and stays installed.
            EXPECT_NE(run.image->dcTables[0], nullptr) << c.what;
            EXPECT_EQ(run.image->acTables[0], nullptr) << c.what;
        }
    }
    // A length field past the end with the tables inside: the bytes behind
    // the table are read as the next Tc/Th only while they exist.
    Bytes longer = Dht({TableBytes(spec)}, static_cast<int>(whole.size()) + 40);
    ReaderRun run(longer);
    EXPECT_EQ(run.Run(ReadHuffmanTables), JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(run.Cursor(), 0u);
}

}  // namespace
