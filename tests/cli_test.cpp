// The bandjpeg program, run as a user runs it: its output files against
// libjpeg-turbo's decode, its info output, its exit codes and messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "band_host.h"
#include "reference_jpeg.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> ReadBytes(const fs::path& path) { return ReadFileBytes(path.c_str()); }

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs program with args in directory, optionally feeding stdinPath.
// posix_spawn rather than fork and exec: qemu-user, which runs the 32-bit
// ARM suite, cannot run a forked child.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& directory, const std::string& stdinPath = "/dev/null") {
    fs::path outPath = directory / ".run.out";
    fs::path errPath = directory / ".run.err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

bool HaveProgram(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Pixels of a written BMP or PPM as top-down BGR without padding, after
// checking the header field by field; empty when the header is wrong.
std::vector<uint8_t> PixelsOfBmp(const std::vector<uint8_t>& file, uint32_t width, uint32_t height) {
    auto le = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | file[at + static_cast<size_t>(i)];
        return value;
    };
    size_t stride = (size_t{width} * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> bgr;
    if (file.size() != 54 + stride * height) return bgr;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le(2, 4), file.size());  // bfSize
    EXPECT_EQ(le(10, 4), 54u);         // bfOffBits
    EXPECT_EQ(le(14, 4), 40u);         // biSize
    EXPECT_EQ(le(18, 4), width);
    EXPECT_EQ(le(22, 4), height);  // positive: bottom-up
    EXPECT_EQ(le(26, 2), 1u);      // planes
    EXPECT_EQ(le(28, 2), 24u);     // bits per pixel
    EXPECT_EQ(le(30, 4), 0u);      // BI_RGB
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = file.data() + 54 + (height - 1 - y) * stride;
        bgr.insert(bgr.end(), row, row + size_t{width} * 3);
        for (size_t pad = size_t{width} * 3; pad < stride; ++pad)
            EXPECT_EQ(row[pad], 0) << "padding of row " << y;
    }
    return bgr;
}

std::vector<uint8_t> PixelsOfPpm(const std::vector<uint8_t>& file, uint32_t width, uint32_t height) {
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bgr;
    if (file.size() != header.size() + size_t{width} * height * 3 ||
        std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header.size())) != header)
        return bgr;
    for (size_t i = header.size(); i < file.size(); i += 3) {
        bgr.push_back(file[i + 2]);
        bgr.push_back(file[i + 1]);
        bgr.push_back(file[i]);
    }
    return bgr;
}

size_t Find(const std::vector<uint8_t>& bytes, const std::string& needle, size_t from = 0) {
    std::vector<uint8_t> pattern(needle.begin(), needle.end());
    auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(),
                          pattern.end());
    return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

// The thumbnail inside the sample's Exif segment: its SOI to its EOI.
std::vector<uint8_t> ThumbnailBytes(const std::vector<uint8_t>& jpeg) {
    size_t start = Find(jpeg, "\xFF\xD8\xFF", 2);
    size_t end = start == std::string::npos ? start : Find(jpeg, "\xFF\xD9", start);
    if (end == std::string::npos) return {};
    return std::vector<uint8_t>(jpeg.begin() + static_cast<std::ptrdiff_t>(start),
                                jpeg.begin() + static_cast<std::ptrdiff_t>(end + 2));
}

// Where the sample's own segments go on after the thumbnail in its Exif block.
size_t AfterThumbnail(const std::vector<uint8_t>& jpeg) {
    size_t start = Find(jpeg, "\xFF\xD8\xFF", 2);
    return start == std::string::npos ? 2 : start + ThumbnailBytes(jpeg).size();
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if !defined(BANDJPEG_TOOL) || !defined(BANDJPEG_SAMPLE)
        GTEST_SKIP() << "the bandjpeg program is not built (BANDJPEG_TOOLS=OFF)";
#else
        tool = BANDJPEG_TOOL;
        sample = BANDJPEG_SAMPLE;
        sampleBytes = ReadBytes(sample);
        ASSERT_FALSE(sampleBytes.empty()) << "cannot read " << sample;
        std::string pattern = (fs::temp_directory_path() / "bandjpeg-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
#endif
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    RunResult Tool(const std::vector<std::string>& args) {
#ifdef BANDJPEG_TOOL_LAUNCHER
        // The emulator and its options, '|'-separated, then the program.
        std::vector<std::string> launcher;
        std::string parts = BANDJPEG_TOOL_LAUNCHER;
        for (size_t start = 0, end; start <= parts.size(); start = end + 1) {
            end = parts.find('|', start);
            if (end == std::string::npos) end = parts.size();
            launcher.push_back(parts.substr(start, end - start));
        }
        launcher.push_back(tool);
        launcher.insert(launcher.end(), args.begin(), args.end());
        std::string program = launcher.front();
        launcher.erase(launcher.begin());
        return RunProgram(program, launcher, dir);
#else
        return RunProgram(tool, args, dir);
#endif
    }

    // The Exif reader fills the date, thumbnail and sound file of the sample.
    bool ExifInBuild() {
        RunResult info = Tool({"info", sample});
        return info.out.find("date/time:      2026") != std::string::npos;
    }

    // Every file in the working directory.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string tool;
    std::string sample;
    std::vector<uint8_t> sampleBytes;
    fs::path dir;
};

#define SKIP_WITHOUT_EXIF()                                                              \
    if (!ExifInBuild())                                                                  \
    GTEST_SKIP() << "the Exif reader is not in this build: GetJpegTime reports no date " \
                    "for the sample"

// Fixtures made at test time, each showing one path of the decode.
struct DecodeCase {
    const char* name;
    EncodeSettings settings;  // width 0: the committed sample
};

std::vector<DecodeCase> DecodeCases() {
    std::vector<DecodeCase> cases;
    cases.push_back({"sample", EncodeSettings{0, 0}});
    EncodeSettings grey{37, 29, 1, 1, 1};
    cases.push_back({"grey 37x29 (padded rows)", grey});
    EncodeSettings wide{101, 67, 3, 2, 1, 90, 3};
    cases.push_back({"4:2:2 101x67 restart 3", wide});
    EncodeSettings tall{23, 130, 3, 1, 2, 60};
    cases.push_back({"4:4:0 23x130", tall});
    return cases;
}

TEST_F(CliTest, DecodeMatchesLibjpegInEveryFormatAndBudget) {
    for (const DecodeCase& c : DecodeCases()) {
        std::vector<uint8_t> jpeg = c.settings.width == 0 ? sampleBytes : EncodeFixture(c.settings);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        ReferenceImage reference = ReferenceDecode(jpeg);
        ASSERT_TRUE(reference.ok) << c.name << ": " << reference.error;
        fs::path input = dir / "in.jpg";
        WriteBytes(input, jpeg);
        for (const char* budget : {"0", "65536", "4294967295"}) {
            for (const char* extension : {".bmp", ".ppm"}) {
                SCOPED_TRACE(std::string(c.name) + ", budget " + budget + ", " + extension);
                fs::path output = dir / (std::string("out") + extension);
                RunResult run = Tool({"decode", "--budget", budget, input.string(), output.string()});
                ASSERT_EQ(run.exitCode, 0) << run.err;
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, "");
                std::vector<uint8_t> file = ReadBytes(output);
                std::vector<uint8_t> pixels = extension[1] == 'b'
                                                  ? PixelsOfBmp(file, reference.width, reference.height)
                                                  : PixelsOfPpm(file, reference.width, reference.height);
                EXPECT_EQ(pixels, reference.bgr);
                fs::remove(output);
            }
        }
    }
}

// djpeg's own files: identical bytes, headers included (the sample is in
// colour and has no pixel density, so djpeg writes the same 24-bit BMP).
TEST_F(CliTest, DecodeOfSampleEqualsDjpegFileByteForByte) {
    if (!HaveProgram("djpeg")) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    for (const char* format : {"bmp", "ppm"}) {
        SCOPED_TRACE(format);
        fs::path ours = dir / (std::string("ours.") + format);
        fs::path theirs = dir / (std::string("theirs.") + format);
        ASSERT_EQ(Tool({"decode", sample, ours.string()}).exitCode, 0);
        std::string command = std::string("djpeg -dct fast -nosmooth -") + format + " -outfile '" +
                              theirs.string() + "' '" + sample + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(ReadBytes(ours), ReadBytes(theirs));
    }
}

// Every photograph of the corpus: the program's BMP is djpeg's, byte for
// byte (-rgb makes djpeg write grey images as 24-bit too, as the band is),
// or the program refuses the file with a decoder code (exit 1).
TEST_F(CliTest, DecodeOfEveryCorpusPhotoEqualsDjpeg) {
    std::error_code error;
    if (!fs::is_directory(BANDJPEG_CORPUS_DIR, error))
        GTEST_SKIP() << "photo corpus not found at " << BANDJPEG_CORPUS_DIR;
    if (!HaveProgram("djpeg")) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    size_t identical = 0;
    std::string refused;
    for (const auto& entry : fs::recursive_directory_iterator(BANDJPEG_CORPUS_DIR)) {
        std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".jpg" && extension != ".jpeg")) continue;
        SCOPED_TRACE(entry.path().string());
        fs::path ours = dir / "ours.bmp";
        fs::path theirs = dir / "theirs.bmp";
        RunResult run = Tool({"decode", entry.path().string(), ours.string()});
        if (run.exitCode == 1) {
            EXPECT_FALSE(fs::exists(ours));
            refused += "  " + entry.path().filename().string() + ": " + run.err;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        RunResult peer = RunProgram(
            "djpeg",
            {"-dct", "fast", "-nosmooth", "-rgb", "-bmp", "-outfile", theirs.string(), entry.path().string()},
            dir);
        ASSERT_EQ(peer.exitCode, 0) << peer.err;
        EXPECT_TRUE(ReadBytes(ours) == ReadBytes(theirs)) << "differs from djpeg";
        identical += ReadBytes(ours) == ReadBytes(theirs);
        fs::remove(ours);
    }
    std::printf("%zu photographs identical with djpeg; refused:\n%s", identical, refused.c_str());
    EXPECT_GT(identical, 0u);
}

TEST_F(CliTest, DecodeThumbnailMatchesLibjpeg) {
    SKIP_WITHOUT_EXIF();
    std::vector<uint8_t> thumbnail = ThumbnailBytes(sampleBytes);
    ReferenceImage reference = ReferenceDecode(thumbnail);
    ASSERT_TRUE(reference.ok) << reference.error;
    ASSERT_EQ(reference.width, 160u);
    for (const char* extension : {".bmp", ".ppm"}) {
        SCOPED_TRACE(extension);
        fs::path output = dir / (std::string("thumb") + extension);
        RunResult run = Tool({"decode", "--thumbnail", "--budget", "0", sample, output.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<uint8_t> file = ReadBytes(output);
        EXPECT_EQ(extension[1] == 'b' ? PixelsOfBmp(file, 160, 120) : PixelsOfPpm(file, 160, 120),
                  reference.bgr);
    }
}

// Argument orders that must mean the same thing.
TEST_F(CliTest, OptionsMayStandAnywhere) {
    std::string expectedInfo = Tool({"info", "--json", sample}).out;
    ASSERT_FALSE(expectedInfo.empty());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", sample, "--json"}, {"--json", "info", sample}, {"info", "--json", "--", sample}}) {
        RunResult run = Tool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expectedInfo) << args[0] << " " << args[1] << " " << args[2];
    }
    ASSERT_EQ(Tool({"decode", sample, "first.ppm"}).exitCode, 0);
    std::vector<uint8_t> expected = ReadBytes(dir / "first.ppm");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"decode", sample, "again.ppm", "--budget", "0"},
                                               {"decode", sample, "--budget=100000", "again.ppm"},
                                               {"--budget", "1", "decode", sample, "again.ppm"}}) {
        RunResult run = Tool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir / "again.ppm"), expected) << args[1] << " " << args[2] << " " << args[3];
    }
    // "--" lets a file name begin with a dash.
    fs::copy_file(sample, dir / "-dash.jpg");
    RunResult dash = Tool({"info", "--json", "--", "-dash.jpg"});
    EXPECT_EQ(dash.exitCode, 0) << dash.err;
    EXPECT_EQ(dash.out, expectedInfo);
}

TEST_F(CliTest, HelpPrintsUsageAndSucceeds) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"info", sample, "--help"}, {"--bogus", "-h"}}) {
        RunResult run = Tool(args);
        EXPECT_EQ(run.exitCode, 0) << args[0];
        EXPECT_EQ(run.out.rfind("usage: bandjpeg info", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(CliTest, InfoTextOfSample) {
    SKIP_WITHOUT_EXIF();
    RunResult run = Tool({"info", sample});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "width:          320\n"
              "height:         240\n"
              "bits per pixel: 24\n"
              "date/time:      2026:12:22 14:30:15\n"
              "file time:      134424234150000000\n"
              "thumbnail:      160x120, 24 bits per pixel\n"
              "sound file:     SND_0042.WAV\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(CliTest, InfoTextWithoutExif) {
    EncodeSettings grey{40, 24, 1, 1, 1};
    WriteBytes(dir / "grey.jpg", EncodeFixture(grey));
    RunResult run = Tool({"info", "grey.jpg"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "width:          40\n"
              "height:         24\n"
              "bits per pixel: 8\n"
              "date/time:      none (JD_E_NO_DATE (0x0E000009))\n"
              "file time:      none\n"
              "thumbnail:      none\n"
              "sound file:     none\n");
}

// The sample with its sound file name turned into characters JSON must
// escape and Windows-1252 characters beyond ASCII, and its thumbnail's
// frame header given 12-bit precision.
std::vector<uint8_t> OddExifSample(std::vector<uint8_t> jpeg) {
    size_t name = Find(jpeg, "SND_0042.WAV");
    size_t thumbnail = Find(jpeg, "\xFF\xD8\xFF", 2);
    size_t frame = thumbnail == std::string::npos ? thumbnail : Find(jpeg, "\xFF\xC0", thumbnail);
    if (name == std::string::npos || frame == std::string::npos) return {};
    const char odd[] =
        "\"\\\x01\t\xE9\x80"
        "42.WAV";  // é is 0xE9, € is 0x80 in Windows-1252
    std::memcpy(&jpeg[name], odd, 12);
    jpeg[frame + 4] = 12;
    return jpeg;
}

// The JSON as python's json module reads it, written back in a canonical form.
std::string CanonicalJson(const std::string& json, const fs::path& dir) {
    fs::path input = dir / "info.json";
    std::ofstream(input) << json;
    RunResult run =
        RunProgram("python3",
                   {"-c",
                    "import json, sys\n"
                    "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                    "assert sorted(d) == ['bitsPerPixel', 'dateTime', 'fileTime', 'height', 'soundFile', "
                    "'thumbnail', 'width'], sorted(d)\n"
                    "print(json.dumps(d, sort_keys=True))\n",
                    input.string()},
                   dir);
    EXPECT_EQ(run.err, "");
    return run.out;
}

TEST_F(CliTest, InfoJsonParsesWithExpectedValues) {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed to parse the JSON";
    struct JsonCase {
        const char* name;
        std::vector<uint8_t> jpeg;
        bool needsExif;
        const char* canonical;  // python's json.dumps(sort_keys=True)
    };
    EncodeSettings grey{40, 24, 1, 1, 1};
    std::vector<JsonCase> cases = {
        {"sample", sampleBytes, true,
         "{\"bitsPerPixel\": 24, \"dateTime\": \"2026:12:22 14:30:15\", \"fileTime\": 134424234150000000, "
         "\"height\": 240, \"soundFile\": \"SND_0042.WAV\", \"thumbnail\": {\"bitsPerPixel\": 24, "
         "\"height\": 120, "
         "\"width\": 160}, \"width\": 320}\n"},
        {"odd Exif", OddExifSample(sampleBytes), true,
         "{\"bitsPerPixel\": 24, \"dateTime\": \"2026:12:22 14:30:15\", \"fileTime\": 134424234150000000, "
         "\"height\": 240, \"soundFile\": \"\\\"\\\\\\u0001\\t\\u00e9\\u20ac42.WAV\", \"thumbnail\": "
         "{\"bitsPerPixel\": 0, \"error\": \"JD_E_BAD_PRECISION (0x0E000005)\", \"height\": 0, \"width\": "
         "0}, "
         "\"width\": 320}\n"},
        {"no Exif", EncodeFixture(grey), false,
         "{\"bitsPerPixel\": 8, \"dateTime\": null, \"fileTime\": null, \"height\": 24, \"soundFile\": null, "
         "\"thumbnail\": null, \"width\": 40}\n"},
    };
    bool exif = ExifInBuild();
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        if (c.needsExif && !exif) {
            std::printf("[  SKIPPED ] case '%s': the Exif reader is not in this build\n", c.name);
            continue;
        }
        WriteBytes(dir / "in.jpg", c.jpeg);
        RunResult run = Tool({"info", "--json", "in.jpg"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one object on one line";
        EXPECT_EQ(CanonicalJson(run.out, dir), c.canonical) << run.out;
    }
}

// The sound file name reaches the text output as UTF-8.
TEST_F(CliTest, InfoTextWritesSoundFileAsUtf8) {
    SKIP_WITHOUT_EXIF();
    WriteBytes(dir / "odd.jpg", OddExifSample(sampleBytes));
    RunResult run = Tool({"info", "odd.jpg"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("sound file:     \"\\\x01\t\xC3\xA9\xE2\x82\xAC"
                           "42.WAV\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("thumbnail:      0x0, 0 bits per pixel (header walk failed: JD_E_BAD_PRECISION "
                           "(0x0E000005))\n"),
              std::string::npos)
        << run.out;
}

// Real Exif blocks: every photograph gives one JSON object of the right
// shape (exit 0) or a decoder code (exit 1), never anything else.
TEST_F(CliTest, InfoJsonOfEveryCorpusPhotoParses) {
    std::error_code error;
    if (!fs::is_directory(BANDJPEG_CORPUS_DIR, error))
        GTEST_SKIP() << "photo corpus not found at " << BANDJPEG_CORPUS_DIR;
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed to parse the JSON";
    std::string lines;
    size_t photos = 0;
    for (const auto& entry : fs::recursive_directory_iterator(BANDJPEG_CORPUS_DIR)) {
        std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".jpg" && extension != ".JPG" && extension != ".jpeg"))
            continue;
        ++photos;
        SCOPED_TRACE(entry.path().string());
        RunResult run = Tool({"info", "--json", entry.path().string()});
        if (run.exitCode == 1) {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(" (0x0E0000"), std::string::npos) << run.err;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
        lines += run.out;
    }
    ASSERT_GT(photos, 0u);
    fs::path all = dir / "all.json";
    std::ofstream(all, std::ios::binary) << lines;
    RunResult check =
        RunProgram("python3",
                   {"-c",
                    "import json, sys\n"
                    "keys = ['bitsPerPixel', 'dateTime', 'fileTime', 'height', 'soundFile', "
                    "'thumbnail', 'width']\n"
                    "for line in open(sys.argv[1], encoding='utf-8'):\n"
                    "    d = json.loads(line)\n"
                    "    assert sorted(d) == keys, line\n"
                    "    assert d['dateTime'] is not None or d['fileTime'] is None, line\n"
                    "    t = d['thumbnail']\n"
                    "    assert t is None or set(t) <= {'width', 'height', 'bitsPerPixel', 'error'}, line\n",
                    all.string()},
                   dir);
    EXPECT_EQ(check.exitCode, 0) << check.err;
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "IN" stands for the case's input file
    std::vector<uint8_t> input;     // written to IN when not empty
    int exitCode;
    std::vector<std::string> messages;  // each must appear on stderr
};

TEST_F(CliTest, FailuresExitWithCodeAndMessage) {
    std::vector<uint8_t> progressive = sampleBytes;
    size_t frame = Find(progressive, "\xFF\xC0", AfterThumbnail(sampleBytes));
    ASSERT_NE(frame, std::string::npos);
    progressive[frame + 1] = 0xC2;  // SOF2
    std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G', '\n'};
    EncodeSettings grey{16, 16, 1, 1, 1};
    std::vector<uint8_t> noExif = EncodeFixture(grey);
    const std::string usage = "usage: bandjpeg info";
    std::vector<ErrorCase> cases = {
        {"missing file", {"info", "absent.jpg"}, {}, 2, {"absent.jpg", std::strerror(ENOENT)}},
        {"missing file to decode",
         {"decode", "absent.jpg", "out.bmp"},
         {},
         2,
         {"absent.jpg", std::strerror(ENOENT)}},
        {"directory", {"info", "."}, {}, 2, {std::strerror(EISDIR)}},
        {"not a JPEG", {"info", "IN"}, text, 1, {"JD_E_NO_SOI (0x0E000000)"}},
        {"progressive",
         {"decode", "IN", "out.bmp"},
         progressive,
         1,
         {"JD_E_UNSUPPORTED_MARKER (0x0E000001)"}},
        {"no thumbnail", {"decode", "--thumbnail", "IN", "out.ppm"}, noExif, 1, {"no Exif thumbnail"}},
        {"output directory missing",
         {"decode", "IN", "nowhere/out.bmp"},
         noExif,
         2,
         {"nowhere/out.bmp", std::strerror(ENOENT)}},
        {"no command", {}, {}, 2, {usage}},
        {"unknown command", {"show", "IN"}, noExif, 2, {"unknown command 'show'", usage}},
        {"unknown option", {"info", "--verbose", "IN"}, noExif, 2, {"unknown option '--verbose'", usage}},
        {"option of the other command", {"decode", "--json", "IN", "out.bmp"}, noExif, 2, {usage}},
        {"info without file", {"info"}, {}, 2, {usage}},
        {"decode without OUT", {"decode", "IN"}, noExif, 2, {usage}},
        {"budget without value", {"decode", "IN", "out.bmp", "--budget"}, noExif, 2, {"--budget", usage}},
        {"budget not a number", {"decode", "--budget", "64k", "IN", "out.bmp"}, noExif, 2, {"'64k'", usage}},
        {"budget over 32 bits", {"decode", "--budget", "4294967296", "IN", "out.bmp"}, noExif, 2, {usage}},
        {"output format unknown", {"decode", "IN", "out.png"}, noExif, 2, {"out.png", usage}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg == "IN") arg = "in.jpg";
        if (!c.input.empty()) WriteBytes(dir / "in.jpg", c.input);
        RunResult run = Tool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, "");
        for (const std::string& message : c.messages)
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.bmp") || fs::exists(dir / "out.ppm"));
        fs::remove(dir / "in.jpg");
        EXPECT_EQ(Listing(), std::vector<std::string>{}) << "left behind";
    }
}

// A file one byte over the largest length the exports take is refused before
// it is read (a sparse file: no 4 GiB are written).
TEST_F(CliTest, FileOver4GiBIsRefused) {
    fs::path big = dir / "big.jpg";
    { std::ofstream(big).put('\0'); }
    std::error_code error;
    fs::resize_file(big, 0x100000000ull, error);
    if (error) GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << error.message();
    RunResult run = Tool({"info", "big.jpg"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("big.jpg"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("4 GiB"), std::string::npos) << run.err;
}

// Failures after the output was begun: at a wrong restart marker, and at a
// missing EOI after every row was written. Neither leaves a partial OUT, a temporary
// file, or a change to an OUT that was there before.
TEST_F(CliTest, FailedDecodeLeavesNoPartialOutput) {
    size_t scan = Find(sampleBytes, "\xFF\xDA", AfterThumbnail(sampleBytes));
    ASSERT_NE(scan, std::string::npos);
    std::vector<uint8_t> badRestart = sampleBytes;
    size_t marker = scan + 2;
    while (marker + 1 < badRestart.size() && !(badRestart[marker] == 0xFF && badRestart[marker + 1] == 0xD3))
        ++marker;
    ASSERT_LT(marker + 1, badRestart.size()) << "the sample has an RST3 marker";
    badRestart[marker + 1] = 0xD5;                                           // RST5 where RST3 is due
    std::vector<uint8_t> noEnd(sampleBytes.begin(), sampleBytes.end() - 2);  // every row decodes, EOI missing
    struct Case {
        const char* name;
        std::vector<uint8_t> jpeg;
        const char* message;
    } cases[] = {
        {"wrong restart marker", badRestart, "GetJpegBand failed: JD_E_MARKER_MISMATCH (0x0E000002)"},
        {"no EOI", noEnd, "EndJpegImage failed: JD_E_MARKER_MISMATCH (0x0E000002)"},
    };
    for (const Case& c : cases) {
        for (const char* output : {"out.bmp", "out.ppm"}) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + output + (existing ? ", OUT there before" : ""));
                WriteBytes(dir / "in.jpg", c.jpeg);
                if (existing) std::ofstream(dir / output) << "earlier";
                RunResult run = Tool({"decode", "--budget", "0", "in.jpg", output});
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
                std::vector<std::string> expected = {"in.jpg"};
                if (existing) expected = {"in.jpg", output};
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(Listing(), expected);
                if (existing) {
                    EXPECT_EQ(ReadText(dir / output), "earlier");
                }
                fs::remove(dir / output);
                fs::remove(dir / "in.jpg");
            }
        }
    }
}

}  // namespace
