// What the benchmark decodes besides the files it is given: the corpus's
// largest photographs with re-encodings of one of them (the samplings,
// grey, a high quality, a restart marker every MCU), and synthetic extremes
// for the peak heap (the widest, tallest and largest images, the largest
// Huffman lookups). Encoded with libjpeg.
#ifndef BANDJPEG_BENCH_INPUTS_H
#define BANDJPEG_BENCH_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

// Where the corpus is (BANDJPEG_CORPUS_DIR, else ../shared/corpus).
std::string CorpusDir();

// The corpus's largest photographs, and their re-encodings written into dir
// (none when dir is empty or the corpus lacks the one re-encoded); empty,
// with a message, when the corpus is missing.
std::vector<std::string> DefaultFiles(const std::string& dir);

// A width x height picture of gradients, edges and noise with 1 or 3
// components, encoded at quality.
std::vector<uint8_t> Encode(uint32_t width, uint32_t height, int components, int quality);

// A flat width x 16 picture whose eight Huffman tables each hold one 16-bit
// code: the largest lookups the decoder builds.
std::vector<uint8_t> LargestTablesImage(uint32_t width);

#endif
