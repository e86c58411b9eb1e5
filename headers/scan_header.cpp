// SOS (T.81 B.2.3): binds the scan's components to their tables, maps the
// blocks of one MCU to components and sets up the MCU work buffers.
#include <cstring>

#include "allocation.h"
#include "failure.h"
#include "header_readers.h"
#include "scan_decoding.h"

namespace {

// Allocates a fresh buffer in *slot; one left by an earlier failed start is
// released first.
template <typename T>
void ReplaceBuffer(T** slot, size_t bytes) {
    FreeBlock(*slot);
    *slot = nullptr;
    *slot = static_cast<T*>(AllocateOrRaise(bytes));
}

}  // namespace

void ReadScanHeader(JpegImage* image) {
    const uint8_t* segment = image->cursor;
    // One scan per record, read where the header walk stopped.
    if (image->scanStarted || ReadBigEndian16At(image, segment, 0) != 0xFFDA)
        RaiseFailure(JD_E_UNSUPPORTED_MARKER);
    uint32_t length = ReadBigEndian16At(image, segment, 2);
    // Ns lies inside the segment only from Ls = 3 on; below, the byte at
    // offset 4 is the next segment's.
    if (length < 3) RaiseFailure(JD_E_UNSUPPORTED_MARKER);
    uint32_t scanCount = ReadByteAt(image, segment, 4);
    if (scanCount != 1 && scanCount != 3) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
    // No frame header, or a scan that does not interleave every component of
    // the frame (the first scan of a non-interleaved file).
    if (!image->frameRead || scanCount != image->componentCount) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
    // Ls = 6 + 2 Ns (T.81 B.2.3): any other length puts Ss, Se, Ah/Al and the
    // first data byte somewhere else.
    if (length != 6 + 2 * scanCount) RaiseFailure(JD_E_UNSUPPORTED_MARKER);

    image->blocksPerMcu = 0;
    uint32_t firstFrameBlock[3] = {0, image->components[0].hSamp * image->components[0].vSamp, 0};
    firstFrameBlock[2] = firstFrameBlock[1] + 1;
    uint32_t bound = 0;
    uint32_t frameBlockOf[10];
    for (uint32_t j = 0; j < scanCount; ++j) {
        uint32_t selector = ReadByteAt(image, segment, 5 + 2 * j);
        uint32_t tables = ReadByteAt(image, segment, 6 + 2 * j);
        uint32_t k = 0;
        while (k < image->componentCount && image->components[k].id != selector) ++k;
        if (k == image->componentCount) RaiseFailure(JD_E_UNKNOWN_COMPONENT);
        // A component named twice would leave another one without data.
        if (bound & (1u << k)) RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
        bound |= 1u << k;
        JpegComponent& component = image->components[k];
        component.dcTable = tables >> 4;
        component.acTable = tables & 15;
        uint32_t blocks = component.hSamp * component.vSamp;
        for (uint32_t n = 0; n < blocks; ++n) {
            frameBlockOf[image->blocksPerMcu] = firstFrameBlock[k] + n;
            image->blockComponent[image->blocksPerMcu++] = k;
        }
    }
    // The tables every component names must exist before a byte of data is decoded.
    for (uint32_t k = 0; k < image->componentCount; ++k) {
        const JpegComponent& component = image->components[k];
        if (component.dcTable > 3 || component.acTable > 3 || image->dcTables[component.dcTable] == nullptr ||
            image->acTables[component.acTable] == nullptr)
            RaiseFailure(JD_E_BAD_HUFFMAN_TABLE);
        if (component.quantTable > 3 || image->quantTables[component.quantTable] == nullptr)
            RaiseFailure(JD_E_UNSUPPORTED_LAYOUT);
    }
    RequireBytes(image, segment, 0, size_t{length} + 2);

    size_t bytes = size_t{image->blocksPerMcu} * 256;
    ReplaceBuffer(&image->coefBuffer, bytes);
    ReplaceBuffer(&image->sampleBuffer, bytes);
    ReplaceBuffer(&image->rowPointers, bytes);
    ChooseKernels(image);
    image->layoutFn(image->rowPointers, image->sampleBuffer);
    // The layout places the blocks in frame order; the data comes in scan
    // order. Reordering the row pointers once lets a scan list the
    // components in any order and still fill the right planes.
    int32_t* framePointers[80];
    std::memcpy(framePointers, image->rowPointers, sizeof(int32_t*) * 8 * image->blocksPerMcu);
    for (uint32_t b = 0; b < image->blocksPerMcu; ++b)
        for (uint32_t r = 0; r < 8; ++r)
            image->rowPointers[8 * b + r] = framePointers[8 * frameBlockOf[b] + r];

    image->mcuIndex = 0;
    image->rowsDone = 0;
    image->bitBuffer = 0;
    image->bitCount = 0;
    image->fillCount = 0;
    image->plainEndOffset = 0;
    image->coefficientsPending = 1;  // a fresh buffer is not zeroed
    image->cursor = segment + length + 2;
    image->scanStarted = 1;
}
