// Inputs the fuzzer once failed on (tests/data/fuzz/), replayed through the
// fuzz target's own host sequence: every export on the record and its
// thumbnails, with the target's checks of rows and band results. Under the
// sanitizer build this is the memory and UB check of those inputs; the
// fuzzing runs (fuzz/run_fuzz.sh) also take the files as seeds, under
// clang's sanitizers and with the scalar code paths (BANDJPEG_SIMD=scalar).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/decode_fuzzer.cpp"

namespace {

std::filesystem::path FuzzInputs() { return std::filesystem::path(__FILE__).parent_path() / "data" / "fuzz"; }

std::vector<std::filesystem::path> InputFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(FuzzInputs()))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzInputs, EveryFileRunsThroughTheHostSequence) {
    std::vector<std::filesystem::path> files = InputFiles();
    ASSERT_FALSE(files.empty()) << "no inputs in " << FuzzInputs();
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        // Both band budgets of the target: one band of 16 rows (odd size) and 48-row bands (even size).
        for (size_t size : {bytes.size(), bytes.size() - 1}) {
            std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(LLVMFuzzerTestOneInput(exact.data(), exact.size()), 0);
        }
    }
}

}  // namespace
