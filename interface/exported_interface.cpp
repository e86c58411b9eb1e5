// The exported functions that do their own work: the JPEG test, the record's
// creation and release, header processing, the dimension queries and the
// start, band and end calls. Calls on a null record, or out of order, never
// touch an absent pointer (docs/behaviour.md lists what each reports).
#include <cstddef>
#include <cstring>

#include "allocation.h"
#include "bandjpeg.h"
#include "failure.h"
#include "header_readers.h"
#include "jpeg_image.h"
#include "pixel_output.h"
#include "scan_decoding.h"

void RaiseFailure(uint32_t code) { throw DecoderFailure{code}; }

namespace {

// Where the scan's data ends: the bit reader's cursor less the whole bytes
// it holds unread (it reads up to 7 bytes ahead with a 64-bit buffer, 3
// with a 32-bit one), with the 0xFF bytes it fed at a marker without moving
// counted back in. Bytes the decode did not take are then found on every
// target alike, however far the reader had read.
const uint8_t* EndOfScanData(const JpegImage* image) {
    size_t position = static_cast<size_t>(image->cursor - image->dataStart) + image->fillCount;
    size_t unread = image->bitCount / 8;
    position = position > unread ? position - unread : 0;
    if (position > image->dataSize) position = image->dataSize;
    return image->dataStart + position;
}

// T.81 B.2.1: the stream ends with EOI, where the entropy decoder stopped.
// Fill bytes 0xFF may stand before it (T.81 B.1.1.2; some cameras write
// one), and so may restart markers after the last MCU (another camera
// writes FF D3 FF D9; libjpeg reads past them). The cursor moves only when
// the EOI is found.
void ReadEndOfImage(JpegImage* image) {
    const uint8_t* at = EndOfScanData(image);
    while (BytesLeft(image, at) >= 2 && at[0] == 0xFF) {
        if (at[1] == 0xFF) {
            ++at;
        } else if (at[1] >= 0xD0 && at[1] <= 0xD7) {
            at += 2;
        } else {
            break;
        }
    }
    if (BytesLeft(image, at) < 2 || ReadBigEndian16At(image, at, 0) != 0xFFD9)
        RaiseFailure(JD_E_MARKER_MISMATCH);
    image->cursor = at + 2;
    image->bitCount = 0;
    image->fillCount = 0;
}

void ReleaseJpegImage(JpegImage* image) {
    for (int i = 0; i < 4; ++i) {
        FreeBlock(image->dcTables[i]);
        FreeBlock(image->acTables[i]);
        FreeBlock(image->quantTables[i]);
    }
    FreeBlock(image->coefBuffer);
    FreeBlock(image->sampleBuffer);
    FreeBlock(image->rowPointers);
    FreeBlock(image->rangeTableBase);
    FreeBlock(image->crToR);
    FreeBlock(image->cbToB);
    FreeBlock(image->crToG);
    FreeBlock(image->cbToG);
    FreeBlock(image->soundFile);
    // The band is the record's until FreeJpegBand; one still live goes with
    // it, and the thumbnail's with the thumbnail.
    if (image->bandDc != nullptr || image->bandBitmap != nullptr) FreeJpegBand(image);
    if (image->thumbnail != nullptr) TermJpegImage(image->thumbnail);
}

}  // namespace

// InitJpegImage leaves the lookups alone: they lie together, with only
// plainEndOffset and what follows it after them.
static_assert(offsetof(JpegImage, fastAc) == offsetof(JpegImage, fastDc) + sizeof(JpegImage::fastDc) &&
                  offsetof(JpegImage, plainEndOffset) ==
                      offsetof(JpegImage, fastAc) + sizeof(JpegImage::fastAc),
              "the entropy decoder's lookups are one block of the record");

extern "C" {

BANDJPEG_API int BANDJPEG_CALL FileTypeJpeg(const uint8_t* data, uint32_t length) BANDJPEG_NOEXCEPT {
    if (data == nullptr || length < 2) return 0;
    return data[0] == 0xFF && data[1] == 0xD8 ? 1 : 0;
}

BANDJPEG_API JpegImage* BANDJPEG_CALL InitJpegImage(const uint8_t* data, uint32_t length) BANDJPEG_NOEXCEPT {
    auto* image = static_cast<JpegImage*>(AllocateBlock(sizeof(JpegImage)));
    if (image == nullptr) return nullptr;
    // Every field starts at zero but the entropy decoder's lookups (24 KiB of
    // the record), which it builds before their first use.
    char* bytes = reinterpret_cast<char*>(image);
    std::memset(bytes, 0, offsetof(JpegImage, fastDc));
    std::memset(bytes + offsetof(JpegImage, plainEndOffset), 0,
                sizeof(JpegImage) - offsetof(JpegImage, plainEndOffset));
    image->dataSize = data == nullptr ? 0 : length;
    image->dataStart = data;
    image->cursor = data;
    return image;
}

BANDJPEG_API uint32_t BANDJPEG_CALL ProcessJpegHeaders(JpegImage* image) BANDJPEG_NOEXCEPT {
    if (image == nullptr) return JD_E_NO_SOI;
    // Once per record: a later call reports the first walk's result and
    // changes nothing, so a host can learn how a thumbnail's walk ended.
    if (image->headersStarted) return image->headerResult;
    image->headersStarted = 1;
    image->headerResult = ExceptionToCode([image] {
        BuildConversionTables(image);
        ReadStartOfImage(image);
        ReadHeaderSegments(image);
        return 0u;
    });
    return image->headerResult;
}

BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegWidth(JpegImage* image) BANDJPEG_NOEXCEPT {
    return image == nullptr ? 0 : image->width;
}

BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegHeight(JpegImage* image) BANDJPEG_NOEXCEPT {
    return image == nullptr ? 0 : image->height;
}

BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegBitsPerPixel(JpegImage* image) BANDJPEG_NOEXCEPT {
    return image == nullptr ? 0 : 8 * image->componentCount;
}

BANDJPEG_API uint32_t BANDJPEG_CALL StartJpegImage(JpegImage* image) BANDJPEG_NOEXCEPT {
    if (image == nullptr) return JD_E_UNSUPPORTED_MARKER;
    // Only after a header walk that succeeded: a failed walk is final, and
    // the reader it failed in may have moved the cursor anywhere, onto an
    // SOS among others.
    if (!image->headersStarted || image->headerResult != 0) return JD_E_UNSUPPORTED_MARKER;
    return ExceptionToCode([image] {
        ReadScanHeader(image);
        return 0u;
    });
}

BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegBand(JpegImage* image, uint32_t* rows) BANDJPEG_NOEXCEPT {
    if (image == nullptr || rows == nullptr) return JD_E_UNSUPPORTED_MARKER;
    return ExceptionToCode([image, rows] {
        uint32_t delivered = DecodeBand(image);
        *rows = delivered;
        return 0u;
    });
}

BANDJPEG_API uint32_t BANDJPEG_CALL EndJpegImage(JpegImage* image) BANDJPEG_NOEXCEPT {
    // The EOI ends a scan: before one started, bytes FF D9 at the cursor are
    // the input's own, not the end of decoded data. Nor is the decode at its
    // end before every row was delivered, or after a band failed (its cursor
    // stands where the failed MCU left it, on an EOI or not).
    if (image == nullptr || image->dataStart == nullptr || !image->scanStarted) return JD_E_MARKER_MISMATCH;
    if (image->bandFailed || image->rowsDone < image->height) return JD_E_MARKER_MISMATCH;
    return ExceptionToCode([image] {
        ReadEndOfImage(image);
        return 0u;
    });
}

BANDJPEG_API void BANDJPEG_CALL TermJpegImage(JpegImage* image) BANDJPEG_NOEXCEPT {
    if (image == nullptr) return;
    ReleaseJpegImage(image);
    FreeBlock(image);
}

#if defined(_WIN32)
// The entry point does nothing on any notification: nothing is set up when
// the library is loaded. Not exported (bandjpeg.def lists the 18 only).
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

}  // extern "C"
