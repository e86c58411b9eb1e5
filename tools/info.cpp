// info: the facts the decoder's record holds for each file, as text or as
// JSON Lines, printed even when the image itself is refused.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bandjpeg.h"
#include "jpeg_words.h"
#include "platform.h"
#include "program.h"

namespace {

// Puts the low bits in groups of six behind a lead byte that tells the length: U+00E9 becomes C3
// A9. It does not check for surrogates; WideToUtf8 replaces lone ones before calling.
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
        // Both halves must be there before they are joined: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = U+1F600. A high half at the very end fails the size test and falls to the next
        // branch.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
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

// A JSON string. A byte that is not part of UTF-8 (a file name may hold
// any) becomes the lone surrogate U+DC80-U+DCFF of PEP 383 ("\udcXX" for
// byte 0xXX): the line still parses, and the name maps back to its bytes
// (Python: os.fsencode(json.loads(line)["file"])). Valid UTF-8 never holds
// those code points, so nothing else reads as such a byte.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since a plain char may be negative from 0x80 up and would then pass the
        // comparisons below as a control character.
        auto c = static_cast<unsigned char>(text[i]);
        // Each continue here goes on to the next byte of the for loop; only the default case
        // reaches the tests after the switch.
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // A whole, shortest-form UTF-8 sequence passes; any other byte is escaped alone.
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // Length 0 covers continuation bytes and the leads C0 and C1, which could only start
        // overlong forms. The bound on i + length comes before the loop, so a sequence cut off by
        // the end of the text is never read past it.
        bool valid = length != 0 && c <= 0xF4 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid && length == 3) {
            auto c1 = static_cast<unsigned char>(text[i + 1]);
            // E0 followed by less than A0 would be an overlong form, and ED followed by A0 or more
            // would encode a surrogate. Letting the latter through would blur the escapes for
            // stray bytes, which use surrogates themselves.
            valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (valid && length == 4) {
            auto c1 = static_cast<unsigned char>(text[i + 1]);
            // F0 followed by less than 90 would be overlong, and F4 followed by 90 or more would
            // lie above U+10FFFF.
            valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (valid) {
            out.append(text, i, length);
            i += length - 1;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", 0xDC00u + c);
            out += escape;
        }
    }
    return out + "\"";
}

std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, code);
    return text;
}

// A day of the Gregorian calendar and a time of day (Exif 2.2 4.6.5: "YYYY:MM:DD HH:MM:SS").
bool IsRealDate(const SYSTEMTIME& t) {
    static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes kDays below. 1601 is the year in which FILETIME
    // starts counting.
    if (t.wYear < 1601 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
    // Century years are leap only when 400 divides them: 2000 was, 1900 was not.
    bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    unsigned days = kDays[t.wMonth - 1] + (t.wMonth == 2 && leap ? 1u : 0u);
    return t.wDay <= days && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

// Why a header walk failed, for the image or for its thumbnail; the other fields mean something
// only when code is not 0.
struct Refusal {
    uint32_t code = 0;
    JpegStage stage = JpegStage::kHeaders;
    std::string reason;
};

// A code for which JpegCodeName gives null is written with a JSON null as its name, and its hex
// value still identifies it.
std::string ErrorJson(const Refusal& r) {
    const char* name = JpegCodeName(r.code);
    return "{\"name\": " + (name != nullptr ? JsonString(name) : std::string("null")) +
           ", \"value\": " + JsonString(Hex(r.code)) + ", \"stage\": " + JsonString(JpegStageName(r.stage)) +
           ", \"reason\": " + JsonString(r.reason) + "}";
}

// Holds copies and no pointers into the decoder, so RunInfo can end the image before it formats
// them. A number that is 0 counts as unknown, and the has flags tell whether the fields that go
// with them are filled.
struct Facts {
    uint32_t width = 0;  // 0: not known
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    bool hasDate = false;
    std::string dateTime;
    uint64_t fileTime = 0;
    bool hasThumbnail = false;
    uint32_t thumbWidth = 0;
    uint32_t thumbHeight = 0;
    uint32_t thumbBitsPerPixel = 0;
    Refusal thumbRefusal;  // code 0: its header walk succeeded
    bool hasSoundFile = false;
    std::string soundFile;  // UTF-8
    Refusal refusal;        // code 0: the header walk succeeded
};

// ProcessJpegHeaders must have run on the image, with headerCode as its result. bytes must be the
// data the image was made from, because the explanations and the survey read it again. A failed
// walk does not end the gathering: whatever the decoder did read is still taken.
Facts GatherFacts(JpegImage* image, uint32_t headerCode, const std::vector<uint8_t>& bytes) {
    Facts facts;
    facts.width = GetJpegWidth(image);
    facts.height = GetJpegHeight(image);
    facts.bitsPerPixel = GetJpegBitsPerPixel(image);
    if (headerCode != 0) {
        facts.refusal = {headerCode, JpegStage::kHeaders,
                         ExplainJpegFailure(bytes.data(), bytes.size(), headerCode, JpegStage::kHeaders)};
        // If either size is missing, both are replaced, so that the pair comes from one source.
        if (facts.width == 0 || facts.height == 0) {
            // The frame header as the markers give it, when the decoder stopped before it.
            JpegStreamSurvey survey = SurveyJpegStream(bytes.data(), bytes.size());
            facts.width = survey.width;
            facts.height = survey.height;
        }
    }

    SYSTEMTIME systemTime;
    std::memset(&systemTime, 0, sizeof systemTime);
    // A FILETIME with the top bit set comes from no SYSTEMTIME: if it is still
    // there afterwards (or the conversion gave 0), the date held no day or
    // time that exists, which is no date.
    FILETIME fileTime = {0xFFFFFFFFu, 0xFFFFFFFFu};
    if (GetJpegTime(image, &systemTime, &fileTime) == 0 && (fileTime.dwHighDateTime & 0x80000000u) == 0 &&
        (fileTime.dwHighDateTime | fileTime.dwLowDateTime) != 0 && IsRealDate(systemTime)) {
        char text[64];
        std::snprintf(text, sizeof text, "%04u:%02u:%02u %02u:%02u:%02u", unsigned{systemTime.wYear},
                      unsigned{systemTime.wMonth}, unsigned{systemTime.wDay}, unsigned{systemTime.wHour},
                      unsigned{systemTime.wMinute}, unsigned{systemTime.wSecond});
        facts.hasDate = true;
        facts.dateTime = text;
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined.
        facts.fileTime = (uint64_t{fileTime.dwHighDateTime} << 32) | fileTime.dwLowDateTime;
    }

    JpegImage* thumbnail = GetExifThumb(image);
    if (IsExifThumb(image) && thumbnail != nullptr) {
        facts.hasThumbnail = true;
        uint32_t code = ProcessJpegHeaders(thumbnail);  // the first walk's result, nothing redone
        if (code != 0)
            facts.thumbRefusal = {
                code, JpegStage::kHeaders,
                ExplainThumbnailFailure(bytes.data(), bytes.size(), code, JpegStage::kHeaders)};
        // Read even when the thumbnail was refused: the JSON form gives these next to the error,
        // while the text form shows the reason in their place.
        facts.thumbWidth = GetJpegWidth(thumbnail);
        facts.thumbHeight = GetJpegHeight(thumbnail);
        facts.thumbBitsPerPixel = GetJpegBitsPerPixel(thumbnail);
    }

    uint32_t soundLength = GetExifSoundFileLen(image);
    if (soundLength != 0) {
        // One unit more than the reported length, all zero, so WideToUtf8 finds an end. The length
        // is widened before the addition so that the sum is not taken in 32 bits.
        std::vector<WCHAR> wide(size_t{soundLength} + 1, 0);
        GetExifSoundFile(image, wide.data());
        facts.hasSoundFile = true;
        facts.soundFile = WideToUtf8(wide);
    }
    return facts;
}

// Sizes and depths use 0 for unknown, which becomes a JSON null rather than a misleading zero.
std::string Number(uint32_t value) { return value != 0 ? std::to_string(value) : "null"; }

// The main keys are written for each file, with null where nothing is known; "error" alone appears
// only on a refusal. JsonString escapes line breaks, so the object stays on one line as JSON Lines
// needs.
std::string FactsJson(const std::string& file, const Facts& f) {
    std::string out = "{\"file\": " + JsonString(file);
    out += ", \"width\": " + Number(f.width);
    out += ", \"height\": " + Number(f.height);
    out += ", \"bitsPerPixel\": " + Number(f.bitsPerPixel);
    out += ", \"dateTime\": " + (f.hasDate ? JsonString(f.dateTime) : std::string("null"));
    out += ", \"fileTime\": " + (f.hasDate ? std::to_string(f.fileTime) : std::string("null"));
    out += ", \"thumbnail\": ";
    if (!f.hasThumbnail) {
        out += "null";
    } else {
        out += "{\"width\": " + Number(f.thumbWidth);
        out += ", \"height\": " + Number(f.thumbHeight);
        out += ", \"bitsPerPixel\": " + Number(f.thumbBitsPerPixel);
        if (f.thumbRefusal.code != 0) out += ", \"error\": " + ErrorJson(f.thumbRefusal);
        out += "}";
    }
    out += ", \"soundFile\": " + (f.hasSoundFile ? JsonString(f.soundFile) : std::string("null"));
    if (f.refusal.code != 0) out += ", \"error\": " + ErrorJson(f.refusal);
    return out + "}\n";
}

std::string Known(uint32_t value) { return value != 0 ? std::to_string(value) : "unknown"; }

// For people: the labels are padded to 16 characters so that the values line up. A refusal is
// added as a last line below the facts that could still be read.
std::string FactsText(const Facts& f) {
    std::string out;
    out += "width:          " + Known(f.width) + "\n";
    out += "height:         " + Known(f.height) + "\n";
    out += "bits per pixel: " + Known(f.bitsPerPixel) + "\n";
    out += "date/time:      " + (f.hasDate ? f.dateTime : std::string("none")) + "\n";
    out += "file time:      " + (f.hasDate ? std::to_string(f.fileTime) : std::string("none")) + "\n";
    out += "thumbnail:      ";
    if (!f.hasThumbnail) {
        out += "none\n";
    } else if (f.thumbRefusal.code != 0) {
        out += "refused: " + f.thumbRefusal.reason + " (" + JpegCodeLabel(f.thumbRefusal.code) + ")\n";
    } else {
        out += std::to_string(f.thumbWidth) + "x" + std::to_string(f.thumbHeight) + ", " +
               std::to_string(f.thumbBitsPerPixel) + " bits per pixel\n";
    }
    out += "sound file:     " + (f.hasSoundFile ? f.soundFile : std::string("none")) + "\n";
    if (f.refusal.code != 0)
        out += "refused:        " + f.refusal.reason + " (" + JpegCodeLabel(f.refusal.code) + ")\n";
    return out;
}

}  // namespace

// Works through the inputs one by one and goes on after a failure. Two flags remember what went
// wrong and decide the exit status at the end.
int RunInfo(const Options& options) {
    std::vector<InputFile> files = GatherInputs(options);
    FileFailure failure;
    // Counts entries that may later prove unreadable too. JSON needs no heading, as each object
    // names its file.
    bool headed = files.size() > 1 && !options.json;
    bool refused = false, unreadable = false;
    std::vector<uint8_t> bytes;
    for (const InputFile& file : files) {
        if (file.unlisted) {
            SayFailure(file.failure);
            unreadable = true;
            continue;
        }
        // Success may mean that only the head was read, when it does not look like a JPEG; the
        // decoder then gets those bytes and gives the refusal.
        if (!ReadInput(file.path, &bytes, &failure)) {
            SayFailure(failure);
            unreadable = true;
            continue;
        }
        static const uint8_t kNoBytes[1] = {0};
        // An empty vector's data() may be null, so an empty file is passed as a real pointer with
        // size 0. The cast loses nothing, since ReadWholeFile takes at most 4 GiB - 1 bytes.
        JpegImage* image =
            InitJpegImage(bytes.empty() ? kNoBytes : bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (image == nullptr) {
            // With no image there are no facts, so this file gets a message but no output of its
            // own, even with JSON. It counts as refused, not as unreadable.
            Say(file.path + ": out of memory (" + JpegCodeLabel(JD_E_NO_MEMORY) + ")");
            refused = true;
            continue;
        }
        uint32_t code = ProcessJpegHeaders(image);
        // Must come before TermJpegImage, as it asks the image for each fact.
        Facts facts = GatherFacts(image, code, bytes);
        TermJpegImage(image);
        std::string text = options.json
                               ? FactsJson(file.path, facts)
                               : (headed ? "======== " + file.path + "\n" : std::string()) + FactsText(facts);
        std::fputs(text.c_str(), stdout);
        if (code != 0) {
            refused = true;
            // Flushed before the message goes to stderr, so that on a shared terminal the facts
            // stand above the reason for the refusal.
            std::fflush(stdout);
            Say(file.path + ": " + facts.refusal.reason + " (" + JpegCodeLabel(code) + ")");
        }
    }
    // ferror also catches a write that failed earlier in the loop, where the result of fputs is
    // not looked at. Lost output outranks whatever happened to the files.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Say("cannot write the standard output");
        return kExitUsageOrFile;
    }
    // A file that could not be read outranks one that was refused: a run with both returns
    // kExitUsageOrFile, and one with refusals alone kExitDecodeFailure.
    if (unreadable) return kExitUsageOrFile;
    return refused ? kExitDecodeFailure : kExitSuccess;
}
