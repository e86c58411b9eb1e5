// How failures travel: a stage that meets one raises an exception carrying
// the 32-bit code; only the guarded exports catch it (ExceptionToCode).
// Nothing in between catches or cleans up: the record keeps what it reached.
#ifndef BANDJPEG_FAILURE_H
#define BANDJPEG_FAILURE_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "jpeg_image.h"

struct DecoderFailure {
    uint32_t code;
};

[[noreturn]] void RaiseFailure(uint32_t code);

// Runs body and returns its result, or the code of the failure raised inside
// it. No exception gets past: an allocation that throws is JD_E_NO_MEMORY,
// anything else JD_E_UNSUPPORTED_MARKER (the decoder cannot read on here).
template <typename Body>
uint32_t ExceptionToCode(Body body) noexcept {
    try {
        return body();
    } catch (const DecoderFailure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        return JD_E_NO_MEMORY;
    } catch (...) {
        return JD_E_UNSUPPORTED_MARKER;
    }
}

// Bytes of input left from position at (at must lie inside the input).
inline size_t BytesLeft(const JpegImage* image, const uint8_t* at) {
    return static_cast<size_t>(image->dataStart + image->dataSize - at);
}

// Every header read goes through these: a read that would leave the input
// raises JD_E_UNSUPPORTED_MARKER (the segment is cut short).
inline void RequireBytes(const JpegImage* image, const uint8_t* at, size_t offset, size_t count) {
    size_t left = BytesLeft(image, at);
    if (offset > left || count > left - offset) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
}

inline uint32_t ReadByteAt(const JpegImage* image, const uint8_t* at, size_t offset) {
    RequireBytes(image, at, offset, 1);
    return at[offset];
}

inline uint32_t ReadBigEndian16At(const JpegImage* image, const uint8_t* at, size_t offset) {
    RequireBytes(image, at, offset, 2);
    return (static_cast<uint32_t>(at[offset]) << 8) | at[offset + 1];
}

// Moves cursor to the end of the segment it rests on, given its length field
// L: start + L + 2. A segment that claims to run past the input is refused.
inline void SkipToSegmentEnd(JpegImage* image, uint32_t length) {
    RequireBytes(image, image->cursor, 0, static_cast<size_t>(length) + 2);
    image->cursor += static_cast<size_t>(length) + 2;
}

#endif
