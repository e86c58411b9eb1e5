// One file's figures in the benchmark, and the forms they are printed in:
// the result lines a measuring child hands its parent, the speed table, the
// peak-heap table and the data for bench/plot_speed.py.
#ifndef BANDJPEG_BENCH_RESULTS_H
#define BANDJPEG_BENCH_RESULTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "heap_counter.h"

struct FileResult {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    bool ok = false;      // bandjpeg decoded it
    bool peerOk = false;  // libjpeg-turbo decoded it
    std::string error;
    bool identical = false;
    double oursMps = 0;      // band by band
    double copyMps = 0;      // band by band, every band copied into a whole frame
    double peerBandMps = 0;  // libjpeg-turbo, 16 rows at a time into one 16-row buffer
    double peerMps = 0;      // libjpeg-turbo, whole frame
    double stbMps = 0;       // stb_image; 0 when not built in or it failed
    double ratio = 0;        // median of the per-run ratios ours / peerBand
    double copyRatio = 0;    // median of the per-run ratios copy / peer (whole frames both)
    HeapUse oursHeap;
    HeapUse peerHeap;
};

double Median(std::vector<double> values);

// One result line ("R\t" and the fields), and the line read back.
void PrintMachine(const FileResult& r);
bool ParseMachine(const std::string& line, FileResult* r);

// One row per file: the SIMD-on child's figures, then the SIMD-off child's
// (either list may be empty), and the medians of the ratios.
void PrintSpeedTable(const std::vector<FileResult>& simdOn, const std::vector<FileResult>& simdOff);

// Tab-separated MP/s per file for bench/plot_speed.py: bandjpeg (SIMD-on
// child), libjpeg-turbo SIMD on, libjpeg-turbo SIMD off (both band-like),
// stb_image.
bool WritePlotData(const std::string& path, const std::vector<FileResult>& simdOn,
                   const std::vector<FileResult>& simdOff);

// Peak heap per image, with the band's share of it at this budget.
void PrintHeapTable(const std::vector<FileResult>& results, uint32_t budget);

#endif
