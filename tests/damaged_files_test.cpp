// Damaged photographs: every file of the corpus cut short at a spread of
// points and with seeded byte flips, decoded through the exports to the end
// (Exif thumbnail included). Each decode must end with success or one of the
// codes its export can report, never a fault or a hang; the input is an
// exact-size heap copy, so that the sanitizer build sees any read past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "band_host.h"
#include "corpus_files.h"
#include "file_bytes.h"

namespace {

namespace fs = std::filesystem;

// Above this many pixels a cut file is decoded only for its headers, scan
// start and first band (its cut lies in the headers or its decode fails at
// the cut, which a few full decodes still reach), so the suite stays quick
// under the sanitizers.
constexpr uint64_t kFullDecodePixels = 1200 * 1000;
constexpr int kTruncationPoints = 64;
constexpr int kFullTruncationsOfLargeFiles = 4;
constexpr int kFlipsPerFile = 32;
constexpr size_t kHeaderBytesCutEverywhere = 1024;
// Files whose first KiB is cut at every length: Exif with a thumbnail, and
// a plain JFIF file whose scan starts inside that KiB.
const char* const kCutEverywhere[] = {"Canon_40D.jpg", "testimages/testorig.jpg"};

bool OneOf(uint32_t code, std::initializer_list<uint32_t> allowed) {
    return code == 0 || std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}

// The codes each step of the host sequence may end with (the band and end
// calls here always follow a successful start on a record with a band).
void ExpectKnownCodes(const HostDecode& decode, bool full, const std::string& what) {
    EXPECT_TRUE(
        OneOf(decode.headerCode, {JD_E_NO_MEMORY, JD_E_NO_SOI, JD_E_UNSUPPORTED_MARKER,
                                  JD_E_BAD_HUFFMAN_TABLE, JD_E_BAD_PRECISION, JD_E_UNSUPPORTED_LAYOUT}))
        << what << " header code " << std::hex << decode.headerCode;
    EXPECT_TRUE(OneOf(decode.startCode, {JD_E_UNSUPPORTED_MARKER, JD_E_UNSUPPORTED_LAYOUT,
                                         JD_E_UNKNOWN_COMPONENT, JD_E_BAD_HUFFMAN_TABLE, JD_E_NO_MEMORY}))
        << what << " start code " << std::hex << decode.startCode;
    EXPECT_TRUE(OneOf(decode.bandCode, {JD_E_BAD_HUFFMAN_CODE, JD_E_MARKER_MISMATCH}))
        << what << " band code " << std::hex << decode.bandCode;
    EXPECT_TRUE(OneOf(decode.endCode, {JD_E_MARKER_MISMATCH}))
        << what << " end code " << std::hex << decode.endCode;
    // Success is reported only for a picture delivered whole.
    if (full && decode.bandCreated && decode.FirstError() == 0) {
        EXPECT_EQ(decode.rowsDelivered, decode.height) << what;
    }
    EXPECT_LE(decode.rowsDelivered, decode.height) << what;
}

// Headers, scan start and the first band only.
HostDecode DecodeFirstBand(JpegImage* image) {
    HostDecode result;
    result.width = GetJpegWidth(image);
    result.height = GetJpegHeight(image);
    HDC dc = CreateJpegBand(image, nullptr, 0);
    result.bandCreated = dc != nullptr;
    if (dc != nullptr) {
        result.startCode = StartJpegImage(image);
        if (result.startCode == 0) {
            uint32_t rows = 0;
            result.bandCode = GetJpegBand(image, &rows);
            if (result.bandCode == 0) result.rowsDelivered = rows;
        }
    }
    FreeJpegBand(image);
    return result;
}

struct DamagedOutcome {
    bool full = true;  // the main image was decoded to its end
    HostDecode main;
    bool hasThumbnail = false;
    HostDecode thumbnail;
};

// The host sequence on an exact-size copy of bytes[0, length), with the
// thumbnail decoded after the main image.
DamagedOutcome DecodeDamaged(const std::vector<uint8_t>& bytes, size_t length, bool full) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    copy.shrink_to_fit();
    DamagedOutcome outcome;
    outcome.full = full;
    JpegImage* image = InitJpegImage(copy.data(), static_cast<uint32_t>(copy.size()));
    if (image == nullptr) {
        ADD_FAILURE() << "InitJpegImage failed";
        return outcome;
    }
    outcome.main.headerCode = ProcessJpegHeaders(image);
    if (outcome.main.headerCode == 0) {
        uint32_t headerCode = outcome.main.headerCode;
        outcome.main = full ? DecodeRecord(image, 0) : DecodeFirstBand(image);
        outcome.main.headerCode = headerCode;
    }
    if (JpegImage* thumbnail = GetExifThumb(image)) {
        outcome.hasThumbnail = true;
        outcome.thumbnail.headerCode = ProcessJpegHeaders(thumbnail);
        if (outcome.thumbnail.headerCode == 0) outcome.thumbnail = DecodeRecord(thumbnail, 0);
    }
    TermJpegImage(image);
    return outcome;
}

void ExpectSoundOutcome(const DamagedOutcome& outcome, const std::string& what) {
    ExpectKnownCodes(outcome.main, outcome.full, what);
    if (outcome.hasThumbnail) ExpectKnownCodes(outcome.thumbnail, true, what + " (thumbnail)");
}

// Offset of the last EOI marker, or the file size when there is none.
size_t LastEndOfImage(const std::vector<uint8_t>& bytes) {
    for (size_t i = bytes.size(); i >= 2; --i)
        if (bytes[i - 2] == 0xFF && bytes[i - 1] == 0xD9) return i - 2;
    return bytes.size();
}

class DamagedFile : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam().empty()) GTEST_SKIP() << "photo corpus not found at " << BANDJPEG_CORPUS_DIR;
        std::string path = std::string(BANDJPEG_CORPUS_DIR) + "/" + GetParam();
        bytes_ = ReadFileBytes(path.c_str());
        ASSERT_GE(bytes_.size(), 16u) << path;
        intact_ = DecodeDamaged(bytes_, bytes_.size(), true);
        ExpectSoundOutcome(intact_, "intact");
        large_ = uint64_t{intact_.main.width} * intact_.main.height > kFullDecodePixels;
    }

    std::vector<uint8_t> bytes_;
    DamagedOutcome intact_;
    bool large_ = false;
};

TEST_P(DamagedFile, TruncatedAnywhereEndsWithACode) {
    size_t lastEoi = LastEndOfImage(bytes_);
    int fullDecodes = 0;
    for (int point = 0; point < kTruncationPoints; ++point) {
        size_t length = bytes_.size() * static_cast<size_t>(point) / kTruncationPoints;
        // Large files: a few cuts spread over the file are decoded in full.
        bool full = !large_ || point % (kTruncationPoints / kFullTruncationsOfLargeFiles) == 1;
        fullDecodes += full;
        DamagedOutcome outcome = DecodeDamaged(bytes_, length, full);
        std::string what = "cut at " + std::to_string(length);
        ExpectSoundOutcome(outcome, what);
        // Cut ahead of its EOI, a file that decodes whole cannot report success.
        if (full && intact_.main.FirstError() == 0 && length <= lastEoi) {
            EXPECT_NE(outcome.main.FirstError(), 0u) << what;
        }
    }
    EXPECT_GE(fullDecodes, kFullTruncationsOfLargeFiles);
}

TEST_P(DamagedFile, SeededByteFlipsEndWithACode) {
    std::mt19937 random(0xB4D5EED);
    std::uniform_int_distribution<size_t> position(0, bytes_.size() - 1);
    std::uniform_int_distribution<int> mask(1, 255);
    std::vector<uint8_t> damaged = bytes_;
    for (int flip = 0; flip < kFlipsPerFile; ++flip) {
        size_t at = position(random);
        uint8_t xorMask = static_cast<uint8_t>(mask(random));
        damaged[at] ^= xorMask;
        ExpectSoundOutcome(DecodeDamaged(damaged, damaged.size(), true),
                           "flip at " + std::to_string(at) + " by " + std::to_string(xorMask));
        damaged[at] ^= xorMask;
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, DamagedFile, testing::ValuesIn(CorpusParameters(BANDJPEG_CORPUS_DIR)),
                         CorpusParameterName);

// The first KiB cut at every length: every header segment of the file,
// the Exif block among them, ends short at every one of its bytes.
TEST(DamagedHeaders, CutAtEveryByteOfTheFirstKibibyte) {
    int filesFound = 0;
    for (const char* name : kCutEverywhere) {
        std::string path = std::string(BANDJPEG_CORPUS_DIR) + "/" + name;
        std::vector<uint8_t> bytes = ReadFileBytes(path.c_str());
        if (bytes.empty()) continue;
        ++filesFound;
        size_t limit = std::min(bytes.size(), kHeaderBytesCutEverywhere);
        for (size_t length = 0; length <= limit; ++length) {
            DamagedOutcome outcome = DecodeDamaged(bytes, length, true);
            ExpectSoundOutcome(outcome, std::string(name) + " cut at " + std::to_string(length));
            EXPECT_NE(outcome.main.FirstError(), 0u) << name << " cut at " << length;
        }
    }
    if (filesFound == 0) GTEST_SKIP() << "photo corpus not found at " << BANDJPEG_CORPUS_DIR;
}

}  // namespace
