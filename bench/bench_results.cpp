/*
 * Turns benchmark results into text and back. A measuring child writes each FileResult as one
 * tab-separated line, which the parent parses into one list per SIMD mode. The speed table and the
 * plot data then pair those two lists by index, so both must hold the same files in the same
 * order. The heap table works on a single list and splits each peak into the pixel band and the
 * rest.
 */
#include "bench_results.h"

#include <algorithm>
#include <cstdio>

#include "dib_stride.h"
#include "simd_cap.h"

namespace {

// Returns a string of its own, so several calls can feed one printf: each temporary lives until
// the whole call ends. 1536 bytes give "1.5".
std::string Kib(size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1024.0);
    return text;
}

}  // namespace

// Sorts its own copy, so the caller's run order stays as it was. An even count averages the middle
// two: {3, 1, 10, 2} gives (2 + 3) / 2 = 2.5. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The field order is a contract with ParseMachine, which reads by position. ok and peerOk share
// one flag, so a failure of either decoder reads back as both false, with the error text telling
// which.
void PrintMachine(const FileResult& r) {
    std::printf(
        "R\t%s\t%u\t%u\t%d\t%d\t%.3f\t%.3f\t%.4f\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%.3f\t%.3f\t%.4f\t%.3f\t%s\n",
        r.name.c_str(), r.width, r.height, r.ok && r.peerOk ? 1 : 0, r.identical ? 1 : 0, r.oursMps,
        r.peerMps, r.ratio, r.oursHeap.peak, r.oursHeap.allocations, r.oursHeap.retained, r.peerHeap.peak,
        r.peerHeap.allocations, r.peerHeap.retained, r.copyMps, r.stbMps, r.copyRatio, r.peerBandMps,
        r.error.c_str());
}

bool ParseMachine(const std::string& line, FileResult* r) {
    // Other output on the same stream is turned away here, with r untouched.
    if (line.compare(0, 2, "R\t") != 0) return false;
    std::vector<std::string> fields;
    size_t start = 2;
    for (;;) {
        size_t tab = line.find('\t', start);
        // The last field is pushed even when empty, so a result without an error text still has
        // its 19 fields.
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() < 19) return false;
    r->name = fields[0];
    r->width = std::stoul(fields[1]);
    r->height = std::stoul(fields[2]);
    r->ok = r->peerOk = fields[3] == "1";
    r->identical = fields[4] == "1";
    r->oursMps = std::stod(fields[5]);
    r->peerMps = std::stod(fields[6]);
    r->ratio = std::stod(fields[7]);
    r->oursHeap = {std::stoul(fields[8]), std::stoul(fields[9]), std::stoul(fields[10])};
    r->peerHeap = {std::stoul(fields[11]), std::stoul(fields[12]), std::stoul(fields[13])};
    r->copyMps = std::stod(fields[14]);
    r->stbMps = std::stod(fields[15]);
    r->copyRatio = std::stod(fields[16]);
    r->peerBandMps = std::stod(fields[17]);
    r->error = fields[18];
    // A line read with fgets keeps its newline, which ends up in the last field; without this a
    // successful result would carry an error of "\n".
    if (!r->error.empty() && r->error.back() == '\n') r->error.pop_back();
    return true;
}

void PrintSpeedTable(const std::vector<FileResult>& simdOn, const std::vector<FileResult>& simdOff) {
    std::printf("\n%-30s %9s | %-48s | %-20s | %6s | %8s %8s %4s\n", "", "",
                "libjpeg-turbo SIMD on (one child)", "SIMD off (other)", "", "peak", "heap", "");
    std::printf("%-30s %9s | %6s %6s %6s %6s %6s %6s %6s | %6s %6s %6s | %6s | %8s %8s %4s\n", "file", "size",
                "ours", "copy", "ljt", "frame", "ratio", "copy", "stb", "ours", "ljt C", "ratio", "kernel",
                "ours KiB", "ljt KiB", "same");
    // The longer list sets the row count, so a file that only one child reported still gets a row.
    size_t count = std::max(simdOn.size(), simdOff.size());
    std::vector<double> ratios, copyRatios, offRatios;
    for (size_t i = 0; i < count; ++i) {
        // Null stands for a side that is missing or where either decoder failed; its columns print
        // as 0.0 and stay out of the medians.
        const FileResult* on = i < simdOn.size() && simdOn[i].ok && simdOn[i].peerOk ? &simdOn[i] : nullptr;
        const FileResult* off =
            i < simdOff.size() && simdOff[i].ok && simdOff[i].peerOk ? &simdOff[i] : nullptr;
        const FileResult& any = i < simdOn.size() ? simdOn[i] : simdOff[i];
        char size[24];
        std::snprintf(size, sizeof size, "%ux%u", any.width, any.height);
        if (on == nullptr && off == nullptr) {
            std::printf("%-30s %9s  skipped: %s\n", any.name.c_str(), size, any.error.c_str());
            continue;
        }
        const FileResult& first = on != nullptr ? *on : *off;
        // One differing side is enough for "NO"; an absent side has no say.
        bool identical = (on == nullptr || on->identical) && (off == nullptr || off->identical);
        if (on != nullptr) {
            ratios.push_back(on->ratio);
            copyRatios.push_back(on->copyRatio);
        }
        if (off != nullptr) offRatios.push_back(off->ratio);
        char stb[16] = "-";
        if (on != nullptr && on->stbMps > 0) std::snprintf(stb, sizeof stb, "%.1f", on->stbMps);
        std::printf(
            "%-30s %9s | %6.1f %6.1f %6.1f %6.1f %6.2f %6.2f %6s | %6.1f %6.1f %6.2f | %6s | %8s %8s %4s\n",
            first.name.c_str(), size, on ? on->oursMps : 0.0, on ? on->copyMps : 0.0,
            on ? on->peerBandMps : 0.0, on ? on->peerMps : 0.0, on ? on->ratio : 0.0,
            on ? on->copyRatio : 0.0, stb, off ? off->oursMps : 0.0, off ? off->peerBandMps : 0.0,
            off ? off->ratio : 0.0, SimdLevelName(SimdLevelInUse()), Kib(first.oursHeap.peak).c_str(),
            Kib(first.peerHeap.peak).c_str(), identical ? "yes" : "NO");
    }
    if (!ratios.empty() || !offRatios.empty())
        std::printf("%-30s %9s | %6s %6s %6s %6s %6.2f %6.2f %6s | %6s %6s %6.2f |\n", "median", "", "", "",
                    "", "", ratios.empty() ? 0.0 : Median(ratios),
                    copyRatios.empty() ? 0.0 : Median(copyRatios), "", "", "",
                    offRatios.empty() ? 0.0 : Median(offRatios));
}

bool WritePlotData(const std::string& path, const std::vector<FileResult>& simdOn,
                   const std::vector<FileResult>& simdOff) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out, "file\tbandjpeg\tlibjpeg-turbo SIMD\tlibjpeg-turbo C\tstb_image\n");
    for (size_t i = 0; i < simdOn.size() && i < simdOff.size(); ++i) {
        // Only the peer's result is needed from the SIMD-off list, since the bandjpeg and
        // stb_image columns come from the SIMD-on one.
        if (!simdOn[i].ok || !simdOn[i].peerOk || !simdOff[i].peerOk) continue;
        std::fprintf(out, "%s\t%.2f\t%.2f\t%.2f\t%.2f\n", simdOn[i].name.c_str(), simdOn[i].oursMps,
                     simdOn[i].peerBandMps, simdOff[i].peerBandMps, simdOn[i].stbMps);
    }
    // Closing flushes the rows still buffered, so a failure to write them is reported too.
    return std::fclose(out) == 0;
}

void PrintHeapTable(const std::vector<FileResult>& results, uint32_t budget) {
    std::printf("\n%-34s %13s %10s %7s %10s %7s %5s\n", "image", "size", "ours KiB", "allocs", "ljt KiB",
                "allocs", "same");
    for (const FileResult& r : results) {
        char size[24];
        std::snprintf(size, sizeof size, "%ux%u", r.width, r.height);
        if (!r.ok) {
            std::printf("%-34s %13s  failed: %s\n", r.name.c_str(), size, r.error.c_str());
            continue;
        }
        // A peer failure still leaves bandjpeg's own heap figures worth printing, with the error
        // in place of the peer's columns.
        if (r.peerOk)
            std::printf("%-34s %13s %10s %7zu %10s %7zu %5s\n", r.name.c_str(), size,
                        Kib(r.oursHeap.peak).c_str(), r.oursHeap.allocations, Kib(r.peerHeap.peak).c_str(),
                        r.peerHeap.allocations, r.identical ? "yes" : "NO");
        else
            std::printf("%-34s %13s %10s %7zu  %s\n", r.name.c_str(), size, Kib(r.oursHeap.peak).c_str(),
                        r.oursHeap.allocations, r.error.c_str());
        size_t stride = DibStride(r.width);
        // Whole groups of 16 rows that fit the budget, but at least one group. With 65536 bytes, a
        // stride of 1500 fits 43 rows and gives 32; a stride of 24576 fits 2, rounds to 0 and is
        // raised to 16.
        size_t bandRows = std::max<size_t>(16, budget / stride / 16 * 16);
        // The min keeps the unsigned subtraction from wrapping when the peak is smaller than the
        // computed band; the rest is then 0.0.
        std::printf("%-34s %13s band %s KiB (%zu rows), rest %s KiB%s\n", "", "",
                    Kib(stride * bandRows).c_str(), bandRows,
                    Kib(r.oursHeap.peak - std::min(r.oursHeap.peak, stride * bandRows)).c_str(),
                    r.oursHeap.retained ? "  LEAK after TermJpegImage" : "");
    }
}
