// A whole file read into memory, as a host hands it to InitJpegImage: for
// the benchmark, the counter and the tests (the program reads its inputs
// with its own errors, tools/file_io.h).
#ifndef BANDJPEG_HOST_FILE_BYTES_H
#define BANDJPEG_HOST_FILE_BYTES_H

#include <cstdint>
#include <vector>

// The file's bytes; empty when it cannot be opened or read (or is empty).
std::vector<uint8_t> ReadFileBytes(const char* path);

#endif
