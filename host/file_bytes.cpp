/*
 * Reads a file to its end in 64 KiB chunks, giving all of its bytes or none.
 */
#include "file_bytes.h"

#include <cstdio>

std::vector<uint8_t> ReadFileBytes(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 at the end and on an error alike, so ferror must tell them apart before
    // fclose.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) bytes.clear();
    return bytes;
}
