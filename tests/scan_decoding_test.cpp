// Focused tests of scan decoding and pixel output with small hand-built or
// patched streams: what agreement with libjpeg on valid files cannot show
// (restart marker faults, damaged and truncated data, the band driver's
// bookkeeping, out-of-order calls) and the internal stages on their own
// (entropy decoder, inverse DCT, MCU layouts, emitters).
#include "scan_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "band_host.h"
#include "failure.h"
#include "idct_constants.h"
#include "jpeg_image.h"
#include "pixel_output.h"
#include "reference_jpeg.h"

namespace {

// ---- Hand-built streams ---------------------------------------------------

// Both Huffman tables give every symbol a 4-bit code equal to its index
// (12 codes of length 4, T.81 C.2), so a stream is easy to write by hand;
// the prefixes 1100 to 1111 stay uncovered.
const uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcSymbols[12] = {0x00, 0x01, 0x02, 0x03, 0x08, 0x10, 0x11, 0xE0, 0xF0, 0xF1, 0x0F, 0xE1};

uint32_t AcCode(uint8_t symbol) {
    return static_cast<uint32_t>(std::find(kAcSymbols, kAcSymbols + 12, symbol) - kAcSymbols);
}

// Entropy-coded data, MSB first, with 0xFF stuffing (T.81 F.1.2.3) and
// 1-bit padding before a marker (T.81 F.1.2.3).
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;
    int pendingBits = 0;

    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            pending = (pending << 1) | ((value >> i) & 1);
            if (++pendingBits == 8) {
                bytes.push_back(static_cast<uint8_t>(pending));
                if (pending == 0xFF) bytes.push_back(0x00);
                pending = 0;
                pendingBits = 0;
            }
        }
    }
    void Dc(int size, uint32_t bits = 0) {
        Bits(static_cast<uint32_t>(size), 4);
        if (size != 0) Bits(bits, size);
    }
    void Ac(uint8_t symbol, uint32_t bits = 0) {
        Bits(AcCode(symbol), 4);
        if ((symbol & 15) != 0) Bits(bits, symbol & 15);
    }
    void Pad() {
        while (pendingBits != 0) Bits(1, 1);
    }
    void Marker(uint8_t code) {
        Pad();
        bytes.push_back(0xFF);
        bytes.push_back(code);
    }
};

void Append(std::vector<uint8_t>& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
}

// A grey baseline file around the given entropy-coded bytes: quantisers all
// 1 except the DC one, the two tables above, an optional DRI, then EOI.
std::vector<uint8_t> GreyJpeg(uint32_t width, uint32_t height, uint32_t restartInterval,
                              const std::vector<uint8_t>& entropy, uint8_t dcQuant = 1) {
    std::vector<uint8_t> out;
    Append(out, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, dcQuant});
    out.insert(out.end(), 63, 1);
    Append(out, {0xFF, 0xC4, 0x00, 60});
    for (int tableClass = 0; tableClass < 2; ++tableClass) {
        out.push_back(static_cast<uint8_t>(tableClass << 4));
        for (int length = 1; length <= 16; ++length) out.push_back(length == 4 ? 12 : 0);
        const uint8_t* symbols = tableClass == 0 ? kDcSymbols : kAcSymbols;
        out.insert(out.end(), symbols, symbols + 12);
    }
    Append(out, {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<int>(height >> 8), static_cast<int>(height & 255),
                 static_cast<int>(width >> 8), static_cast<int>(width & 255), 0x01, 0x01, 0x11, 0x00});
    if (restartInterval != 0)
        Append(out, {0xFF, 0xDD, 0x00, 0x04, static_cast<int>(restartInterval >> 8),
                     static_cast<int>(restartInterval & 255)});
    Append(out, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    out.insert(out.end(), entropy.begin(), entropy.end());
    Append(out, {0xFF, 0xD9});
    return out;
}

// A record over its own copy of the bytes (exactly sized, so ASan sees any
// read past the end), with the headers walked and, if asked, a band and the
// scan started.
struct Decoder {
    std::vector<uint8_t> bytes;
    JpegImage* image = nullptr;
    uint32_t headerCode = 0;
    uint32_t startCode = 0;
    const uint8_t* entropy = nullptr;  // first byte after the scan header

    Decoder(const std::vector<uint8_t>& jpeg, bool start = true, uint32_t budget = 0) : bytes(jpeg) {
        bytes.shrink_to_fit();
        image = InitJpegImage(bytes.data(), static_cast<uint32_t>(bytes.size()));
        headerCode = ProcessJpegHeaders(image);
        if (!start || headerCode != 0) return;
        CreateJpegBand(image, nullptr, budget);
        startCode = StartJpegImage(image);
        entropy = image->cursor;
    }
    ~Decoder() {
        FreeJpegBand(image);
        TermJpegImage(image);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    size_t Offset(const uint8_t* at) const { return static_cast<size_t>(at - bytes.data()); }
};

// The code a stage raises, or 0.
uint32_t CodeOf(const std::function<void()>& body) {
    return ExceptionToCode([&] {
        body();
        return 0u;
    });
}

// ---- Generated streams and patches ----------------------------------------

EncodeSettings Fixture(int layout, uint32_t width, uint32_t height, int restartInterval = 0) {
    EncodeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.components = layout == 4 ? 1 : 3;
    settings.hSamp = layout == 0 || layout == 1 ? 2 : 1;
    settings.vSamp = layout == 0 || layout == 2 ? 2 : 1;
    settings.restartInterval = restartInterval;
    settings.seed = width + height;
    return settings;
}

size_t FindMarker(const std::vector<uint8_t>& jpeg, uint8_t code) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return 0;
}

// Offsets of the RSTn markers in the entropy-coded data, in order.
std::vector<size_t> RestartMarkers(const std::vector<uint8_t>& jpeg) {
    std::vector<size_t> markers;
    for (size_t i = FindMarker(jpeg, 0xDA); i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) markers.push_back(i);
    return markers;
}

// First byte of entropy-coded data.
size_t EntropyStart(const std::vector<uint8_t>& jpeg) {
    size_t sos = FindMarker(jpeg, 0xDA);
    return sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
}

// ---- Constant tables ------------------------------------------------------

TEST(ScanConstantTables, DerivedFromTheirDefinitions) {
    // T.81 Figure A.6: walk the anti-diagonals, alternating direction.
    std::vector<int> zigzag;
    for (int sum = 0; sum < 15; ++sum) {
        for (int i = 0; i <= sum; ++i) {
            int row = sum % 2 == 0 ? sum - i : i;
            int column = sum - row;
            if (row < 8 && column < 8) zigzag.push_back(8 * row + column);
        }
    }
    ASSERT_EQ(zigzag.size(), 64u);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(naturalOrder[k], zigzag[k]) << k;
    // EXTEND, T.81 F.2.2.1: a value below 2^(s-1) becomes value - (2^s - 1).
    EXPECT_EQ(extendTest[0], 0);
    EXPECT_EQ(extendOffset[0], 0);
    for (int s = 1; s < 16; ++s) {
        EXPECT_EQ(extendTest[s], 1 << (s - 1)) << s;
        EXPECT_EQ(extendOffset[s], 1 - (1 << s)) << s;
    }
}

// ---- Entropy decoder ------------------------------------------------------

TEST(EntropyDecoder, ReceiveExtendGivesSignedValues) {
    struct ExtendCase {
        bool dc;  // DC difference of the first block, else the first AC coefficient
        int size;
        uint32_t bits;
        int32_t value;
    };
    const ExtendCase cases[] = {
        {true, 1, 0b0, -1},         {true, 1, 0b1, 1},          {true, 3, 0b010, -5},
        {true, 3, 0b110, 6},        {true, 8, 0x00, -255},      {true, 8, 0x80, 128},
        {true, 11, 0x000, -2047},   {true, 11, 0x7FF, 2047},    {false, 1, 0b0, -1},
        {false, 3, 0b011, -4},      {false, 8, 0xFF, 255},      {false, 15, 0x0000, -32767},
        {false, 15, 0x7FFF, 32767}, {false, 15, 0x4000, 16384},
    };
    for (const ExtendCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " bits " + std::to_string(c.bits));
        BitWriter data;
        if (c.dc) {
            data.Dc(c.size, c.bits);
        } else {
            data.Dc(0);
            uint8_t symbol = c.size == 1 ? 0x01 : c.size == 3 ? 0x03 : c.size == 8 ? 0x08 : 0x0F;
            data.Ac(symbol, c.bits);
        }
        data.Ac(0x00);
        data.Pad();
        Decoder decoder(GreyJpeg(8, 8, 0, data.bytes));
        ASSERT_EQ(decoder.startCode, 0u);
        ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, 0); }), 0u);
        EXPECT_EQ(decoder.image->coefBuffer[c.dc ? 0 : 1], c.value);
    }
}

// Each case is one block's AC symbols after a DC difference of 0; a second
// MCU with DC difference 3 follows, which decodes right only if the block
// ended at the right bit.
TEST(EntropyDecoder, RunsZrlAndEndOfBlock) {
    struct AcSymbol {
        uint8_t symbol;
        uint32_t bits;
    };
    struct RunCase {
        const char* what;
        std::vector<AcSymbol> symbols;
        std::vector<std::pair<int, int32_t>> expected;  // zigzag position, value
    };
    const RunCase cases[] = {
        {"EOB at once", {{0x00, 0}}, {}},
        {"run 1", {{0x11, 1}, {0x00, 0}}, {{2, 1}}},
        {"ZRL twice then a coefficient", {{0xF0, 0}, {0xF0, 0}, {0x01, 1}, {0x00, 0}}, {{33, 1}}},
        {"ZRL then run 15", {{0xF0, 0}, {0xF1, 0}, {0x00, 0}}, {{32, -1}}},
        {"size 0 with run 1 ends the block", {{0x01, 1}, {0x10, 0}}, {{1, 1}}},
        {"size 0 with run 14 ends the block", {{0x02, 1}, {0xE0, 0}}, {{1, -2}}},
        {"position 63 ends the block without EOB", {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}, {0xE1, 1}}, {{63, 1}}},
        {"a run past 63 drops its coefficient", {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}, {0xF1, 1}}, {}},
        {"a coefficient, then a run from 50 past 63",
         {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}, {0x0F, 0x7FFF}, {0xF1, 1}},
         {{49, 32767}}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter data;
        data.Dc(0);
        for (const AcSymbol& s : c.symbols) data.Ac(s.symbol, s.bits);
        data.Dc(2, 0b11);
        data.Ac(0x00);
        data.Pad();
        Decoder decoder(GreyJpeg(16, 8, 0, data.bytes));
        ASSERT_EQ(decoder.startCode, 0u);
        ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, 0); }), 0u);
        int32_t expected[64] = {};
        for (const auto& [position, value] : c.expected) expected[naturalOrder[position]] = value;
        for (int i = 0; i < 64; ++i) EXPECT_EQ(decoder.image->coefBuffer[i], expected[i]) << "natural " << i;
        ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, 1); }), 0u);
        EXPECT_EQ(decoder.image->coefBuffer[0], 3);
        for (int i = 1; i < 64; ++i) EXPECT_EQ(decoder.image->coefBuffer[i], 0);
    }
}

TEST(EntropyDecoder, StuffedByteIsOneDataByte) {
    BitWriter data;
    data.Dc(0);
    data.Ac(0x08, 0xFF);  // the 8 value bits fill one byte: 0xFF 0x00 in the stream
    data.Ac(0x00);
    data.Dc(3, 0b110);
    data.Ac(0x00);
    data.Pad();
    const uint8_t stuffed[] = {0xFF, 0x00};
    ASSERT_TRUE(std::search(data.bytes.begin(), data.bytes.end(), std::begin(stuffed), std::end(stuffed)) !=
                data.bytes.end());
    Decoder decoder(GreyJpeg(16, 8, 0, data.bytes));
    ASSERT_EQ(decoder.startCode, 0u);
    ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, 0); }), 0u);
    EXPECT_EQ(decoder.image->coefBuffer[1], 255);
    ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, 1); }), 0u);
    EXPECT_EQ(decoder.image->coefBuffer[0], 6);
    // All data read, the reader stops on EOI without consuming it.
    EXPECT_EQ(decoder.Offset(decoder.image->cursor), decoder.bytes.size() - 2);
}

// After each MCU the reader holds 56 to 63 unread bits (24 to 31 with a
// 32-bit buffer) and has read just the bytes that takes: with 64 bits a
// refill from 0 bits reads 7 bytes, from 7 seven, from 8 six, from 55 one,
// from 56 none. (Enough MCUs that the reader never reaches the EOI marker in
// the four looked at.)
TEST(EntropyDecoder, RefillReadsWholeBytesToTheFloor) {
    const size_t floor = kBitBufferBits - 8;
    for (int size = 0; size <= 11; ++size) {
        SCOPED_TRACE("DC size " + std::to_string(size));
        BitWriter data;
        for (int mcu = 0; mcu < 16; ++mcu) {
            data.Dc(size, 0);
            data.Ac(0x00);
        }
        data.Pad();
        Decoder decoder(GreyJpeg(128, 8, 0, data.bytes));
        ASSERT_EQ(decoder.startCode, 0u);
        size_t consumed = 0;
        for (uint32_t mcu = 0; mcu < 4; ++mcu) {
            ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, mcu); }), 0u);
            consumed += 8 + static_cast<size_t>(size);
            size_t read = (consumed + floor + 7) / 8;
            EXPECT_EQ(decoder.image->cursor - decoder.entropy, static_cast<ptrdiff_t>(read)) << "MCU " << mcu;
            EXPECT_EQ(decoder.image->bitCount, 8 * read - consumed) << "MCU " << mcu;
            EXPECT_EQ(decoder.image->fillCount, 0u);
        }
    }
}

// At a marker the reader feeds 1-bits without moving, counting each; a code
// read from them is one no table covers.
TEST(EntropyDecoder, MarkerFeedsOnesAndUncoveredCodesFail) {
    BitWriter data;
    data.Dc(4, 0b1010);
    data.Ac(0x00);
    data.Pad();
    Decoder decoder(GreyJpeg(16, 8, 0, data.bytes));
    ASSERT_EQ(decoder.startCode, 0u);
    ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, 0); }), 0u);
    EXPECT_EQ(decoder.image->coefBuffer[0], 10);
    EXPECT_EQ(decoder.Offset(decoder.image->cursor), decoder.bytes.size() - 2);  // on EOI
    // 2 data bytes and 5 fed 0xFF make the first 56 bits (1 fed byte, 24
    // bits, with a 32-bit buffer); 12 are used and two more 0xFF top the
    // rest up to 60 (28).
    const uint32_t floor = kBitBufferBits - 8;
    EXPECT_EQ(decoder.image->fillCount, (floor - 16) / 8 + 2);
    EXPECT_EQ(decoder.image->bitCount, floor + 4);
    EXPECT_EQ(CodeOf([&] { DecodeMcuCoefficients(decoder.image, 1); }), JD_E_BAD_HUFFMAN_CODE);
    EXPECT_EQ(decoder.Offset(decoder.image->cursor), decoder.bytes.size() - 2);

    struct UncoveredCase {
        const char* what;
        bool inAc;
        uint32_t code;
    };
    const UncoveredCase uncovered[] = {{"DC 1100", false, 0b1100},
                                       {"DC 1111", false, 0b1111},
                                       {"AC 1100", true, 0b1100},
                                       {"AC 1110", true, 0b1110}};
    for (const UncoveredCase& c : uncovered) {
        SCOPED_TRACE(c.what);
        BitWriter stream;
        if (c.inAc) stream.Dc(0);
        stream.Bits(c.code, 4);
        stream.Bits(0, 28);
        HostDecode result = DecodeBuffer(GreyJpeg(8, 8, 0, stream.bytes), 0);
        EXPECT_EQ(result.bandCode, JD_E_BAD_HUFFMAN_CODE) << std::hex << result.bandCode;
        EXPECT_EQ(result.rowsDelivered, 0u);
    }
}

TEST(EntropyDecoder, DcPredictionAndRestart) {
    // Interval 2: MCU 0 +5, MCU 1 keeps it (size 0), RST0, MCU 2 +3 from 0.
    BitWriter data;
    data.Dc(3, 0b101);
    data.Ac(0x00);
    data.Dc(0);
    data.Ac(0x00);
    data.Marker(0xD0);
    data.Dc(2, 0b11);
    data.Ac(0x00);
    data.Pad();
    Decoder decoder(GreyJpeg(24, 8, 2, data.bytes));
    ASSERT_EQ(decoder.startCode, 0u);
    JpegImage* image = decoder.image;
    ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(image, 0); }), 0u);
    EXPECT_EQ(image->coefBuffer[0], 5);
    ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(image, 1); }), 0u);
    EXPECT_EQ(image->coefBuffer[0], 5);
    image->components[1].dcPred = 99;  // all three are reset, also in a grey frame
    image->components[2].dcPred = -99;
    ASSERT_EQ(CodeOf([&] { DecodeMcuCoefficients(image, 2); }), 0u);
    EXPECT_EQ(image->coefBuffer[0], 3);
    EXPECT_EQ(image->components[1].dcPred, 0);
    EXPECT_EQ(image->components[2].dcPred, 0);
    EXPECT_EQ(decoder.Offset(image->cursor), decoder.bytes.size() - 2);
}

// ---- Restart markers through the exports ----------------------------------

// Interval 1 over 20 MCUs: RST0 to RST7 twice, then RST0 to RST2, every MCU
// coding DC difference +4 so a missed reset shows in the pixels.
std::vector<uint8_t> RestartStream(const std::function<void(BitWriter&, int)>& marker) {
    BitWriter data;
    for (int mcu = 0; mcu < 20; ++mcu) {
        if (mcu != 0) marker(data, mcu - 1);
        data.Dc(3, 0b100);
        data.Ac(0x00);
    }
    data.Pad();
    return GreyJpeg(160, 8, 1, data.bytes, 8);
}

TEST(RestartMarkers, NumberingWrapsAfterRst7) {
    std::vector<uint8_t> jpeg =
        RestartStream([](BitWriter& data, int n) { data.Marker(static_cast<uint8_t>(0xD0 + n % 8)); });
    ReferenceImage reference = ReferenceDecode(jpeg);
    ASSERT_TRUE(reference.ok) << reference.error;
    HostDecode ours = DecodeBuffer(jpeg, 0);
    ASSERT_EQ(ours.FirstError(), 0u) << std::hex << ours.FirstError();
    EXPECT_TRUE(ours.bgr == reference.bgr);
    // Each MCU restarts from DC 0, so each codes 4 * 8 = 32, a block mean of
    // 32 / 8 = 4 above mid-grey: every pixel 132. A missed reset would grow.
    EXPECT_TRUE(std::all_of(ours.bgr.begin(), ours.bgr.end(), [](uint8_t v) { return v == 132; }))
        << int(ours.bgr[0]);
}

TEST(RestartMarkers, FaultsAreMarkerMismatch) {
    struct FaultCase {
        const char* what;
        int atMarker;  // the marker before MCU atMarker + 1 is written wrongly
        std::function<void(BitWriter&)> write;
    };
    const FaultCase cases[] = {
        {"wrong number", 2, [](BitWriter& d) { d.Marker(0xD3); }},
        {"missing", 2, [](BitWriter& d) { d.Pad(); }},
        {"fill byte before it", 2,
         [](BitWriter& d) {
             d.Marker(0xFF);
             d.bytes.push_back(0xD2);
         }},
        {"no wrap: RST0 counted on as RST8 is not RST0", 8, [](BitWriter& d) { d.Marker(0xD7); }},
        {"another marker", 5, [](BitWriter& d) { d.Marker(0xD9); }},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> jpeg = RestartStream([&](BitWriter& data, int n) {
            if (n == c.atMarker)
                c.write(data);
            else
                data.Marker(static_cast<uint8_t>(0xD0 + n % 8));
        });
        HostDecode ours = DecodeBuffer(jpeg, 0);
        EXPECT_EQ(ours.bandCode, JD_E_MARKER_MISMATCH) << std::hex << ours.bandCode;
    }
}

// A damaged marker in the third band of a generated file: the first two
// bands come out as libjpeg's, the third fails; rowsDone already counts
// it, mcuIndex stays at its start.
TEST(RestartMarkers, FailureMidImageKeepsEarlierBands) {
    std::vector<uint8_t> jpeg = EncodeFixture(Fixture(4, 64, 64, 1));
    std::vector<size_t> markers = RestartMarkers(jpeg);
    ASSERT_EQ(markers.size(), 63u);
    ReferenceImage reference = ReferenceDecode(jpeg);
    ASSERT_TRUE(reference.ok);
    jpeg[markers[40] + 1] ^= 1;  // before MCU 41, in the band of MCUs 32-47

    Decoder decoder(jpeg);
    ASSERT_EQ(decoder.startCode, 0u);
    ASSERT_EQ(decoder.image->bandHeight, 16u);
    uint32_t rows = 0;
    for (int band = 0; band < 2; ++band) {
        ASSERT_EQ(GetJpegBand(decoder.image, &rows), 0u);
        ASSERT_EQ(rows, 16u);
        for (uint32_t k = 0; k < 16; ++k) {
            const uint8_t* row = decoder.image->bandBits + (15 - k) * decoder.image->rowStride;
            const uint8_t* expected = reference.bgr.data() + (band * 16 + k) * 64 * 3;
            ASSERT_EQ(std::memcmp(row, expected, 64 * 3), 0) << "band " << band << " row " << k;
        }
    }
    rows = 12345;
    EXPECT_EQ(GetJpegBand(decoder.image, &rows), JD_E_MARKER_MISMATCH);
    EXPECT_EQ(rows, 12345u);
    EXPECT_EQ(decoder.image->rowsDone, 48u);
    EXPECT_EQ(decoder.image->mcuIndex, 32u);
}

// ---- Damaged and truncated data -------------------------------------------

// Cut at every point of the entropy-coded data (the copy is exactly sized,
// so ASan catches any read past the end): every cut ends with an error,
// since at the least the EOI is missing.
TEST(DamagedData, TruncatedEverywhereEndsWithAnError) {
    struct TruncationCase {
        int layout;
        int restartInterval;
    };
    const TruncationCase cases[] = {{0, 0}, {0, 3}, {1, 0}, {2, 5}, {3, 1}, {4, 0}, {4, 2}};
    for (const TruncationCase& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.layout) + " restart " + std::to_string(c.restartInterval));
        std::vector<uint8_t> jpeg = EncodeFixture(Fixture(c.layout, 45, 37, c.restartInterval));
        size_t start = EntropyStart(jpeg);
        for (size_t cut = start; cut < jpeg.size(); ++cut) {
            std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));
            HostDecode ours = DecodeBuffer(truncated, 0);
            ASSERT_EQ(ours.startCode, 0u) << "cut " << cut;
            ASSERT_NE(ours.FirstError(), 0u) << "cut " << cut << " reported as success";
            ASSERT_LE(ours.rowsDelivered, ours.height);
        }
    }
}

// Bytes of the entropy-coded data overwritten (0xFF among them, which makes
// markers): the decoder ends, stays inside the input and the band, and a
// decode that reports success delivered every row.
TEST(DamagedData, CorruptedBytesStayInBounds) {
    std::vector<uint8_t> original = EncodeFixture(Fixture(0, 45, 37, 2));
    size_t start = EntropyStart(original);
    const uint8_t values[] = {0x00, 0xFF, 0x5A};
    for (size_t at = start; at + 2 < original.size(); at += 3) {
        for (uint8_t value : values) {
            std::vector<uint8_t> jpeg = original;
            jpeg[at] = value;
            HostDecode ours = DecodeBuffer(jpeg, 0);
            ASSERT_LE(ours.rowsDelivered, ours.height);
            if (ours.FirstError() == 0) {
                ASSERT_EQ(ours.rowsDelivered, ours.height);
            }
        }
    }
}

// ---- Band driver -----------------------------------------------------------

TEST(BandDriver, WorkedExampleRowsAndMcuIndex) {
    // 100 x 100, 2 x 2 sampling: 7 MCUs per MCU row; 48-row bands.
    std::vector<uint8_t> jpeg = EncodeFixture(Fixture(0, 100, 100));
    ReferenceImage reference = ReferenceDecode(jpeg);
    ASSERT_TRUE(reference.ok);
    Decoder decoder(jpeg, true, 300 * 48);
    ASSERT_EQ(decoder.startCode, 0u);
    JpegImage* image = decoder.image;
    ASSERT_EQ(image->bandHeight, 48u);
    const uint32_t expectedRows[] = {48, 48, 4, 0, 0};
    const uint32_t expectedMcuIndex[] = {21, 42, 49, 49, 49};
    std::vector<uint8_t> previousBitmap;
    uint32_t delivered = 0;
    for (int call = 0; call < 5; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        uint32_t rows = 12345;
        ASSERT_EQ(GetJpegBand(image, &rows), 0u);
        EXPECT_EQ(rows, expectedRows[call]);
        EXPECT_EQ(image->mcuIndex, expectedMcuIndex[call]);
        EXPECT_EQ(image->rowsDone, std::min(100u, 48u * (call + 1)));
        std::vector<uint8_t> bitmap(image->bandBits, image->bandBits + 48 * image->rowStride);
        // Delivered rows fill the bitmap from its top row down ...
        for (uint32_t k = 0; k < rows; ++k) {
            ASSERT_EQ(std::memcmp(image->bandBits + (47 - k) * image->rowStride,
                                  reference.bgr.data() + (delivered + k) * 300, 300),
                      0)
                << "row " << k;
        }
        // ... and the rows below a short band keep what the band before left.
        if (rows < 48 && !previousBitmap.empty()) {
            EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.begin() + (48 - rows) * image->rowStride,
                                   previousBitmap.begin()));
        }
        delivered += rows;
        previousBitmap = bitmap;
    }
    // The reader rests on EOI after the last MCU.
    EXPECT_EQ(image->cursor[0], 0xFF);
    EXPECT_EQ(image->cursor[1], 0xD9);
    EXPECT_EQ(EndJpegImage(image), 0u);
}

// The band driver hands the whole MCUs to emitFn, at their size, and the
// MCUs at the right and bottom edges to emitEdgeFn with their clipped size:
// the worked example (100 x 100, 2 x 2, 48-row bands) and an image whose
// size is a multiple of the MCU's (no edge MCU).
struct EmitCall {
    bool edge;
    uint32_t cols, rows;
    bool operator==(const EmitCall& other) const {
        return edge == other.edge && cols == other.cols && rows == other.rows;
    }
};
std::vector<EmitCall> emitCalls;
void RecordWhole(JpegImage*, uint8_t*, uint32_t cols, uint32_t rows) {
    emitCalls.push_back({false, cols, rows});
}
void RecordEdge(JpegImage*, uint8_t*, uint32_t cols, uint32_t rows) {
    emitCalls.push_back({true, cols, rows});
}

TEST(BandDriver, EdgeMcusGoToTheEdgeEmitter) {
    struct Case {
        uint32_t width, height;
        std::vector<EmitCall> band;  // the calls of each band, in order
    };
    std::vector<EmitCall> fullRow(6, EmitCall{false, 16, 16});
    fullRow.push_back({true, 4, 16});
    std::vector<EmitCall> lastRow(6, EmitCall{true, 16, 4});
    lastRow.push_back({true, 4, 4});
    std::vector<EmitCall> worked;
    for (int row = 0; row < 6; ++row) worked.insert(worked.end(), fullRow.begin(), fullRow.end());
    worked.insert(worked.end(), lastRow.begin(), lastRow.end());
    const Case cases[] = {{100, 100, worked}, {96, 96, std::vector<EmitCall>(36, EmitCall{false, 16, 16})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Decoder decoder(EncodeFixture(Fixture(0, c.width, c.height)), true, 3 * c.width * 48);
        ASSERT_EQ(decoder.startCode, 0u);
        decoder.image->emitFn = RecordWhole;
        decoder.image->emitEdgeFn = RecordEdge;
        emitCalls.clear();
        uint32_t rows = 0, done = 0;
        do {
            ASSERT_EQ(GetJpegBand(decoder.image, &rows), 0u);
            done += rows;
        } while (rows != 0);
        EXPECT_EQ(done, c.height);
        EXPECT_TRUE(emitCalls == c.band) << emitCalls.size() << " calls";
    }
}

// The fill bytes that bring each band row to a multiple of 4 bytes are
// never written (the band bitmap starts zero-filled), whatever the layout,
// also for an MCU clipped to one column.
TEST(BandDriver, RowFillBytesStayUntouched) {
    const uint32_t widths[] = {1, 17, 37};
    for (int layout = 0; layout < 5; ++layout) {
        for (uint32_t width : widths) {
            SCOPED_TRACE("layout " + std::to_string(layout) + " width " + std::to_string(width));
            Decoder decoder(EncodeFixture(Fixture(layout, width, 29)));
            ASSERT_EQ(decoder.startCode, 0u);
            JpegImage* image = decoder.image;
            ASSERT_NE(image->rowStride, 3 * width);
            uint32_t rows = 0;
            do {
                ASSERT_EQ(GetJpegBand(image, &rows), 0u);
                for (uint32_t r = 0; r < image->bandHeight; ++r)
                    for (uint32_t b = 3 * width; b < image->rowStride; ++b)
                        ASSERT_EQ(image->bandBits[r * image->rowStride + b], 0) << "row " << r;
            } while (rows != 0);
        }
    }
}

// ---- Calls out of order and scans refused ---------------------------------

TEST(ScanCallOrder, OutOfOrderCalls) {
    std::vector<uint8_t> jpeg = EncodeFixture(Fixture(0, 40, 24));
    {
        SCOPED_TRACE("GetJpegBand before StartJpegImage");
        Decoder decoder(jpeg, false);
        CreateJpegBand(decoder.image, nullptr, 0);
        uint32_t rows = 12345;
        EXPECT_EQ(GetJpegBand(decoder.image, &rows), JD_E_UNSUPPORTED_MARKER);
        EXPECT_EQ(rows, 12345u);
        EXPECT_EQ(decoder.image->rowsDone, 0u);
    }
    {
        SCOPED_TRACE("no band surface: nothing to deliver into");
        Decoder decoder(jpeg, false);
        ASSERT_EQ(StartJpegImage(decoder.image), 0u);
        uint32_t rows = 12345;
        EXPECT_EQ(GetJpegBand(decoder.image, &rows), JD_E_NO_MEMORY);
        EXPECT_EQ(rows, 12345u);
        EXPECT_EQ(decoder.image->rowsDone, 0u);
        EXPECT_EQ(decoder.image->mcuIndex, 0u);
    }
    {
        SCOPED_TRACE("second StartJpegImage, then the decode goes on unharmed");
        ReferenceImage reference = ReferenceDecode(jpeg);
        Decoder decoder(jpeg);
        ASSERT_EQ(decoder.startCode, 0u);
        uint32_t rows = 0;
        ASSERT_EQ(GetJpegBand(decoder.image, &rows), 0u);
        const uint8_t* cursor = decoder.image->cursor;
        EXPECT_EQ(StartJpegImage(decoder.image), JD_E_UNSUPPORTED_MARKER);
        EXPECT_EQ(decoder.image->blocksPerMcu, 6u);
        EXPECT_EQ(decoder.image->cursor, cursor);
        EXPECT_EQ(decoder.image->mcuIndex, 3u);
        while (decoder.image->rowsDone < decoder.image->height) {
            ASSERT_EQ(GetJpegBand(decoder.image, &rows), 0u);
            ASSERT_NE(rows, 0u);
        }
        EXPECT_EQ(EndJpegImage(decoder.image), 0u);
    }
    {
        SCOPED_TRACE("band released, or never made: JD_E_NO_MEMORY and nothing written");
        Decoder decoder(jpeg);
        ASSERT_EQ(decoder.startCode, 0u);
        ASSERT_TRUE(FreeJpegBand(decoder.image));
        uint32_t rows = 12345;
        EXPECT_EQ(GetJpegBand(decoder.image, &rows), JD_E_NO_MEMORY);
        EXPECT_EQ(rows, 12345u);
        EXPECT_EQ(decoder.image->rowsDone, 0u);
        EXPECT_EQ(decoder.image->mcuIndex, 0u);
    }
    if (!PlatformGivesDibSection(65535, 21840)) {
        // 65535 x 65535: a band the platform cannot give (64-bit Windows
        // gives it, and then there is no failed band to decode into).
        std::vector<uint8_t> huge = EncodeFixture(Fixture(4, 8, 8));
        size_t sof = FindMarker(huge, 0xC0);
        for (int i = 5; i < 9; ++i) huge[sof + i] = 0xFF;
        Decoder decoder(huge, false);
        ASSERT_EQ(decoder.headerCode, 0u);
        EXPECT_EQ(CreateJpegBand(decoder.image, nullptr, 0xFFFFFFFFu), nullptr);
        ASSERT_EQ(StartJpegImage(decoder.image), 0u);
        uint32_t rows = 12345;
        EXPECT_EQ(GetJpegBand(decoder.image, &rows), JD_E_NO_MEMORY);
        EXPECT_EQ(rows, 12345u);
        EXPECT_EQ(decoder.image->rowsDone, 0u);
    }
}

// Scan headers that StartJpegImage refuses: the cursor stays on the SOS
// marker and no band can be decoded after it.
TEST(ScanCallOrder, RefusedScanHeaders) {
    struct ScanPatch {
        const char* what;
        int layout;
        std::function<void(std::vector<uint8_t>&, size_t sos, size_t sof)> patch;
        uint32_t code;
    };
    const ScanPatch cases[] = {
        {"Ns 1 in a colour frame", 3,
         [](std::vector<uint8_t>& j, size_t sos, size_t) {
             j[sos + 4] = 1;
             j[sos + 3] = 8;
         },
         JD_E_UNSUPPORTED_LAYOUT},
        {"Ns 2", 3, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 4] = 2; },
         JD_E_UNSUPPORTED_LAYOUT},
        {"Ns 3 in a grey frame", 4,
         [](std::vector<uint8_t>& j, size_t sos, size_t) {
             j[sos + 4] = 3;
             j.insert(j.begin() + static_cast<ptrdiff_t>(sos + 7), {2, 0x00, 3, 0x00});
             j[sos + 3] = 12;
         },
         JD_E_UNSUPPORTED_LAYOUT},
        {"a component named twice", 0, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 9] = 2; },
         JD_E_UNSUPPORTED_LAYOUT},
        {"an unknown component", 0, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 9] = 4; },
         JD_E_UNKNOWN_COMPONENT},
        {"an absent DC table", 0, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 8] = 0x21; },
         JD_E_BAD_HUFFMAN_TABLE},
        {"an absent AC table", 4, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 6] = 0x03; },
         JD_E_BAD_HUFFMAN_TABLE},
        {"a table selector above 3", 0,
         [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 6] = 0x50; }, JD_E_BAD_HUFFMAN_TABLE},
        // Ls = 6 + 2 Ns, and nothing else (T.81 B.2.3).
        {"Ls 2", 4, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 3] = 2; },
         JD_E_UNSUPPORTED_MARKER},
        // The code must not depend on the byte after the segment, where Ns
        // would stand.
        {"Ls 2, then a byte 2", 0,
         [](std::vector<uint8_t>& j, size_t sos, size_t) {
             j[sos + 3] = 2;
             j[sos + 4] = 2;
         },
         JD_E_UNSUPPORTED_MARKER},
        {"Ls 1, then a byte 0", 4,
         [](std::vector<uint8_t>& j, size_t sos, size_t) {
             j[sos + 3] = 1;
             j[sos + 4] = 0;
         },
         JD_E_UNSUPPORTED_MARKER},
        {"Ls one short", 0, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 3] = 11; },
         JD_E_UNSUPPORTED_MARKER},
        {"Ls one long", 0, [](std::vector<uint8_t>& j, size_t sos, size_t) { j[sos + 3] = 13; },
         JD_E_UNSUPPORTED_MARKER},
        {"an absent quantisation table", 0,
         [](std::vector<uint8_t>& j, size_t, size_t sof) { j[sof + 18] = 2; }, JD_E_UNSUPPORTED_LAYOUT},
    };
    for (const ScanPatch& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> jpeg = EncodeFixture(Fixture(c.layout, 24, 16));
        c.patch(jpeg, FindMarker(jpeg, 0xDA), FindMarker(jpeg, 0xC0));
        Decoder decoder(jpeg, false);
        ASSERT_EQ(decoder.headerCode, 0u);
        CreateJpegBand(decoder.image, nullptr, 0);
        const uint8_t* sos = decoder.image->cursor;
        EXPECT_EQ(StartJpegImage(decoder.image), c.code) << std::hex << StartJpegImage(decoder.image);
        EXPECT_EQ(decoder.image->cursor, sos);
        uint32_t rows = 12345;
        EXPECT_EQ(GetJpegBand(decoder.image, &rows), JD_E_UNSUPPORTED_MARKER);
        EXPECT_EQ(rows, 12345u);
    }
}

// ---- Inverse DCT ------------------------------------------------------------

// A record with the conversion tables and MCU buffers of its own, for the
// inverse DCT and the emitters on their own.
struct StageRecord {
    JpegImage* image;
    DequantTable quant;
    std::vector<int32_t> coefficients;
    std::vector<int32_t> samples;
    std::vector<int32_t*> pointers;

    StageRecord(uint32_t blocks, LayoutFunction layout)
        : image(InitJpegImage(nullptr, 0)),
          coefficients(64 * blocks),
          samples(64 * blocks),
          pointers(64 * blocks) {
        BuildConversionTables(image);
        std::fill(std::begin(quant), std::end(quant), 1);
        image->quantTables[0] = &quant;
        image->blocksPerMcu = blocks;
        image->coefBuffer = coefficients.data();
        image->sampleBuffer = samples.data();
        image->rowPointers = pointers.data();
        layout(image->rowPointers, image->sampleBuffer);
        // Every block may hold all 64 coefficients, as the entropy decoder
        // would say of a full block; tests of short blocks lower it.
        std::fill(image->blockCoefficientEnd, image->blockCoefficientEnd + blocks, 64);
    }
    ~StageRecord() {
        image->quantTables[0] = nullptr;
        image->coefBuffer = nullptr;
        image->sampleBuffer = nullptr;
        image->rowPointers = nullptr;
        TermJpegImage(image);
    }
};

// The SIMD levels there are forms of; a comparison with the scalar form skips
// where this processor has no such form.
const SimdLevel kSimdLevels[] = {SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kNeon};

std::vector<InverseDctFunction> InverseDctVariants() {
    // Every form this processor runs, the scalar one first.
    std::vector<InverseDctFunction> variants = {
        KernelsFor(McuSampling::kH1V1, SimdLevel::kScalar).inverseDct};
    for (SimdLevel level : kSimdLevels)
        if (SimdLevelRuns(level)) variants.push_back(KernelsFor(McuSampling::kH1V1, level).inverseDct);
    return variants;
}

class SimdForm : public testing::TestWithParam<SimdLevel> {
  protected:
    void SetUp() override {
        if (!SimdLevelRuns(GetParam()))
            GTEST_SKIP() << "this processor has no " << SimdLevelName(GetParam()) << " forms";
    }
};

std::string SimdFormName(const testing::TestParamInfo<SimdLevel>& info) {
    std::string name = SimdLevelName(info.param);
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(Levels, SimdForm, testing::ValuesIn(kSimdLevels), SimdFormName);

TEST(InverseDct, FlatBlocksAndTheRangeTableWrap) {
    // DC-only block with multiplier 1: the shifted result is F[0] >> 5.
    struct FlatCase {
        int32_t shifted;
        int32_t sample;
    };
    const FlatCase cases[] = {{0, 128},  {20, 148}, {127, 255}, {128, 255}, {511, 255},  {-1, 127},
                              {-128, 0}, {-129, 0}, {-512, 0},  {512, 0},   {1023, 127}, {-513, 255}};
    for (InverseDctFunction idct : InverseDctVariants()) {
        for (const FlatCase& c : cases) {
            SCOPED_TRACE("shifted " + std::to_string(c.shifted));
            StageRecord stage(1, LayoutMcuH1V1);
            stage.coefficients[0] = c.shifted * 32;
            idct(stage.image);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(stage.samples[i], c.sample) << i;
        }
        {
            SCOPED_TRACE("DC 10 with quantiser 16 (multiplier 64)");
            StageRecord stage(1, LayoutMcuH1V1);
            stage.quant[0] = 64;
            stage.coefficients[0] = 10;
            idct(stage.image);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(stage.samples[i], 148) << i;
        }
    }
}

// Two blocks per MCU: the first block's rows go through pointers 0-7, the
// second's through 8-15, each dequantised with its component's table.
TEST(InverseDct, BlocksFollowTheirRowPointersAndTables) {
    for (InverseDctFunction idct : InverseDctVariants()) {
        StageRecord stage(4, LayoutMcuH2V1);
        DequantTable chroma;
        std::fill(std::begin(chroma), std::end(chroma), 2);
        stage.image->quantTables[1] = &chroma;
        stage.image->components[1].quantTable = 1;
        const uint32_t blockComponent[4] = {0, 0, 1, 1};
        std::copy(blockComponent, blockComponent + 4, stage.image->blockComponent);
        const int32_t dc[4] = {0, 320, 320, -320};
        for (int b = 0; b < 4; ++b) stage.coefficients[64 * b] = dc[b];
        idct(stage.image);
        stage.image->quantTables[1] = nullptr;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(stage.samples[16 * y + x], x < 8 ? 128 : 138) << x << "," << y;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(stage.samples[128 + i], 148) << i;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(stage.samples[192 + i], 108) << i;
    }
}

// Coefficients far beyond a valid stream's range overflow 32 bits; the
// arithmetic wraps (UBSan checks there is no signed overflow) and every
// sample stays 0-255. The variants agree on them too.
// Random multipliers and coefficients, or a few huge coefficients among
// zeros (every third round).
void FillExtremeBlock(StageRecord& stage, uint32_t seed, int round) {
    for (int i = 0; i < 64; ++i) {
        seed = seed * 1664525u + 1013904223u;
        stage.quant[i] = static_cast<int32_t>(seed >> 16) & 0x7FFF;
        seed = seed * 1664525u + 1013904223u;
        stage.coefficients[i] =
            round % 3 == 0 ? (i % 9 == 0 ? static_cast<int32_t>(seed) : 0) : static_cast<int32_t>(seed);
    }
}

TEST(InverseDct, ExtremeCoefficientsWrap) {
    uint32_t state = 7;
    for (int round = 0; round < 200; ++round) {
        for (InverseDctFunction idct : InverseDctVariants()) {
            StageRecord stage(1, LayoutMcuH1V1);
            FillExtremeBlock(stage, state, round);
            idct(stage.image);
            for (int32_t s : stage.samples) ASSERT_TRUE(s >= 0 && s <= 255);
        }
        state = state * 747796405u + 2891336453u;
    }
}

TEST_P(SimdForm, InverseDctEqualsTheScalarOneOnExtremes) {
    InverseDctFunction simd = KernelsFor(McuSampling::kH1V1, GetParam()).inverseDct;
    ASSERT_NE(simd, InverseDctMcu);
    uint32_t state = 7;
    for (int round = 0; round < 200; ++round) {
        StageRecord scalarStage(1, LayoutMcuH1V1), simdStage(1, LayoutMcuH1V1);
        FillExtremeBlock(scalarStage, state, round);
        FillExtremeBlock(simdStage, state, round);
        InverseDctMcu(scalarStage.image);
        simd(simdStage.image);
        ASSERT_EQ(simdStage.samples, scalarStage.samples) << "round " << round;
        state = state * 747796405u + 2891336453u;
    }
}

// Blocks whose coefficients end early in zigzag order, as most blocks of a
// photograph do: a form that skips the inputs known to be zero (the DC-only
// shortcut, the top-left 4 x 4) gives the scalar samples, also just past
// where such a shortcut stops applying. Each clears what it read.
TEST_P(SimdForm, InverseDctEqualsTheScalarOneOnShortBlocks) {
    InverseDctFunction simd = KernelsFor(McuSampling::kH1V1, GetParam()).inverseDct;
    uint32_t state = 3;
    for (uint8_t end = 1; end <= 16; ++end) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("end " + std::to_string(end) + " round " + std::to_string(round));
            StageRecord scalarStage(1, LayoutMcuH1V1), simdStage(1, LayoutMcuH1V1);
            for (StageRecord* stage : {&scalarStage, &simdStage}) {
                uint32_t seed = state;
                for (int i = 0; i < 64; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    stage->quant[i] = 1 + (static_cast<int32_t>(seed >> 16) & (round % 2 ? 0x7FFF : 0xFF));
                }
                for (int k = 0; k < end; ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    // Odd rounds: any 32-bit value; even rounds: a valid stream's range.
                    stage->coefficients[naturalOrder[k]] =
                        round % 2 ? static_cast<int32_t>(seed) : static_cast<int32_t>(seed >> 20) - 2048;
                }
                stage->image->blockCoefficientEnd[0] = end;
            }
            InverseDctMcu(scalarStage.image);
            simd(simdStage.image);
            ASSERT_EQ(simdStage.samples, scalarStage.samples);
            // Both leave the block cleared for the next MCU's coefficients.
            const std::vector<int32_t> cleared(64, 0);
            ASSERT_EQ(scalarStage.coefficients, cleared);
            ASSERT_EQ(simdStage.coefficients, cleared);
            state = state * 747796405u + 2891336453u;
        }
    }
}

// The 32-bit kernel of T.81 A.3.3 by the AAN factorisation over every column,
// then every row, with no shortcut: what each form's shortcuts must equal.
void FullInverseDct8(uint32_t* v, int step) {
    auto product = [](uint32_t x, int32_t k) {
        return static_cast<uint32_t>(static_cast<int32_t>(x * static_cast<uint32_t>(k)) >> 8);
    };
    uint32_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = v[i * step];
    uint32_t t10 = x[0] + x[4], t11 = x[0] - x[4], t13 = x[2] + x[6];
    uint32_t t12 = product(x[2] - x[6], 362) - t13;
    uint32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
    uint32_t z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
    uint32_t o7 = z11 + z13;
    uint32_t z5 = product(z10 + z12, 473);
    uint32_t o6 = product(z10, -669) + z5 - o7;
    uint32_t o5 = product(z11 - z13, 362) - o6;
    uint32_t o4 = product(z12, 277) - z5 + o5;
    const uint32_t out[8] = {e0 + o7, e1 + o6, e2 + o5, e3 - o4, e3 + o4, e2 - o5, e1 - o6, e0 - o7};
    for (int i = 0; i < 8; ++i) v[i * step] = out[i];
}

std::vector<int32_t> FullInverseDct(const int32_t* coefficients, const int32_t* quant,
                                    const uint8_t* rangeLimit) {
    uint32_t w[64];
    for (int i = 0; i < 64; ++i)
        w[i] = static_cast<uint32_t>(coefficients[i]) * static_cast<uint32_t>(quant[i]);
    for (int u = 0; u < 8; ++u) FullInverseDct8(w + u, 8);
    for (int v = 0; v < 8; ++v) FullInverseDct8(w + 8 * v, 1);
    std::vector<int32_t> samples(64);
    for (int i = 0; i < 64; ++i) samples[i] = rangeLimit[(static_cast<int32_t>(w[i]) >> 5) & 1023];
    return samples;
}

// Blocks at the edge of what a form in 16-bit lanes may take: the products'
// inputs of both passes at their largest for the coefficients' sizes. The
// sum over the columns of each column's largest AC product is what such a
// form can bound (at most 2870 keeps every product input of both passes
// within 16 bits); each block puts that sum on the columns one product of
// the second pass reads, with the signs that drive the first pass's output
// in one row, and so that product's input, to its largest. Also blocks with a
// DC term beyond 16 bits, and random blocks near the edge. The sums run just
// past it too, where a form must fall back to wider lanes.
TEST_P(SimdForm, InverseDctEqualsTheScalarOneAtTheNarrowEdge) {
    InverseDctFunction simd = KernelsFor(McuSampling::kH1V1, GetParam()).inverseDct;
    // The sign of each input's weight in each output of the kernel.
    int weightSign[8][8];
    for (int v = 0; v < 8; ++v) {
        uint32_t column[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        column[v] = 1u << 12;
        FullInverseDct8(column, 1);
        for (int r = 0; r < 8; ++r) weightSign[r][v] = static_cast<int32_t>(column[r]) < 0 ? -1 : 1;
    }
    // The second pass's product inputs: x2 - x6, x5 - x3 + x1 - x7, x5 - x3,
    // x1 + x7 - x5 - x3, x1 - x7 (column: sign).
    const std::vector<std::pair<int, int>> products[] = {{{2, 1}, {6, -1}},
                                                         {{5, 1}, {3, -1}, {1, 1}, {7, -1}},
                                                         {{5, 1}, {3, -1}},
                                                         {{1, 1}, {7, 1}, {5, -1}, {3, -1}},
                                                         {{1, 1}, {7, -1}}};
    auto compare = [&](const int32_t* coefficients, const std::string& what) {
        StageRecord scalarStage(1, LayoutMcuH1V1), simdStage(1, LayoutMcuH1V1);
        std::copy(coefficients, coefficients + 64, scalarStage.coefficients.begin());
        std::copy(coefficients, coefficients + 64, simdStage.coefficients.begin());
        InverseDctMcu(scalarStage.image);
        simd(simdStage.image);
        ASSERT_EQ(simdStage.samples, scalarStage.samples) << what;
    };
    int32_t block[64];
    for (int sum : {2860, 2870, 2871, 2900}) {
        for (size_t p = 0; p < std::size(products); ++p) {
            for (int r = 0; r < 8; ++r) {
                for (int flip : {1, -1}) {
                    for (int32_t dc : {0, 900, -70000, 1 << 30}) {
                        std::fill(block, block + 64, 0);
                        const auto& columns = products[p];
                        for (size_t i = 0; i < columns.size(); ++i) {
                            // The sum split over the product's columns.
                            int size = sum / static_cast<int>(columns.size()) +
                                       (static_cast<int>(i) < sum % static_cast<int>(columns.size()) ? 1 : 0);
                            for (int v = 0; v < 8; ++v)
                                block[8 * v + columns[i].first] =
                                    flip * columns[i].second * weightSign[r][v] * size;
                        }
                        block[0] = dc;
                        compare(block, "sum " + std::to_string(sum) + " product " + std::to_string(p) +
                                           " row " + std::to_string(r) + " sign " + std::to_string(flip) +
                                           " dc " + std::to_string(dc));
                    }
                }
            }
        }
    }
    uint32_t seed = 11;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 400; ++round) {
        // Column sizes adding up to 2860-2880, random signs and spread.
        int target = 2860 + static_cast<int>(next() >> 16) % 21;
        int sizes[8], total = 0;
        for (int u = 0; u < 8; ++u) total += sizes[u] = 1 + static_cast<int>(next() >> 20);
        for (int u = 0; u < 8; ++u) sizes[u] = sizes[u] * target / total;
        for (int i = 0; i < 64; ++i) {
            int size = sizes[i % 8];
            int32_t value = static_cast<int32_t>(next() >> 8) % (size + 1);
            block[i] = (next() & 1) ? value : -value;
        }
        for (int u = 0; u < 8; ++u) block[8 * (next() % 8) + u] = (next() & 1) ? sizes[u] : -sizes[u];
        block[0] = static_cast<int32_t>(next()) >> (round % 4 == 0 ? 0 : 18);
        compare(block, "round " + std::to_string(round));
    }
}

// The kernel's linear map (its products without the floors, exact in
// doubles for multipliers in 256ths): the largest |a(r, i)| over the outputs
// r of each input i, in 256ths rounded up, is the 16-bit form's row weight.
TEST(InverseDct, NarrowBoundWeightsFromTheKernel) {
    auto kernel = [](const double* x, double* out) {
        auto m = [](double v, int k) { return v * k / 256; };
        double t10 = x[0] + x[4], t11 = x[0] - x[4], t13 = x[2] + x[6];
        double t12 = m(x[2] - x[6], 362) - t13;
        double e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
        double z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
        double o7 = z11 + z13, z5 = m(z10 + z12, 473);
        double o6 = m(z10, -669) + z5 - o7, o5 = m(z11 - z13, 362) - o6, o4 = m(z12, 277) - z5 + o5;
        const double result[8] = {e0 + o7, e1 + o6, e2 + o5, e3 - o4, e3 + o4, e2 - o5, e1 - o6, e0 - o7};
        std::copy(result, result + 8, out);
    };
    for (int i = 0; i < 8; ++i) {
        double x[8] = {}, out[8];
        x[i] = 1;
        kernel(x, out);
        double largest = 0;
        for (double v : out) largest = std::max(largest, std::fabs(v));
        EXPECT_EQ(kNarrowIdctRowWeight[i], static_cast<uint16_t>(std::ceil(256 * largest))) << i;
    }
}

// The zigzag index of natural position p (T.81 Figure A.6).
uint32_t ZigzagIndex(int p) {
    uint32_t k = 0;
    while (naturalOrder[k] != p) ++k;
    return k;
}

// Blocks at the 16-bit form's bound (idct_constants.h) and past it (by one,
// by 1/32 and twice): the whole budget on one coefficient, or split over the
// inputs of one product of the column or the row pass with the signs that
// add up, beside any DC value and any values of the other three
// coefficients outside the bound; those within the top-left 4 x 4 also as
// blocks that end there. A form taking the blocks within the bound in
// 16-bit lanes gives the scalar samples.
TEST_P(SimdForm, InverseDctEqualsTheScalarOneAtTheNarrowBound) {
    InverseDctFunction simd = KernelsFor(McuSampling::kH1V1, GetParam()).inverseDct;
    struct Spread {
        const char* name;
        std::vector<int> positions;  // natural positions of the budget
        std::vector<int> signs;
    };
    std::vector<Spread> spreads;
    for (int p = 0; p < 64; ++p) {
        if (p / 8 % 4 == 0 && p % 8 % 4 == 0) continue;
        spreads.push_back({"one coefficient", {p}, {1}});
        spreads.push_back({"one negative coefficient", {p}, {-1}});
    }
    // The products' inputs: x2 - x6, x5 - x3 + x1 - x7, x5 - x3, x1 + x7 - x5 - x3, x1 - x7.
    const std::vector<std::vector<int>> inputs = {{2, 6}, {5, 3, 1, 7}, {5, 3}, {1, 7, 5, 3}, {1, 7}};
    const std::vector<std::vector<int>> inputSigns = {
        {1, -1}, {1, -1, 1, -1}, {1, -1}, {1, 1, -1, -1}, {1, -1}};
    for (int line = 0; line < 8; ++line) {
        for (size_t k = 0; k < inputs.size(); ++k) {
            Spread column{"a column-pass product", {}, inputSigns[k]},
                row{"a row-pass product", {}, inputSigns[k]};
            for (int x : inputs[k]) {
                column.positions.push_back(8 * x + line);
                row.positions.push_back(8 * line + x);
            }
            spreads.push_back(column);
            spreads.push_back(row);
        }
    }
    const int32_t quantTop[] = {1, 64, 2000};
    uint32_t seed = 5;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int32_t top : quantTop) {
        for (const Spread& spread : spreads) {
            // At the bound, one past it, 1/32 past it (where products no
            // longer fit 16 bits: the weights are 256ths of the multipliers)
            // and twice the bound.
            const char* const kPast[] = {"", ", one past the bound", ", 1/32 past the bound",
                                         ", twice the bound"};
            // A spread within zigzag positions 0-9 (the top-left 4 x 4) also
            // as a block that ends there, without the three outside ones.
            bool shortBlock = true;
            for (int p : spread.positions) shortBlock = shortBlock && ZigzagIndex(p) < 10;
            for (int past = 0; past < 8; ++past) {
                const bool ending = past >= 4;
                if (ending && !shortBlock) break;
                SCOPED_TRACE(std::string(spread.name) + " at " + std::to_string(spread.positions[0]) +
                             ", multipliers to " + std::to_string(top) + kPast[past % 4] +
                             (ending ? ", block ending at zigzag position 10" : ""));
                StageRecord scalarStage(1, LayoutMcuH1V1), simdStage(1, LayoutMcuH1V1);
                DequantTable quant;
                for (int32_t& q : quant) q = 1 + static_cast<int32_t>(next() >> 8) % top;
                std::vector<int32_t> coefficients(64, 0);
                coefficients[0] = static_cast<int32_t>(next());
                if (!ending)
                    for (int p : {4, 32, 36}) coefficients[p] = static_cast<int32_t>(next() % 65535) - 32767;
                // Each position's share of the bound, by its weight.
                int32_t budget = kNarrowIdctBound / static_cast<int32_t>(spread.positions.size());
                for (size_t j = 0; j < spread.positions.size(); ++j) {
                    int p = spread.positions[j];
                    int32_t weight =
                        p / 8 % 4 != 0 || p % 8 % 4 != 0
                            ? (kNarrowIdctRowWeight[p % 8 % 4 == 0 ? 0 : p / 8] * quant[p] + 255) / 256
                            : 0;
                    int32_t share = past % 4 == 2   ? budget + budget / 32
                                    : past % 4 == 3 ? 2 * budget
                                                    : budget;
                    int32_t magnitude =
                        std::min(32767, share / std::max(weight, 1) + (past % 4 == 1 && j == 0 ? 1 : 0));
                    coefficients[p] = spread.signs[j] * magnitude;
                }
                for (StageRecord* stage : {&scalarStage, &simdStage}) {
                    std::copy(std::begin(quant), std::end(quant), stage->quant);
                    std::copy(coefficients.begin(), coefficients.end(), stage->coefficients.begin());
                    if (ending) stage->image->blockCoefficientEnd[0] = 10;
                }
                InverseDctMcu(scalarStage.image);
                simd(simdStage.image);
                ASSERT_EQ(simdStage.samples, scalarStage.samples);
            }
        }
    }
    // Weighted sums past 2^32 whose low 32 bits are within the bound: the
    // sums of columns 0 and 1 saturate (2^31 - 1 each: two coefficients of
    // 32767 with multipliers 32767 per column), those of columns 2 and 3
    // add 4 each.
    SCOPED_TRACE("weighted sums of 2^32 + 6");
    StageRecord scalarStage(1, LayoutMcuH1V1), simdStage(1, LayoutMcuH1V1);
    for (StageRecord* stage : {&scalarStage, &simdStage}) {
        for (int p : {8, 16, 9, 17}) stage->quant[p] = stage->coefficients[p] = 32767;
        stage->coefficients[10] = 2;
        stage->coefficients[11] = -2;
        stage->coefficients[0] = 1000;
    }
    InverseDctMcu(scalarStage.image);
    simd(simdStage.image);
    ASSERT_EQ(simdStage.samples, scalarStage.samples);
}

// Blocks whose nonzero coefficients fill only part of the block, chosen to hit
// each shortcut a form may take (no AC term, only column 0, rows 4-7 zero,
// columns 4-7 zero, both) and to sit one coefficient past its edge. Each
// block of a three-block MCU (a dense block first, whose leftovers a
// shortcut must not read) equals the full form and is left cleared.
TEST(InverseDct, SparseBlocksEqualTheFullForm) {
    struct Pattern {
        const char* name;
        std::vector<int> positions;  // natural (row-major) positions that may be nonzero
    };
    auto rect = [](int rows, int columns) {
        std::vector<int> positions;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) positions.push_back(8 * r + c);
        return positions;
    };
    const Pattern patterns[] = {
        {"DC only", {0}},
        {"(1,0): column 0 only", {0, 8}},
        {"column 0 whole", rect(8, 1)},
        {"(0,1) alone", {1}},
        {"(3,3) alone", {27}},
        {"top-left 4x4", rect(4, 4)},
        {"(4,0) below the 4x4", {0, 27, 32}},
        {"(0,4) right of the 4x4", {0, 27, 4}},
        {"(4,4)", {0, 36}},
        {"(7,7) alone", {63}},
        {"rows 0-3", rect(4, 8)},
        {"columns 0-3", rect(8, 4)},
        {"row 0", rect(1, 8)},
        {"(7,3) and (3,7)", {0, 59, 31}},
        {"every position", rect(8, 8)},
    };
    struct Values {
        const char* name;
        uint32_t coefficientMask;  // of a random 32-bit value, then made signed around 0
        int32_t quantMask;
    };
    // A valid stream's range; products past 16 bits; any 32-bit value (wraps).
    const Values values[] = {{"valid", 0x7FF, 0xFF}, {"large", 0x7FFF, 0x3FF}, {"any", 0xFFFFFFFF, 0x7FFF}};
    uint32_t seed = 11;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (InverseDctFunction idct : InverseDctVariants()) {
        for (const Pattern& pattern : patterns) {
            for (const Values& range : values) {
                for (int round = 0; round < 8; ++round) {
                    SCOPED_TRACE(std::string(pattern.name) + ", " + range.name + " values, round " +
                                 std::to_string(round));
                    StageRecord stage(3, LayoutMcuH1V1);
                    for (int32_t& q : stage.quant)
                        q = 1 + (static_cast<int32_t>(next() >> 8) & range.quantMask);
                    for (int i = 0; i < 64; ++i)
                        stage.coefficients[i] = static_cast<int32_t>(next() >> 20) - 2048;
                    for (int b = 1; b < 3; ++b) {
                        uint32_t end = 0;
                        for (int position : pattern.positions) {
                            uint32_t v = next();
                            int32_t value = range.coefficientMask == 0xFFFFFFFF
                                                ? static_cast<int32_t>(v)
                                                : static_cast<int32_t>(v & range.coefficientMask) -
                                                      static_cast<int32_t>(range.coefficientMask / 2);
                            // Round 0 puts the largest magnitudes everywhere.
                            if (round == 0) value = (v & 1) ? INT32_MIN : INT32_MAX;
                            stage.coefficients[64 * b + position] = value;
                            if (value != 0) {
                                uint32_t k = 0;
                                while (naturalOrder[k] != position) ++k;
                                end = std::max(end, k + 1);
                            }
                        }
                        stage.image->blockCoefficientEnd[b] = static_cast<uint8_t>(end);
                    }
                    std::vector<int32_t> expected;
                    for (int b = 0; b < 3; ++b) {
                        std::vector<int32_t> block = FullInverseDct(stage.coefficients.data() + 64 * b,
                                                                    stage.quant, stage.image->idctRangeLimit);
                        expected.insert(expected.end(), block.begin(), block.end());
                    }
                    idct(stage.image);
                    ASSERT_EQ(stage.samples, expected);
                    ASSERT_EQ(stage.coefficients, std::vector<int32_t>(3 * 64, 0));
                }
            }
        }
    }
}

// A coefficient whose product with its quantiser wraps to 0 adds nothing, yet
// it was written and must be cleared for the next MCU.
TEST(InverseDct, CoefficientsThatDequantiseToZeroAreCleared) {
    for (InverseDctFunction idct : InverseDctVariants()) {
        for (int position : {1, 8, 27, 32, 4, 36, 63}) {
            SCOPED_TRACE("position " + std::to_string(position));
            StageRecord stage(1, LayoutMcuH1V1);
            stage.quant[position] = 1 << 16;
            stage.coefficients[0] = 320;
            stage.coefficients[position] = 1 << 16;
            uint32_t k = 0;
            while (naturalOrder[k] != position) ++k;
            stage.image->blockCoefficientEnd[0] = static_cast<uint8_t>(k + 1);
            idct(stage.image);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(stage.samples[i], 138) << i;
            ASSERT_EQ(stage.coefficients, std::vector<int32_t>(64, 0));
        }
    }
}

// ---- MCU layouts ------------------------------------------------------------

struct LayoutCase {
    const char* name;
    LayoutFunction layout;
    EmitFunction emit;
    EmitFunction edge;
    uint32_t blocks;
    uint32_t mcuWidth;
    uint32_t mcuHeight;
    McuSampling sampling;
    McuColours colours;
};

const LayoutCase kLayoutCases[] = {
    {"H2V2", LayoutMcuH2V2, EmitMcuH2V2, EmitMcuH2V2Edge, 6, 16, 16, McuSampling::kH2V2, McuColours::kYCbCr},
    {"H2V1", LayoutMcuH2V1, EmitMcuH2V1, EmitMcuH2V1Edge, 4, 16, 8, McuSampling::kH2V1, McuColours::kYCbCr},
    {"H1V2", LayoutMcuH1V2, EmitMcuH1V2, EmitMcuH1V2Edge, 4, 8, 16, McuSampling::kH1V2, McuColours::kYCbCr},
    {"H1V1", LayoutMcuH1V1, EmitMcuH1V1, EmitMcuH1V1Edge, 3, 8, 8, McuSampling::kH1V1, McuColours::kYCbCr},
    {"Grey", LayoutMcuH1V1, EmitMcuGray, EmitMcuGrayEdge, 1, 8, 8, McuSampling::kGrey, McuColours::kYCbCr},
    {"RGB H2V2", LayoutMcuH2V2, EmitMcuRgbH2V2, EmitMcuRgbH2V2Edge, 6, 16, 16, McuSampling::kH2V2,
     McuColours::kRgb},
    {"RGB H2V1", LayoutMcuH2V1, EmitMcuRgbH2V1, EmitMcuRgbH2V1Edge, 4, 16, 8, McuSampling::kH2V1,
     McuColours::kRgb},
    {"RGB H1V2", LayoutMcuH1V2, EmitMcuRgbH1V2, EmitMcuRgbH1V2Edge, 4, 8, 16, McuSampling::kH1V2,
     McuColours::kRgb},
    {"RGB H1V1", LayoutMcuH1V1, EmitMcuRgbH1V1, EmitMcuRgbH1V1Edge, 3, 8, 8, McuSampling::kH1V1,
     McuColours::kRgb},
};

TEST(McuLayouts, EveryByteWrittenExactlyOnce) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> samples(64 * c.blocks);
        std::vector<int32_t*> pointers(64 * c.blocks, nullptr);
        c.layout(pointers.data(), samples.data());
        std::vector<int> writes(samples.size(), 0);
        for (uint32_t p = 0; p < 8 * c.blocks; ++p) {
            ptrdiff_t start = pointers[p] - samples.data();
            ASSERT_TRUE(start >= 0 && start + 8 <= static_cast<ptrdiff_t>(samples.size())) << "pointer " << p;
            for (int i = 0; i < 8; ++i) ++writes[static_cast<size_t>(start + i)];
        }
        EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), [](int n) { return n == 1; }));
    }
}

TEST(McuLayouts, LumaSamplesWhereTheEmittersReadThem) {
    struct SpotCase {
        const char* name;
        LayoutFunction layout;
        uint32_t blocksAcross;
        uint32_t x, y;
        ptrdiff_t byteOffset;
    };
    const SpotCase cases[] = {
        {"H2V2 (15,15)", LayoutMcuH2V2, 2, 15, 15, 1020}, {"H2V2 (0,1)", LayoutMcuH2V2, 2, 0, 1, 512},
        {"H2V2 (8,8)", LayoutMcuH2V2, 2, 8, 8, 288},      {"H2V2 (1,0)", LayoutMcuH2V2, 2, 1, 0, 4},
        {"H1V2 (7,15)", LayoutMcuH1V2, 1, 7, 15, 508},    {"H1V2 (0,8)", LayoutMcuH1V2, 1, 0, 8, 128},
        {"H2V1 (15,7)", LayoutMcuH2V1, 2, 15, 7, 508},    {"H2V1 (8,0)", LayoutMcuH2V1, 2, 8, 0, 32},
    };
    for (const SpotCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> samples(64 * 6);
        std::vector<int32_t*> pointers(64 * 6);
        c.layout(pointers.data(), samples.data());
        uint32_t block = (c.y / 8) * c.blocksAcross + c.x / 8;
        int32_t* at = pointers[8 * block + c.y % 8] + c.x % 8;
        EXPECT_EQ(reinterpret_cast<uint8_t*>(at) - reinterpret_cast<uint8_t*>(samples.data()), c.byteOffset);
    }
}

// ---- Emitters ---------------------------------------------------------------

// The edge emitter writes exactly the top-left cols x rows pixels of the
// whole MCU, and not a byte more: the rest of each row, its padding and the
// rows below keep their sentinel. A whole MCU agrees with libjpeg through
// the conformance tests, so the whole emit is the reference here; it too
// writes nothing beyond the MCU.
TEST(Emitters, ClippedMcuWritesItsPixelsOnly) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        StageRecord stage(c.blocks, c.layout);
        uint32_t state = c.blocks;
        for (int32_t& s : stage.samples) {
            state = state * 1664525u + 1013904223u;
            s = static_cast<int32_t>(state >> 24);
        }
        const uint32_t stride = 3 * c.mcuWidth + 5;
        stage.image->rowStride = stride;
        const size_t bytes = size_t{stride} * c.mcuHeight;
        std::vector<uint8_t> full(bytes, 0xAA);
        c.emit(stage.image, full.data() + (c.mcuHeight - 1) * stride, c.mcuWidth, c.mcuHeight);
        for (uint32_t j = 0; j < c.mcuHeight; ++j)
            for (uint32_t b = 3 * c.mcuWidth; b < stride; ++b) ASSERT_EQ(full[j * stride + b], 0xAA);
        for (uint32_t rows = 1; rows <= c.mcuHeight; ++rows) {
            for (uint32_t cols = 1; cols <= c.mcuWidth; ++cols) {
                std::vector<uint8_t> clipped(bytes, 0xAA);
                c.edge(stage.image, clipped.data() + (c.mcuHeight - 1) * stride, cols, rows);
                for (uint32_t j = 0; j < c.mcuHeight; ++j) {
                    size_t row = (c.mcuHeight - 1 - j) * stride;
                    for (uint32_t b = 0; b < stride; ++b) {
                        uint8_t expected = j < rows && b < 3 * cols ? full[row + b] : 0xAA;
                        ASSERT_EQ(clipped[row + b], expected)
                            << "cols " << cols << " rows " << rows << " MCU row " << j << " byte " << b;
                    }
                }
            }
        }
    }
}

// The SIMD emitters give the scalar ones' bytes, for whole MCUs and for
// every clip of every layout.
TEST_P(SimdForm, EmitterEqualsTheScalarOne) {
    for (size_t n = 0; n < std::size(kLayoutCases); ++n) {
        const LayoutCase& c = kLayoutCases[n];
        {
            SCOPED_TRACE(c.name);
            ScanKernels chosen = KernelsFor(c.sampling, GetParam(), c.colours);
            ScanKernels scalar = KernelsFor(c.sampling, SimdLevel::kScalar, c.colours);
            ASSERT_EQ(scalar.emit, c.emit);
            ASSERT_EQ(scalar.emitEdge, c.edge);
            StageRecord stage(c.blocks, c.layout);
            const uint32_t stride = 3 * c.mcuWidth + 5;
            stage.image->rowStride = stride;
            const size_t bytes = size_t{stride} * c.mcuHeight;
            uint32_t state = 11 * c.blocks;
            for (int round = 0; round < 4; ++round) {
                for (int32_t& s : stage.samples) {
                    state = state * 1664525u + 1013904223u;
                    // Round 0 holds the extremes, where clamping decides.
                    s = round == 0 ? ((state >> 24) & 1) * 255 : static_cast<int32_t>(state >> 24);
                }
                std::vector<uint8_t> whole(bytes, 0xAA), simdWhole(bytes, 0xAA);
                c.emit(stage.image, whole.data() + (c.mcuHeight - 1) * stride, c.mcuWidth, c.mcuHeight);
                chosen.emit(stage.image, simdWhole.data() + (c.mcuHeight - 1) * stride, c.mcuWidth,
                            c.mcuHeight);
                ASSERT_TRUE(whole == simdWhole) << "round " << round << ", whole";
                for (uint32_t rows = 1; rows <= c.mcuHeight; ++rows) {
                    for (uint32_t cols = 1; cols <= c.mcuWidth; ++cols) {
                        std::vector<uint8_t> edge(bytes, 0xAA), simd(bytes, 0xAA);
                        c.edge(stage.image, edge.data() + (c.mcuHeight - 1) * stride, cols, rows);
                        chosen.emitEdge(stage.image, simd.data() + (c.mcuHeight - 1) * stride, cols, rows);
                        ASSERT_TRUE(edge == simd)
                            << "round " << round << " cols " << cols << " rows " << rows;
                    }
                }
            }
        }
    }
}

// Every (Cb, Cr) pair with every luma value, through each YCbCr layout's
// whole MCUs, and every grey value: the SIMD emitter gives the scalar one's
// bytes. A chroma pair
// covers H x V pixels of an MCU; over 256 / (H x V) MCUs with the same 64
// pairs its pixels take each luma value once. The SIMD forms compute the
// terms by other formulas than the tables (colour_constants.h), exact only
// over the chroma range, which this covers whole.
TEST_P(SimdForm, EmitterEqualsTheScalarOneOnEveryChromaPairAndLuma) {
    const McuSampling samplings[] = {McuSampling::kH2V2, McuSampling::kH2V1, McuSampling::kH1V2,
                                     McuSampling::kH1V1};
    for (size_t n = 0; n < std::size(samplings); ++n) {
        const LayoutCase& c = kLayoutCases[n];
        SCOPED_TRACE(c.name);
        EmitFunction chosen = KernelsFor(samplings[n], GetParam()).emit;
        const uint32_t h = c.mcuWidth / 8, v = c.mcuHeight / 8, covered = h * v;
        StageRecord stage(c.blocks, c.layout);
        const uint32_t stride = 3 * c.mcuWidth;
        stage.image->rowStride = stride;
        const size_t bytes = size_t{stride} * c.mcuHeight;
        std::vector<uint8_t> scalar(bytes), simd(bytes);
        int32_t** rows = stage.image->rowPointers;
        for (uint32_t first = 0; first < 65536; first += 64) {
            for (uint32_t k = 0; k < 64; ++k) {
                rows[8 * covered + k / 8][k % 8] = static_cast<int32_t>((first + k) & 255);
                rows[8 * covered + 8 + k / 8][k % 8] = static_cast<int32_t>((first + k) >> 8);
            }
            for (uint32_t round = 0; round < 256 / covered; ++round) {
                for (uint32_t y = 0; y < c.mcuHeight; ++y) {
                    for (uint32_t x = 0; x < c.mcuWidth; ++x) {
                        uint32_t pair = (y / v) * 8 + x / h, share = (y % v) * h + x % h;
                        rows[8 * ((y / 8) * h + x / 8) + y % 8][x % 8] =
                            static_cast<int32_t>((round * covered + share + 37 * pair) & 255);
                    }
                }
                c.emit(stage.image, scalar.data() + (c.mcuHeight - 1) * stride, c.mcuWidth, c.mcuHeight);
                chosen(stage.image, simd.data() + (c.mcuHeight - 1) * stride, c.mcuWidth, c.mcuHeight);
                ASSERT_TRUE(scalar == simd) << "pairs from " << first << ", round " << round;
            }
        }
    }
    SCOPED_TRACE("Grey");
    EmitFunction chosen = KernelsFor(McuSampling::kGrey, GetParam()).emit;
    StageRecord stage(1, LayoutMcuH1V1);
    stage.image->rowStride = 24;
    std::vector<uint8_t> scalar(24 * 8), simd(24 * 8);
    for (int32_t round = 0; round < 4; ++round) {
        for (int32_t i = 0; i < 64; ++i) stage.samples[static_cast<size_t>(i)] = 64 * round + i;
        EmitMcuGray(stage.image, scalar.data() + 7 * 24, 8, 8);
        chosen(stage.image, simd.data() + 7 * 24, 8, 8);
        ASSERT_TRUE(scalar == simd) << "round " << round;
    }
}

// Scan start takes the layout, inverse DCT and emitter of one sampling
// and the frame's colours together, under the record's cap. Components
// 'R', 'G', 'B' with no marker are RGB; a JFIF marker makes them YCbCr.
TEST(KernelChoice, ScanStartTakesTheSamplingsKernelsUnderTheCap) {
    struct Case {
        int components;
        uint32_t sampling;
        McuSampling kind;
        LayoutFunction layout;
        EmitFunction scalarEmit;
        EmitFunction scalarEdge;
        bool rgbIds;
        bool jfif;
        McuColours colours;
    };
    const Case cases[] = {
        {3, 0x22, McuSampling::kH2V2, LayoutMcuH2V2, EmitMcuH2V2, EmitMcuH2V2Edge, false, false,
         McuColours::kYCbCr},
        {3, 0x21, McuSampling::kH2V1, LayoutMcuH2V1, EmitMcuH2V1, EmitMcuH2V1Edge, false, false,
         McuColours::kYCbCr},
        {3, 0x12, McuSampling::kH1V2, LayoutMcuH1V2, EmitMcuH1V2, EmitMcuH1V2Edge, false, false,
         McuColours::kYCbCr},
        {3, 0x11, McuSampling::kH1V1, LayoutMcuH1V1, EmitMcuH1V1, EmitMcuH1V1Edge, false, false,
         McuColours::kYCbCr},
        {1, 0x11, McuSampling::kGrey, LayoutMcuH1V1, EmitMcuGray, EmitMcuGrayEdge, false, false,
         McuColours::kYCbCr},
        {3, 0x22, McuSampling::kH2V2, LayoutMcuH2V2, EmitMcuRgbH2V2, EmitMcuRgbH2V2Edge, true, false,
         McuColours::kRgb},
        {3, 0x21, McuSampling::kH2V1, LayoutMcuH2V1, EmitMcuRgbH2V1, EmitMcuRgbH2V1Edge, true, false,
         McuColours::kRgb},
        {3, 0x12, McuSampling::kH1V2, LayoutMcuH1V2, EmitMcuRgbH1V2, EmitMcuRgbH1V2Edge, true, false,
         McuColours::kRgb},
        {3, 0x11, McuSampling::kH1V1, LayoutMcuH1V1, EmitMcuRgbH1V1, EmitMcuRgbH1V1Edge, true, false,
         McuColours::kRgb},
        {3, 0x11, McuSampling::kH1V1, LayoutMcuH1V1, EmitMcuH1V1, EmitMcuH1V1Edge, true, true,
         McuColours::kYCbCr},
        {1, 0x11, McuSampling::kGrey, LayoutMcuH1V1, EmitMcuGray, EmitMcuGrayEdge, true, false,
         McuColours::kYCbCr},
    };
    for (const Case& c : cases) {
        for (SimdLevel cap : {SimdLevel::kScalar, SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kNeon}) {
            SCOPED_TRACE(std::to_string(c.sampling) + (c.rgbIds ? " R G B" : "") + (c.jfif ? " JFIF" : "") +
                         " capped at " + SimdLevelName(cap));
            std::unique_ptr<JpegImage, decltype(&TermJpegImage)> image(InitJpegImage(nullptr, 0),
                                                                       TermJpegImage);
            ASSERT_NE(image, nullptr);
            image->componentCount = c.components;
            image->components[0].hSamp = c.sampling >> 4;
            image->components[0].vSamp = c.sampling & 15;
            for (uint32_t k = 0; k < 3; ++k) image->components[k].id = c.rgbIds ? "RGB"[k] : k + 1;
            image->jfifSeen = c.jfif;
            image->simdCapSet = 1;
            image->simdCap = cap;
            ChooseKernels(image.get());
            ScanKernels expected = KernelsFor(c.kind, cap, c.colours);
            EXPECT_EQ(image->layoutFn, c.layout);
            EXPECT_EQ(image->inverseDctFn, expected.inverseDct);
            EXPECT_EQ(image->emitFn, expected.emit);
            EXPECT_EQ(image->emitEdgeFn, expected.emitEdge);
            if (cap == SimdLevel::kScalar) {
                EXPECT_EQ(image->inverseDctFn, InverseDctMcu);
                EXPECT_EQ(image->emitFn, c.scalarEmit);
                EXPECT_EQ(image->emitEdgeFn, c.scalarEdge);
            }
        }
    }
}

// Every (Cb, Cr) pair, at luma 0, 255 and a value that varies with the pair,
// gives the bytes of the conversion tables (derived from JFIF's formulas in
// conversion_tables_test): the emitters compute some of those terms
// instead of looking them up. Each form of the 4:4:4 emitter that runs
// here, the scalar one first.
TEST(Emitters, EveryChromaPairAsTheTablesGiveIt) {
    StageRecord stage(3, LayoutMcuH1V1);
    stage.image->rowStride = 24;
    const JpegImage* image = stage.image;
    const uint8_t* rangeLimit = image->sampleRangeLimit;
    std::vector<EmitFunction> forms = {KernelsFor(McuSampling::kH1V1, SimdLevel::kScalar).emit};
    for (SimdLevel level : kSimdLevels)
        if (SimdLevelRuns(level)) forms.push_back(KernelsFor(McuSampling::kH1V1, level).emit);
    std::vector<uint8_t> band(24 * 8);
    uint8_t* top = band.data() + 7 * 24;
    for (size_t form = 0; form < forms.size(); ++form) {
        for (int lumaCase = 0; lumaCase < 3; ++lumaCase) {
            for (uint32_t first = 0; first < 65536; first += 64) {
                for (uint32_t k = 0; k < 64; ++k) {
                    uint32_t pair = first + k;
                    stage.samples[k] = lumaCase == 0   ? 0
                                       : lumaCase == 1 ? 255
                                                       : (pair * 97 + (pair >> 8)) & 255;
                    stage.samples[64 + k] = static_cast<int32_t>(pair & 255);
                    stage.samples[128 + k] = static_cast<int32_t>(pair >> 8);
                }
                forms[form](stage.image, top, 8, 8);
                for (uint32_t k = 0; k < 64; ++k) {
                    int y = stage.samples[k], cb = stage.samples[64 + k], cr = stage.samples[128 + k];
                    const uint8_t expected[3] = {
                        image->cbToB[cb][y], rangeLimit[y + ((image->cbToG[cb] + image->crToG[cr]) >> 16)],
                        image->crToR[cr][y]};
                    const uint8_t* pixel = top - (k / 8) * 24 + 3 * (k % 8);
                    ASSERT_TRUE(std::equal(expected, expected + 3, pixel))
                        << "form " << form << " y " << y << " cb " << cb << " cr " << cr;
                }
            }
        }
    }
}

TEST(Emitters, NeutralChromaAndClamps) {
    StageRecord stage(3, LayoutMcuH1V1);
    stage.image->rowStride = 24;
    std::vector<uint8_t> band(24 * 8);
    uint8_t* top = band.data() + 7 * 24;
    struct ColourCase {
        int32_t y, cb, cr;
        uint8_t blue, green, red;
    };
    const ColourCase cases[] = {
        // Worked from JFIF's equations in 16-bit fixed point, rounded, clamped.
        {77, 128, 128, 77, 77, 77}, {0, 0, 128, 0, 44, 0},          {255, 128, 255, 255, 164, 255},
        {100, 50, 200, 0, 75, 201}, {255, 255, 255, 255, 121, 255}, {0, 0, 0, 0, 135, 0},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.cb) + "," + std::to_string(c.cr));
        std::fill(stage.samples.begin(), stage.samples.begin() + 64, c.y);
        std::fill(stage.samples.begin() + 64, stage.samples.begin() + 128, c.cb);
        std::fill(stage.samples.begin() + 128, stage.samples.end(), c.cr);
        EmitMcuH1V1Edge(stage.image, top, 1, 1);
        EXPECT_EQ(top[0], c.blue);
        EXPECT_EQ(top[1], c.green);
        EXPECT_EQ(top[2], c.red);
    }
    for (int32_t y : {0, 1, 128, 254, 255}) {
        std::fill(stage.samples.begin(), stage.samples.begin() + 64, y);
        EmitMcuGrayEdge(stage.image, top, 1, 1);
        EXPECT_EQ(top[0], y);
        EXPECT_EQ(top[1], y);
        EXPECT_EQ(top[2], y);
    }
}

}  // namespace
