// bandjpeg: prints what the decoder reads from JPEG files (info), and
// decodes them band by band to BMP, PNM or PNG (decode). A host of the
// library like any other: the exported functions only, and the platform
// stand-in to reach the band's pixels.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>  // after windows.h, which it needs
// clang-format on
#endif

#include "bandjpeg_version.h"
#include "program.h"
#include "simd_level.h"

namespace {

const char kInfoLine[] = "usage: bandjpeg info [--json] [-r] FILE|DIR...\n";
const char kDecodeLines[] =
    "usage: bandjpeg decode [OPTION...] FILE OUT\n"
    "       bandjpeg decode [OPTION...] -o DIR FILE|DIR...\n";

const char kInfoText[] =
    "info: prints each file's width, height, bits per pixel, Exif capture date\n"
    "and time, thumbnail and related sound file. A file the decoder refuses\n"
    "still shows what was read from it, and why it was refused.\n"
    "  --json           one JSON object per file, one per line (JSON Lines)\n"
    "  -r, --recursive  also walk the folders inside each DIR\n";

const char kDecodeText[] =
    "decode: decodes band by band and writes a BMP (24-bit), PPM or PGM (P6\n"
    "colour, P5 grey) or PNG (RGB or 8-bit grey) file: OUT, or one per input\n"
    "in DIR.\n"
    "  -o, --output-dir DIR  one output per input in DIR, named after it\n"
    "  --format FORMAT       bmp, ppm, pgm or png (default: OUT's extension;\n"
    "                        bmp with -o); ppm and pgm both write P5 for grey\n"
    "                        and P6 for colour\n"
    "  --budget BYTES        most bytes of the band bitmap (default 65536); a\n"
    "                        smaller band is asked for when it cannot be had\n"
    "  --max-pixels N        refuse an image of more than N pixels\n"
    "                        (default 1073741824; 0: no limit)\n"
    "  --thumbnail           decode the Exif thumbnail instead of the image\n"
    "  -j, --jobs N          decode N files at once (default: one per processor)\n"
    "  -r, --recursive       also walk the folders inside each DIR\n"
    "  -v, --verbose         tell the band height and any smaller budget asked\n";

const char kCommonText[] =
    "\n"
    "FILE \"-\" reads standard input; OUT \"-\" writes standard output (with\n"
    "--format). A DIR stands for the .jpg and .jpeg files in it. Options may\n"
    "stand before or after the file names; \"--\" ends them.\n"
    "\n"
    "Exit status: 0 success; 1 the decoder refused or failed on a file, or it is\n"
    "over --max-pixels; 2 bad usage or a file that cannot be read or written;\n"
    "3 --thumbnail on a file without an Exif thumbnail.\n";

std::string UsageOf(const std::string& command) {
    if (command == "info") return std::string(kInfoLine) + "\n" + kInfoText + kCommonText;
    if (command == "decode") return std::string(kDecodeLines) + "\n" + kDecodeText + kCommonText;
    return std::string(kInfoLine) + "       " + (kDecodeLines + 7) +
           "       bandjpeg --version\n"
           "       bandjpeg [COMMAND] --help\n\n" +
           kInfoText + "\n" + kDecodeText + kCommonText;
}

// Decimal digits only, at most `largest`.
bool ParseCount(const std::string& text, uint64_t largest, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (largest - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

struct Parsed {
    Options options;
    bool help = false;
    bool version = false;
    std::string error;               // the first usage error
    std::vector<std::string> given;  // the options given, for checking them against the command
};

void ParseArguments(int argc, char** argv, Parsed* parsed) {
    Options& o = parsed->options;
    bool optionsEnded = false;
    auto fail = [&](const std::string& message) {
        if (parsed->error.empty()) parsed->error = message;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (o.command.empty() && !optionsEnded)
                o.command = arg;
            else
                o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            if (o.command.empty() && i + 1 < argc) o.command = argv[++i];
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        auto takeValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                fail("option " + name + " needs a value");
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (name == "--help" || name == "-h") {
            parsed->help = true;
        } else if (name == "--version" || name == "-V") {
            parsed->version = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "-r" || name == "--recursive") {
            o.recursive = true;
        } else if (name == "--thumbnail") {
            o.thumbnail = true;
        } else if (name == "-v" || name == "--verbose") {
            o.verbose = true;
        } else if (name == "--budget") {
            uint64_t v = 0;
            if (takeValue() && !ParseCount(value, 0xFFFFFFFFu, &v))
                fail("--budget takes a byte count from 0 to 4294967295, not '" + value + "'");
            o.budget = static_cast<uint32_t>(v);
        } else if (name == "--max-pixels") {
            if (takeValue() && !ParseCount(value, UINT64_MAX, &o.maxPixels))
                fail("--max-pixels takes a pixel count (0 for no limit), not '" + value + "'");
        } else if (name == "--format") {
            if (takeValue()) {
                if (!ParseImageFormat(value, &o.format))
                    fail("--format takes bmp, ppm, pgm or png, not '" + value + "'");
                else if (!FormatAvailable(o.format))
                    fail("PNG output is not available: this program was built without libpng");
                o.formatGiven = true;
            }
        } else if (name == "-o" || name == "--output-dir") {
            if (takeValue()) {
                if (value.empty()) fail("-o needs a folder name");
                o.outDir = value;
            }
        } else if (name == "-j" || name == "--jobs") {
            uint64_t v = 0;
            if (takeValue() && (!ParseCount(value, 4096, &v) || v == 0))
                fail("-j takes a number of jobs from 1 to 4096, not '" + value + "'");
            o.jobs = static_cast<unsigned>(v);
        } else {
            fail("unknown option '" + arg + "'");
            continue;
        }
        parsed->given.push_back(name);
    }
}

bool OptionOf(const std::string& command, const std::string& option) {
    static const char* const kInfo[] = {"--json", "-r", "--recursive"};
    static const char* const kDecode[] = {"-r",        "--recursive",  "--thumbnail",  "-v",
                                          "--verbose", "--budget",     "--max-pixels", "--format",
                                          "-o",        "--output-dir", "-j",           "--jobs"};
    if (option == "--help" || option == "-h" || option == "--version" || option == "-V") return true;
    if (command == "info") {
        for (const char* o : kInfo)
            if (option == o) return true;
    } else {
        for (const char* o : kDecode)
            if (option == o) return true;
    }
    return false;
}

int UsageError(const std::string& message, const std::string& command) {
    Say(message);
    std::fputs(UsageOf(command).c_str(), stderr);
    return kExitUsageOrFile;
}

}  // namespace

namespace {
std::mutex gSayLock;
bool gProgressLine = false;  // a progress line stands on the terminal
}  // namespace

void Say(const std::string& text) {
    std::string line = "bandjpeg: " + text + "\n";
    std::lock_guard<std::mutex> hold(gSayLock);
    // Over the progress line, which the next update writes again below.
    if (gProgressLine) line = "\r\033[K" + line;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void ShowProgress(const std::string& text) {
    std::lock_guard<std::mutex> hold(gSayLock);
    gProgressLine = !text.empty();
    std::fputs(("\r" + (text.empty() ? std::string() : "bandjpeg: " + text) + "\033[K").c_str(), stderr);
    std::fflush(stderr);
}

void SayFailure(const FileFailure& failure) {
    Say(failure.path.empty() ? failure.message : failure.path + ": " + failure.message);
}

int main(int argc, char** argv) {
#ifdef _WIN32
    // The arguments as UTF-8 from the wide command line: the file functions
    // take UTF-8 names, and argv holds the ANSI code page's.
    std::vector<std::string> utf8Args;
    std::vector<char*> utf8Argv;
    int wideCount = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount)) {
        for (int i = 0; i < wideCount; ++i) {
            int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string arg(n > 0 ? static_cast<size_t>(n) : 1, '\0');
            if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], n, nullptr, nullptr);
            arg.resize(arg.size() - 1);
            utf8Args.push_back(arg);
        }
        LocalFree(wide);
        for (std::string& arg : utf8Args) utf8Argv.push_back(&arg[0]);
        utf8Argv.push_back(nullptr);
        argc = wideCount;
        argv = utf8Argv.data();
    }
#endif
    Parsed parsed;
    ParseArguments(argc, argv, &parsed);
    const std::string& command = parsed.options.command;
    bool known = command == "info" || command == "decode";
    if (parsed.help) {
        std::fputs(UsageOf(known ? command : "").c_str(), stdout);
        return kExitSuccess;
    }
    if (parsed.version) {
        std::printf("bandjpeg %s\nSIMD: %s\n", BANDJPEG_VERSION_STRING, SimdLevelName(DetectedSimdLevel()));
        return kExitSuccess;
    }
    if (!parsed.error.empty()) return UsageError(parsed.error, known ? command : "");
    if (command.empty()) return UsageError("no command given", "");
    if (!known) return UsageError("unknown command '" + command + "'", "");
    for (const std::string& option : parsed.given)
        if (!OptionOf(command, option)) return UsageError(command + " does not take " + option, command);
    Options& o = parsed.options;
    if (o.files.empty()) return UsageError(command + " needs a FILE", command);
    if (command == "info") return RunInfo(o);
    if (o.outDir.empty() && o.files.size() != 2)
        return UsageError("decode takes FILE and OUT, or -o DIR and one or more FILE|DIR", command);
    InstallCleanupOnSignals();
    return RunDecode(o);
}
