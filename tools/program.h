// What the commands share: the options as read, the exit statuses and the
// messages on standard error (one whole line at a time, from any thread).
#ifndef BANDJPEG_TOOLS_PROGRAM_H
#define BANDJPEG_TOOLS_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_writers.h"

constexpr int kExitSuccess = 0;
constexpr int kExitDecodeFailure = 1;  // the decoder refused or failed, or --max-pixels
constexpr int kExitUsageOrFile = 2;
constexpr int kExitNoThumbnail = 3;  // --thumbnail on a file without one

constexpr uint32_t kDefaultBudget = 65536;
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;

struct Options {
    std::string command;
    bool json = false;
    bool recursive = false;
    bool thumbnail = false;
    bool verbose = false;
    bool force = false;  // a picture to a terminal all the same
    uint32_t budget = kDefaultBudget;
    uint64_t maxPixels = kDefaultMaxPixels;
    bool formatGiven = false;
    ImageFormat format = ImageFormat::kBmp;
    std::string outDir;  // -o; empty: FILE OUT
    unsigned jobs = 0;   // 0: the processors the process may run on
    std::vector<std::string> files;
};

// "bandjpeg: " + text + "\n" on standard error, whole.
void Say(const std::string& text);
// Rewrites the progress line of a terminal in place; "" clears it.
void ShowProgress(const std::string& text);
// "bandjpeg: PATH: message".
void SayFailure(const FileFailure& failure);

// The inputs the names stand for (ListInputs); says "DIR: 0 image files"
// for each folder named that holds none.
std::vector<InputFile> GatherInputs(const Options& options);
// A whole input, or its first bytes when they are no JPEG file's: the
// decoder refuses it on those.
bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes, FileFailure* failure);

int RunInfo(const Options& options);
int RunDecode(const Options& options);

#endif
