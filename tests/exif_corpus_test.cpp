// The Exif facts of every real photograph against exiftool's reading of the
// same file: capture date, the thumbnail's place, size and pixels, and the
// related sound file. Where our reading differs for a stated reason, the
// file is listed below with that reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "corpus_files.h"
#include "file_bytes.h"
#include "jpeg_image.h"
#include "reference_jpeg.h"

namespace {

namespace fs = std::filesystem;

struct KnownDifference {
    const char* file;  // path below the corpus directory
    const char* reason;
};

// exiftool's DateTimeOriginal comes from outside the Exif APP1 segment.
const KnownDifference kDateDifferences[] = {
    {"exif-org/olympus-d320l.jpg",
     "no Exif segment; exiftool reads the date from Olympus's PictureInfo text block"},
    {"exif-org/sony-powershota5.jpg",
     "no Exif segment; exiftool reads the date from a Canon CIFF block in APP0"},
    {"Reconyx_HC500_Hyperfire.jpg",
     "the Exif directories hold no date tag; exiftool reads the date from the Reconyx maker note"},
};

// exiftool reports IFD1's JPEGInterchangeFormat whatever IFD1's Compression
// says; we make the thumbnail only once Compression declares JPEG (6), as
// Exif 2.2 4.6.4 requires of a JPEG thumbnail.
const KnownDifference kThumbnailDifferences[] = {
    {"PaintTool_sample.jpg", "IFD1 has no Compression tag"},
    {"Olympus_C8080WZ.jpg", "IFD1 has no Compression tag"},
    {"long_description.jpg", "IFD1 has no Compression tag"},
    {"Ricoh_Caplio_RR330.jpg", "IFD1 declares Compression 1 (uncompressed)"},
};

const char* DifferenceFor(const KnownDifference* table, size_t count, const std::string& file) {
    for (size_t i = 0; i < count; ++i)
        if (file == table[i].file) return table[i].reason;
    return nullptr;
}

// exiftool's reading of one file; "-" where it found no such tag.
struct ExiftoolFacts {
    std::string dateTimeOriginal;
    std::string modifyDate;   // EXIF:ModifyDate, tag 0x0132 DateTime
    std::string thumbOffset;  // from the start of the file
    std::string thumbLength;
    std::string soundFile;
};

bool ExiftoolAvailable() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// One exiftool run over every file (its names passed in an argument file,
// so no shell quoting): one line per file, fields split by '|'.
std::map<std::string, ExiftoolFacts> RunExiftool(const fs::path& root,
                                                 const std::vector<std::string>& files) {
    std::map<std::string, ExiftoolFacts> result;
    char argPath[] = "/tmp/bandjpeg_exif_args_XXXXXX";
    int fd = mkstemp(argPath);
    if (fd < 0) return result;
    std::string args;
    for (const std::string& file : files) args += (root / file).string() + "\n";
    bool written = write(fd, args.data(), args.size()) == static_cast<ssize_t>(args.size());
    close(fd);
    if (written) {
        std::string command = std::string(
                                  "exiftool -q -q -m -f -n -p "
                                  "'$Directory/$FileName|$DateTimeOriginal|$EXIF:ModifyDate|"
                                  "$ThumbnailOffset|$ThumbnailLength|$RelatedSoundFile|' -@ ") +
                              argPath;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe != nullptr) {
            std::string output;
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
            pclose(pipe);
            std::istringstream lines(output);
            std::string line;
            while (std::getline(lines, line)) {
                std::vector<std::string> fields;
                size_t start = 0;
                for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
                    fields.push_back(line.substr(start, bar - start));
                if (fields.size() != 6) continue;
                std::string file = fs::relative(fields[0], root).generic_string();
                result[file] = {fields[1], fields[2], fields[3], fields[4], fields[5]};
            }
        }
    }
    std::remove(argPath);
    return result;
}

class ExifCorpus : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = BANDJPEG_CORPUS_DIR;
        if (!fs::is_directory(root_)) GTEST_SKIP() << "corpus not found at " << root_;
        // CI installs exiftool: there a missing one is a failure, never a skip.
        if (!ExiftoolAvailable()) {
            if (std::getenv("CI") != nullptr) FAIL() << "exiftool is not installed (CI is set)";
            GTEST_SKIP() << "exiftool is not installed";
        }
    }
    fs::path root_;
};

TEST_F(ExifCorpus, FactsAgreeWithExiftool) {
    std::vector<std::string> files = CorpusFiles(root_.string());
    ASSERT_FALSE(files.empty());
    std::map<std::string, ExiftoolFacts> exiftool = RunExiftool(root_, files);
    ASSERT_EQ(exiftool.size(), files.size()) << "exiftool did not report every file";
    size_t thumbnails = 0, dates = 0, sounds = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const ExiftoolFacts& expected = exiftool[file];
        std::vector<uint8_t> bytes = ReadFileBytes((root_ / file).string().c_str());
        ASSERT_FALSE(bytes.empty());
        JpegImage* image = InitJpegImage(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ASSERT_NE(image, nullptr);
        // Progressive, arithmetic or 12-bit files fail at their frame
        // header, after the Exif segment was read; their facts count too.
        ProcessJpegHeaders(image);

        // Capture date: DateTimeOriginal, else DateTime (exiftool's
        // ModifyDate); in the usual layout that is also the later tag of
        // our walk, the one we keep.
        std::string capture = expected.dateTimeOriginal != "-" ? expected.dateTimeOriginal
                              : expected.modifyDate != "-"     ? expected.modifyDate
                                                               : "";
        if (const char* reason = DifferenceFor(kDateDifferences, std::size(kDateDifferences), file)) {
            EXPECT_NE(capture, "") << "listed difference no longer holds: " << reason;
            EXPECT_STREQ(image->dateTime, "") << reason;
        } else {
            EXPECT_EQ(std::string(image->dateTime), capture);
            SYSTEMTIME time{};
            uint32_t code = GetJpegTime(image, &time, nullptr);
            if (capture.empty()) {
                EXPECT_EQ(code, JD_E_NO_DATE);
            } else {
                ++dates;
                EXPECT_EQ(code, 0u);
                int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
                std::sscanf(capture.c_str(), "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
                EXPECT_EQ(time.wYear, y);
                EXPECT_EQ(time.wMonth, mo);
                EXPECT_EQ(time.wDay, d);
                EXPECT_EQ(time.wHour, h);
                EXPECT_EQ(time.wMinute, mi);
                EXPECT_EQ(time.wSecond, s);
            }
        }

        // Thumbnail: the same bytes, offered and decoded like libjpeg does.
        JpegImage* thumb = GetExifThumb(image);
        bool exiftoolThumb = expected.thumbOffset != "-" && expected.thumbLength != "-";
        if (const char* reason =
                DifferenceFor(kThumbnailDifferences, std::size(kThumbnailDifferences), file)) {
            EXPECT_TRUE(exiftoolThumb) << "listed difference no longer holds: " << reason;
            EXPECT_EQ(thumb, nullptr) << reason;
        } else if (!exiftoolThumb) {
            EXPECT_EQ(thumb, nullptr);
            EXPECT_EQ(IsExifThumb(image), 0);
        } else {
            ++thumbnails;
            size_t offset = std::stoul(expected.thumbOffset);
            size_t length = std::stoul(expected.thumbLength);
            ASSERT_NE(thumb, nullptr);
            EXPECT_EQ(IsExifThumb(image), 1);
            EXPECT_EQ(static_cast<size_t>(thumb->dataStart - bytes.data()), offset);
            EXPECT_EQ(thumb->dataSize, length);
            ASSERT_LE(offset + length, bytes.size());
            std::vector<uint8_t> extracted(bytes.begin() + static_cast<long>(offset),
                                           bytes.begin() + static_cast<long>(offset + length));
            ReferenceImage reference = ReferenceDecode(extracted);
            ASSERT_TRUE(reference.ok) << reference.error;
            EXPECT_EQ(ProcessJpegHeaders(thumb), 0u);
            HostDecode decoded = DecodeRecord(thumb, 0);
            EXPECT_EQ(decoded.FirstError(), 0u);
            EXPECT_EQ(decoded.width, reference.width);
            EXPECT_EQ(decoded.height, reference.height);
            EXPECT_TRUE(decoded.bgr == reference.bgr) << "thumbnail pixels differ from libjpeg's";
        }

        // Related sound file, converted back from wide characters. A name
        // of blanks is a camera's placeholder: exiftool shows it empty, and
        // it is no sound file (ricoh-rdc5300 writes twelve blanks).
        uint32_t soundLength = GetExifSoundFileLen(image);
        if (expected.soundFile.find_first_not_of(' ') == std::string::npos || expected.soundFile == "-") {
            EXPECT_EQ(soundLength, 0u);
        } else {
            ++sounds;
            ASSERT_EQ(soundLength, expected.soundFile.size() + 1);
            std::vector<WCHAR> wide(soundLength, 0xFFFF);
            EXPECT_EQ(GetExifSoundFile(image, wide.data()), 1);
            std::string narrow;
            for (WCHAR w : wide) narrow.push_back(static_cast<char>(w));
            EXPECT_EQ(narrow, expected.soundFile + '\0');
        }
        TermJpegImage(image);
    }
    std::printf(
        "%zu files: %zu dates, %zu thumbnails, %zu sound files agree with exiftool; "
        "%zu date and %zu thumbnail differences listed\n",
        files.size(), dates, thumbnails, sounds, std::size(kDateDifferences),
        std::size(kThumbnailDifferences));
}

TEST(ExifCorpusInvalid, BrokenExifBlocksEndWithoutHarm) {
    fs::path dir = fs::path(BANDJPEG_CORPUS_DIR) / "invalid";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string().c_str());
        ASSERT_FALSE(bytes.empty());
        // The whole host sequence, the queries and a thumbnail decode.
        HostDecode decoded = DecodeBuffer(bytes, 0);
        JpegImage* image = InitJpegImage(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ProcessJpegHeaders(image);
        SYSTEMTIME time;
        GetJpegTime(image, &time, nullptr);
        std::vector<WCHAR> wide(GetExifSoundFileLen(image) + 1);
        GetExifSoundFile(image, wide.data());
        if (JpegImage* thumb = GetExifThumb(image)) DecodeRecord(thumb, 0);
        TermJpegImage(image);
        ++count;
        std::printf("%s: decode code 0x%08X\n", entry.path().filename().string().c_str(),
                    decoded.FirstError());
    }
    EXPECT_GT(count, 0u);
}

}  // namespace
