// Every JPEG of the photo corpus either decodes byte for byte like libjpeg
// (fast integer IDCT, chroma replicated) or is one of the files listed in
// the table below, which says how it ends and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "band_host.h"
#include "corpus_files.h"
#include "file_bytes.h"
#include "reference_jpeg.h"

namespace {

namespace fs = std::filesystem;

enum class Outcome {
    HeaderRefused,  // ProcessJpegHeaders returns the code
    DamagedData,    // the headers pass; a GetJpegBand fails with the code
};

struct ExpectedOutcome {
    const char* path;  // relative to the corpus directory
    Outcome outcome;
    uint32_t code;
    const char* reason;
};

const ExpectedOutcome kNotIdentical[] = {
    {"tests/32-lens_data.jpeg", Outcome::HeaderRefused, JD_E_UNSUPPORTED_MARKER,
     "progressive (SOF2): the header walk meets a frame marker other than SOF0"},
    {"testimages/testimgari.jpg", Outcome::HeaderRefused, JD_E_UNSUPPORTED_MARKER,
     "arithmetic coding (SOF9): the header walk meets a frame marker other than SOF0"},
    {"testimages/monkey12.jpg", Outcome::HeaderRefused, JD_E_UNSUPPORTED_MARKER,
     "12-bit samples in an extended sequential frame (SOF1), refused as a marker before its precision is "
     "read"},
    {"corrupted.jpg", Outcome::DamagedData, JD_E_BAD_HUFFMAN_CODE,
     "its entropy-coded data ends early; the 1-bits fed after the end form no code"},
};

const ExpectedOutcome* FindExpected(const std::string& relative) {
    for (const ExpectedOutcome& entry : kNotIdentical)
        if (relative == entry.path) return &entry;
    return nullptr;
}

bool CorpusPresent() {
    std::error_code error;
    return fs::is_directory(BANDJPEG_CORPUS_DIR, error);
}

class CorpusFile : public testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, DecodesLikeReferenceOrEndsAsListed) {
    if (GetParam().empty()) GTEST_SKIP() << "photo corpus not found at " << BANDJPEG_CORPUS_DIR;
    const std::string path = std::string(BANDJPEG_CORPUS_DIR) + "/" + GetParam();
    std::vector<uint8_t> jpeg = ReadFileBytes(path.c_str());
    ASSERT_FALSE(jpeg.empty()) << path;

    const ExpectedOutcome* expected = FindExpected(GetParam());
    if (expected == nullptr) {
        ReferenceImage reference = ReferenceDecode(jpeg);
        ASSERT_TRUE(reference.ok) << "libjpeg refuses a file not in the table: " << reference.error;
        // The smallest band and a band that holds the whole image.
        for (uint32_t budget : {0u, 0xFFFFFFFFu}) {
            HostDecode ours = DecodeBuffer(jpeg, budget);
            ASSERT_EQ(ours.FirstError(), 0u)
                << std::hex << ours.FirstError() << " budget " << std::dec << budget;
            ASSERT_EQ(ours.width, reference.width);
            ASSERT_EQ(ours.height, reference.height);
            ASSERT_TRUE(ours.bgr == reference.bgr) << "pixels differ from libjpeg, budget " << budget;
        }
        return;
    }

    SCOPED_TRACE(expected->reason);
    HostDecode ours = DecodeBuffer(jpeg, 0);
    switch (expected->outcome) {
    case Outcome::HeaderRefused:
        EXPECT_EQ(ours.headerCode, expected->code) << std::hex << ours.headerCode;
        EXPECT_FALSE(ours.bandCreated);
        break;
    case Outcome::DamagedData: {
        EXPECT_EQ(ours.headerCode, 0u);
        EXPECT_EQ(ours.startCode, 0u);
        EXPECT_EQ(ours.bandCode, expected->code) << std::hex << ours.bandCode;
        EXPECT_LT(ours.rowsDelivered, ours.height);
        // The bands delivered before the damage are libjpeg's rows.
        ReferenceImage reference = ReferenceDecode(jpeg);
        ASSERT_TRUE(reference.ok) << reference.error;
        ASSERT_LE(ours.bgr.size(), reference.bgr.size());
        EXPECT_TRUE(std::equal(ours.bgr.begin(), ours.bgr.end(), reference.bgr.begin()));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, CorpusFile, testing::ValuesIn(CorpusParameters(BANDJPEG_CORPUS_DIR)),
                         CorpusParameterName);

// The table names only files that exist, so a renamed file cannot slip out
// of the "identical" rule unnoticed.
TEST(CorpusTable, EveryListedFileExists) {
    if (!CorpusPresent()) GTEST_SKIP() << "photo corpus not found at " << BANDJPEG_CORPUS_DIR;
    std::vector<std::string> files = CorpusFiles(BANDJPEG_CORPUS_DIR);
    for (const ExpectedOutcome& entry : kNotIdentical)
        EXPECT_TRUE(std::find(files.begin(), files.end(), entry.path) != files.end()) << entry.path;
}

}  // namespace
