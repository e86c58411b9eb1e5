// bandjpeg: prints what the decoder reads from JPEG files (info), and
// decodes them band by band to BMP, PNM or PNG (decode). A host of the
// library like any other: the exported functions only, the platform
// stand-in to reach the band's pixels, and host/ for the rest. Options are
// read by CLI11, the way getopt_long reads them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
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
#include "simd_name.h"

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
    "  -j, --jobs N          decode N files at once (default: one per processor\n"
    "                        this process may run on)\n"
    "  -r, --recursive       also walk the folders inside each DIR\n"
    "  -f, --force           write the picture even to a terminal\n"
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
    std::vector<std::string> given;  // the options given (long names), for checking them against the command
};

// The options: flags, which take no value, and options with one, which
// are read as text here and checked below, so that the messages say what
// each takes. Short options group (-rv) and take their value joined or
// apart (-j3, -j 3); long ones take it after "=" or apart.
struct OptionTable {
    const char* names;  // CLI11's "-s,--long"
    const char* name;   // the long name, as the messages give it
    bool flag;
};
const OptionTable kOptions[] = {
    {"-h,--help", "--help", true},
    {"-V,--version", "--version", true},
    {"--json", "--json", true},
    {"-r,--recursive", "--recursive", true},
    {"--thumbnail", "--thumbnail", true},
    {"-v,--verbose", "--verbose", true},
    {"-f,--force", "--force", true},
    {"--budget", "--budget", false},
    {"--max-pixels", "--max-pixels", false},
    {"--format", "--format", false},
    {"-o,--output-dir", "--output-dir", false},
    {"-j,--jobs", "--jobs", false},
};

bool OptionOf(const std::string& command, const std::string& option) {
    static const char* const kInfo[] = {"--json", "--recursive"};
    static const char* const kDecode[] = {"--recursive", "--thumbnail",  "--verbose",
                                          "--force",     "--budget",     "--max-pixels",
                                          "--format",    "--output-dir", "--jobs"};
    if (option == "--help" || option == "--version") return true;
    if (command == "info") return std::find(std::begin(kInfo), std::end(kInfo), option) != std::end(kInfo);
    return std::find(std::begin(kDecode), std::end(kDecode), option) != std::end(kDecode);
}

// CLI11's few messages about the command line, in this program's words.
std::string WordsOf(const CLI::ParseError& error) {
    std::string what = error.what();
    size_t colon = what.find(':');
    if (what.rfind("--", 0) == 0 && colon != std::string::npos &&
        what.find("required", colon) != std::string::npos)
        return "option " + what.substr(0, colon) + " needs a value";
    return what;
}

void ParseArguments(int argc, char** argv, Parsed* parsed) {
    Options& o = parsed->options;
    auto fail = [&](const std::string& message) {
        if (parsed->error.empty()) parsed->error = message;
    };
    // A flag given a value ("--json=no") is refused, not taken as the flag:
    // CLI11 would read some values as true and others as false.
    std::vector<std::string> args;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        ended |= arg == "--";
        size_t equals = arg.find('=');
        if (!ended && arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            std::string name = arg.substr(0, equals);
            bool isFlag = false;
            for (const OptionTable& option : kOptions) isFlag |= option.flag && name == option.name;
            if (isFlag) {
                fail("option " + name + " takes no value");
                continue;
            }
        }
        args.push_back(arg);
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first

    CLI::App app("", "bandjpeg");
    app.set_help_flag();                     // the program's own help, below
    app.allow_extras();                      // unknown options are told in this program's words
    app.allow_windows_style_options(false);  // its Windows default: "/photos/a.jpg" would be an option
    bool flags[std::size(kOptions)] = {};
    std::string values[std::size(kOptions)];
    std::vector<CLI::Option*> added;
    for (size_t k = 0; k < std::size(kOptions); ++k) {
        CLI::Option* option = kOptions[k].flag ? app.add_flag(kOptions[k].names, flags[k])
                                               : app.add_option(kOptions[k].names, values[k]);
        if (kOptions[k].flag)
            option->disable_flag_override();
        else
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // the last one counts
        added.push_back(option);
    }
    std::vector<std::string> words;  // the command, then the files
    app.add_option("words", words);
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        fail(WordsOf(error));
        return;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra == "--") continue;
        if (extra.size() > 1 && extra[0] == '-')
            fail("unknown option '" + extra + "'");
        else
            words.push_back(extra);
    }
    if (!words.empty()) {
        o.command = words[0];
        o.files.assign(words.begin() + 1, words.end());
    }

    for (size_t k = 0; k < std::size(kOptions); ++k) {
        if (added[k]->count() == 0) continue;
        std::string name = kOptions[k].name;
        const std::string& value = values[k];
        parsed->given.push_back(name);
        if (name == "--help") {
            parsed->help = true;
        } else if (name == "--version") {
            parsed->version = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--recursive") {
            o.recursive = true;
        } else if (name == "--thumbnail") {
            o.thumbnail = true;
        } else if (name == "--verbose") {
            o.verbose = true;
        } else if (name == "--force") {
            o.force = true;
        } else if (name == "--budget") {
            uint64_t v = 0;
            if (!ParseCount(value, 0xFFFFFFFFu, &v))
                fail("--budget takes a byte count from 0 to 4294967295, not '" + value + "'");
            o.budget = static_cast<uint32_t>(v);
        } else if (name == "--max-pixels") {
            if (!ParseCount(value, UINT64_MAX, &o.maxPixels))
                fail("--max-pixels takes a pixel count (0 for no limit), not '" + value + "'");
        } else if (name == "--format") {
            if (!ParseImageFormat(value, &o.format))
                fail("--format takes bmp, ppm, pgm or png, not '" + value + "'");
            else if (!FormatAvailable(o.format))
                fail("PNG output is not available: this program was built without libpng");
            o.formatGiven = true;
        } else if (name == "--output-dir") {
            if (value.empty())
                fail("-o needs a folder name");
            else if (value == "-")
                fail(
                    "-o takes a folder, not -: to write standard output give OUT - instead "
                    "(decode --format FORMAT FILE -)");
            o.outDir = value;
        } else if (name == "--jobs") {
            uint64_t v = 0;
            if (!ParseCount(value, kMostJobs, &v) || v == 0)
                fail("-j takes a number of jobs from 1 to " + std::to_string(kMostJobs) + ", not '" + value +
                     "'");
            o.jobs = static_cast<unsigned>(v);
        }
    }
}

// One line, as getopt's users know it, and where to read more.
int UsageError(const std::string& message) {
    Say(message);
    std::fputs("Try 'bandjpeg --help' for more information.\n", stderr);
    return kExitUsageOrFile;
}

int Run(int argc, char** argv) {
    Parsed parsed;
    ParseArguments(argc, argv, &parsed);
    const std::string& command = parsed.options.command;
    bool known = command == "info" || command == "decode";
    if (parsed.help) {
        std::fputs(UsageOf(known ? command : "").c_str(), stdout);
        return kExitSuccess;
    }
    if (parsed.version) {
        std::printf("bandjpeg %s\nSIMD: %s\n", BANDJPEG_VERSION_STRING, DecoderSimdLevelName());
        return kExitSuccess;
    }
    if (!parsed.error.empty()) return UsageError(parsed.error);
    if (command.empty()) return UsageError("no command given");
    if (!known) return UsageError("unknown command '" + command + "'");
    for (const std::string& option : parsed.given)
        if (!OptionOf(command, option)) return UsageError(command + " does not take " + option);
    Options& o = parsed.options;
    if (o.files.empty()) return UsageError(command + " needs a FILE");
    if (command == "info") return RunInfo(o);
    if (o.outDir.empty() && o.files.size() != 2)
        return UsageError("decode takes FILE and OUT, or -o DIR and one or more FILE|DIR");
    InstallCleanupOnSignals();
    return RunDecode(o);
}

std::mutex gSayLock;
bool gProgressLine = false;  // a progress line stands on the terminal
size_t gProgressWidth = 0;   // its characters, which a terminal without escape codes overwrites with blanks

bool TakesEscapes() {
    static const bool kEscapes = TerminalTakesEscapes();
    return kEscapes;
}

// Back to the start of the progress line, the line blanked.
std::string ClearingProgress() {
    return TakesEscapes() ? "\r\033[K" : "\r" + std::string(gProgressWidth, ' ') + "\r";
}

}  // namespace

void Say(const std::string& text) {
    std::string line = "bandjpeg: " + text + "\n";
    std::lock_guard<std::mutex> hold(gSayLock);
    // Over the progress line, which the next update writes again below.
    if (gProgressLine) line = ClearingProgress() + line;
    gProgressLine = false;
    gProgressWidth = 0;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void ShowProgress(const std::string& text) {
    std::lock_guard<std::mutex> hold(gSayLock);
    std::string shown = text.empty() ? std::string() : "bandjpeg: " + text;
    std::string line;
    if (TakesEscapes())
        line = "\r" + shown + "\033[K";
    else if (shown.empty())
        line = ClearingProgress();
    else  // blanks over what is left of a longer line before
        line = "\r" + shown +
               std::string(gProgressWidth > shown.size() ? gProgressWidth - shown.size() : 0, ' ');
    gProgressLine = !shown.empty();
    gProgressWidth = shown.empty() ? 0 : std::max(shown.size(), gProgressWidth);
    std::fputs(line.c_str(), stderr);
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
    // Each file's work catches its own failures; what is left is told here
    // in words rather than ending the program by abort().
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Say("out of memory");
    } catch (const std::exception& error) {
        Say(error.what());
    }
    return kExitUsageOrFile;
}
