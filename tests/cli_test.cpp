// The bandjpeg program, run as a user runs it: its output files against
// libjpeg-turbo's decode, its info output, its messages and exit statuses,
// its options, what it does with the files around OUT (devices, FIFOs,
// sockets, terminals), standard input and output, batches, unreadable
// folders and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef BANDJPEG_TOOL_PNG
#include <png.h>
#endif

#include "band_host.h"
#include "exif_builder.h"
#include "file_bytes.h"
#include "jpeg_builder.h"
#include "jpeg_words.h"
#include "program_runner.h"
#include "reference_jpeg.h"

namespace {

namespace fs = std::filesystem;

#ifdef BANDJPEG_TOOL_LAUNCHER
// The launcher goes in front of the program in the commands built by CliTest::Command. A launcher
// whose first character is not NUL is also how the tests tell that the program runs under the
// emulator: those that need several threads or a cap on the address space look at kLauncher[0] and
// skip or shrink.
const char kLauncher[] = BANDJPEG_TOOL_LAUNCHER;
// qemu-user on the build machine cannot start a second thread of a 32-bit
// ARM program (pthread_create crashes it), so batches run on one there.
const char kJobs[] = "1";
#else
const char kLauncher[] = "";
// A string, since it goes straight onto the command line after -j.
// BatchWritesOneFilePerInputAndNamesFailures looks at its first character to expect " job)" or "
// jobs)", so a number of two digits that begins with 1, such as 10, would be taken for the
// singular.
const char kJobs[] = "3";
#endif

// Callers take an empty result for a file that is missing or could not be read, which is why they
// assert that it is not empty before they compare two results: two missing files would otherwise
// be equal.
std::vector<uint8_t> ReadBytes(const fs::path& path) { return ReadFileBytes(path.c_str()); }

// A file of that name is truncated first, which the loops over cases rely on when they write one
// in.jpg after another. The stream closes when the function returns, so the bytes are on disk
// before the program is started.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives the place counted from the start of the bytes, not from the place where the search began,
// or npos. Needles are given as string literals, so one that held a zero byte would end there; the
// marker patterns used here hold none.
size_t Find(const std::vector<uint8_t>& bytes, const std::string& needle, size_t from = 0) {
    // The needle is copied into unsigned bytes because char may be signed: its 0xFF would then be
    // -1 and would not compare equal to the 255 in the file.
    std::vector<uint8_t> pattern(needle.begin(), needle.end());
    // The search begins inside the data, so a caller must not pass a start beyond the end. The
    // callers pass 0, 2 or a place found before.
    auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(),
                          pattern.end());
    return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

// The thumbnail inside the sample's Exif segment: its SOI to its EOI.
std::vector<uint8_t> ThumbnailBytes(const std::vector<uint8_t>& jpeg) {
    // The search starts at 2 to pass over the photograph's own SOI at byte 0. The third byte,
    // 0xFF, is the start of the marker that follows an SOI, and makes a chance match inside other
    // data less likely.
    size_t start = Find(jpeg, "\xFF\xD8\xFF", 2);
    // The first EOI after that SOI ends the thumbnail. Inside entropy-coded data an 0xFF is
    // followed by 0x00 or belongs to a restart marker, so 0xFF 0xD9 does not turn up within the
    // scan.
    size_t end = start == std::string::npos ? start : Find(jpeg, "\xFF\xD9", start);
    if (end == std::string::npos) return {};
    // The 2 takes in the EOI's own two bytes; without them the reference decoder would be given a
    // thumbnail that is cut short.
    return std::vector<uint8_t>(jpeg.begin() + static_cast<std::ptrdiff_t>(start),
                                jpeg.begin() + static_cast<std::ptrdiff_t>(end + 2));
}

// Where the sample's own segments go on after the thumbnail in its Exif block.
size_t AfterThumbnail(const std::vector<uint8_t>& jpeg) {
    size_t start = Find(jpeg, "\xFF\xD8\xFF", 2);
    // With no thumbnail the answer is 2, just behind the SOI, so that the searches that start here
    // cover all the segments. With one, it is the first byte after the thumbnail's EOI.
    return start == std::string::npos ? 2 : start + ThumbnailBytes(jpeg).size();
}

// The sample with its main frame marker made another SOFn.
std::vector<uint8_t> WithFrameMarker(std::vector<uint8_t> jpeg, uint8_t marker) {
    // The search starts after the thumbnail because the thumbnail has an SOF0 of its own, which
    // comes first in the file: in the sample it is at byte 484 and the photograph's at byte 3384.
    // A search from 0 would change the wrong one.
    size_t frame = Find(jpeg, "\xFF\xC0", AfterThumbnail(jpeg));
    if (frame == std::string::npos) return {};
    // One byte is changed in place, so the offsets in the file stay as they are and the messages
    // expected elsewhere can name byte 3384. 0xC2 makes the frame progressive, 0xC9 arithmetic;
    // the scan is left alone, since the refusal comes at the header.
    jpeg[frame + 1] = marker;
    return jpeg;
}

std::vector<uint8_t> WithPrecision(std::vector<uint8_t> jpeg, uint8_t bits) {
    size_t frame = Find(jpeg, "\xFF\xC0", AfterThumbnail(jpeg));
    if (frame == std::string::npos) return {};
    // The marker takes two bytes and the segment's length two more, so the sample precision is the
    // fifth byte of the frame header.
    jpeg[frame + 4] = bits;
    return jpeg;
}

// A grey fixture whose frame header claims four components (CMYK).
std::vector<uint8_t> FourComponents() {
    // The frame header's body: 8-bit precision, height 0x0010 and width 0x0010 (16 by 16), then
    // the count of components, 4.
    Bytes sof = {0x08, 0x00, 0x10, 0x00, 0x10, 0x04};
    // Three bytes for each component: its id, the sampling 1x1 packed as 0x11, and quantization
    // table 0. No Huffman table and no scan follow, as the frame header alone has to bring about
    // the refusal.
    for (uint8_t id = 1; id <= 4; ++id) sof.insert(sof.end(), {id, 0x11, 0x00});
    return Concat({Soi(), Dqt8(0, 1), Segment(0xC0, sof), Eoi()});
}

// DC and AC tables of two 1-bit codes, so that any bits decode; with no
// data after the scan header, the first MCU takes bits the input lacks.
std::vector<uint8_t> EmptyScan(uint32_t width, uint32_t height) {
    // Both codes of both tables stand for symbol 0: a DC difference of no bits, and an end of
    // block. A block therefore takes two bits, whatever they are.
    HuffmanSpec dc{0, 0, {2}, {0x00, 0x00}};
    HuffmanSpec ac{1, 0, {2}, {0x00, 0x00}};
    // The size stands only in the frame header, so a picture of 40000x40000 makes a file as small
    // as one of 16x16. The tests of size limits and memory use this to ask for gigabytes of pixels
    // at no cost.
    return Concat({Soi(), Dqt8(0, 1), Dht(dc), Dht(ac), Sof0(width, height), Sos(1), Eoi()});
}

// The Exif block goes in front of the other segments, so that the program has read it by the time
// it refuses the frame header. The CMYK case in DecodeThumbnailOfARefusedPhotograph needs this
// order to find a thumbnail at all.
std::vector<uint8_t> WithExif(const std::vector<uint8_t>& jpeg, const ExifContent& content) {
    return InsertAfterSoi(jpeg, App1Segment(BuildExifTiff(content, true)));
}

// ---- Pixels of the files written, as top-down BGR without padding --------

std::vector<uint8_t> PixelsOfBmp(const std::vector<uint8_t>& file, uint32_t width, uint32_t height) {
    // Little-endian: the loop starts at the highest byte and shifts it up as the lower ones come
    // in, so 0x36 0x00 0x00 0x00 at offset 10 reads as 54.
    auto le = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | file[at + static_cast<size_t>(i)];
        return value;
    };
    // The BMP format's row size, worked out here rather than taken from the
    // hosts' helper the program writes with.
    size_t stride = (size_t{width} * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> bgr;
    // Rows are padded to a multiple of four: a width of 37 takes 111 bytes and one of padding, 112
    // in all, so a 37x29 picture must be 54 + 112 * 29 = 3302 bytes. Another size gives an empty
    // result, which then differs from the reference; it also keeps the reads below inside the
    // file.
    if (file.size() != 54 + stride * height) return bgr;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le(2, 4), file.size());  // bfSize
    EXPECT_EQ(le(10, 4), 54u);         // bfOffBits
    EXPECT_EQ(le(14, 4), 40u);         // biSize
    EXPECT_EQ(le(18, 4), width);
    EXPECT_EQ(le(22, 4), height);  // positive: bottom-up
    EXPECT_EQ(le(28, 2), 24u);     // bits per pixel
    EXPECT_EQ(le(30, 4), 0u);      // BI_RGB
    for (uint32_t y = 0; y < height; ++y) {
        // The file holds the bottom row first, so the top row is its last. With 29 rows of 112
        // bytes, row 0 starts at 54 + 28 * 112 = 3190. Reading them in this order turns the
        // picture top-down, as the reference is.
        const uint8_t* row = file.data() + 54 + (height - 1 - y) * stride;
        bgr.insert(bgr.end(), row, row + size_t{width} * 3);
        // The padding is compared with zero as well, since bytes left over from a buffer would not
        // show in the pixels.
        for (size_t pad = size_t{width} * 3; pad < stride; ++pad)
            EXPECT_EQ(row[pad], 0) << "padding of row " << y;
    }
    return bgr;
}

// P6 for colour, P5 for grey (each grey sample becomes B = G = R).
std::vector<uint8_t> PixelsOfPnm(const std::vector<uint8_t>& file, uint32_t width, uint32_t height,
                                 bool grey) {
    // The header is built in the one form the program is expected to write, without comments or
    // other white space. For 320x240 in colour it is 15 bytes long, for 40x24 in grey 13.
    std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                         std::to_string(height) + "\n255\n";
    size_t channels = grey ? 1 : 3;
    std::vector<uint8_t> bgr;
    // The size is compared before the text, so that the header can be cut from the file without
    // running past its end, and the loop below can read three bytes at a time. A short file, a
    // long one and a different header all give an empty result.
    if (file.size() != header.size() + size_t{width} * height * channels ||
        std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header.size())) != header)
        return bgr;
    for (size_t i = header.size(); i < file.size(); i += channels) {
        if (grey) {
            bgr.insert(bgr.end(), 3, file[i]);
        } else {
            // PPM stores red, green, blue; the reference is blue, green, red, so the three are
            // pushed in reverse.
            bgr.push_back(file[i + 2]);
            bgr.push_back(file[i + 1]);
            bgr.push_back(file[i]);
        }
    }
    return bgr;
}

#ifdef BANDJPEG_TOOL_PNG
// 8-bit grey or RGB, no interlace, as written; empty otherwise.
std::vector<uint8_t> PixelsOfPng(const std::vector<uint8_t>& file, uint32_t width, uint32_t height,
                                 bool grey) {
    png_image image;
    // libpng's simplified reader needs the whole structure zeroed, its opaque pointer above all,
    // and the version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> bgr;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return bgr;
    // This must come before the format is overwritten below: after the header is read,
    // image.format tells what the file itself holds. Equality with plain grey or plain RGB rules
    // out an alpha channel, a palette and 16-bit samples.
    bool shape = image.width == width && image.height == height &&
                 image.format == (grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB);
    EXPECT_TRUE(shape) << image.width << "x" << image.height << " format " << image.format;
    // Setting another format asks libpng to convert while it reads, so a grey file comes out with
    // B = G = R and can be compared with the same reference as the other formats.
    image.format = PNG_FORMAT_BGR;
    bgr.assign(size_t{width} * height * 3, 0);
    // A row stride of 0 means packed rows from the top down, the layout of the reference. No
    // background colour is needed, as there is no alpha to remove. When the shape is wrong the
    // read is not finished, and png_image_free below releases what the header read had set up.
    if (!shape || !png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr)) bgr.clear();
    png_image_free(&image);
    return bgr;
}
#endif

// kPpm and kPgm choose the name asked for, not what is written: the program writes P5 for a grey
// picture and P6 for a colour one under both names. PixelsOf is therefore told separately whether
// the picture is grey.
enum class Format { kBmp, kPpm, kPgm, kPng };
// The extension comes with its dot, as a file name needs it. Where the tests need the word that
// --format takes, they add 1 to the pointer to step over the dot.
const char* ExtensionOf(Format f) {
    return f == Format::kBmp ? ".bmp" : f == Format::kPpm ? ".ppm" : f == Format::kPgm ? ".pgm" : ".png";
}

// Turns a file of any of the formats into the same layout, so that one reference picture serves
// them all. An empty result stands for a file of the wrong size or kind; the references are not
// empty, so it cannot pass for a match.
std::vector<uint8_t> PixelsOf(Format format, const std::vector<uint8_t>& file, uint32_t width,
                              uint32_t height, bool grey) {
    switch (format) {
    case Format::kBmp:
        return PixelsOfBmp(file, width, height);
    case Format::kPpm:
    case Format::kPgm:
        return PixelsOfPnm(file, width, height, grey);
    case Format::kPng:
#ifdef BANDJPEG_TOOL_PNG
        return PixelsOfPng(file, width, height, grey);
#else
        break;
#endif
    }
    return {};
}

// The formats this build can both write and read back. The order matters: the signal tests take
// the last one as the slowest, so PNG has to stay at the end.
std::vector<Format> Formats() {
#ifdef BANDJPEG_TOOL_PNG
    return {Format::kBmp, Format::kPpm, Format::kPgm, Format::kPng};
#else
    return {Format::kBmp, Format::kPpm, Format::kPgm};
#endif
}

// Gives each test a new temporary folder, which is also the working directory of the programs it
// starts. A bare name such as "in.jpg" on a command line and dir / "in.jpg" in the test are
// therefore the same file, and Listing shows what a run left behind. Tests share no files with one
// another.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if !defined(BANDJPEG_TOOL) || !defined(BANDJPEG_SAMPLE)
        // The skip leaves SetUp before dir is set. TearDown still runs after a skip, which is why
        // it looks whether dir is empty.
        GTEST_SKIP() << "the bandjpeg program is not built (BANDJPEG_TOOLS=OFF)";
#else
        UseLibjpegCCode();  // for the djpeg this test starts, too
        tool = BANDJPEG_TOOL;
        sample = BANDJPEG_SAMPLE;
        sampleBytes = ReadBytes(sample);
        ASSERT_FALSE(sampleBytes.empty()) << "cannot read " << sample;
        // mkdtemp replaces the six X in place and creates the folder for its owner alone, so it is
        // given the string's own buffer.
        std::string pattern = (fs::temp_directory_path() / "bandjpeg-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        // Set only once the folder exists: TearDown deletes whatever dir names, and must not be
        // given a path that was never made.
        dir = pattern;
#endif
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::error_code error;
            // The owner's rights are put back on the folder itself before it is removed, but not
            // on folders below it; a test that locks one of those has to unlock it before it ends.
            // The error code keeps a failed clean-up from throwing out of TearDown.
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
            fs::remove_all(dir, error);
        }
    }

    // The full command, launcher included, without running it. Tests use it when the program must
    // run in the background, under a shell, or behind another program such as taskset, prlimit or
    // script; the others call Tool.
    std::vector<std::string> Command(const std::vector<std::string>& args) {
        return CommandLine(kLauncher, tool, args);
    }
    // Runs the program to its end in the test's folder. Standard input is /dev/null unless a test
    // names a file, so a run that reads it by mistake meets the end of input at once rather than
    // waiting for a terminal.
    RunResult Tool(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
        return RunCommand(Command(args), dir.string(), stdinPath);
    }

    // Every file in the working directory.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // A directory is read in no particular order; sorted, the names can be compared with a
        // fixed list. Folders count as names too, but what is in them is not listed.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string tool;
    std::string sample;
    // The sample as read once in SetUp. The helpers that alter a JPEG take their own copy, so a
    // test can compare with these bytes after a run to show that an input was left alone.
    std::vector<uint8_t> sampleBytes;
    fs::path dir;
};

// ---- Decoding --------------------------------------------------------------

TEST_F(CliTest, DecodeMatchesLibjpegInEveryFormatAndBudget) {
    // The pixels must not depend on how many rows the decoder hands over at a time or on the kind
    // of file they go to. Each of the four pictures is therefore decoded at three budgets into
    // each format and compared with one reference.
    struct Case {
        const char* name;
        EncodeSettings settings;  // width 0: the committed sample
    };
    // The sizes leave the last blocks only partly used. At 4:2:2 a block group is 16 wide, so 101
    // columns take 7 groups, 112 columns, of which 11 must be dropped; its 67 rows take 9 groups
    // of 8, 72 rows, of which 5 must go. At 4:4:0 the 130 rows take 9 groups of 16.
    const Case cases[] = {
        {"sample", EncodeSettings{0, 0}},
        {"grey 37x29 (padded rows)", EncodeSettings{37, 29, 1, 1, 1}},
        {"4:2:2 101x67 restart 3", EncodeSettings{101, 67, 3, 2, 1, 90, 3}},
        {"4:4:0 23x130", EncodeSettings{23, 130, 3, 1, 2, 60}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> jpeg = c.settings.width == 0 ? sampleBytes : EncodeFixture(c.settings);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        ReferenceImage reference = ReferenceDecode(jpeg);
        ASSERT_TRUE(reference.ok) << c.name << ": " << reference.error;
        // The sample's entry has only zeros for its size, and its other settings do not describe
        // it, so the component count is looked at only for a picture made here.
        bool grey = c.settings.components == 1 && c.settings.width != 0;
        WriteBytes(dir / "in.jpg", jpeg);
        // The ends of the 32-bit range and a value between them. 0 asks for the least the decoder
        // can work with and 4294967295 for as much as it can use; neither may be an error.
        for (const char* budget : {"0", "65536", "4294967295"}) {
            for (Format format : Formats()) {
                SCOPED_TRACE(std::string(c.name) + ", budget " + budget + ", " + ExtensionOf(format));
                std::string output = std::string("out") + ExtensionOf(format);
                RunResult run = Tool({"decode", "--budget", budget, "in.jpg", output});
                ASSERT_EQ(run.exitCode, 0) << run.err;
                // A successful decode says nothing on either stream, so a script can take output
                // on standard error as a sign of trouble.
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(PixelsOf(format, ReadBytes(dir / output), reference.width, reference.height, grey),
                          reference.bgr);
                // Removed so that a run that writes nothing cannot pass on the file of the budget
                // before it.
                fs::remove(dir / output);
            }
        }
    }
}

// djpeg's own files, headers included: its PNM (P5 for grey, P6 for
// colour) and its 24-bit BMP (-rgb for grey, since the band is 24-bit).
TEST_F(CliTest, DecodeEqualsDjpegFileByteForByte) {
    if (!HaveProgram("djpeg")) {
        // Where a tool is missing, a developer's machine skips the test, but CI fails it: a skip
        // there would let the comparison drop out unnoticed. The other tests that need a program
        // follow the same pattern.
        if (InCi()) FAIL() << "djpeg (libjpeg-turbo-progs) is missing in CI";
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    }
    WriteBytes(dir / "grey.jpg", EncodeFixture(EncodeSettings{37, 29, 1, 1, 1}));
    // Both paths are absolute, while the outputs are bare names, so those land in the test's
    // folder wherever the sample lies.
    for (const std::string& input : {sample, (dir / "grey.jpg").string()}) {
        for (const char* format : {"bmp", "ppm"}) {
            SCOPED_TRACE(input + " " + format);
            RunResult ours = Tool({"decode", input, std::string("ours.") + format});
            ASSERT_EQ(ours.exitCode, 0) << ours.err;
            // -dct fast and -nosmooth choose the fast integer transform and plain repetition of
            // the chroma samples. With djpeg's defaults the pixels would differ and the comparison
            // could not be exact.
            RunResult theirs =
                RunCommand({"djpeg", "-dct", "fast", "-nosmooth", "-rgb", format[0] == 'b' ? "-bmp" : "-pnm",
                            "-outfile", std::string("theirs.") + format, input},
                           dir.string());
            // This second run writes theirs.ppm over the one from the run above, so for PNM the
            // file compared is the one made without -rgb.
            if (format[0] == 'p')  // -rgb would make grey P6; djpeg's own grey PNM is P5
                theirs = RunCommand(
                    {"djpeg", "-dct", "fast", "-nosmooth", "-pnm", "-outfile", "theirs.ppm", input},
                    dir.string());
            ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
            // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print two files
            // of up to 230 kB when they differ.
            EXPECT_TRUE(ReadBytes(dir / (std::string("ours.") + format)) ==
                        ReadBytes(dir / (std::string("theirs.") + format)));
        }
    }
}

TEST_F(CliTest, DecodeThumbnailMatchesLibjpeg) {
    // The reference is made from the thumbnail cut out of the file, so the program's own search
    // for it in the Exif block is tested against a place found in another way.
    ReferenceImage reference = ReferenceDecode(ThumbnailBytes(sampleBytes));
    ASSERT_TRUE(reference.ok) << reference.error;
    // Guards the fixed 160x120 below: with another sample this line says so, rather than the pixel
    // comparison failing with an empty picture.
    ASSERT_EQ(reference.width, 160u);
    for (Format format : Formats()) {
        SCOPED_TRACE(ExtensionOf(format));
        std::string output = std::string("thumb") + ExtensionOf(format);
        RunResult run = Tool({"decode", "--thumbnail", "--budget", "0", sample, output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(PixelsOf(format, ReadBytes(dir / output), 160, 120, false), reference.bgr);
    }
}

// A photograph refused for its frame (or for bytes after its Exif block)
// still offers the thumbnail it carries: --thumbnail decodes it with
// status 0, and info reports it with status 1 (the file is refused).
TEST_F(CliTest, DecodeThumbnailOfARefusedPhotograph) {
    ReferenceImage reference = ReferenceDecode(ThumbnailBytes(sampleBytes));
    ASSERT_TRUE(reference.ok) << reference.error;
    std::vector<uint8_t> stray = sampleBytes;
    // In the sample the Exif segment's marker is at byte 20 and its length field says 3224. The
    // length counts its own two bytes but not the marker, so the segment ends at 20 + 2 + 3224 =
    // 3246, where the first DQT stands. The search starts after the thumbnail, which has a DQT of
    // its own.
    size_t afterExif = Find(sampleBytes, "\xFF\xDB", AfterThumbnail(sampleBytes));  // the first DQT
    ASSERT_NE(afterExif, std::string::npos);
    // Inserted between two segments, behind the Exif block, so the lengths and offsets within the
    // block stay right and the thumbnail can still be found.
    stray.insert(stray.begin() + static_cast<std::ptrdiff_t>(afterExif), {0x00, 0x00});
    ExifContent exif;
    // The four-component file is built from nothing, so it is given the sample's thumbnail; one
    // reference picture then serves all the cases.
    exif.thumbnail = ThumbnailBytes(sampleBytes);
    struct Case {
        const char* name;
        std::vector<uint8_t> jpeg;
        const char* refusal;
    };
    const Case cases[] = {
        {"progressive", WithFrameMarker(sampleBytes, 0xC2),
         "progressive JPEG (SOF2) at byte 3384 is not supported"},
        {"12-bit", WithPrecision(sampleBytes, 12), "gives 12-bit samples"},
        {"bytes that are no marker after the Exif block", stray,
         "2 bytes that are no marker at byte 3246, after the APP1 segment at byte 20, before marker DQT "
         "(0xFF 0xDB)"},
        {"CMYK", WithExif(FourComponents(), exif), "has 4 components (CMYK)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The helpers that alter the sample return an empty vector when they do not find the
        // marker they look for. Stopping here keeps such a case from being tested as an empty
        // file.
        ASSERT_FALSE(c.jpeg.empty());
        WriteBytes(dir / "in.jpg", c.jpeg);
        RunResult run = Tool({"decode", "--thumbnail", "in.jpg", "thumb.ppm"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(PixelsOf(Format::kPpm, ReadBytes(dir / "thumb.ppm"), 160, 120, false), reference.bgr);
        // With -v the reason for refusing the photograph is told although the run succeeds. The
        // output of the run before is still there, so this also decodes over an existing file.
        RunResult verbose = Tool({"decode", "-v", "--thumbnail", "in.jpg", "thumb.ppm"});
        EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
        EXPECT_NE(verbose.err.find("bandjpeg: in.jpg: the image itself is refused ("), std::string::npos)
            << verbose.err;
        EXPECT_NE(verbose.err.find(c.refusal), std::string::npos) << verbose.err;
        // The same file gives status 1 here and 0 above: info answers for the photograph, decode
        // --thumbnail for the thumbnail.
        RunResult info = Tool({"info", "in.jpg"});
        EXPECT_EQ(info.exitCode, 1) << info.err;
        EXPECT_NE(info.out.find("thumbnail:      160x120, 24 bits per pixel\n"), std::string::npos)
            << info.out;
        EXPECT_NE(info.err.find(c.refusal), std::string::npos) << info.err;
        // Without --thumbnail the same reason is an error, which shows that the success above came
        // from the option and not from the file having become acceptable.
        RunResult image = Tool({"decode", "in.jpg", "image.ppm"});
        EXPECT_EQ(image.exitCode, 1) << image.err;
        EXPECT_NE(image.err.find(c.refusal), std::string::npos) << image.err;
        fs::remove(dir / "thumb.ppm");
    }
}

// The same with files made as a user makes them: cjpeg -progressive, then
// exiftool writes a baseline ThumbnailImage; the thumbnail decodes as djpeg
// decodes the bytes exiftool extracts.
TEST_F(CliTest, DecodeThumbnailOfAProgressivePhotographMadeByCjpegAndExiftool) {
    for (const char* program : {"cjpeg", "djpeg", "exiftool"})
        if (!HaveProgram(program)) {
            if (InCi()) FAIL() << program << " is missing in CI";
            GTEST_SKIP() << program << " is not installed";
        }
    // Writes a made-up picture as a P6 file for cjpeg to read. The order of the colour channels
    // does not matter, since the program and djpeg are both judged on the JPEG made from it.
    auto ppm = [&](const char* name, uint32_t width, uint32_t height, uint32_t seed) {
        std::vector<uint8_t> pixels = SyntheticPicture(width, height, 3, seed);
        std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        pixels.insert(pixels.begin(), header.begin(), header.end());
        WriteBytes(dir / name, pixels);
    };
    ppm("photo.ppm", 157, 103, 3);
    // Another size and another seed than the photograph, so that a decode of the wrong picture
    // cannot come out equal.
    ppm("small.ppm", 40, 27, 5);
    for (const char* sampling : {"2x2", "1x1"}) {
        SCOPED_TRACE(sampling);
        ASSERT_EQ(
            RunCommand({"cjpeg", "-progressive", "-sample", sampling, "-outfile", "photo.jpg", "photo.ppm"},
                       dir.string())
                .exitCode,
            0);
        ASSERT_EQ(
            RunCommand({"cjpeg", "-sample", sampling, "-outfile", "small.jpg", "small.ppm"}, dir.string())
                .exitCode,
            0);
        // exiftool's "<=" reads a tag's value from a file. The arguments reach it without a shell,
        // so the "<" is not taken for a redirection and needs no quotes.
        RunResult write =
            RunCommand({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=small.jpg", "photo.jpg"},
                       dir.string());
        ASSERT_EQ(write.exitCode, 0) << write.err;
        RunResult extract = RunCommand({"exiftool", "-b", "-ThumbnailImage", "photo.jpg"}, dir.string());
        ASSERT_EQ(extract.exitCode, 0) << extract.err;
        // Shows that exiftool stored the thumbnail at its full length, before the extracted bytes
        // are used as the reference.
        ASSERT_EQ(extract.out.size(), fs::file_size(dir / "small.jpg"));
        // The stream is a temporary object and closes at the end of the statement, so djpeg finds
        // the file complete.
        std::ofstream(dir / "extracted.jpg", std::ios::binary) << extract.out;
        RunResult djpeg = RunCommand(
            {"djpeg", "-dct", "fast", "-nosmooth", "-pnm", "-outfile", "theirs.ppm", "extracted.jpg"},
            dir.string());
        ASSERT_EQ(djpeg.exitCode, 0) << djpeg.err;
        RunResult ours = Tool({"decode", "--thumbnail", "photo.jpg", "ours.ppm"});
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        EXPECT_TRUE(ReadBytes(dir / "ours.ppm") == ReadBytes(dir / "theirs.ppm")) << "differs from djpeg";
        // The photograph is still progressive and is refused, so the picture compared above can
        // only have come from the thumbnail.
        EXPECT_EQ(Tool({"decode", "photo.jpg", "image.ppm"}).exitCode, 1);
    }
}

// The count of bytes that are no marker is libjpeg's count of
// "extraneous bytes", before the same marker.
TEST_F(CliTest, BytesThatAreNoMarkerCountedAsDjpegCountsThem) {
    if (!HaveProgram("djpeg")) {
        if (InCi()) FAIL() << "djpeg (libjpeg-turbo-progs) is missing in CI";
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    }
    std::vector<uint8_t> grey = EncodeFixture(EncodeSettings{16, 16, 1, 1, 1});
    // The quantization table stands before the frame header and the Huffman tables after it, so
    // the two places test the search for the next marker on both sides of it.
    size_t dqt = Find(grey, "\xFF\xDB");
    size_t dht = Find(grey, "\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    // What counts is not simply the length. A 0xFF followed by 0x00 is no marker and counts as two
    // bytes, so 0x12 0xFF 0x00 0x56 makes 4. A 0xFF in front of a marker is a fill byte and does
    // not count, so 0x12 0xFF 0xFF makes 1.
    const std::vector<std::vector<uint8_t>> strays = {
        {0x00}, {0x12, 0x34, 0x56}, {0x12, 0xFF, 0x00, 0x56}, {0x12, 0xFF, 0xFF}, {0xFF, 0x00, 0xFF, 0x00}};
    for (size_t place : {dqt, dht}) {
        for (const std::vector<uint8_t>& stray : strays) {
            std::vector<uint8_t> jpeg = grey;
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(place), stray.begin(), stray.end());
            WriteBytes(dir / "in.jpg", jpeg);
            RunResult theirs = RunCommand({"djpeg", "-outfile", "theirs.ppm", "in.jpg"}, dir.string());
            unsigned count = 0, marker = 0;
            // djpeg only warns about such bytes and decodes on, while the program refuses the
            // file. The warning is therefore looked for in what djpeg says, and its exit status is
            // not looked at.
            size_t at = theirs.err.find("Corrupt JPEG data: ");
            ASSERT_NE(at, std::string::npos) << theirs.err;
            ASSERT_EQ(
                std::sscanf(theirs.err.c_str() + at,
                            "Corrupt JPEG data: %u extraneous bytes before marker 0x%x", &count, &marker),
                2)
                << theirs.err;
            RunResult ours = Tool({"decode", "in.jpg", "ours.ppm"});
            EXPECT_EQ(ours.exitCode, 1);
            char expected[96];
            // A count of 1 changes two words, "1 byte that is" against "3 bytes that are". The
            // place is that of the first stray byte, not of the marker behind it.
            std::snprintf(expected, sizeof expected, "%u byte%s that %s no marker at byte %zu", count,
                          count == 1 ? "" : "s", count == 1 ? "is" : "are", place);
            EXPECT_NE(ours.err.find(expected), std::string::npos) << ours.err << " djpeg: " << theirs.err;
            std::snprintf(expected, sizeof expected,
                          ", before marker %s (0xFF 0x%02X) (JD_E_UNSUPPORTED_MARKER",
                          marker == 0xDB ? "DQT" : "DHT", marker);
            EXPECT_NE(ours.err.find(expected), std::string::npos) << ours.err << " djpeg: " << theirs.err;
        }
    }
}

// "-" reads standard input and writes standard output, in every format
// (a BMP to a pipe is held whole and written at the end).
TEST_F(CliTest, DashReadsStandardInputAndWritesStandardOutput) {
    for (Format format : Formats()) {
        // The extension without its dot is the word --format takes; it is needed here because "-"
        // has no extension to tell the format from.
        const char* name = ExtensionOf(format) + 1;
        SCOPED_TRACE(name);
        std::string file = std::string("file.") + name;
        // The file written to disk is the yardstick: the same command into a pipe has to give the
        // same bytes, the BMP's size fields included.
        ASSERT_EQ(Tool({"decode", sample, file}).exitCode, 0);
        std::vector<uint8_t> expected = ReadBytes(dir / file);
        ASSERT_FALSE(expected.empty());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"decode", "--format", name, "-", "-"}, {"decode", "--format", name, sample, "-"}}) {
            // The sample is given as standard input in both cases. The second names the file
            // instead, and so shows that only "-" makes the program read the stream.
            RunResult run = Tool(args, sample);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(std::vector<uint8_t>(run.out.begin(), run.out.end()) == expected) << args[3];
        }
        // Only the input is a stream here, so the format can come from OUT's extension and no
        // --format is given.
        RunResult fromStdin = Tool({"decode", "-", std::string("stdin.") + name}, sample);
        ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
        EXPECT_EQ(ReadBytes(dir / (std::string("stdin.") + name)), expected);
    }
    RunResult info = Tool({"info", "--json", "-"}, sample);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("{\"file\": \"-\", \"width\": 320, \"height\": 240"), std::string::npos)
        << info.out;
}

// The band is a ceiling: a budget no band can be had for becomes smaller
// ones (said under -v), so the decode runs on, here to the decoder's
// refusal of a scan without data rather than to "no band".
TEST_F(CliTest, BudgetIsACeiling) {
    WriteBytes(dir / "big.jpg", EmptyScan(20000, 20000));  // one band of it is 1.2 GB
    // 20000 columns of 3 bytes are 60000 bytes a row, and 20000 rows of that make 1200000000
    // bytes, which the budget allows but the decoder cannot be given. The program then asks for
    // half the rows, 10000, and says so under -v.
    RunResult run = Tool({"decode", "-v", "--budget", "4294967295", "big.jpg", "out.ppm"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(
        run.err.find("big.jpg: no band of 20000 rows (1200000000 bytes) could be had; asking for 10000 rows"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("big.jpg: bands of "), std::string::npos) << run.err;
    // This code shows that the decode got as far as the scan's data. It is the picture that is
    // refused, not the memory, so the status is 1.
    EXPECT_NE(run.err.find("(JD_E_BAD_HUFFMAN_CODE 0x0E000008)"), std::string::npos) << run.err;
    // out.ppm is missing from the list: a failed decode leaves neither the file nor a temporary,
    // even after the search for a smaller band.
    EXPECT_EQ(Listing(), std::vector<std::string>{"big.jpg"});
    RunResult quiet = Tool({"decode", "--budget", "4294967295", "big.jpg", "out.ppm"});
    EXPECT_EQ(quiet.err.find("asking for"), std::string::npos) << quiet.err;
}

// ---- Options, help, version ------------------------------------------------

TEST_F(CliTest, OptionsMayStandAnywhere) {
    // The plain order of arguments gives the yardstick; each other order has to print the very
    // same line.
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
    // In the third case the value 1 stands before the command, so the parser must take it for
    // --budget's value and not for the command's name. The last shows that a format may be written
    // in capitals and that PNM is accepted for .ppm.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"decode", sample, "again.ppm", "--budget", "0"},
                                               {"decode", sample, "--budget=100000", "again.ppm"},
                                               {"--budget", "1", "decode", sample, "again.ppm"},
                                               {"decode", "--format=ppm", sample, "again.ppm"},
                                               {"decode", "--format", "PNM", sample, "again.ppm"}}) {
        RunResult run = Tool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir / "again.ppm"), expected) << args[1] << " " << args[2] << " " << args[3];
    }
    // "--" lets a file name begin with a dash.
    fs::copy_file(sample, dir / "-dash.jpg");
    RunResult dash = Tool({"info", "--json", "--", "-dash.jpg"});
    EXPECT_EQ(dash.exitCode, 0) << dash.err;
    // The "file" member comes first in the line and is the one part that differs, so everything
    // from the first comma on is taken from the sample's line.
    EXPECT_EQ(dash.out, "{\"file\": \"-dash.jpg\"" + expectedInfo.substr(expectedInfo.find(',')));
}

// Options as getopt_long reads them: short flags group, a short option
// takes its value joined or apart, a long one after "=" or apart.
TEST_F(CliTest, OptionsAsGetoptReadsThem) {
    fs::create_directories(dir / "in" / "sub");
    WriteBytes(dir / "in" / "sub" / "a.jpg", sampleBytes);
    const std::string jobs = kJobs;
    // The yardstick is made with long options and their values apart, the one form that none of
    // the cases below uses throughout.
    ASSERT_EQ(
        Tool({"decode", "--recursive", "--jobs", jobs, "--format", "ppm", "--output-dir", "expected", "in"})
            .exitCode,
        0);
    // Under -r the output keeps the folders below the one named: in/sub/a.jpg becomes
    // expected/sub/a.ppm, without the "in".
    std::vector<uint8_t> expected = ReadBytes(dir / "expected" / "sub" / "a.ppm");
    ASSERT_FALSE(expected.empty());
    // In -rvj3 the last flag of the group takes the rest of the word as its value, so -j can stand
    // in a group only at its end. -oout is the same rule for a folder's name.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"decode", "-rv", "-j" + jobs, "--format=ppm", "-oout", "in"},
             {"decode", "-rvj" + jobs, "--format", "ppm", "-o", "out", "in"},
             {"decode", "-vr", "--jobs=" + jobs, "--format=ppm", "--output-dir=out", "in"}}) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        RunResult run = Tool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("in/sub/a.jpg: bands of "), std::string::npos) << "-v: " << run.err;
        EXPECT_EQ(ReadBytes(dir / "out" / "sub" / "a.ppm"), expected);
        fs::remove_all(dir / "out");
    }
}

// The processors this process may run on (sched_getaffinity), in order.
std::vector<int> AllowedProcessors() {
    std::vector<int> allowed;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process 0 means the calling one. If the call fails the list stays empty, and the caller
    // asserts that it is not.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
    return allowed;
}

// Without -j, one job per processor the process may run on: taskset to
// one processor gives one job, to two gives two.
TEST_F(CliTest, DefaultJobsFollowTheCpuAffinity) {
    if (!HaveProgram("taskset")) {
        if (InCi()) FAIL() << "taskset (util-linux) is missing in CI";
        GTEST_SKIP() << "taskset (util-linux) is not installed";
    }
    std::vector<int> allowed = AllowedProcessors();
    ASSERT_FALSE(allowed.empty());
    // Three files, more than the two jobs at most expected, so the number of inputs does not hold
    // the number of jobs down.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteBytes(dir / name, sampleBytes);
    struct Case {
        size_t processors;
        const char* says;
    } cases[] = {{1, " MP/s, 1 job)"}, {2, " MP/s, 2 jobs)"}};
    for (const Case& c : cases) {
        // Under the emulator a batch runs on one thread only (see kJobs).
        if (c.processors > allowed.size() || (c.processors > 1 && kLauncher[0] != '\0')) continue;
        std::string list;
        // The numbers come from the processors this process may use, since taskset cannot move it
        // to others: a container held to processors 4 and 5 gives "4,5", not "0,1".
        for (size_t k = 0; k < c.processors; ++k) list += (k ? "," : "") + std::to_string(allowed[k]);
        std::vector<std::string> command = {"taskset", "-c", list};
        for (const std::string& part : Command({"decode", "-o", "out", "a.jpg", "b.jpg", "c.jpg"}))
            command.push_back(part);
        RunResult run = RunCommand(command, dir.string());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The text runs from " MP/s, " to the closing bracket, so that "1 job" cannot be found
        // inside a larger number such as "11 jobs".
        EXPECT_NE(run.err.find(c.says), std::string::npos) << "taskset -c " << list << ": " << run.err;
        fs::remove_all(dir / "out");
    }
}

TEST_F(CliTest, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        const char* starts;
        const char* holds;
    } cases[] = {
        {{"--help"}, "usage: bandjpeg info", "bandjpeg decode [OPTION...] -o DIR"},
        {{"-h"}, "usage: bandjpeg info", "Exit status"},
        {{"--bogus", "-h"}, "usage: bandjpeg info", "--max-pixels"},
        {{"info", sample, "--help"}, "usage: bandjpeg info", "--json"},
        {{"decode", "--help"}, "usage: bandjpeg decode", "--max-pixels N"},
        {{"--version"}, "bandjpeg ", "\nSIMD: "},
    };
    for (const Case& c : cases) {
        RunResult run = Tool(c.args);
        EXPECT_EQ(run.exitCode, 0) << c.args[0];
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with the words. Other tests use the same form.
        EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.holds), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(Tool({"decode", "--help"}).out.find("--json"), std::string::npos) << "decode's help is its own";
}

// ---- info --------------------------------------------------------------------

TEST_F(CliTest, InfoTextOfSample) {
    // The file time counts steps of 100 nanoseconds since 1 January 1601, as Windows does:
    // 13442423415 seconds after that date is 14:30:15 on 22 December 2026, the date in the line
    // above it. No time zone is applied.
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

// A refused file still shows what the record holds (its Exif block comes
// before the frame header), with the reason; several files are headed
// by their names, and the run goes on past a failure.
TEST_F(CliTest, InfoTextOfRefusedAndOfSeveralFiles) {
    WriteBytes(dir / "progressive.jpg", WithFrameMarker(sampleBytes, 0xC2));
    WriteBytes(dir / "grey.jpg", EncodeFixture(EncodeSettings{40, 24, 1, 1, 1}));
    // The unreadable file stands between the two others, so the third one's facts show that the
    // run went on. It gets no heading on standard output, only its line on standard error.
    RunResult run = Tool({"info", "progressive.jpg", "absent.jpg", "grey.jpg"});
    EXPECT_EQ(run.exitCode, 2) << "a file that cannot be read outranks a refused one";
    EXPECT_EQ(
        run.out,
        "======== progressive.jpg\n"
        "width:          320\n"
        "height:         240\n"
        "bits per pixel: unknown\n"
        "date/time:      2026:12:22 14:30:15\n"
        "file time:      134424234150000000\n"
        "thumbnail:      160x120, 24 bits per pixel\n"
        "sound file:     SND_0042.WAV\n"
        "refused:        progressive JPEG (SOF2) at byte 3384 is not supported (JD_E_UNSUPPORTED_MARKER "
        "0x0E000001)\n"
        "======== grey.jpg\n"
        "width:          40\n"
        "height:         24\n"
        "bits per pixel: 8\n"
        "date/time:      none\n"
        "file time:      none\n"
        "thumbnail:      none\n"
        "sound file:     none\n");
    EXPECT_EQ(run.err,
              "bandjpeg: progressive.jpg: progressive JPEG (SOF2) at byte 3384 is not supported "
              "(JD_E_UNSUPPORTED_MARKER "
              "0x0E000001)\n"
              "bandjpeg: absent.jpg: cannot open: " +
                  std::string(std::strerror(ENOENT)) + "\n");
    // The same call without the missing file: what is left is a refusal, and the status falls from
    // 2 to 1.
    EXPECT_EQ(Tool({"info", "progressive.jpg", "grey.jpg"}).exitCode, 1);
}

// The sample with its sound file name turned into characters JSON must
// escape and Windows-1252 characters beyond ASCII, and its thumbnail's
// frame header given 12-bit precision.
std::vector<uint8_t> OddExifSample(std::vector<uint8_t> jpeg) {
    size_t name = Find(jpeg, "SND_0042.WAV");
    size_t thumbnail = Find(jpeg, "\xFF\xD8\xFF", 2);
    // The search starts at the thumbnail's SOI, so it meets the thumbnail's SOF0 and the
    // photograph itself stays decodable.
    size_t frame = thumbnail == std::string::npos ? thumbnail : Find(jpeg, "\xFF\xC0", thumbnail);
    if (name == std::string::npos || frame == std::string::npos) return {};
    // Twelve characters, as many as the name they replace: six odd ones and "42.WAV". The literal
    // is in two pieces because 4 and 2 are hexadecimal digits, and written in one they would be
    // read as part of the \x80 before them.
    const char odd[] =
        "\"\\\x01\t\xE9\x80"
        "42.WAV";  // é is 0xE9, € is 0x80 in Windows-1252
    // Twelve bytes are copied, without the literal's closing zero, so the name keeps its length
    // and nothing behind it moves.
    std::memcpy(&jpeg[name], odd, 12);
    jpeg[frame + 4] = 12;
    return jpeg;
}

TEST_F(CliTest, InfoTextWritesSoundFileAsUtf8AndThumbnailRefusal) {
    WriteBytes(dir / "odd.jpg", OddExifSample(sampleBytes));
    RunResult run = Tool({"info", "odd.jpg"});
    // A refused thumbnail does not make the file a refused one: the status stays 0, and the reason
    // stands in the thumbnail's own line.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The two Windows-1252 characters come out as UTF-8: 0xE9 as 0xC3 0xA9 and 0x80, the euro
    // sign, as 0xE2 0x82 0xAC. The text form writes the quote, the backslash and the control
    // characters as they are; only JSON escapes them.
    EXPECT_NE(run.out.find("sound file:     \"\\\x01\t\xC3\xA9\xE2\x82\xAC"
                           "42.WAV\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("thumbnail:      refused: the frame header (SOF0) at byte 484 gives 12-bit samples, "
                     "which are not supported (only 8-bit) (JD_E_BAD_PRECISION 0x0E000005)\n"),
        std::string::npos)
        << run.out;
}

// JSON Lines as python's json module reads them, each object written back
// in a canonical form (keys sorted), one per line.
std::string CanonicalJson(const std::string& lines, const fs::path& dir) {
    fs::path input = dir / "info.json";
    std::ofstream(input) << lines;
    RunResult run = RunCommand({"python3", "-c",
                                "import json, sys\n"
                                "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                "    print(json.dumps(json.loads(line), sort_keys=True))\n",
                                input.string()},
                               dir.string());
    EXPECT_EQ(run.err, "");
    // Removed so that the next case, and a test that lists the folder, do not find it.
    fs::remove(input);
    return run.out;
}

// Facts the test builds itself: dates, thumbnails and sound files made with
// the Exif builder, so that a date never read or a thumbnail never found
// fails here, with or without exiftool.
TEST_F(CliTest, InfoJsonHoldsTheFactsOfTheFile) {
    if (!HaveProgram("python3")) {
        if (InCi()) FAIL() << "python3 is missing in CI";
        GTEST_SKIP() << "python3 is not installed to parse the JSON";
    }
    std::vector<uint8_t> grey = EncodeFixture(EncodeSettings{40, 24, 1, 1, 1});
    std::vector<uint8_t> thumb = EncodeFixture(EncodeSettings{16, 8, 3, 2, 1});
    // Two different dates are given, and the second is the one expected, so a program that read
    // the other field would print 2001 and fail. The thumbnail is 16x8, so swapped sides would
    // show as well.
    ExifContent full{"2001:02:03 04:05:06", "2019:12:31 23:59:58", "DSC_7.WAV", thumb};
    // 30 February, at 25:61: the text has the right form but is no date, so both dateTime and
    // fileTime have to be null.
    ExifContent impossible{"", "2023:02:30 25:61:00", "", {}};
    struct Case {
        const char* name;
        std::vector<uint8_t> jpeg;
        int exitCode;
        const char* canonical;  // python's json.dumps(sort_keys=True)
    };
    const Case cases[] = {
        {"sample", sampleBytes, 0,
         "{\"bitsPerPixel\": 24, \"dateTime\": \"2026:12:22 14:30:15\", \"file\": \"in.jpg\", \"fileTime\": "
         "134424234150000000, "
         "\"height\": 240, \"soundFile\": \"SND_0042.WAV\", \"thumbnail\": "
         "{\"bitsPerPixel\": 24, \"height\": 120, \"width\": 160}, \"width\": 320}\n"},
        {"built Exif", WithExif(grey, full), 0,
         "{\"bitsPerPixel\": 8, \"dateTime\": \"2019:12:31 23:59:58\", \"file\": \"in.jpg\", \"fileTime\": "
         "132223103980000000, "
         "\"height\": 24, \"soundFile\": \"DSC_7.WAV\", \"thumbnail\": {\"bitsPerPixel\": "
         "24, \"height\": 8, \"width\": 16}, \"width\": 40}\n"},
        {"impossible date", WithExif(grey, impossible), 0,
         "{\"bitsPerPixel\": 8, \"dateTime\": null, \"file\": \"in.jpg\", \"fileTime\": null, \"height\": "
         "24, "
         "\"soundFile\": null, \"thumbnail\": null, \"width\": 40}\n"},
        {"odd Exif", OddExifSample(sampleBytes), 0,
         "{\"bitsPerPixel\": 24, \"dateTime\": \"2026:12:22 14:30:15\", \"file\": \"in.jpg\", \"fileTime\": "
         "134424234150000000, "
         "\"height\": 240, \"soundFile\": \"\\\"\\\\\\u0001\\t\\u00e9\\u20ac42.WAV\", "
         "\"thumbnail\": {\"bitsPerPixel\": null, \"error\": {\"name\": \"JD_E_BAD_PRECISION\", \"reason\": "
         "\"the frame header (SOF0) at byte 484 gives 12-bit samples, which are not supported (only "
         "8-bit)\", "
         "\"stage\": \"ProcessJpegHeaders\", "
         "\"value\": \"0x0E000005\"}, \"height\": null, \"width\": null}, \"width\": 320}\n"},
        {"arithmetic, Exif kept", WithFrameMarker(sampleBytes, 0xC9), 1,
         "{\"bitsPerPixel\": null, \"dateTime\": \"2026:12:22 14:30:15\", \"error\": {\"name\": "
         "\"JD_E_UNSUPPORTED_MARKER\", \"reason\": \"arithmetic coding (SOF9) at byte 3384 is not "
         "supported\", "
         "\"stage\": "
         "\"ProcessJpegHeaders\", \"value\": \"0x0E000001\"}, \"file\": "
         "\"in.jpg\", \"fileTime\": 134424234150000000, \"height\": 240, \"soundFile\": \"SND_0042.WAV\", "
         "\"thumbnail\": {\"bitsPerPixel\": 24, "
         "\"height\": 120, \"width\": 160}, \"width\": 320}\n"},
        {"not a JPEG",
         {'G', 'I', 'F', '8', '9', 'a'},
         1,
         "{\"bitsPerPixel\": null, \"dateTime\": null, \"error\": {\"name\": \"JD_E_NO_SOI\", \"reason\": "
         "\"not a "
         "JPEG file: starts with 0x47 0x49\", \"stage\": \"ProcessJpegHeaders\", \"value\": \"0x0E000000\"}, "
         "\"file\": \"in.jpg\", \"fileTime\": null, \"height\": null, \"soundFile\": null, \"thumbnail\": "
         "null, "
         "\"width\": null}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        WriteBytes(dir / "in.jpg", c.jpeg);
        RunResult run = Tool({"info", "--json", "in.jpg"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Counted before python reads the text, because the canonical form would look the same had
        // the program spread the object over several lines.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one object on one line";
        EXPECT_EQ(CanonicalJson(run.out, dir), c.canonical) << run.out;
    }
    RunResult text = Tool({"info", "in.jpg"});
    WriteBytes(dir / "in.jpg", WithExif(grey, impossible));
    text = Tool({"info", "in.jpg"});
    // What is null in JSON is "none" in the text form.
    EXPECT_NE(text.out.find("date/time:      none\nfile time:      none\n"), std::string::npos) << text.out;
}

// -r walks folders for .jpg and .jpeg in any case, in name order; a folder
// without -r gives its own files only.
TEST_F(CliTest, InfoJsonLinesOverFolders) {
    // Besides the two pictures the folder holds a text file, which must be passed over, and a
    // folder whose picture is progressive. That picture turns the status to 1, so the status too
    // shows whether the deeper folder was walked.
    fs::create_directories(dir / "photos" / "deeper");
    std::vector<uint8_t> grey = EncodeFixture(EncodeSettings{40, 24, 1, 1, 1});
    WriteBytes(dir / "photos" / "b.JPG", grey);
    WriteBytes(dir / "photos" / "a.jpeg", sampleBytes);
    WriteBytes(dir / "photos" / "notes.txt", {'x'});
    WriteBytes(dir / "photos" / "deeper" / "c.Jpg", WithFrameMarker(sampleBytes, 0xC2));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
        int exitCode;
    } cases[] = {
        {{"info", "--json", "photos"}, {"photos/a.jpeg", "photos/b.JPG"}, 0},
        {{"info", "--json", "-r", "photos"}, {"photos/a.jpeg", "photos/b.JPG", "photos/deeper/c.Jpg"}, 1},
    };
    for (const Case& c : cases) {
        RunResult run = Tool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        std::vector<std::string> files;
        size_t at = 0;
        while ((at = run.out.find("{\"file\": \"", at)) != std::string::npos) {
            // The searched text is ten characters long, so this steps to the first character of
            // the name, and the name ends at the next quote. The names used here hold no quote or
            // escape.
            at += 10;
            files.push_back(run.out.substr(at, run.out.find('"', at) - at));
        }
        EXPECT_EQ(files, c.files) << run.out;
        // One line for each file, the refused one included: its error goes into its object rather
        // than taking its place.
        EXPECT_EQ(static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n')), c.files.size());
    }
}

// A file name that is not UTF-8 keeps its bytes in JSON: each byte outside
// UTF-8 is the lone surrogate U+DC00 + byte (PEP 383), so that
// json.loads(line)["file"].encode("utf-8", "surrogateescape") names the
// file on disk again; valid UTF-8 passes as it is.
TEST_F(CliTest, InfoJsonKeepsFileNamesThatAreNotUtf8) {
    if (!HaveProgram("python3")) {
        if (InCi()) FAIL() << "python3 is missing in CI";
        GTEST_SKIP() << "python3 is not installed to parse the JSON";
    }
    struct Case {
        std::string name;
        const char* json;  // as the line writes it
    } cases[] = {
        {"caf\xE9.jpg", "caf\\udce9.jpg"},                                 // Latin-1
        {"\xFF\xFE.jpg", "\\udcff\\udcfe.jpg"},                            // never in UTF-8
        {"\xED\xA0\x80.jpg", "\\udced\\udca0\\udc80.jpg"},                 // a surrogate, encoded
        {"\xC3.jpg", "\\udcc3.jpg"},                                       // cut short
        {"caf\xC3\xA9-\xE2\x82\xAC.jpg", "caf\xC3\xA9-\xE2\x82\xAC.jpg"},  // UTF-8
    };
    fs::create_directories(dir / "names");
    for (const Case& c : cases) WriteBytes(dir / "names" / c.name, sampleBytes);
    RunResult run = Tool({"info", "--json", "names"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const Case& c : cases)
        EXPECT_NE(run.out.find(std::string("{\"file\": \"names/") + c.json + "\""), std::string::npos)
            << c.json << "\n"
            << run.out;
    std::ofstream(dir / "info.json") << run.out;
    // The way back: python turns the surrogates into bytes again and looks for a file of that
    // name. The names in the lines are relative, so it has to run in the folder the program ran
    // in.
    RunResult back = RunCommand({"python3", "-c",
                                 "import json, os, sys\n"
                                 "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                 "    name = json.loads(line)['file'].encode('utf-8', 'surrogateescape')\n"
                                 "    print(os.path.isfile(name))\n",
                                 "info.json"},
                                dir.string());
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(back.out, "True\nTrue\nTrue\nTrue\nTrue\n");
}

// ---- Failures: words, codes and statuses ------------------------------------

// The sample with its thumbnail's frame marker made another SOFn.
std::vector<uint8_t> OddThumbnail(std::vector<uint8_t> jpeg, uint8_t marker) {
    size_t thumbnail = Find(jpeg, "\xFF\xD8\xFF", 2);
    // The thumbnail's frame header is the first SOF0 after its SOI. Only its marker is changed, so
    // the photograph around it still decodes.
    size_t frame = thumbnail == std::string::npos ? thumbnail : Find(jpeg, "\xFF\xC0", thumbnail);
    if (frame == std::string::npos) return {};
    jpeg[frame + 1] = marker;
    return jpeg;
}

// One run that must fail, with what it says. An empty input means that no file is written, for the
// cases that name none or name one that must be missing.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "IN" stands for the case's input file
    std::vector<uint8_t> input;     // written to IN when not empty
    int exitCode;
    std::vector<std::string> messages;  // each must appear on stderr
};

TEST_F(CliTest, FailuresSayWhatIsWrongInWords) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> noExif = EncodeFixture(EncodeSettings{16, 16, 1, 1, 1});
    // Two thirds of the file leave all headers whole and end in the middle of the scan.
    std::vector<uint8_t> cut(sampleBytes.begin(),
                             sampleBytes.begin() + static_cast<std::ptrdiff_t>(sampleBytes.size() * 2 / 3));
    // A usage error is one line and where to read more, as getopt's users know it.
    const std::string usage = "\nTry 'bandjpeg --help' for more information.\n";
    // The expected places can be worked out. The built files have an SOI of 2 bytes and a
    // quantization table of 69, so what follows is at byte 71; a one-component frame header takes
    // 13 more, which puts the scan header at 84. The sample cut at 3000 bytes has its APP1 length
    // field at 22, so 3000 - 22 = 2978 bytes follow where the field says 3224.
    const std::vector<ErrorCase> cases = {
        {"missing file",
         {"info", "absent.jpg"},
         {},
         2,
         {"bandjpeg: absent.jpg: cannot open: ", std::strerror(ENOENT)}},
        {"missing file to decode",
         {"decode", "absent.jpg", "out.bmp"},
         {},
         2,
         {"absent.jpg", std::strerror(ENOENT)}},
        {"directory", {"decode", ".", "out.bmp"}, {}, 2, {std::strerror(EISDIR)}},
        {"not a JPEG",
         {"decode", "IN", "out.bmp"},
         png,
         1,
         {"bandjpeg: in.jpg: not a JPEG file: starts with 0x89 0x50 (JD_E_NO_SOI 0x0E000000)\n"}},
        {"empty file", {"decode", "IN", "out.bmp"}, {0x00}, 1, {"not a JPEG file: it is one byte long"}},
        {"progressive",
         {"decode", "IN", "out.bmp"},
         WithFrameMarker(sampleBytes, 0xC2),
         1,
         {"in.jpg: progressive JPEG (SOF2) at byte 3384 is not supported (JD_E_UNSUPPORTED_MARKER "
          "0x0E000001)"}},
        {"arithmetic",
         {"decode", "IN", "out.bmp"},
         WithFrameMarker(sampleBytes, 0xC9),
         1,
         {"arithmetic coding (SOF9) at byte 3384 is not supported"}},
        {"12-bit",
         {"decode", "IN", "out.bmp"},
         WithPrecision(sampleBytes, 12),
         1,
         {"in.jpg: the frame header (SOF0) at byte 3384 gives 12-bit samples, which are not supported (only "
          "8-bit) (JD_E_BAD_PRECISION 0x0E000005)"}},
        {"CMYK",
         {"decode", "IN", "out.bmp"},
         FourComponents(),
         1,
         {"in.jpg: the frame header (SOF0) at byte 71 has 4 components (CMYK), which are not supported (only "
          "1 "
          "or 3) (JD_E_UNSUPPORTED_LAYOUT"}},
        {"luma 4x1",
         {"decode", "IN", "out.bmp"},
         EncodeFixture(EncodeSettings{64, 16, 3, 4, 1}),
         1,
         {"gives its first component the sampling 4\xC3\x97"
          "1, which is not supported (only 1\xC3\x97"
          "1, 2\xC3\x97"
          "1, 1\xC3\x97"
          "2 or 2\xC3\x97"
          "2) (JD_E_UNSUPPORTED_LAYOUT 0x0E000006)"}},
        {"bytes that are no marker",
         {"decode", "IN", "out.bmp"},
         Concat({Soi(), {0x00, 0x00}, Bytes(sampleBytes.begin() + 2, sampleBytes.end())}),
         1,
         {"in.jpg: 2 bytes that are no marker at byte 2, before marker APP0 (0xFF 0xE0) "
          "(JD_E_UNSUPPORTED_MARKER 0x0E000001)\n"}},
        {"--thumbnail, refused before the Exif block",
         {"decode", "--thumbnail", "IN", "out.bmp"},
         Concat({Soi(), {0x00, 0x00}, Bytes(sampleBytes.begin() + 2, sampleBytes.end())}),
         1,
         {"in.jpg: 2 bytes that are no marker at byte 2, before marker APP0 (0xFF 0xE0) "
          "(JD_E_UNSUPPORTED_MARKER 0x0E000001)\n"}},
        {"restart marker before the scan",
         {"decode", "IN", "out.bmp"},
         Concat({Soi(), Dqt8(0, 1), {0xFF, 0xD0}, Sof0(16, 16), Sos(1), Eoi()}),
         1,
         {"in.jpg: marker RST0 (0xFF 0xD0) at byte 71 is not allowed before the scan "
          "(JD_E_UNSUPPORTED_MARKER"}},
        {"segment past the end",
         {"decode", "IN", "out.bmp"},
         Bytes(sampleBytes.begin(), sampleBytes.begin() + 3000),
         1,
         {"in.jpg: the APP1 segment at byte 20 runs past the end of the file: its length field says 3224 "
          "bytes, 2978 "
          "follow it (JD_E_UNSUPPORTED_MARKER 0x0E000001)\n"}},
        {"undefined Huffman table",
         {"decode", "IN", "out.bmp"},
         Concat({Soi(), Dqt8(0, 1), Sof0(16, 16), Sos(1), Eoi()}),
         1,
         {"in.jpg: component 1 uses DC Huffman table 0, which no DHT segment before the scan header at byte "
          "84 "
          "defines (JD_E_BAD_HUFFMAN_TABLE 0x0E000003)"}},
        {"progressive thumbnail",
         {"decode", "--thumbnail", "IN", "out.ppm"},
         OddThumbnail(sampleBytes, 0xC2),
         1,
         {"in.jpg (its Exif thumbnail): progressive JPEG (SOF2) at byte 484 is not supported "
          "(JD_E_UNSUPPORTED_MARKER 0x0E000001)\n"}},
        {"data cut short",
         {"decode", "IN", "out.ppm"},
         cut,
         1,
         {"in.jpg: the image data ends at row ", " of 240 (JD_E_"}},
        {"no thumbnail",
         {"decode", "--thumbnail", "IN", "out.ppm"},
         noExif,
         3,
         {"in.jpg: the file has no Exif thumbnail\n"}},
        {"over --max-pixels",
         {"decode", "--max-pixels", "255", "IN", "out.ppm"},
         noExif,
         1,
         {"in.jpg: the image is 16x16 (256 pixels), more than --max-pixels 255 allows"}},
        {"default --max-pixels",
         {"decode", "IN", "out.ppm"},
         EmptyScan(40000, 30000),
         1,
         {"(1200000000 pixels), more than --max-pixels 1073741824 allows"}},
        // Neither may kill the program (it divided by the row size, 0).
        {"width 0",
         {"decode", "IN", "out.ppm"},
         EmptyScan(0, 16),
         1,
         {"in.jpg: ", "(JD_E_UNSUPPORTED_LAYOUT 0x0E000006)"}},
        {"no frame header",
         {"decode", "IN", "out.ppm"},
         Concat({Soi(), Sos(1), Eoi()}),
         1,
         {"in.jpg: the file has no frame header (SOF0) before its scan\n"}},
        {"BMP over 4 GiB",
         {"decode", "--max-pixels", "0", "IN", "out.bmp"},
         EmptyScan(40000, 40000),
         2,
         {"out.bmp: a 40000x40000 image does not fit in a BMP file (4 GiB)"}},
        {"output folder missing",
         {"decode", "IN", "nowhere/out.bmp"},
         noExif,
         2,
         {"nowhere/out.bmp", std::strerror(ENOENT)}},
        {"stdout without format", {"decode", "IN", "-"}, noExif, 2, {"needs --format"}},
        {"format unknown",
         {"decode", "IN", "out.gif"},
         noExif,
         2,
         {"cannot tell the output format of 'out.gif'"}},
        {"bad --format",
         {"decode", "--format", "gif", "IN", "out.bmp"},
         noExif,
         2,
         {"--format takes bmp, ppm, pgm or png, not 'gif'", usage}},
        {"no command", {}, {}, 2, {"no command given", usage}},
        {"unknown command", {"show", "IN"}, noExif, 2, {"unknown command 'show'", usage}},
        {"unknown option", {"info", "--verbos", "IN"}, noExif, 2, {"unknown option '--verbos'", usage}},
        {"option of the other command",
         {"decode", "--json", "IN", "out.bmp"},
         noExif,
         2,
         {"decode does not take --json", usage}},
        {"info without file", {"info"}, {}, 2, {"info needs a FILE", usage}},
        {"decode without OUT", {"decode", "IN"}, noExif, 2, {"decode takes FILE and OUT", usage}},
        {"budget without value",
         {"decode", "IN", "out.bmp", "--budget"},
         noExif,
         2,
         {"option --budget needs a value", usage}},
        {"budget not a number", {"decode", "--budget", "64k", "IN", "out.bmp"}, noExif, 2, {"'64k'", usage}},
        {"budget over 32 bits",
         {"decode", "--budget", "4294967296", "IN", "out.bmp"},
         noExif,
         2,
         {"'4294967296'"}},
        {"jobs zero", {"decode", "-j", "0", "-o", "x", "IN"}, noExif, 2, {"-j takes a number of jobs"}},
        {"jobs over 4096, joined",
         {"decode", "-j4097", "-o", "x", "IN"},
         noExif,
         2,
         {"-j takes a number of jobs from 1 to 4096, not '4097'", usage}},
        {"flag given false",
         {"info", "--json=false", "IN"},
         noExif,
         2,
         {"option --json takes no value", usage}},
        {"flag given true",
         {"decode", "--thumbnail=yes", "IN", "out.ppm"},
         noExif,
         2,
         {"option --thumbnail takes no value", usage}},
        {"flag given no",
         {"info", "--recursive=no", "IN"},
         noExif,
         2,
         {"option --recursive takes no value", usage}},
        {"unknown flag in a group", {"info", "-rx", "IN"}, noExif, 2, {"unknown option '-x'", usage}},
        {"-o -", {"decode", "-o", "-", "IN"}, noExif, 2, {"-o takes a folder, not -", usage}},
        {"stdin into a folder", {"decode", "-o", "x", "-"}, {}, 2, {"cannot be decoded into a folder"}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // The word is replaced only where it is a whole argument, so a name that merely contains
        // it stays as it is.
        for (std::string& arg : args)
            if (arg == "IN") arg = "in.jpg";
        if (!c.input.empty()) WriteBytes(dir / "in.jpg", c.input);
        RunResult run = Tool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Standard output stays empty on a failure, so a reader of a pipe is not handed an error
        // text as data.
        EXPECT_EQ(run.out, "");
        for (const std::string& message : c.messages)
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // The usage text begins with a line break, so finding it with exactly two line ends in the
        // output means one line of message and one that tells where to read more.
        if (std::find(c.messages.begin(), c.messages.end(), usage) != c.messages.end()) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        }
        // The input is removed first, so the list has to be empty: no OUT, no temporary, and no
        // output folder made by a command that was refused.
        fs::remove(dir / "in.jpg");
        EXPECT_EQ(Listing(), std::vector<std::string>{}) << "left behind";
    }
}

// Failures after the output was begun: at a wrong restart marker, and at a
// missing EOI after every row was written. Neither leaves a partial OUT, a
// temporary file, or a change to an OUT that was there before.
TEST_F(CliTest, FailedDecodeLeavesNoPartialOutput) {
    // The photograph's own scan header; the thumbnail has one too, hence the start after it.
    size_t scan = Find(sampleBytes, "\xFF\xDA", AfterThumbnail(sampleBytes));
    ASSERT_NE(scan, std::string::npos);
    std::vector<uint8_t> badRestart = sampleBytes;
    size_t marker = scan + 2;
    // Entropy-coded data holds no bare 0xFF 0xD3, since a 0xFF there is followed by a zero byte,
    // so the first match is the real RST3.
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
        {"wrong restart marker", badRestart,
         "in.jpg: restart marker missing after MCU row 2 of 15 (JD_E_MARKER_MISMATCH 0x0E000002)"},
        {"no EOI", noEnd,
         "in.jpg: no end-of-image marker (EOI) after the image data (JD_E_MARKER_MISMATCH 0x0E000002)"},
    };
    for (const Case& c : cases) {
        for (Format format : Formats()) {
            for (bool existing : {false, true}) {
                std::string output = std::string("out") + ExtensionOf(format);
                SCOPED_TRACE(std::string(c.name) + ", " + output + (existing ? ", OUT there before" : ""));
                WriteBytes(dir / "in.jpg", c.jpeg);
                // The text is no picture, so a changed OUT would show at once: a failed decode
                // must leave the earlier file with its contents, not merely some file of that
                // name.
                if (existing) std::ofstream(dir / output) << "earlier";
                // Budget 0 keeps the bands small, so rows have already been handed over for
                // writing when the error is met.
                RunResult run = Tool({"decode", "--budget", "0", "in.jpg", output});
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
                std::vector<std::string> expected = {"in.jpg"};
                if (existing) expected = {"in.jpg", output};
                std::sort(expected.begin(), expected.end());
                // The whole folder is compared, so a temporary left under any name fails here.
                EXPECT_EQ(Listing(), expected);
                if (existing) {
                    EXPECT_EQ(ReadText((dir / output).string()), "earlier");
                }
                fs::remove(dir / output);
                fs::remove(dir / "in.jpg");
            }
        }
    }
}

// A file one byte over the largest length the exports take is refused before
// it is read (a sparse file: no 4 GiB are written).
TEST_F(CliTest, FileOver4GiBIsRefused) {
    fs::path big = dir / "big.jpg";
    { std::ofstream(big).put('\0'); }
    std::error_code error;
    // 0x100000000 is 4294967296, one more than a 32-bit length can hold. Growing the file this way
    // allocates no space where the file system supports holes.
    fs::resize_file(big, 0x100000000ull, error);
    if (error) GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << error.message();
    RunResult run = Tool({"info", "big.jpg"});
    // Status 2, as for a file that cannot be read: nothing has been said about its contents.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("big.jpg: the file is larger than 4 GiB"), std::string::npos) << run.err;
}

#if defined(__SANITIZE_ADDRESS__)
#define CLI_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The two compilers are asked in separate steps. GCC defines a macro of its own; Clang answers
// __has_feature, which stands in an inner #if because a preprocessor that lacks it could not parse
// the call in the same line as the test for it.
#define CLI_TEST_SANITIZED 1
#endif
#endif

// The first bytes are looked at before the rest is read: an endless stream
// or a huge sparse file that is no JPEG is refused at once, and a stream too
// large to hold, or a picture too large to hold for a pipe, is told in words
// rather than by abort(). Each run is capped to 512 MiB of address space
// (prlimit), so that reading any of them whole would fail.
TEST_F(CliTest, InputIsLookedAtBeforeItIsReadWhole) {
#ifdef CLI_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space: the program cannot start under a cap";
#endif
    if (kLauncher[0] != '\0')
        GTEST_SKIP() << "the emulator reserves the guest's address space: no cap fits it";
    if (!HaveProgram("prlimit")) {
        if (InCi()) FAIL() << "prlimit (util-linux) is missing in CI";
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    }
    std::error_code error;
    { std::ofstream(dir / "sparse.jpg").put('\0'); }
    // One GiB of zeros: larger than the cap, and no JPEG from its first byte on.
    fs::resize_file(dir / "sparse.jpg", uint64_t{1} << 30, error);
    // The two bytes of an SOI, then zeros up to 3 GiB. It starts like a JPEG, so the first look
    // does not refuse it and the program has to find out that it cannot hold the rest.
    WriteBytes(dir / "endless.jpg", {0xFF, 0xD8});
    fs::resize_file(dir / "endless.jpg", uint64_t{3} << 30, error);
    if (error) GTEST_SKIP() << "cannot make sparse files of 1 and 3 GiB here: " << error.message();
    // 30000 x 10000 x 3 bytes are 900 MB, well over the cap of 512 MiB, from a file of a few
    // hundred bytes. A BMP has its last row first, so for a pipe it would have to be held whole.
    WriteBytes(dir / "big.jpg", EmptyScan(30000, 10000));  // its BMP: 900 MB
    struct Case {
        std::vector<std::string> args;
        const char* stdinPath;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"decode", "-", "out.ppm"}, "/dev/zero", 1, "bandjpeg: -: not a JPEG file: starts with 0x00 0x00"},
        {{"info", "-"}, "/dev/zero", 1, "bandjpeg: -: not a JPEG file: starts with 0x00 0x00"},
        {{"decode", "sparse.jpg", "out.ppm"},
         "/dev/null",
         1,
         "bandjpeg: sparse.jpg: not a JPEG file: starts with"},
        {{"info", "sparse.jpg"}, "/dev/null", 1, "bandjpeg: sparse.jpg: not a JPEG file: starts with 0x00"},
        {{"decode", "-", "out.ppm"},
         "endless.jpg",
         2,
         "bandjpeg: -: cannot read: not enough memory to hold the file ("},
        {{"decode", "--max-pixels", "0", "--format", "bmp", "big.jpg", "-"},
         "/dev/null",
         1,
         "bandjpeg: big.jpg: out of memory\n"},
    };
    for (const Case& c : cases) {
        // 536870912 is 512 MiB. The "--" ends prlimit's own options, so those behind it go to the
        // program.
        std::vector<std::string> command = {"prlimit", "--as=536870912", "--"};
        for (const std::string& part : Command(c.args)) command.push_back(part);
        // A name without a leading slash is one of the files made above and gets its full path;
        // /dev/zero and /dev/null are passed as they are.
        std::string stdinPath = c.stdinPath[0] == '/' ? c.stdinPath : (dir / c.stdinPath).string();
        auto start = std::chrono::steady_clock::now();
        RunResult run = RunCommand(command, dir.string(), stdinPath);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " < " + c.stdinPath);
        // Looked at before the status, because a program ended by abort() has no exit status of
        // its own and the signal tells more.
        EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal << ": " << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Generous for a slow machine, yet enough to catch a program that goes on reading the
        // endless stream.
        EXPECT_LT(seconds, 20.0);
        fs::remove(dir / "out.ppm");
    }
}

// ---- What happens around OUT --------------------------------------------------

TEST_F(CliTest, ReadOnlyOutIsRefusedAndLeftAsItIs) {
    std::ofstream(dir / "out.bmp") << "keep me";
    // The folder stays writable, so a temporary renamed over out.bmp would succeed in spite of its
    // permissions. The program therefore has to look at OUT itself before it writes.
    fs::permissions(dir / "out.bmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RunResult run = Tool({"decode", sample, "out.bmp"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("bandjpeg: out.bmp: cannot write: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText((dir / "out.bmp").string()), "keep me");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.bmp"});
}

// A symlink OUT is written through (the link stays, its target gets the
// image); an OUT that is the input, by name or through a link, is refused;
// an existing OUT keeps its permissions.
TEST_F(CliTest, OutThroughSymlinksAndOverTheInput) {
    ASSERT_EQ(Tool({"decode", sample, "expected.ppm"}).exitCode, 0);
    std::vector<uint8_t> expected = ReadBytes(dir / "expected.ppm");
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real" / "target.ppm") << "old";
    fs::permissions(dir / "real" / "target.ppm", fs::perms::owner_read | fs::perms::owner_write);
    // The targets are relative to the folder the links lie in. The second link points to a file
    // that does not exist yet, which the decode has to create at that place.
    fs::create_symlink("real/target.ppm", dir / "link.ppm");
    fs::create_symlink("real/new.ppm", dir / "dangling.ppm");
    for (const char* link : {"link.ppm", "dangling.ppm"}) {
        SCOPED_TRACE(link);
        RunResult run = Tool({"decode", sample, link});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // symlink_status looks at the link and not at what it points to. Reading the picture
        // through the link afterwards shows that its target was written.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / link)));
        EXPECT_EQ(ReadBytes(dir / link), expected);
    }
    // The target could be read and written by its owner alone. A new file renamed over it would
    // get the default permissions unless the program carries the old ones over.
    EXPECT_EQ(fs::status(dir / "real" / "target.ppm").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> real;
    for (const auto& entry : fs::directory_iterator(dir / "real"))
        real.push_back(entry.path().filename().string());
    std::sort(real.begin(), real.end());
    // Only the two targets are left in the folder they lie in, so a temporary made beside a target
    // is gone too.
    EXPECT_EQ(real, (std::vector<std::string>{"new.ppm", "target.ppm"}));

    fs::copy_file(sample, dir / "in.jpg");
    fs::create_symlink("in.jpg", dir / "in-link.ppm");
    // The same file under three names: as it is, by another path, and through a link. Comparing
    // names would catch only the first. The third needs no --format, as the link's own name ends
    // in .ppm.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"decode", "--format", "ppm", "in.jpg", "in.jpg"},
                                               {"decode", "--format", "ppm", "in.jpg", "./in.jpg"},
                                               {"decode", "in.jpg", "in-link.ppm"}}) {
        RunResult run = Tool(args);
        EXPECT_EQ(run.exitCode, 2) << args[args.size() - 1];
        EXPECT_NE(run.err.find("cannot write: it is the input file"), std::string::npos) << run.err;
        EXPECT_EQ(ReadBytes(dir / "in.jpg"), sampleBytes);
    }
}

// A reader of OUT beside the program, as a process of its own (qemu-user
// cannot start a second thread of a 32-bit ARM test): what it read, once it
// has ended; after 20 s it is ended, since a reader whose OUT was replaced
// would wait for ever.
std::vector<uint8_t> ReadBy(pid_t reader, const fs::path& received) {
    // 2000 waits of 10 ms are 20 seconds. With WNOHANG waitpid returns 0 while the reader runs and
    // its process id once it has ended.
    for (int waits = 0; waits < 2000; ++waits) {
        if (waitpid(reader, nullptr, WNOHANG) == reader) return ReadBytes(received);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(reader, SIGKILL);
    // A killed process has to be waited for as well, or it would stay a zombie. What it had
    // received by then is returned and fails the comparison.
    waitpid(reader, nullptr, 0);
    return ReadBytes(received);
}

// An OUT that is no regular file is written where it is, as djpeg writes
// it: a device stays the device, a FIFO's reader and a socket's get the
// picture, and /dev/stdout writes standard output even into a pipe. None
// is replaced by a regular file, and no temporary is made beside it.
TEST_F(CliTest, OutThatIsNoRegularFileIsWrittenInPlace) {
    ASSERT_EQ(Tool({"decode", sample, "expected.ppm"}).exitCode, 0);
    std::vector<uint8_t> expected = ReadBytes(dir / "expected.ppm");
    ASSERT_FALSE(expected.empty());
    enum class Kind { kFifo, kSocket, kDevice, kStdoutPipe };
    for (Kind kind : {Kind::kFifo, Kind::kSocket, Kind::kDevice, Kind::kStdoutPipe}) {
        fs::path out = dir / "out";
        // "out" has no extension, so the format has to be named.
        std::vector<std::string> args = {"decode", "--format", "ppm", sample, "out"};
        RunResult run;
        std::vector<uint8_t> got;
        if (kind == Kind::kFifo) {
            SCOPED_TRACE("FIFO");
            ASSERT_EQ(mkfifo(out.c_str(), 0600), 0) << std::strerror(errno);
            // The reader is started first and in the background: opening a FIFO for writing waits
            // until someone opens it for reading, so the program would hang without it. cat ends
            // when the program closes its end.
            pid_t reader =
                StartCommand({"cat", "out"}, dir.string(), (dir / "received").string(), "/dev/null");
            ASSERT_GT(reader, 0);
            run = Tool(args);
            // Waits for the reader to end before its file is read; the program may finish while
            // bytes are still on their way.
            got = ReadBy(reader, dir / "received");
            EXPECT_TRUE(fs::is_fifo(out));
        } else if (kind == Kind::kSocket) {
            SCOPED_TRACE("socket");
            if (!HaveProgram("python3")) {
                if (InCi()) FAIL() << "python3 is missing in CI";
                std::printf("skipped the socket case: python3 is not installed to listen on it\n");
                continue;
            }
            // The listener takes one connection and copies what arrives to standard output until
            // the other side closes. Its limit of 20 seconds on accept lets it end by itself when
            // the program does not connect.
            pid_t listener = StartCommand({"python3", "-c",
                                           "import socket, sys\n"
                                           "s = socket.socket(socket.AF_UNIX)\n"
                                           "s.bind(sys.argv[1])\n"
                                           "s.listen(1)\n"
                                           "s.settimeout(20)\n"
                                           "c, _ = s.accept()\n"
                                           "while True:\n"
                                           "    data = c.recv(65536)\n"
                                           "    if not data: break\n"
                                           "    sys.stdout.buffer.write(data)\n",
                                           "out"},
                                          dir.string(), (dir / "received").string(), "/dev/null");
            ASSERT_GT(listener, 0);
            // Python needs time to start and bind. The wait is for the socket itself to appear in
            // the folder, for 20 seconds at most.
            for (int waits = 0; waits < 2000 && !fs::is_socket(out); ++waits)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(fs::is_socket(out)) << "python3 does not listen";
            run = Tool(args);
            got = ReadBy(listener, dir / "received");
            EXPECT_TRUE(fs::is_socket(out));
        } else if (kind == Kind::kDevice) {
            SCOPED_TRACE("character device");
            // The null device, made here: never the system's own /dev/null.
            if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                std::printf("skipped the device case: mknod: %s\n", std::strerror(errno));
                continue;
            }
            // mknod may succeed where opening the device is not allowed, so this is tried first; a
            // failure here belongs to the file system and not to the program.
            int probe = open(out.c_str(), O_WRONLY);
            if (probe < 0) {  // a file system mounted nodev
                std::printf("skipped the device case: cannot open a device here: %s\n", std::strerror(errno));
                fs::remove(out);
                continue;
            }
            close(probe);
            run = Tool(args);
            got = expected;  // what a device does with it is its own
            EXPECT_TRUE(fs::is_character_file(out));
        } else {
            SCOPED_TRACE("/dev/stdout into a pipe");
            std::string command;
            // Each part is put in single quotes for the shell, which suits the paths used here as
            // they hold none themselves.
            for (const std::string& part : Command({"decode", "--format", "ppm", sample, "/dev/stdout"}))
                command += "'" + part + "' ";
            // The "cat" makes the program's standard output a pipe. /dev/stdout is then a link to
            // something that cannot be replaced or have a temporary beside it, and has to be
            // written as a stream.
            run = RunCommand({"sh", "-c", command + "| cat"}, dir.string());
            got.assign(run.out.begin(), run.out.end());
        }
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(got == expected) << got.size() << " bytes";
        // The exact contents of the folder: no temporary beside OUT, and for /dev/stdout nothing
        // new at all. "received" is the file that the reader's output went to.
        std::vector<std::string> expectedListing = {"expected.ppm"};
        if (kind != Kind::kStdoutPipe) expectedListing.push_back("out");
        if (kind == Kind::kFifo || kind == Kind::kSocket) expectedListing.push_back("received");
        EXPECT_EQ(Listing(), expectedListing);
        fs::remove(out);
        // Removing a file that is not there is no error, so the two lines serve the kinds that
        // made none as well.
        fs::remove(dir / "received");
    }
}

// A picture is no text for a terminal: written to one (standard output or
// a terminal named as OUT) it is refused before anything is written,
// unless -f or --force. The terminal named is script's own (TTY: its name
// in /dev/pts), never /dev/tty: a program that renamed a file over its OUT
// would replace the system's device there.
TEST_F(CliTest, PictureIsNotWrittenToATerminalUnlessForced) {
    if (!HaveProgram("script")) {
        if (InCi()) FAIL() << "script (bsdutils) is missing in CI";
        GTEST_SKIP() << "script (bsdutils) is not installed";
    }
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // on the terminal
    } cases[] = {
        {{"decode", "--format", "ppm", sample, "-"},
         2,
         "bandjpeg: standard output is a terminal; a picture is written to one only with --force"},
        {{"decode", "--format", "ppm", sample, "TTY"},
         2,
         ": cannot write: it is a terminal; a picture is written to one only with --force"},
        {{"decode", "-f", "--format", "ppm", sample, "-"}, 0, "P6\r\n320 240\r\n255\r\n"},
        {{"decode", "--force", "--format", "ppm", sample, "TTY"}, 0, "P6\r\n320 240\r\n255\r\n"},
    };
    for (const Case& c : cases) {
        std::string command;
        // "$(tty)" stays unquoted against expansion, so the shell that script starts fills in the
        // name of script's terminal. It could not be known here, as that terminal does not exist
        // yet.
        for (const std::string& part : Command(c.args))
            command += part == "TTY" ? "\"$(tty)\" " : "'" + part + "' ";
        // -e makes script return the status of its command rather than its own, -q leaves out its
        // start and end lines, and the record it keeps goes to /dev/null. What the terminal shows
        // arrives in run.out.
        RunResult run = RunCommand({"script", "-q", "-e", "-c", command, "/dev/null"}, dir.string());
        EXPECT_EQ(run.exitCode, c.exitCode) << command;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << command << ": " << run.out.substr(0, 200);
        if (c.exitCode != 0) {
            // The refusal has to come before the first byte, since even a header would have gone
            // to the user's screen.
            EXPECT_EQ(run.out.find("P6"), std::string::npos) << "nothing of the picture is written";
        }
    }
}

// A large decode ended by a signal leaves neither OUT nor its temporary.
TEST_F(CliTest, SignalLeavesNothingBesideOut) {
    // Large enough for the decode to last well beyond the moment the temporary is first seen; with
    // a small picture the program could end before the signal came.
    WriteBytes(dir / "big.jpg", EncodeFixture(EncodeSettings{2400, 2400, 3, 2, 2, 90}));
    const std::string out =
        std::string("out") + ExtensionOf(Formats().back());  // PNG, the slowest, when built
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        pid_t pid = StartCommand(Command({"decode", "--budget", "0", "big.jpg", out}), dir.string(),
                                 "/dev/null", "/dev/null");
        ASSERT_GT(pid, 0);
        bool partial = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The signal is sent only once the temporary exists, since before that there is nothing to
        // clean up and the test would prove nothing. The short pause between looks keeps most of
        // the decode still to come.
        while (!partial && std::chrono::steady_clock::now() < until) {
            for (const auto& entry : fs::directory_iterator(dir))
                partial |= entry.path().filename().string().rfind(out + ".partial-", 0) == 0;
            if (!partial) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(partial) << "the temporary never appeared";
        kill(pid, signal);
        RunResult run = WaitCommand(pid);
        // The program has to end by the signal itself and not with a status of its own, so that a
        // shell sees that it was interrupted.
        EXPECT_EQ(run.signal, signal) << "exit " << run.exitCode;
        EXPECT_EQ(Listing(), std::vector<std::string>{"big.jpg"});
    }
}

// Every signal the program takes, back to its default action here: an
// ignored one is inherited by the program, which keeps it ignored.
void DefaultSignals() {
    // Only an ignored signal passes on to a started program; a handler is reset when it starts.
    // SIG_DFL here thus gives the program the state of an ordinary start, however the tests
    // themselves were started.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
}

// Ended by a signal with hundreds of jobs at work, a batch ends at once and
// leaves no temporary, however many jobs there are: each temporary that
// exists is known to the cleanup, and none is made after it. "At once" is
// measured against the same batch ended by SIGKILL, which is as fast as
// the machine, however loaded, can end those threads.
TEST_F(CliTest, SignalEndsABigBatchAtOnceAndLeavesNoPartialFile) {
    if (kLauncher[0] != '\0') GTEST_SKIP() << "under the emulator a batch runs on one thread (see kJobs)";
    DefaultSignals();
    fs::create_directories(dir / "in");
    WriteBytes(dir / "one.jpg", EncodeFixture(EncodeSettings{640, 480, 3, 2, 2, 90}));
    const size_t kInputs = 1500;
    // Hard links give 1500 input names for the space of one picture and without writing it 1500
    // times.
    for (size_t i = 0; i < kInputs; ++i)
        fs::create_hard_link(dir / "one.jpg", dir / "in" / ("f" + std::to_string(i) + ".jpg"));
    const std::string format = ExtensionOf(Formats().back()) + 1;  // PNG, the slowest, when built
    // Starts the batch, ends it by the signal once it is well under way
    // (outputs written, temporaries open); the seconds from the signal to
    // the end, and the outputs and temporaries left.
    struct Ended {
        RunResult run;
        double seconds = 0;
        size_t outputs = 0;
        size_t partial = 0;
    };
    auto endBy = [&](const char* jobs, int signal) {
        Ended ended;
        // The outputs of the run before are removed, or the count of finished files below would
        // reach 20 before the new batch had written one.
        fs::remove_all(dir / "out");
        pid_t pid = StartCommand(Command({"decode", "-j", jobs, "--format", format, "-o", "out", "in"}),
                                 dir.string(), "/dev/null", "/dev/null");
        // EXPECT and a return rather than ASSERT, which may stand only in a function that returns
        // nothing.
        EXPECT_GT(pid, 0);
        if (pid <= 0) return ended;
        size_t written = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (written < 20 && std::chrono::steady_clock::now() < until) {
            std::error_code error;
            written = 0;
            // The form with an error code is used because the folder does not exist until the
            // batch makes it, and files in it are renamed while it is read. Names with ".partial-"
            // are temporaries and do not count as written.
            for (fs::directory_iterator it(dir / "out", error), end; !error && it != end; it.increment(error))
                written += it->path().string().find(".partial-") == std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, signal);
        // The clock starts after the signal is sent, so starting the threads and the first outputs
        // are not part of the time.
        auto start = std::chrono::steady_clock::now();
        ended.run = WaitCommand(pid);
        ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // What is left is sorted into finished files and temporaries. A run ended by SIGKILL can
        // leave temporaries, as nothing can clean up after it, so the caller takes only the time
        // from that one.
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            bool temporary = entry.path().filename().string().find(".partial-") != std::string::npos;
            ended.partial += temporary;
            ended.outputs += !temporary;
        }
        return ended;
    };
    // The larger number is one job for each input, so the signal meets the program with as many
    // threads and open temporaries as the batch can have.
    for (const char* jobs : {"64", "1500"}) {
        double killed = endBy(jobs, SIGKILL).seconds;
        for (int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string("-j ") + jobs + ", " + strsignal(signal));
            Ended ended = endBy(jobs, signal);
            EXPECT_EQ(ended.run.signal, signal) << "exit " << ended.run.exitCode;
            // Were SIGKILL to take 0.5 seconds, the limit would be 3 seconds. The fixed part
            // covers a fast machine, where twice a tiny time would leave no room.
            EXPECT_LT(ended.seconds, 2.0 + 2 * killed)
                << "from the signal to the end (SIGKILL: " << killed << " s)";
            EXPECT_EQ(ended.partial, 0u);
            // Fewer files than inputs shows that the signal stopped the batch; had it run to its
            // end, finding no temporary would mean nothing.
            EXPECT_LT(ended.outputs, kInputs) << "the batch ended before the signal";
        }
    }
}

// A signal ignored when the program starts (nohup, a background job of a
// shell without job control) stays ignored: the decode runs to its end.
TEST_F(CliTest, SignalIgnoredAtStartStaysIgnored) {
    WriteBytes(dir / "big.jpg", EncodeFixture(EncodeSettings{2400, 2400, 3, 2, 2, 90}));
    const std::string out = std::string("out") + ExtensionOf(Formats().back());
    // Set just before the start and undone just after, so the program inherits the ignored signal
    // while this process, and the programs started later, do not keep it.
    std::signal(SIGHUP, SIG_IGN);
    pid_t pid = StartCommand(Command({"decode", "--budget", "0", "big.jpg", out}), dir.string(), "/dev/null",
                             "/dev/null");
    DefaultSignals();
    ASSERT_GT(pid, 0);
    bool partial = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!partial && std::chrono::steady_clock::now() < until) {
        for (const auto& entry : fs::directory_iterator(dir))
            partial |= entry.path().filename().string().rfind(out + ".partial-", 0) == 0;
        if (!partial) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(partial) << "the temporary never appeared";
    // Sent while the temporary is open, the same moment at which SignalLeavesNothingBesideOut sees
    // the program end and clean up.
    kill(pid, SIGHUP);
    RunResult run = WaitCommand(pid);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    // The output has its final name and the temporary is gone, so the decode went on to its normal
    // end.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.jpg", out}));
}

// ---- Batches ------------------------------------------------------------------

TEST_F(CliTest, BatchWritesOneFilePerInputAndNamesFailures) {
    fs::create_directories(dir / "in" / "sub");
    std::vector<uint8_t> grey = EncodeFixture(EncodeSettings{40, 24, 1, 1, 1});
    WriteBytes(dir / "in" / "colour.jpg", sampleBytes);
    WriteBytes(dir / "in" / "sub" / "grey.JPEG", grey);
    WriteBytes(dir / "in" / "sub" / "bad.jpg", WithFrameMarker(sampleBytes, 0xC2));
    WriteBytes(dir / "alone.jpg", grey);
    RunResult run = Tool({"decode", "-j", kJobs, "--format", "ppm", "-o", "out", "-r", "in", "alone.jpg"});
    // One refusal among four inputs gives 1, although the three others were written.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("bandjpeg: in/sub/bad.jpg: progressive JPEG (SOF2) at byte 3384 is not supported"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("bandjpeg: decoded 3 of 4 files, 1 failed; "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string(" MP/s, ") + kJobs + (kJobs[0] == '1' ? " job)" : " jobs)")),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line through a pipe";
    // Header and pixels: 15 + 320 * 240 * 3 = 230415 bytes.
    EXPECT_EQ(ReadBytes(dir / "out" / "colour.ppm").size(), 15u + 320 * 240 * 3);
    // Although ppm was asked for, a grey picture is written as .pgm, 13 + 40 * 24 = 973 bytes. The
    // file from a folder keeps its place below it, and alone.jpg, named by itself, goes straight
    // into out.
    EXPECT_EQ(ReadBytes(dir / "out" / "sub" / "grey.pgm").size(), 13u + 40 * 24);
    EXPECT_EQ(ReadBytes(dir / "out" / "alone.pgm").size(), 13u + 40 * 24);
    EXPECT_FALSE(fs::exists(dir / "out" / "sub" / "bad.ppm"));
    // Three files in the whole tree, so neither the failed one nor a temporary left anything, in
    // whatever folder.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u);

    // Two inputs that would make the same output: the second is refused.
    RunResult clash = Tool({"decode", "-j", kJobs, "-o", "again", "in/colour.jpg", "in/colour.jpg"});
    EXPECT_EQ(clash.exitCode, 2) << clash.err;
    EXPECT_NE(clash.err.find("its output would replace that of another input"), std::string::npos)
        << clash.err;
    // The first of the two was still written, and as a BMP, which is what a batch writes when no
    // format is given.
    EXPECT_TRUE(fs::exists(dir / "again" / "colour.bmp"));
}

// Over many files the status is the gravest one: a file that cannot be read
// (2) outranks a refusal (1), which outranks a missing thumbnail (3); all in
// either order, for decode and info alike.
TEST_F(CliTest, BatchStatusIsTheGravestFailure) {
    WriteBytes(dir / "ok.jpg", EncodeFixture(EncodeSettings{16, 16, 1, 1, 1}));  // no Exif thumbnail
    WriteBytes(dir / "refused.jpg", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    WriteBytes(dir / "thumbed.jpg", sampleBytes);
    WriteBytes(dir / "odd.jpg", OddExifSample(sampleBytes));  // its thumbnail refused (12-bit)
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"decode", "-o", "out", "ok.jpg", "thumbed.jpg"}, 0},
        {{"decode", "-o", "out", "ok.jpg", "refused.jpg"}, 1},
        {{"decode", "-o", "out", "refused.jpg", "missing.jpg"}, 2},
        {{"decode", "-o", "out", "missing.jpg", "refused.jpg"}, 2},
        {{"decode", "--thumbnail", "-o", "out", "thumbed.jpg", "ok.jpg"}, 3},
        {{"decode", "--thumbnail", "-o", "out", "ok.jpg", "odd.jpg"}, 1},
        {{"decode", "--thumbnail", "-o", "out", "odd.jpg", "ok.jpg"}, 1},
        {{"decode", "--thumbnail", "-o", "out", "ok.jpg", "missing.jpg"}, 2},
        {{"info", "refused.jpg", "missing.jpg"}, 2},
        {{"info", "missing.jpg", "refused.jpg"}, 2},
        {{"info", "ok.jpg", "refused.jpg"}, 1},
    };
    // A copy of each case and not a reference, because the next line adds to its arguments.
    for (Case c : cases) {
        // -j goes in behind the command for decode only; info takes the arguments as they are
        // listed.
        if (c.args[0] == "decode") c.args.insert(c.args.begin() + 1, {"-j", kJobs});
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        RunResult run = Tool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << line << "\n" << run.err;
        // Without this the next case would meet the outputs of this one.
        fs::remove_all(dir / "out");
    }
}

// The capabilities that let root list any folder, dropped (setpriv), so
// that a folder without permissions cannot be listed by the program; as
// another user, nothing is needed. False when neither can be had here.
bool WithoutPermissionOverride(const fs::path& locked, const fs::path& dir,
                               std::vector<std::string>* prefix) {
    // For an ordinary user the folder's permissions are enough, and the prefix stays empty, so the
    // caller's command runs as it is.
    if (geteuid() != 0) return true;
    if (!HaveProgram("setpriv")) return false;
    *prefix = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    std::vector<std::string> probe = *prefix;
    // Dropping the capabilities may not be possible here, or may change nothing, so it is tried:
    // ls has to fail on the locked folder before the program is judged on it.
    probe.insert(probe.end(), {"ls", locked.string()});
    return RunCommand(probe, dir.string()).exitCode != 0;
}

// A folder that cannot be listed, named or met under -r, is told and counts
// as a file that cannot be read (exit 2); the other files are still done.
TEST_F(CliTest, UnreadableFoldersAreToldAndCounted) {
    fs::create_directories(dir / "photos" / "locked");
    fs::create_directories(dir / "closed");
    WriteBytes(dir / "photos" / "a.jpg", sampleBytes);
    WriteBytes(dir / "photos" / "locked" / "b.jpg", sampleBytes);
    WriteBytes(dir / "closed" / "c.jpg", sampleBytes);
    // The folders are closed only after the files in them are written, since nothing can be
    // created in them afterwards.
    fs::permissions(dir / "photos" / "locked", fs::perms::none);
    fs::permissions(dir / "closed", fs::perms::none);
    std::vector<std::string> prefix;
    if (!WithoutPermissionOverride(dir / "closed", dir, &prefix)) {
        // Opened again before the test is left: TearDown restores only the top folder, and
        // remove_all could not look into these two to empty them.
        fs::permissions(dir / "photos" / "locked", fs::perms::owner_all);
        fs::permissions(dir / "closed", fs::perms::owner_all);
        if (InCi()) FAIL() << "root cannot be kept from listing a folder here (setpriv)";
        GTEST_SKIP() << "running as root, and setpriv cannot drop the capabilities that read any folder";
    }
    // The text for EACCES is asked from the system rather than written out, as it depends on the C
    // library.
    const std::string denied = std::string(": cannot list the folder: ") + std::strerror(EACCES);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> says;
        const char* written;  // an output that must exist, or ""
    } cases[] = {
        {{"info", "--json", "-r", "photos"}, 2, {"bandjpeg: photos/locked" + denied + "\n"}, ""},
        {{"info", "closed", "photos"}, 2, {"bandjpeg: closed" + denied + "\n"}, ""},
        {{"decode", "-j", kJobs, "-o", "out", "-r", "photos"},
         2,
         {"bandjpeg: photos/locked" + denied + "\n", "bandjpeg: decoded 1 of 2 files, 1 failed; "},
         "out/a.bmp"},
        {{"decode", "-j", kJobs, "-o", "out", "photos", "closed"},
         2,
         {"bandjpeg: closed" + denied + "\n", "bandjpeg: decoded 1 of 2 files, 1 failed; "},
         "out/a.bmp"},
        {{"decode", "-j", kJobs, "-o", "out", "photos"}, 0, {"decoded 1 of 1 files, 0 failed"}, "out/a.bmp"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = prefix;
        for (const std::string& part : Command(c.args)) command.push_back(part);
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        RunResult run = RunCommand(command, dir.string());
        EXPECT_EQ(run.exitCode, c.exitCode) << line << "\n" << run.err;
        for (const std::string& message : c.says)
            EXPECT_NE(run.err.find(message), std::string::npos) << line << "\n" << run.err;
        if (c.args[0] == "info" && c.args[1] == "--json") {
            // The readable picture is still reported on standard output although the folder beside
            // it failed.
            EXPECT_EQ(run.out.rfind("{\"file\": \"photos/a.jpg\", ", 0), 0u) << run.out;
        }
        if (c.written[0] != '\0') {
            EXPECT_TRUE(fs::exists(dir / c.written)) << line;
        }
        fs::remove_all(dir / "out");
    }
    // The same restoration as in the early exit above, for the same reason.
    fs::permissions(dir / "photos" / "locked", fs::perms::owner_all);
    fs::permissions(dir / "closed", fs::perms::owner_all);
}

// A folder that holds no image file says so; it is not a failure.
TEST_F(CliTest, EmptyFolderSaysSo) {
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "nested" / "inside");
    WriteBytes(dir / "empty" / "notes.txt", {'x'});
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"info", "empty"}, "bandjpeg: empty: 0 image files (.jpg, .jpeg)\n"},
        {{"info", "--json", "-r", "empty"}, "bandjpeg: empty: 0 image files (.jpg, .jpeg)\n"},
        {{"info", "nested"},
         "bandjpeg: nested: 0 image files (.jpg, .jpeg); -r would walk the folders in it\n"},
        {{"decode", "-o", "out", "empty"},
         "bandjpeg: empty: 0 image files (.jpg, .jpeg)\nbandjpeg: decoded 0 of 0 files, 0 failed; "},
    };
    for (const Case& c : cases) {
        RunResult run = Tool(c.args);
        EXPECT_EQ(run.exitCode, 0) << c.args[1] << ": " << run.err;
        EXPECT_EQ(run.out, "");
        // Only the start is compared, because the decode's closing line goes on with a time that
        // differs from run to run.
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << c.args[1] << ": " << run.err;
    }
}

// On a terminal (script gives one) the batch shows its progress line, and a
// message clears it first, so that it stands on a line of its own. A
// terminal that takes no escape codes (TERM=dumb, or no TERM) gets none: the
// line is blanked with spaces instead.
TEST_F(CliTest, BatchShowsProgressOnATerminalOnly) {
    if (!HaveProgram("script")) {
        if (InCi()) FAIL() << "script (bsdutils) is missing in CI";
        GTEST_SKIP() << "script (bsdutils) is not installed";
    }
    WriteBytes(dir / "a.jpg", sampleBytes);
    WriteBytes(dir / "b.jpg", WithFrameMarker(sampleBytes, 0xC2));
    WriteBytes(dir / "c.jpg", sampleBytes);
    std::string command;
    // -j 1 makes the order of the files certain: a.jpg is done first, so the line can be expected
    // to say 1 of 3 (33%), and the message about b.jpg comes next.
    for (const std::string& part : Command({"decode", "-j", "1", "-o", "out", "a.jpg", "b.jpg", "c.jpg"}))
        command += "'" + part + "' ";
    struct Case {
        const char* term;
        bool escapes;
    } cases[] = {{"TERM=xterm", true}, {"TERM=dumb", false}, {"TERM=", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        // The TERM setting is passed with the command for this run alone. Messages and progress
        // both go to the terminal, so both are looked for in run.out.
        RunResult run = RunCommand({"script", "-q", "-e", "-c", command, "/dev/null"}, dir.string(),
                                   "/dev/null", {c.term});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("\rbandjpeg: 1 of 3 files (33%), "), std::string::npos) << run.out;
        // The line cleared before the message: by the escape code, or blanks and a return.
        const std::string cleared = c.escapes ? "\r\033[K" : std::string(6, ' ') + "\r";
        // The clearing and the message are searched as one text: nothing may stand between them,
        // or the message would share its line with the rest of the progress line.
        EXPECT_NE(
            run.out.find(cleared + "bandjpeg: b.jpg: progressive JPEG (SOF2) at byte 3384 is not supported"),
            std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\rbandjpeg: 3 of 3 files (100%), "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("bandjpeg: decoded 2 of 3 files, 1 failed"), std::string::npos) << run.out;
        // Both directions in one: with xterm an escape must appear, with a dumb or unnamed
        // terminal not a single one.
        EXPECT_EQ(run.out.find('\033') != std::string::npos, c.escapes) << run.out;
        fs::remove_all(dir / "out");
    }
}

// ---- The corpus ------------------------------------------------------------------

struct CorpusEntry {
    std::string file;  // below the corpus folder
    bool decodes = false;
    std::string code;  // the refusal's code name
};

// The committed list of what each corpus photograph gives today.
std::vector<CorpusEntry> ExpectedCorpus() {
    std::vector<CorpusEntry> entries;
    std::ifstream in(BANDJPEG_CORPUS_EXPECTED);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        CorpusEntry entry;
        // The line is searched from its end because a file name may hold blanks, or even the word
        // itself. " decode" must also end the line: for "dir/a.jpg decode" it is found at 9, and 9
        // + 7 is the length, 16.
        size_t decode = line.rfind(" decode");
        size_t refuse = line.rfind(" refuse ");
        if (decode != std::string::npos && decode + 7 == line.size()) {
            entry.file = line.substr(0, decode);
            entry.decodes = true;
        } else if (refuse != std::string::npos) {
            entry.file = line.substr(0, refuse);
            // " refuse " is eight characters long, blanks included, and the rest of the line is
            // the code.
            entry.code = line.substr(refuse + 8);
        } else {
            // A line of neither form fails the test but does not stop the reading, so all such
            // lines are reported at once.
            ADD_FAILURE() << "bad line in the corpus list: " << line;
            continue;
        }
        entries.push_back(entry);
    }
    return entries;
}

// Adds the corpus and the list of what is expected of it to the temporary folder of CliTest. The
// list and the folder must name the same files, so a test that walks the list has covered the
// whole corpus.
class CliCorpusTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        // A skip in the base class returns only from its own SetUp, so it has to be asked for
        // here; otherwise the rest would run for a test that is already skipped.
        if (IsSkipped()) return;
        std::error_code error;
        if (!fs::is_directory(BANDJPEG_CORPUS_DIR, error))
            GTEST_SKIP() << "corpus not found at " << BANDJPEG_CORPUS_DIR;
        // The full path, since the program runs in another folder and its messages are searched
        // for this very text.
        corpus = fs::canonical(BANDJPEG_CORPUS_DIR).string();
        expected = ExpectedCorpus();
        std::vector<std::string> listed, found;
        for (const CorpusEntry& e : expected) listed.push_back(e.file);
        for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
            std::string extension = entry.path().extension().string();
            // The cast to unsigned char is needed because tolower is not defined for negative
            // values, which a byte beyond ASCII can be.
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (entry.is_regular_file() && (extension == ".jpg" || extension == ".jpeg"))
                found.push_back(fs::relative(entry.path(), corpus).generic_string());
        }
        std::sort(listed.begin(), listed.end());
        std::sort(found.begin(), found.end());
        // Both lists are sorted, so this catches a file nobody listed as well as a listed one that
        // is gone.
        ASSERT_EQ(found, listed) << "the corpus and tests/data/corpus_expected.txt differ: list every file";
    }
    std::string corpus;
    std::vector<CorpusEntry> expected;
};

// Top-down BGR of djpeg's PNM (P5 or P6), and whether it was grey.
bool ReadDjpegPnm(const std::vector<uint8_t>& file, std::vector<uint8_t>* bgr, uint32_t* width,
                  uint32_t* height, bool* grey) {
    // The first 32 bytes are enough for the header of a picture of ordinary size and keep the
    // pixels out of the text that is parsed; a shorter file is taken whole.
    std::string text(file.begin(),
                     file.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(file.size(), 32)));
    unsigned w = 0, h = 0, max = 0;
    char kind = 0;
    int used = 0;
    // %n stores how far the parsing got but is not counted in the result, so four values mean
    // success.
    if (std::sscanf(text.c_str(), "P%c %u %u %u%n", &kind, &w, &h, &max, &used) != 4 || max != 255)
        return false;
    *width = w;
    *height = h;
    *grey = kind == '5';
    std::vector<uint8_t> copy = file;
    *bgr = PixelsOfPnm(copy, w, h, *grey);
    // PixelsOfPnm builds the header again from the numbers just read and compares it and the
    // file's size, so a header in another form, or a file cut short, makes this false.
    return !bgr->empty();
}

// decode -j 8 -r -o DIR over the corpus in every format: each file listed as
// decoding is written with libjpeg-turbo's C-path pixels (djpeg -dct fast
// -nosmooth with SIMD off); each refused one is named with its code; exit 1.
TEST_F(CliCorpusTest, BatchDecodeEqualsDjpegForEveryFile) {
    if (!HaveProgram("djpeg")) {
        if (InCi()) FAIL() << "djpeg (libjpeg-turbo-progs) is missing in CI";
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    }
    size_t refused = 0;
    // A bool adds as 0 or 1, so this counts the files that are expected to be refused.
    for (const CorpusEntry& e : expected) refused += !e.decodes;
    // The results are kept until the loop over the files below, which looks in each format's
    // messages for the file's name and code.
    std::map<Format, RunResult> runs;
    for (Format format : Formats()) {
        const char* name = ExtensionOf(format) + 1;
        // Each format goes into a folder named after it, so the outputs of the runs stay apart and
        // can be found again below. Under the emulator one job has to do.
        RunResult run = Tool(
            {"decode", "-j", kLauncher[0] != '\0' ? "1" : "8", "-r", "--format", name, "-o", name, corpus});
        EXPECT_EQ(run.exitCode, refused != 0 ? 1 : 0) << run.err;
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line through a pipe";
        EXPECT_NE(
            run.err.find("decoded " + std::to_string(expected.size() - refused) + " of " +
                         std::to_string(expected.size()) + " files, " + std::to_string(refused) + " failed"),
            std::string::npos)
            << run.err;
        runs[format] = run;
    }
    size_t compared = 0;
    for (const CorpusEntry& e : expected) {
        SCOPED_TRACE(e.file);
        std::string stem = e.file.substr(0, e.file.rfind('.'));
        if (!e.decodes) {
            for (Format format : Formats()) {
                EXPECT_NE(runs[format].err.find((fs::path(corpus) / e.file).string() + ": "),
                          std::string::npos);
                // The code's name is followed by the beginning of its value, so a name that only
                // starts in the same way does not match.
                EXPECT_NE(runs[format].err.find(" (" + e.code + " 0x0E"), std::string::npos);
                EXPECT_FALSE(fs::exists(dir / (ExtensionOf(format) + 1) / (stem + ExtensionOf(format))));
            }
            continue;
        }
        // One reference for each photograph, overwritten by the next; all formats are compared
        // with it.
        RunResult djpeg = RunCommand({"djpeg", "-dct", "fast", "-nosmooth", "-pnm", "-outfile",
                                      "reference.pnm", (fs::path(corpus) / e.file).string()},
                                     dir.string());
        ASSERT_EQ(djpeg.exitCode, 0) << djpeg.err;
        std::vector<uint8_t> reference;
        uint32_t width = 0, height = 0;
        bool grey = false;
        ASSERT_TRUE(ReadDjpegPnm(ReadBytes(dir / "reference.pnm"), &reference, &width, &height, &grey));
        for (Format format : Formats()) {
            SCOPED_TRACE(ExtensionOf(format));
            // In a batch the PNM extension follows the picture: a grey one lies in the ppm folder
            // as .pgm, and a colour one in the pgm folder as .ppm.
            std::string extension = format == Format::kPpm || format == Format::kPgm
                                        ? (grey ? ".pgm" : ".ppm")
                                        : ExtensionOf(format);
            fs::path written = dir / (ExtensionOf(format) + 1) / (stem + extension);
            std::vector<uint8_t> file = ReadBytes(written);
            ASSERT_FALSE(file.empty()) << written << " was not written";
            // For PNM the whole file has to equal djpeg's. BMP and PNG cannot be compared that way
            // with a PNM, so their pixels are taken out first.
            if (format == Format::kPpm || format == Format::kPgm)  // djpeg's own file, byte for byte
                EXPECT_TRUE(file == ReadBytes(dir / "reference.pnm")) << "differs from djpeg";
            else
                EXPECT_TRUE(PixelsOf(format, file, width, height, grey) == reference) << "differs from djpeg";
        }
        ++compared;
    }
    std::printf("%zu photographs equal djpeg's in %zu formats; %zu refused as listed\n", compared,
                Formats().size(), refused);
}

// decode --thumbnail over the corpus: every thumbnail exiftool finds in an
// IFD1 with Compression 6 (JPEG) and that is baseline decodes as djpeg
// decodes the bytes exiftool extracts, whether or not the photograph
// itself is refused; one that is not baseline is refused in its own words.
TEST_F(CliCorpusTest, ThumbnailsEqualDjpegOfWhatExiftoolExtracts) {
    for (const char* program : {"exiftool", "djpeg"})
        if (!HaveProgram(program)) {
            if (InCi()) FAIL() << program << " is missing in CI";
            GTEST_SKIP() << program << " is not installed";
        }
    // One exiftool run: IFD1's Compression, and where ThumbnailImage lies in
    // the file (the bytes exiftool -b -ThumbnailImage writes, checked below).
    RunResult listing =
        RunCommand({"exiftool", "-q", "-q", "-m", "-n", "-r", "-ext", "jpg", "-ext", "jpeg", "-p",
                    "$Directory/$FileName|$IFD1:Compression|$ThumbnailOffset|$ThumbnailLength", corpus},
                   dir.string());
    ASSERT_FALSE(listing.out.empty()) << listing.err;
    size_t decoded = 0, refusedPhotographs = 0, checkedExtraction = 0;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        // Splits at the bars and keeps empty fields, so three bars give four fields even when a
        // value is missing. The loop leaves after the part behind the last bar.
        for (size_t at = 0, bar;; at = bar + 1) {
            bar = line.find('|', at);
            fields.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
        }
        if (fields.size() != 4 || fields[1] != "6" || fields[2].empty() || fields[3].empty()) continue;
        SCOPED_TRACE(fields[0]);
        std::vector<uint8_t> file = ReadBytes(fields[0]);
        size_t offset = std::stoul(fields[2]), length = std::stoul(fields[3]);
        // The place and length come from the file's own tags, so they are held against its size
        // before the bytes are cut out.
        ASSERT_LE(offset + length, file.size());
        std::vector<uint8_t> thumbnail(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                       file.begin() + static_cast<std::ptrdiff_t>(offset + length));
        // Only the first thumbnail is compared with a real extraction. It shows that offset and
        // length mean the same bytes, and spares a start of exiftool for each photograph.
        if (checkedExtraction++ == 0) {
            RunResult extract = RunCommand({"exiftool", "-b", "-ThumbnailImage", fields[0]}, dir.string());
            ASSERT_TRUE(std::vector<uint8_t>(extract.out.begin(), extract.out.end()) == thumbnail);
        }
        WriteBytes(dir / "extracted.jpg", thumbnail);
        RunResult ours = Tool({"decode", "--thumbnail", fields[0], "ours.pnm", "--format", "ppm"});
        JpegStreamSurvey survey = SurveyJpegStream(thumbnail.data(), thumbnail.size());
        // Anything but SOF0 is outside what the program decodes, so it has to be refused, and the
        // message has to say that the thumbnail is meant and not the photograph. djpeg could
        // decode some of these, so there is nothing to compare.
        if (survey.frameMarker != 0xC0) {
            EXPECT_EQ(ours.exitCode, 1);
            EXPECT_NE(ours.err.find(" (its Exif thumbnail): "), std::string::npos) << ours.err;
            continue;
        }
        RunResult djpeg = RunCommand(
            {"djpeg", "-dct", "fast", "-nosmooth", "-pnm", "-outfile", "theirs.pnm", "extracted.jpg"},
            dir.string());
        ASSERT_EQ(djpeg.exitCode, 0) << djpeg.err;
        ASSERT_EQ(ours.exitCode, 0) << ours.err;
        EXPECT_TRUE(ReadBytes(dir / "ours.pnm") == ReadBytes(dir / "theirs.pnm")) << "differs from djpeg";
        ++decoded;
        // info gives 1 when the photograph itself is refused, so this counts the thumbnails that
        // were decoded in spite of that.
        refusedPhotographs += Tool({"info", fields[0]}).exitCode == 1;
        // Removed so that the next photograph cannot be compared with this one's output.
        fs::remove(dir / "ours.pnm");
    }
    // Without this the test would pass when exiftool's listing had no line of the expected form
    // and nothing was compared.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(refusedPhotographs, 0u) << "tests/32-lens_data.jpeg: a progressive photograph with a thumbnail";
    std::printf(
        "%zu thumbnails equal djpeg's decode of exiftool's bytes, %zu of them in refused photographs\n",
        decoded, refusedPhotographs);
}

// info --json -r over the corpus: one JSON object per file, whose facts
// agree with exiftool's; the refused files name their frame type and still
// carry their Exif facts.
TEST_F(CliCorpusTest, InfoJsonAgreesWithExiftool) {
    for (const char* program : {"exiftool", "python3"})
        if (!HaveProgram(program)) {
            if (InCi()) FAIL() << program << " is missing in CI";
            GTEST_SKIP() << program << " is not installed";
        }
    RunResult run = Tool({"info", "--json", "-r", corpus});
    // The corpus holds files that info refuses, hence 1; the objects are written for these too.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::ofstream(dir / "ours.jsonl", std::ios::binary) << run.out;
    RunResult exiftool =
        RunCommand({"exiftool", "-json", "-r", "-n", "-q", "-q", "-m", "-ext", "jpg", "-ext", "jpeg",
                    "-File:ImageWidth", "-File:ImageHeight", "-File:ColorComponents", "-DateTimeOriginal",
                    "-EXIF:ModifyDate", "-ThumbnailLength", "-RelatedSoundFile", corpus},
                   dir.string());
    ASSERT_FALSE(exiftool.out.empty()) << exiftool.err;
    std::ofstream(dir / "exiftool.json", std::ios::binary) << exiftool.out;
    // Where the two readings differ by design (the same lists as the library's
    // own Exif test): dates exiftool finds outside the Exif block, and
    // thumbnails IFD1 does not declare as JPEG; a sound-file name of blanks
    // is a camera's placeholder, no name.
    const char* dateDifferences =
        "exif-org/olympus-d320l.jpg,exif-org/sony-powershota5.jpg,Reconyx_HC500_Hyperfire.jpg";
    const char* thumbDifferences =
        "PaintTool_sample.jpg,Olympus_C8080WZ.jpg,long_description.jpg,Ricoh_Caplio_RR330.jpg";
    // The script pairs the two by path below the corpus and takes each pair out of exiftool's
    // list, so what is left there is a file the program missed. It gathers all differences before
    // it ends. Bits per pixel must be 8 times the components, so 24 for 3, and a date that python
    // cannot parse counts as none.
    RunResult check = RunCommand(
        {"python3", "-c",
         "import json, os, sys, datetime\n"
         "root = sys.argv[3]\n"
         "ours = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
         "theirs = {os.path.relpath(d['SourceFile'], root): d for d in json.load(open(sys.argv[2], "
         "encoding='utf-8'))}\n"
         "dates, thumbs = set(sys.argv[4].split(',')), set(sys.argv[5].split(','))\n"
         "def real(text):\n"
         "    try:\n"
         "        datetime.datetime.strptime(str(text), '%Y:%m:%d %H:%M:%S'); return str(text)\n"
         "    except ValueError:\n"
         "        return None\n"
         "bad = []\n"
         "keys = {'file', 'width', 'height', 'bitsPerPixel', 'dateTime', 'fileTime', 'thumbnail', "
         "'soundFile'}\n"
         "for o in ours:\n"
         "    f = os.path.relpath(o['file'], root); t = theirs.pop(f, None)\n"
         "    if t is None: bad.append(f + ': not in exiftool output'); continue\n"
         "    if set(o) - {'error'} != keys: bad.append(f + ': keys ' + str(sorted(o)))\n"
         "    if (o['width'], o['height']) != (t.get('ImageWidth'), t.get('ImageHeight')):\n"
         "        bad.append(f'{f}: size {o[\"width\"]}x{o[\"height\"]}, exiftool "
         "{t.get(\"ImageWidth\")}x{t.get(\"ImageHeight\")}')\n"
         "    if 'error' not in o and o['bitsPerPixel'] != 8 * t.get('ColorComponents', 0):\n"
         "        bad.append(f + ': bits per pixel')\n"
         "    date = real(t.get('DateTimeOriginal') or t.get('ModifyDate') or '')\n"
         "    if f in dates: date = None\n"
         "    if o['dateTime'] != date: bad.append(f'{f}: date {o[\"dateTime\"]}, exiftool {date}')\n"
         "    if (o['fileTime'] is None) != (o['dateTime'] is None): bad.append(f + ': fileTime')\n"
         "    thumb = 'ThumbnailLength' in t and f not in thumbs\n"
         "    if (o['thumbnail'] is not None) != thumb: bad.append(f + ': thumbnail')\n"
         "    sound = (t.get('RelatedSoundFile') or '').strip() and t.get('RelatedSoundFile') or None\n"
         "    if o['soundFile'] != sound: bad.append(f + ': sound file')\n"
         "    e = o.get('error')\n"
         "    if e is not None and (set(e) != {'name', 'value', 'stage', 'reason'} or not e['reason']):\n"
         "        bad.append(f + ': error ' + str(e))\n"
         "bad += [f + ': missing from ours' for f in theirs]\n"
         "print('\\n'.join(bad) if bad else f'{len(ours)} files agree')\n"
         "sys.exit(1 if bad else 0)\n",
         (dir / "ours.jsonl").string(), (dir / "exiftool.json").string(), corpus, dateDifferences,
         thumbDifferences},
        dir.string());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    std::printf("%s", check.out.c_str());

    // The refused files name why, and keep the Exif facts read before the frame.
    std::map<std::string, std::string> lines;
    size_t count = 0;
    for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1, ++count) {
        std::string line = run.out.substr(at, end - at);
        // The searched text is nine characters long, so this is the first character of the path.
        // It is stored relative to the corpus, the form in which the list names its files.
        size_t name = line.find("\"file\": \"") + 9;
        lines[fs::relative(line.substr(name, line.find('"', name) - name), corpus).generic_string()] = line;
    }
    // Counted apart from the map, in which two lines for one file would fall together.
    EXPECT_EQ(count, expected.size()) << "one line per file";
    EXPECT_NE(lines["tests/32-lens_data.jpeg"].find(
                  "\"reason\": \"progressive JPEG (SOF2) at byte 16487 is not supported\""),
              std::string::npos);
    EXPECT_NE(lines["tests/32-lens_data.jpeg"].find("\"dateTime\": \"2012:07:14 16:30:12\""),
              std::string::npos)
        << lines["tests/32-lens_data.jpeg"];
    EXPECT_NE(lines["testimages/testimgari.jpg"].find(
                  "\"reason\": \"arithmetic coding (SOF9) at byte 158 is not supported\""),
              std::string::npos);
    // Only a refusal with JD_E_UNSUPPORTED_MARKER is expected to show in info's object. A file
    // that the list refuses with another code has no error there, so its fault is met only when
    // the picture is decoded.
    for (const CorpusEntry& e : expected)
        EXPECT_EQ(lines[e.file].find("\"error\": ") == std::string::npos,
                  e.decodes || e.code != "JD_E_UNSUPPORTED_MARKER")
            << lines[e.file];
}

}  // namespace
