// decode: one file to OUT, or many into a folder on several threads (one
// decoder record per file), band by band within the budget as a ceiling.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "band_rows.h"
#include "bandjpeg.h"
#include "dib_stride.h"
#include "jpeg_words.h"
#include "program.h"

namespace {

// Releases the band, then the record (which releases its thumbnail).
struct DecoderSession {
    // Owns the record from InitJpegImage on; stays null when that call fails, and the destructor
    // then has nothing to release.
    JpegImage* image = nullptr;
    JpegImage* banded = nullptr;  // the record that has a band, if any
    // A band may belong to the thumbnail, which goes away together with image; the band therefore
    // has to be freed while that record still exists.
    ~DecoderSession() {
        if (banded != nullptr) FreeJpegBand(banded);
        if (image != nullptr) TermJpegImage(image);
    }
};

// What one file contributes to a batch. pixels stays 0 unless the output was committed, so the
// throughput figure counts finished images only.
struct Outcome {
    int status = kExitSuccess;
    uint64_t pixels = 0;
};

// For what the decoder refuses: says the reason in words with the code beside it and returns the
// status to store. Failed does the same for files that cannot be read or written.
int Refused(const std::string& path, const std::string& reason, uint32_t code) {
    Say(path + ": " + reason + " (" + JpegCodeLabel(code) + ")");
    return kExitDecodeFailure;
}

int Failed(const FileFailure& failure) {
    SayFailure(failure);
    return kExitUsageOrFile;
}

// The band for the budget, or for smaller ones, halving the band's rows
// down to 16, as far as the platform gives none.
HDC CreateBandWithin(JpegImage* record, const std::string& path, const Options& o, BandRows* rows) {
    // Bytes per bitmap row, used to turn a budget into rows and rows back into bytes.
    const size_t stride = DibStride(GetJpegWidth(record));
    // A header walk may reach the scan without a frame header: width 0, no
    // band to make and no row size to divide the budget by.
    if (stride == 0) {
        Say(path + ": the file has no frame header (SOF0) before its scan");
        return nullptr;
    }
    // Height rounded up to whole blocks of 16 rows, 100 becoming 112. No band needs more than
    // this, so it caps the starting point of the halving when the budget is far larger than the
    // image.
    const uint64_t imageRows = (uint64_t{GetJpegHeight(record)} + 15) & ~uint64_t{15};
    uint64_t budget = o.budget;
    for (;;) {
        HDC band = CreateJpegBand(record, nullptr, static_cast<uint32_t>(budget));
        // Both steps must succeed: a band whose rows cannot be reached is as useless as none, and
        // is given up for a smaller one.
        if (band != nullptr && OpenBandRows(band, rows)) {
            if (o.verbose)
                Say(path + ": bands of " + std::to_string(rows->height) + " rows (" +
                    std::to_string(rows->height * stride) + " bytes)");
            return band;
        }
        // Drops whatever the failed attempt left in the record before the next CreateJpegBand on
        // it.
        FreeJpegBand(record);
        // The rows the budget stood for, in multiples of 16, at least 16 and at most the image. A
        // budget of 65536 with a stride of 300 gives 218, rounded down to 208.
        uint64_t tried = std::min<uint64_t>(std::max<uint64_t>(budget / stride / 16 * 16, 16), imageRows);
        if (tried <= 16) {
            Say(path + ": no band bitmap could be had, not even one of 16 rows (" +
                std::to_string(16 * stride) + " bytes)");
            return nullptr;
        }
        // 208 rows become 104, rounded down to 96. The result is at most half of tried, so the
        // loop is sure to reach 16 and end.
        uint64_t next = std::max<uint64_t>(tried / 2 / 16 * 16, 16);
        if (o.verbose)
            Say(path + ": no band of " + std::to_string(tried) + " rows (" + std::to_string(tried * stride) +
                " bytes) could be had; asking for " + std::to_string(next) + " rows");
        // Smaller than the budget before it, so the cast to 32 bits in the next call loses
        // nothing. In the example 96 * 300 = 28800.
        budget = next * stride;
    }
}

// outputStem: OUT itself, or (autoExtension) the name before the
// extension that the format and the image's colours give.
Outcome DecodeOne(const Options& o, const std::string& input, const std::string& output, bool autoExtension) {
    // Starts as a success with no pixels. Each failure below sets the status and returns, leaving
    // the release of record, band and output to the destructors.
    Outcome outcome;
    std::vector<uint8_t> bytes;
    FileFailure failure;
    if (!ReadInput(input, &bytes, &failure)) {
        outcome.status = Failed(failure);
        return outcome;
    }
    DecoderSession session;
    // An empty vector may have a null data(); the decoder gets a real pointer with length 0
    // instead.
    static const uint8_t kNoBytes[1] = {0};
    session.image =
        InitJpegImage(bytes.empty() ? kNoBytes : bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (session.image == nullptr) {
        outcome.status = Refused(input, JpegCodeMeaning(JD_E_NO_MEMORY), JD_E_NO_MEMORY);
        return outcome;
    }
    // The Exif block comes before the frame header: a photograph refused for
    // its frame (progressive, CMYK, ...) may still offer its thumbnail, and
    // with --thumbnail that is what is decoded (docs/behaviour.md).
    const uint32_t headerCode = ProcessJpegHeaders(session.image);
    const bool thumbnailOffered = IsExifThumb(session.image) && GetExifThumb(session.image) != nullptr;
    // A failed header walk ends the job unless the thumbnail was asked for and is there, because
    // only the thumbnail's record is used from then on.
    if (headerCode != 0 && !(o.thumbnail && thumbnailOffered)) {
        outcome.status =
            Refused(input, ExplainJpegFailure(bytes.data(), bytes.size(), headerCode, JpegStage::kHeaders),
                    headerCode);
        return outcome;
    }
    JpegImage* record = session.image;
    std::string what = input;
    // Words for a code of the record decoded, from its own bytes.
    auto explain = [&](uint32_t code, JpegStage stage, uint32_t rows = 0, uint32_t height = 0) {
        return record == session.image
                   ? ExplainJpegFailure(bytes.data(), bytes.size(), code, stage, rows, height)
                   : ExplainThumbnailFailure(bytes.data(), bytes.size(), code, stage, rows, height);
    };
    if (o.thumbnail) {
        if (!thumbnailOffered) {
            Say(input + ": the file has no Exif thumbnail");
            // Has a status of its own, so a caller can tell a file without a thumbnail from one
            // that failed to decode.
            outcome.status = kExitNoThumbnail;
            return outcome;
        }
        record = GetExifThumb(session.image);
        what = input + " (its Exif thumbnail)";
        // The thumbnail's headers are judged separately; the code of the outer image plays no part
        // here.
        if (uint32_t code = ProcessJpegHeaders(record)) {
            outcome.status = Refused(what, explain(code, JpegStage::kHeaders), code);
            return outcome;
        }
        if (headerCode != 0 && o.verbose)
            Say(input + ": the image itself is refused (" +
                ExplainJpegFailure(bytes.data(), bytes.size(), headerCode, JpegStage::kHeaders) +
                "); its Exif thumbnail is decoded");
    }
    const uint32_t width = GetJpegWidth(record);
    const uint32_t height = GetJpegHeight(record);
    const bool grey = GetJpegBitsPerPixel(record) == 8;
    // Multiplied in 64 bits, since two 32-bit sizes can exceed 32 bits together.
    const uint64_t pixels = uint64_t{width} * height;
    // A limit of 0 means none. Tested as soon as the size is known, before a band is made or an
    // output opened.
    if (o.maxPixels != 0 && pixels > o.maxPixels) {
        Say(what + ": the image is " + std::to_string(width) + "x" + std::to_string(height) + " (" +
            std::to_string(pixels) + " pixels), more than --max-pixels " + std::to_string(o.maxPixels) +
            " allows");
        outcome.status = kExitDecodeFailure;
        return outcome;
    }
    // The extension can depend on whether the image is grey, so in a batch the full name is known
    // only after the header walk.
    std::string outPath = autoExtension ? output + ExtensionOf(o.format, grey) : output;
    ImageFormat format = o.format;
    // Without --format the name decides. RunDecode has already turned away a single output whose
    // name tells nothing.
    if (!o.formatGiven) FormatOfName(outPath, &format);
    if (!ImageFitsFormat(format, width, height)) {
        Say(outPath + ": a " + std::to_string(width) + "x" + std::to_string(height) +
            " image does not fit in a BMP file (4 GiB)");
        outcome.status = kExitUsageOrFile;
        return outcome;
    }
    OutputFile out(o.force);
    // Done before the band and the scan, so an output that will be refused costs no decoding.
    if (!out.Check(outPath, input, &failure)) {
        outcome.status = Failed(failure);
        return outcome;
    }

    BandRows band;
    // Set before the band is tried, so the destructor also runs FreeJpegBand when a step below
    // fails.
    session.banded = record;
    // The handle is needed only to tell success from failure; the rows are reached through band.
    // The reason has already been said there.
    if (CreateBandWithin(record, what, o, &band) == nullptr) {
        outcome.status = kExitDecodeFailure;
        return outcome;
    }
    if (uint32_t code = StartJpegImage(record)) {
        outcome.status = Refused(what, explain(code, JpegStage::kScanHeader), code);
        return outcome;
    }
    // Left until the headers, the band and the start of the scan have succeeded, so a file the
    // decoder refuses early does not get this far.
    if (!out.Open(&failure)) {
        outcome.status = Failed(failure);
        return outcome;
    }
    // Declared after out, to which it holds a pointer, and therefore destroyed before it.
    std::unique_ptr<ImageWriter> writer = MakeImageWriter(format, &out);
    if (!writer->Begin(width, height, grey)) {
        outcome.status = Failed(writer->Failure());
        return outcome;
    }
    // One slot per band row, refilled for each band. The check on rows in the loop keeps the index
    // within it.
    std::vector<const uint8_t*> rowPointers(band.height);
    uint32_t done = 0;
    while (done < height) {
        // A signal ends the program once its cleanup has run: the sooner the
        // other jobs leave the processors, the sooner that is.
        if (StopRequested()) {
            outcome.status = kExitUsageOrFile;
            return outcome;
        }
        uint32_t rows = 0;
        if (uint32_t code = GetJpegBand(record, &rows)) {
            outcome.status = Refused(what, explain(code, JpegStage::kBands, done, height), code);
            return outcome;
        }
        // Zero rows would never end the loop, more than the band holds would overrun rowPointers,
        // and more than remain would carry done past height.
        if (rows == 0 || rows > band.height || rows > height - done) {
            Say(what + ": the decoder delivered " + std::to_string(rows) + " rows at row " +
                std::to_string(done) + " of " + std::to_string(height) + " (bands of " +
                std::to_string(band.height) + ")");
            outcome.status = kExitDecodeFailure;
            return outcome;
        }
        // Hands the writer pointers in image order, top row first, so it need not know how the
        // band lies in memory.
        for (uint32_t k = 0; k < rows; ++k) rowPointers[k] = BandRow(band, k);
        if (!writer->PutRows(rowPointers.data(), rows)) {
            outcome.status = Failed(writer->Failure());
            return outcome;
        }
        done += rows;
    }
    if (uint32_t code = EndJpegImage(record)) {
        outcome.status = Refused(what, explain(code, JpegStage::kEnd), code);
        return outcome;
    }
    // The writer finishes its format first and the file is committed after it, since the writer
    // may still have bytes to put out.
    if (!writer->Commit()) {
        outcome.status = Failed(writer->Failure());
        return outcome;
    }
    if (!out.Commit(&failure)) {
        outcome.status = Failed(failure);
        return outcome;
    }
    outcome.pixels = pixels;
    return outcome;
}

// DecodeOne, with running out of memory in the program (not in the
// decoder, which says so by its code) told in words like any failure.
Outcome DecodeOneCaught(const Options& o, const std::string& input, const std::string& output,
                        bool autoExtension) {
    // In a batch this runs on worker threads, where an escaping exception would end the whole
    // program. By the time it is caught, DecodeOne's destructors have released the memory of the
    // failed file, and the next file can go on.
    try {
        return DecodeOne(o, input, output, autoExtension);
    } catch (const std::bad_alloc&) {
        Say(input + ": out of memory");
        Outcome outcome;
        outcome.status = kExitDecodeFailure;
        return outcome;
    }
}

// Rounds to the nearest second before splitting, so 59.6 gives 1:00 and not 0:60. Minutes are not
// turned into hours: 3700 seconds give 61:40. seconds must not be negative.
std::string Clock(double seconds) {
    auto s = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    return text;
}

// The line that a terminal shows while a batch runs, rewritten in place.
class Progress {
  public:
    Progress(size_t total, bool shown)
        : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}
    // Called by each worker after each file. The counts are kept even when nothing is shown,
    // because the final summary reads the pixels.
    void FileDone(uint64_t pixels) {
        std::lock_guard<std::mutex> hold(lock_);
        ++done_;
        pixels_ += pixels;
        if (!shown_) return;
        double elapsed = Seconds();
        double rate = elapsed > 0 ? static_cast<double>(pixels_) / 1e6 / elapsed : 0;
        // Mean wall time per finished file times the files left: 10 of 40 done in 5 seconds gives
        // 15 seconds. Wall time already reflects the parallel jobs, so their number does not
        // enter.
        double left =
            done_ > 0 ? elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_) : 0;
        char text[160];
        std::snprintf(text, sizeof text, "%zu of %zu files (%u%%), %.1f MP/s, %s left", done_, total_,
                      static_cast<unsigned>(done_ * 100 / total_), rate, Clock(left).c_str());
        ShowProgress(text);
    }
    // Empties the line so that the summary does not land behind it.
    void Finish() {
        std::lock_guard<std::mutex> hold(lock_);
        if (shown_) ShowProgress("");
    }
    // Takes no lock, as start_ does not change after construction. It must not take one: FileDone
    // calls it while holding lock_, which is not recursive.
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    // Reads without the lock and so belongs after the workers have been joined, which is where
    // DecodeBatch calls it.
    uint64_t Pixels() const { return pixels_; }

  private:
    // Guards the two counters and keeps the progress lines of different threads from mixing.
    std::mutex lock_;
    size_t total_;
    size_t done_ = 0;
    uint64_t pixels_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
};

// The list is in order of gravity and the first status found wins: one unreadable file outweighs
// any number of decoder failures, and those outweigh missing thumbnails.
int Worst(const std::vector<int>& statuses) {
    for (int status : {kExitUsageOrFile, kExitDecodeFailure, kExitNoThumbnail})
        if (std::find(statuses.begin(), statuses.end(), status) != statuses.end()) return status;
    return kExitSuccess;
}

// Plans all output names on one thread, then lets the workers take files one by one. A failing
// file does not stop the others; its status goes into statuses, and the gravest becomes the exit
// status.
int DecodeBatch(const Options& o) {
    std::vector<InputFile> files = GatherInputs(o);
    FileFailure failure;
    for (const InputFile& file : files)
        if (file.path == "-") {
            Say("standard input (\"-\") cannot be decoded into a folder (-o); give OUT instead");
            return kExitUsageOrFile;
        }
    if (!MakeFolders(o.outDir, &failure)) return Failed(failure);

    // Outputs named after their inputs, below DIR as below their folder.
    std::vector<std::string> stems(files.size());
    // Sized before any thread starts, and each worker writes only the element of the file it took,
    // so no lock is needed.
    std::vector<int> statuses(files.size(), kExitSuccess);
    // Packs several flags into one byte, so writing it from several threads would be a race. It is
    // filled here and only read by the workers.
    std::vector<bool> skipped(files.size(), false);
    std::set<std::string> taken;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].unlisted) continue;  // told in its turn
        std::string relative = files[i].relative;
        size_t slash = relative.find_last_of("/\\");
        // The part before the last separator, kept so that subfolders are rebuilt below the output
        // folder: "trip/a.jpg" gives "trip", and a bare name gives an empty folder.
        std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
        stems[i] = JoinPath(JoinPath(o.outDir, folder), StemOf(relative));
        // insert reports false when the name is already there, so the first input keeps it and
        // later ones are skipped. Settled before the threads start, the winner does not depend on
        // timing.
        if (!taken.insert(stems[i]).second) {
            Say(files[i].path + ": skipped: its output would replace that of another input (" + stems[i] +
                ".*)");
            statuses[i] = kExitUsageOrFile;
            skipped[i] = true;
        }
    }

    unsigned jobs = o.jobs != 0 ? o.jobs : ProcessorCount();
    // More threads than files would find no work: 8 jobs for 3 files become 3. The lower bound
    // keeps one job for an empty list.
    jobs = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(jobs, files.size())));
    Progress progress(files.size(), StderrIsTerminal());
    std::atomic<size_t> next{0};
    auto work = [&]() {
        // fetch_add gives each index to one worker only. The stop test comes first, so a worker
        // asked to stop takes no further file.
        for (size_t i; !StopRequested() && (i = next.fetch_add(1)) < files.size();) {
            Outcome outcome;
            if (files[i].unlisted) {
                outcome.status = Failed(files[i].failure);
                statuses[i] = outcome.status;
            } else if (!skipped[i]) {
                size_t slash = stems[i].find_last_of("/\\");
                FileFailure folderFailure;
                // The stem includes the subfolder, which may not exist yet. If it cannot be made,
                // only this file fails.
                if (slash != std::string::npos && !MakeFolders(stems[i].substr(0, slash), &folderFailure))
                    outcome.status = Failed(folderFailure);
                else
                    outcome = DecodeOneCaught(o, files[i].path, stems[i], true);
                statuses[i] = outcome.status;
            }
            // Skipped and unlisted files are counted too, with no pixels, so that the count can
            // reach the total.
            progress.FileDone(outcome.pixels);
        }
    };
    if (jobs > 1) TakeSignalsOnAThreadOfTheirOwn();
    std::vector<std::thread> threads;
    try {
        // Starts at 1 because the calling thread works as well; with one job no thread is made.
        for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
    } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for its stack
        // The threads already started keep running and must still be joined, as destroying a
        // joinable std::thread ends the program. The number is corrected for the summary.
        jobs = static_cast<unsigned>(threads.size() + 1);  // as many as the system gives
    }
    work();
    // After the joins the statuses and the pixel count have no more writers and can be read
    // without a lock.
    for (std::thread& thread : threads) thread.join();
    progress.Finish();

    // Any non-zero status counts as failed, so skipped, unlisted and thumbnail-less files are
    // included.
    size_t failed =
        static_cast<size_t>(std::count_if(statuses.begin(), statuses.end(), [](int s) { return s != 0; }));
    double seconds = progress.Seconds();
    double megapixels = static_cast<double>(progress.Pixels()) / 1e6;
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "decoded %zu of %zu files, %zu failed; %.1f MP in %.2f s (%.1f MP/s, %u %s)",
                  files.size() - failed, files.size(), failed, megapixels, seconds,
                  seconds > 0 ? megapixels / seconds : 0.0, jobs, jobs == 1 ? "job" : "jobs");
    Say(summary);
    return Worst(statuses);
}

}  // namespace

int RunDecode(const Options& o) {
    // With an output folder the names are made from the inputs; without one, files must hold
    // exactly the input and the output, read by index below.
    if (!o.outDir.empty()) return DecodeBatch(o);
    const std::string& input = o.files[0];
    const std::string& output = o.files[1];
    // Filled and read only when no --format was given. DecodeOne works the format out again, so
    // this copy serves just to refuse a bad name before the input is read.
    ImageFormat format;
    if (!o.formatGiven && !FormatOfName(output, &format)) {
        Say(output == "-" ? "writing to standard output (\"-\") needs --format"
                          : "cannot tell the output format of '" + output +
                                "': name it .bmp, .ppm, .pgm or .png, or give --format");
        return kExitUsageOrFile;
    }
    if (!o.formatGiven && !FormatAvailable(format)) {
        Say("PNG output is not available: this program was built without libpng");
        return kExitUsageOrFile;
    }
    // false means that output is the complete name and gets no extension added.
    return DecodeOneCaught(o, input, output, false).status;
}
