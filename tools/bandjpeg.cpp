// bandjpeg: prints what the decoder reads from a JPEG file, and decodes it
// band by band to BMP or PPM. A host like any other: it uses the exported
// functions only (and the platform stand-in to reach the band's pixels).
#include "bandjpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// Runs one of two commands on a JPEG held wholly in memory: info collects facts about the image
// and prints them as text or JSON, decode copies decoded bands row by row into an image file. main
// checks the arguments and their combination; the command then reads the input, opens a decoder
// record on it and walks its headers before asking the record for anything else. The file and
// decoder helpers print their own message and return an exit status, so a caller only passes a
// non-zero status up. DecoderSession and PendingOutput clean up in their destructors, which is
// what lets the commands return early at many points.
constexpr int kExitSuccess = 0;
constexpr int kExitDecodeFailure = 1;
constexpr int kExitUsageOrFile = 2;
constexpr uint32_t kDefaultBudget = 65536;
constexpr uint64_t kLargestInput = 0xFFFFFFFFu;  // the exports take a 32-bit length

const char kUsage[] =
    "usage: bandjpeg info [--json] FILE\n"
    "       bandjpeg decode [--budget BYTES] [--thumbnail] FILE OUT\n"
    "       bandjpeg --help\n"
    "\n"
    "info      prints width, height, bits per pixel, the Exif capture time,\n"
    "          the thumbnail and the related sound file\n"
    "  --json  as one JSON object\n"
    "decode    decodes band by band and writes OUT as .bmp (24-bit) or .ppm (P6)\n"
    "  --budget BYTES  byte budget of the band bitmap (default 65536)\n"
    "  --thumbnail     decodes the Exif thumbnail instead of the image\n"
    "\n"
    "Options may stand before or after the file names; \"--\" ends them.\n"
    "Exit status: 0 success, 1 the decoder failed (its code is printed),\n"
    "2 bad usage or a file that cannot be read or written.\n";

// The returned pointer is to a string literal, so it needs no freeing and stays valid. A code not
// listed still gets a printable name; DescribeCode puts the number beside it, so nothing is lost.
const char* CodeName(uint32_t code) {
    switch (code) {
    case JD_E_NO_SOI:
        return "JD_E_NO_SOI";
    case JD_E_UNSUPPORTED_MARKER:
        return "JD_E_UNSUPPORTED_MARKER";
    case JD_E_MARKER_MISMATCH:
        return "JD_E_MARKER_MISMATCH";
    case JD_E_BAD_HUFFMAN_TABLE:
        return "JD_E_BAD_HUFFMAN_TABLE";
    case JD_E_NO_MEMORY:
        return "JD_E_NO_MEMORY";
    case JD_E_BAD_PRECISION:
        return "JD_E_BAD_PRECISION";
    case JD_E_UNSUPPORTED_LAYOUT:
        return "JD_E_UNSUPPORTED_LAYOUT";
    case JD_E_UNKNOWN_COMPONENT:
        return "JD_E_UNKNOWN_COMPONENT";
    case JD_E_BAD_HUFFMAN_CODE:
        return "JD_E_BAD_HUFFMAN_CODE";
    case JD_E_NO_DATE:
        return "JD_E_NO_DATE";
    case JD_E_NO_TIME_OUTPUT:
        return "JD_E_NO_TIME_OUTPUT";
    default:
        return "unknown code";
    }
}

// "JD_E_UNSUPPORTED_MARKER (0x0E000001)"
std::string DescribeCode(uint32_t code) {
    // 64 bytes hold the longest name here, JD_E_UNSUPPORTED_MARKER with 23 characters, plus the 13
    // characters of the space, brackets and eight-digit number. A longer name would be cut by
    // snprintf, not written past the end.
    char text[64];
    std::snprintf(text, sizeof text, "%s (0x%08" PRIX32 ")", CodeName(code), code);
    return text;
}

// Prints and hands back the exit status in one call, so callers can write it as their return
// statement. stage names the decoder function that gave the code.
int DecodeFailure(const std::string& path, const char* stage, uint32_t code) {
    std::fprintf(stderr, "bandjpeg: %s: %s failed: %s\n", path.c_str(), stage, DescribeCode(code).c_str());
    return kExitDecodeFailure;
}

// error is passed in rather than read from errno here, because a caller may have to close a
// descriptor first, and that can change errno.
int FileProblem(const std::string& path, const char* what, int error) {
    std::fprintf(stderr, "bandjpeg: %s: %s: %s\n", path.c_str(), what, std::strerror(error));
    return kExitUsageOrFile;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "bandjpeg: %s\n%s", message.c_str(), kUsage);
    return kExitUsageOrFile;
}

struct Options {
    // help is acted on before any usage error, so it is kept as a flag rather than handled during
    // the scan.
    bool help = false;
    bool json = false;
    bool thumbnail = false;
    // Tells a budget typed by the user from the default: info must refuse --budget even when the
    // value given equals 65536.
    bool budgetGiven = false;
    uint32_t budget = kDefaultBudget;
    std::vector<std::string> positional;  // the command, then the file names
};

// Decimal digits only, at most 4294967295.
bool ParseBudget(const std::string& text, uint32_t* budget) {
    // The length limit comes before the arithmetic: ten digits make at most 9999999999, which fits
    // in 64 bits, so value cannot overflow in the loop. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits: 4294967296 passes the loop and is refused here. On this
    // and the other failures *budget keeps its earlier value.
    if (value > 0xFFFFFFFFu) return false;
    *budget = static_cast<uint32_t>(value);
    return true;
}

// Returns an empty string, or the message of the first usage error; scans
// on past an error so that --help anywhere still wins.
std::string ParseArguments(int argc, char** argv, Options* options) {
    std::string error;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A single "-" and an empty argument are shorter than two characters and so count as
        // positional, not as options. After "--" a name such as -x.jpg is taken as a file.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options->positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--thumbnail") {
            // compare looks at no more than the first nine characters, and at fewer when the
            // argument is shorter, so "--budget=4096" matches and "--budge" falls through to the
            // unknown option.
            options->thumbnail = true;
        } else if (arg == "--budget" || arg.compare(0, 9, "--budget=") == 0) {
            std::string value;
            if (arg == "--budget") {
                // The option was the last argument, so continue ends the loop as well as skipping
                // the parse of a value that does not exist.
                if (i + 1 >= argc) {
                    if (error.empty()) error = "option --budget needs a value";
                    continue;
                }
                value = argv[++i];
            } else {
                // Nine is the length of "--budget=". With nothing after the equals sign the value
                // is empty, which ParseBudget refuses.
                value = arg.substr(9);
            }
            // The parse stands first in the condition so that it runs even when an earlier error
            // is already held; only the message is dropped then.
            if (!ParseBudget(value, &options->budget) && error.empty())
                error = "--budget takes a byte count from 0 to 4294967295, not '" + value + "'";
            options->budgetGiven = true;
        } else if (error.empty()) {
            error = "unknown option '" + arg + "'";
        }
    }
    return error;
}

// The whole file, which the exports take as one buffer of at most 4 GiB - 1.
int ReadInput(const std::string& path, std::vector<uint8_t>* bytes) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return FileProblem(path, "cannot open", errno);
    struct stat info;
    // From here on each early return has to close fd itself, and errno is saved before close
    // because close may overwrite it.
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        return FileProblem(path, "cannot read", error);
    }
    // A directory can be opened read-only, so it is caught here and reported with the error that
    // reading it would give.
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        return FileProblem(path, "cannot read", EISDIR);
    }
    // Only a regular file has a size worth trusting beforehand; for a pipe or device the limit is
    // enforced while reading. A regular file that is too large skips the loop, so none of it is
    // read.
    bool tooLarge = S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > kLargestInput;
    // Only a hint that saves reallocations. The loop still reads until read returns 0, so a file
    // whose size changes meanwhile is taken as it is found.
    if (S_ISREG(info.st_mode) && !tooLarge) bytes->reserve(static_cast<size_t>(info.st_size));
    std::vector<uint8_t> chunk(1 << 16);
    while (!tooLarge) {
        ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the call before any data arrived; the read is simply tried
            // again.
            if (errno == EINTR) continue;
            int error = errno;
            close(fd);
            return FileProblem(path, "cannot read", error);
        }
        // Checked before the insert, so bytes never grows past what the 32-bit length given to
        // InitJpegImage can express. This also covers pipes and files that grow during reading.
        if (bytes->size() + static_cast<size_t>(n) > kLargestInput)
            tooLarge = true;
        else
            bytes->insert(bytes->end(), chunk.data(), chunk.data() + n);
    }
    close(fd);
    if (tooLarge) {
        std::fprintf(stderr,
                     "bandjpeg: %s: the file is larger than 4 GiB - 1 bytes, more than the decoder takes\n",
                     path.c_str());
        return kExitUsageOrFile;
    }
    return kExitSuccess;
}

// Releases the band, then the record (which releases its thumbnail).
struct DecoderSession {
    JpegImage* image = nullptr;
    JpegImage* banded = nullptr;  // the record that has a band, if any
    // The order matters when the band belongs to the thumbnail: releasing image first would
    // release that record too, and FreeJpegBand would then be handed a dead pointer. Both members
    // are null until set, so a session that got nowhere releases nothing.
    ~DecoderSession() {
        if (banded != nullptr) FreeJpegBand(banded);
        if (image != nullptr) TermJpegImage(image);
    }
};

// Stores the record in the session before looking at any result, so that a failed header walk
// still has it released by the destructor. bytes is borrowed: the callers declare it before the
// session, hence it outlives the record.
int OpenDecoder(const std::string& path, const std::vector<uint8_t>& bytes, DecoderSession* session) {
    // data() of an empty vector may be null. An empty file is instead passed as a real pointer
    // with length 0, and it is left to the decoder to refuse it.
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t* data = bytes.empty() ? kNoBytes : bytes.data();
    session->image = InitJpegImage(data, static_cast<uint32_t>(bytes.size()));
    // A null record carries no code of its own, so the out-of-memory code is supplied for the
    // message.
    if (session->image == nullptr) return DecodeFailure(path, "InitJpegImage", JD_E_NO_MEMORY);
    uint32_t code = ProcessJpegHeaders(session->image);
    if (code != 0) return DecodeFailure(path, "ProcessJpegHeaders", code);
    return kExitSuccess;
}

// Puts the high bits in a lead byte that tells the length, then six bits in each following byte.
// U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogate values are not filtered here;
// WideToUtf8 replaces them before calling.
void AppendUtf8(uint32_t codePoint, std::string* out) {
    if (codePoint < 0x80) {
        out->push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// UTF-16 up to the first NUL; a lone surrogate becomes U+FFFD.
std::string WideToUtf8(const std::vector<WCHAR>& wide) {
    std::string out;
    for (size_t i = 0; i < wide.size() && wide[i] != 0; ++i) {
        uint32_t unit = wide[i];
        // A high surrogate counts only together with a low one right after it. The size test comes
        // before wide[i + 1] is read, and a NUL there fails the range test, so a pair never
        // reaches across the end of the text.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            // Each half carries ten bits above the base 0x10000: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = U+1F600. The extra step of i below skips the low half, which would
            // otherwise be read again as a lone surrogate.
            AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00u), &out);
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            AppendUtf8(0xFFFD, &out);
        } else {
            AppendUtf8(unit, &out);
        }
    }
    return out;
}

// Adds the surrounding quotes itself. The text is expected to be UTF-8 already.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // unsigned char keeps bytes from 0x80 up positive. As signed values they would be below 0x20
    // and be escaped, breaking every multi-byte character.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", c);
                out += escape;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

// Plain values copied out of the record, so the two printers need no decoder. The has flags and
// timeCode say whether the fields beside them mean anything; zero alone does not mean absent.
struct ImageFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t timeCode = 0;     // GetJpegTime's result
    std::string dateTime;      // when timeCode is 0
    bool hasFileTime = false;  // false also when the date could not be converted
    uint64_t fileTime = 0;
    bool hasThumbnail = false;
    uint32_t thumbWidth = 0;
    uint32_t thumbHeight = 0;
    uint32_t thumbBitsPerPixel = 0;
    uint32_t thumbCode = 0;  // the thumbnail's header walk result
    bool hasSoundFile = false;
    std::string soundFile;  // UTF-8
};

// Expects a record whose headers have been walked, as OpenDecoder leaves it. A missing date,
// thumbnail or sound file is a fact to report, not a failure, so there is no error return.
ImageFacts GatherFacts(JpegImage* image) {
    ImageFacts facts;
    facts.width = GetJpegWidth(image);
    facts.height = GetJpegHeight(image);
    facts.bitsPerPixel = GetJpegBitsPerPixel(image);

    SYSTEMTIME systemTime;
    std::memset(&systemTime, 0, sizeof systemTime);
    // A FILETIME with the top bit set comes from no SYSTEMTIME: if it is still
    // there afterwards, the date text held no date that converts.
    FILETIME fileTime = {0xFFFFFFFFu, 0xFFFFFFFFu};
    facts.timeCode = GetJpegTime(image, &systemTime, &fileTime);
    if (facts.timeCode == 0) {
        // Large enough even for odd dates: the six fields are 16-bit, so at most five digits each,
        // and with the five separators that is 35 characters.
        char text[64];
        std::snprintf(text, sizeof text, "%04u:%02u:%02u %02u:%02u:%02u", unsigned{systemTime.wYear},
                      unsigned{systemTime.wMonth}, unsigned{systemTime.wDay}, unsigned{systemTime.wHour},
                      unsigned{systemTime.wMinute}, unsigned{systemTime.wSecond});
        facts.dateTime = text;
        // Tests the top bit of the marker value set before the call. Text and file time are
        // separate facts: the date can be printed although no file time came of it.
        facts.hasFileTime = (fileTime.dwHighDateTime & 0x80000000u) == 0;
        // Widened to 64 bits before the shift, because shifting a 32-bit value by 32 is undefined.
        // High 1 and low 2 give 4294967298.
        facts.fileTime = (uint64_t{fileTime.dwHighDateTime} << 32) | fileTime.dwLowDateTime;
    }

    JpegImage* thumbnail = GetExifThumb(image);
    if (IsExifThumb(image) && thumbnail != nullptr) {
        // Set even when the thumbnail's own headers fail; thumbCode then travels with the sizes,
        // and the printers show both.
        facts.hasThumbnail = true;
        facts.thumbCode = ProcessJpegHeaders(thumbnail);  // the first walk's result, nothing redone
        facts.thumbWidth = GetJpegWidth(thumbnail);
        facts.thumbHeight = GetJpegHeight(thumbnail);
        facts.thumbBitsPerPixel = GetJpegBitsPerPixel(thumbnail);
    }

    uint32_t soundLength = GetExifSoundFileLen(image);
    if (soundLength != 0) {
        // One element more than the reported length, all zero, so the text has a NUL for
        // WideToUtf8 to stop at. The sum is made in size_t, where the largest 32-bit length does
        // not wrap on a 64-bit system.
        std::vector<WCHAR> wide(size_t{soundLength} + 1, 0);
        GetExifSoundFile(image, wide.data());
        facts.hasSoundFile = true;
        facts.soundFile = WideToUtf8(wide);
    }
    return facts;
}

// Each label is printed whether or not the fact exists, with "none" in its place, so the output
// keeps the same lines in the same order for every file.
void PrintFactsText(const ImageFacts& facts) {
    std::printf("width:          %" PRIu32 "\n", facts.width);
    std::printf("height:         %" PRIu32 "\n", facts.height);
    std::printf("bits per pixel: %" PRIu32 "\n", facts.bitsPerPixel);
    if (facts.timeCode == 0)
        std::printf("date/time:      %s\n", facts.dateTime.c_str());
    else
        std::printf("date/time:      none (%s)\n", DescribeCode(facts.timeCode).c_str());
    if (facts.hasFileTime)
        std::printf("file time:      %" PRIu64 "\n", facts.fileTime);
    else
        std::printf("file time:      none\n");
    if (!facts.hasThumbnail) {
        std::printf("thumbnail:      none\n");
    } else {
        std::printf("thumbnail:      %" PRIu32 "x%" PRIu32 ", %" PRIu32 " bits per pixel", facts.thumbWidth,
                    facts.thumbHeight, facts.thumbBitsPerPixel);
        if (facts.thumbCode != 0)
            std::printf(" (header walk failed: %s)", DescribeCode(facts.thumbCode).c_str());
        std::printf("\n");
    }
    if (facts.hasSoundFile)
        std::printf("sound file:     %s\n", facts.soundFile.c_str());
    else
        std::printf("sound file:     none\n");
}

// Every key is present for every file, with null for what is missing; only "error" inside the
// thumbnail appears just when its header walk failed. The code for a missing date is not given
// here, unlike in the text form.
void PrintFactsJson(const ImageFacts& facts) {
    std::string out = "{";
    out += "\"width\": " + std::to_string(facts.width);
    out += ", \"height\": " + std::to_string(facts.height);
    out += ", \"bitsPerPixel\": " + std::to_string(facts.bitsPerPixel);
    out += ", \"dateTime\": " + (facts.timeCode == 0 ? JsonString(facts.dateTime) : std::string("null"));
    out += ", \"fileTime\": " + (facts.hasFileTime ? std::to_string(facts.fileTime) : std::string("null"));
    out += ", \"thumbnail\": ";
    if (!facts.hasThumbnail) {
        out += "null";
    } else {
        out += "{\"width\": " + std::to_string(facts.thumbWidth);
        out += ", \"height\": " + std::to_string(facts.thumbHeight);
        out += ", \"bitsPerPixel\": " + std::to_string(facts.thumbBitsPerPixel);
        if (facts.thumbCode != 0) out += ", \"error\": " + JsonString(DescribeCode(facts.thumbCode));
        out += "}";
    }
    out += ", \"soundFile\": " + (facts.hasSoundFile ? JsonString(facts.soundFile) : std::string("null"));
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

// Expects exactly the command and one file name in positional, which main has checked.
int RunInfo(const Options& options) {
    const std::string& path = options.positional[1];
    std::vector<uint8_t> bytes;
    if (int status = ReadInput(path, &bytes)) return status;
    // Declared after bytes and therefore destroyed before it, so the record is released while the
    // buffer it was opened on still exists.
    DecoderSession session;
    if (int status = OpenDecoder(path, bytes, &session)) return status;
    ImageFacts facts = GatherFacts(session.image);
    if (options.json)
        PrintFactsJson(facts);
    else
        PrintFactsText(facts);
    return kExitSuccess;
}

enum class OutputFormat { Bmp, Ppm };

// Only text is folded to lower case, and only A to Z, so suffix has to be passed in lower case:
// "A.BMP" matches ".bmp", but nothing with letters would match ".BMP".
bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// OUT is written under a temporary name in its own directory and renamed
// over OUT only when the whole decode succeeded; otherwise it is removed.
struct PendingOutput {
    // The final name, set by the caller before Open. Messages use it too, so the user never sees
    // the temporary name.
    std::string path;
    // Not empty exactly while there may be a temporary file to remove; the destructor relies on
    // that.
    std::string tempPath;
    FILE* file = nullptr;
    bool committed = false;

    // Covers every early return in RunDecode. Before Open both members are empty and nothing
    // happens; an OUT that existed before is not touched in either case.
    ~PendingOutput() {
        if (file != nullptr) std::fclose(file);
        if (!committed && !tempPath.empty()) unlink(tempPath.c_str());
    }

    int Open() {
        // The same directory means the same file system, which rename needs to replace OUT in one
        // step.
        tempPath = path + ".partial-XXXXXX";
        // mkstemp writes the chosen name over the six X characters, so it needs the string's own
        // buffer rather than a constant pointer.
        int fd = mkstemp(&tempPath[0]);
        if (fd < 0) {
            int error = errno;
            // No file was made, so the name is dropped and the destructor has nothing to unlink.
            tempPath.clear();
            return FileProblem(path, "cannot create", error);
        }
        // The mask can be read only by setting it, so it is zero for a moment and then put back.
        // It belongs to the whole process, which is acceptable here because this program runs one
        // thread. A mask of 022 gives mode 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);  // as an ordinary new file, not mkstemp's 0600
        file = fdopen(fd, "wb");
        if (file == nullptr) {
            int error = errno;
            // The stream did not take over the descriptor, so it is closed by hand. tempPath stays
            // set, and the destructor removes the file.
            close(fd);
            return FileProblem(path, "cannot create", error);
        }
        return kExitSuccess;
    }

    // Seeks on each call because BMP rows arrive top first but are stored bottom first. The offset
    // is 64-bit so that large images can be addressed. Needs a successful Open.
    int WriteAt(uint64_t offset, const void* data, size_t size) {
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fwrite(data, 1, size, file) != size)
            return FileProblem(path, "cannot write", errno);
        return kExitSuccess;
    }

    int Commit() {
        // Closing flushes what the stream still buffers, so a full disk may show only here;
        // renaming before this could put a truncated file in place of OUT.
        int closed = std::fclose(file);
        // Cleared even when fclose failed: the stream is gone either way, and the destructor must
        // not close it again.
        file = nullptr;
        if (closed != 0) return FileProblem(path, "cannot write", errno);
        if (std::rename(tempPath.c_str(), path.c_str()) != 0) return FileProblem(path, "cannot write", errno);
        // Set last, so that a failed rename still leaves the temporary file for the destructor to
        // remove.
        committed = true;
        return kExitSuccess;
    }
};

// Independent of the machine's byte order: 54 in four bytes becomes 36 00 00 00. bytes may be at
// most 4, since a shift by 32 or more is undefined for this type.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The image file being written: a BMP (bottom-up, like the band) or a PPM.
struct ImageWriter {
    OutputFormat format;
    uint32_t width;
    uint32_t height;
    // Zero until WriteHeader works it out, as is pixelOffset; WriteRow uses both and the row
    // buffer, so the header has to come first.
    uint64_t fileStride;   // bytes per row in the file
    uint64_t pixelOffset;  // where the rows start
    // One output row, reused for each WriteRow instead of being allocated per row.
    std::vector<uint8_t> row;

    int WriteHeader(PendingOutput* out) {
        if (format == OutputFormat::Bmp) {
            // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and
            // takes 16, a width of 4 needs exactly 12.
            fileStride = (uint64_t{width} * 3 + 3) & ~uint64_t{3};
            // The file header of 14 bytes and the info header of 40, with no palette between them
            // and the pixels because 24-bit images have none.
            pixelOffset = 14 + 40;
            uint8_t header[54] = {'B', 'M'};
            // The cast loses nothing because RunDecode has already refused sizes above 32 bits. A
            // 5x2 image gives 54 + 16 * 2 = 86.
            PutLittleEndian(header + 2, static_cast<uint32_t>(pixelOffset + fileStride * height), 4);
            PutLittleEndian(header + 10, static_cast<uint32_t>(pixelOffset), 4);
            PutLittleEndian(header + 14, 40, 4);
            PutLittleEndian(header + 18, width, 4);
            PutLittleEndian(header + 22, height, 4);  // positive: bottom-up
            PutLittleEndian(header + 26, 1, 2);
            PutLittleEndian(header + 28, 24, 2);
            PutLittleEndian(header + 30, BI_RGB, 4);
            // biSizeImage stays 0, which BI_RGB allows (and djpeg writes)
            row.assign(fileStride, 0);
            return out->WriteAt(0, header, sizeof header);
        }
        // PPM rows follow each other without padding.
        fileStride = uint64_t{width} * 3;
        char header[64];
        int n = std::snprintf(header, sizeof header, "P6\n%" PRIu32 " %" PRIu32 "\n255\n", width, height);
        // The text header varies in length with the digits of the size, so the start of the pixels
        // is taken from what was printed: 640x480 gives 15 bytes.
        pixelOffset = static_cast<uint64_t>(n);
        row.assign(fileStride, 0);
        return out->WriteAt(0, header, static_cast<size_t>(n));
    }

    // y counts from the top of the image; bgr holds width pixels.
    int WriteRow(PendingOutput* out, uint32_t y, const uint8_t* bgr) {
        uint64_t fileRow = y;
        if (format == OutputFormat::Bmp) {
            std::memcpy(row.data(), bgr, size_t{width} * 3);  // the padding stays zero
            // The top image row is the last in the file: with height 480, y 0 goes to row 479. y
            // must be below height, or the unsigned subtraction wraps.
            fileRow = height - 1 - y;
        } else {
            // PPM wants red first while the band has blue first, so the outer two bytes of each
            // pixel change places.
            for (uint32_t x = 0; x < width; ++x) {
                row[3 * x] = bgr[3 * x + 2];
                row[3 * x + 1] = bgr[3 * x + 1];
                row[3 * x + 2] = bgr[3 * x];
            }
        }
        // For a 5x2 BMP the top row lands at 54 + 1 * 16 = 70. The seek leaves a gap that the
        // later rows fill.
        return out->WriteAt(pixelOffset + fileRow * fileStride, row.data(), row.size());
    }
};

int RunDecode(const Options& options) {
    const std::string& path = options.positional[1];
    PendingOutput out;
    // Only the name is stored at this point. The temporary file is made after the decoder has
    // started, so most refusals never touch the output directory.
    out.path = options.positional[2];
    OutputFormat format;
    if (EndsWithIgnoringCase(out.path, ".bmp"))
        format = OutputFormat::Bmp;
    else if (EndsWithIgnoringCase(out.path, ".ppm"))
        format = OutputFormat::Ppm;
    else
        return UsageError("cannot tell the output format of '" + out.path + "': name it .bmp or .ppm");

    std::vector<uint8_t> bytes;
    if (int status = ReadInput(path, &bytes)) return status;
    DecoderSession session;
    if (int status = OpenDecoder(path, bytes, &session)) return status;

    JpegImage* record = session.image;
    if (options.thumbnail) {
        record = GetExifThumb(session.image);
        if (record == nullptr) {
            std::fprintf(stderr, "bandjpeg: %s: the file has no Exif thumbnail\n", path.c_str());
            return kExitDecodeFailure;
        }
        // The thumbnail is a record of its own with its own headers; the success of the outer walk
        // says nothing about it.
        if (uint32_t code = ProcessJpegHeaders(record))
            return DecodeFailure(path, "the thumbnail's ProcessJpegHeaders", code);
    }
    uint32_t width = GetJpegWidth(record);
    uint32_t height = GetJpegHeight(record);
    // The size field of a BMP is 32 bits wide, so this has to hold before WriteHeader casts the
    // sum. It uses the same row rounding as the writer; PPM has no such field.
    if (format == OutputFormat::Bmp &&
        54 + ((uint64_t{width} * 3 + 3) & ~uint64_t{3}) * height > 0xFFFFFFFFu) {
        std::fprintf(stderr,
                     "bandjpeg: %s: a %" PRIu32 "x%" PRIu32 " image does not fit in a BMP file (4 GiB)\n",
                     out.path.c_str(), width, height);
        return kExitUsageOrFile;
    }

    HDC band = CreateJpegBand(record, nullptr, options.budget);
    // Noted before the result is examined, so the destructor calls FreeJpegBand on the error
    // returns below as well.
    session.banded = record;
    uint32_t bandHeight = GetJpegBandHeight(record);
    BITMAPINFOHEADER bandHeader;
    void* bandBits = nullptr;
    // The order counts: bandHeader is read only once the call has filled it. The copy loop
    // computes addresses from the width, height and 24-bit depth, so a bitmap that differs in one
    // of them would be read at the wrong places. A positive height means bottom-up.
    if (band == nullptr || !GetSelectedDibSection(band, &bandHeader, &bandBits) || bandBits == nullptr ||
        bandHeader.biBitCount != 24 || bandHeader.biWidth != static_cast<int32_t>(width) ||
        bandHeader.biHeight != static_cast<int32_t>(bandHeight)) {
        std::fprintf(stderr,
                     "bandjpeg: %s: CreateJpegBand gave no usable band bitmap (%" PRIu32 "x%" PRIu32
                     ", budget %" PRIu32 ")\n",
                     path.c_str(), width, bandHeight, options.budget);
        return kExitDecodeFailure;
    }
    // Bitmap rows in memory are padded to four bytes, whatever the output format is.
    const size_t bandStride = (size_t{width} * 3 + 3) & ~size_t{3};

    if (uint32_t code = StartJpegImage(record)) return DecodeFailure(path, "StartJpegImage", code);
    if (int status = out.Open()) return status;
    ImageWriter writer{format, width, height, 0, 0, {}};
    if (int status = writer.WriteHeader(&out)) return status;

    uint32_t rowsDone = 0;
    // Bands need not be equal: an image of 100 rows in bands of 32 would come as 32, 32, 32 and 4.
    while (rowsDone < height) {
        uint32_t rows = 0;
        if (uint32_t code = GetJpegBand(record, &rows)) return DecodeFailure(path, "GetJpegBand", code);
        // Zero rows would loop forever, more than the band holds would read outside the bitmap,
        // and more than remain would make rowsDone pass height and the writer's row arithmetic
        // wrap.
        if (rows == 0 || rows > bandHeight || rows > height - rowsDone) {
            std::fprintf(stderr,
                         "bandjpeg: %s: GetJpegBand delivered %" PRIu32 " rows at row %" PRIu32 " of %" PRIu32
                         " (band of %" PRIu32 ")\n",
                         path.c_str(), rows, rowsDone, height, bandHeight);
            return kExitDecodeFailure;
        }
        // The delivered rows are the top of the bottom-up band bitmap.
        const auto* pixels = static_cast<const uint8_t*>(bandBits);
        for (uint32_t k = 0; k < rows; ++k) {
            // Counted from the full band height, not from rows, so a short last band is found too:
            // with a band of 32, its first row is bitmap row 31 and its fourth is row 28.
            const uint8_t* bandRow = pixels + (size_t{bandHeight} - 1 - k) * bandStride;
            if (int status = writer.WriteRow(&out, rowsDone + k, bandRow)) return status;
        }
        rowsDone += rows;
    }
    // Comes before Commit so that a failure reported only at the end still leaves an existing OUT
    // as it was.
    if (uint32_t code = EndJpegImage(record)) return DecodeFailure(path, "EndJpegImage", code);
    return out.Commit();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error = ParseArguments(argc, argv, &options);
    // Looked at before the error text, so asking for help succeeds even beside a mistake, and the
    // usage goes to standard output rather than standard error.
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (!error.empty()) return UsageError(error);
    if (options.positional.empty()) return UsageError("no command given");
    const std::string& command = options.positional[0];
    if (command == "info") {
        if (options.budgetGiven || options.thumbnail) return UsageError("info takes only --json");
        // The count includes the command itself: one file makes two. RunInfo and RunDecode index
        // positional without checking it again.
        if (options.positional.size() != 2) return UsageError("info takes one FILE");
        return RunInfo(options);
    }
    if (command == "decode") {
        if (options.json) return UsageError("decode does not take --json");
        if (options.positional.size() != 3) return UsageError("decode takes FILE and OUT");
        return RunDecode(options);
    }
    return UsageError("unknown command '" + command + "'");
}
