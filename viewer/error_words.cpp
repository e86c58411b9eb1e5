/*
 * Gives C callers wide-character explanations of failed decoding, for a picture or its Exif
 * thumbnail. Both exports go through one helper, which asks the C++ explainers for UTF-8 text,
 * appends the code's label and converts the result. If either step fails, a short line with the
 * bare code is written instead.
 */
#include "error_words.h"

#include <windows.h>

#include <string>

#include <strsafe.h>

#include "jpeg_words.h"

namespace {

void Describe(bool thumbnail, uint32_t code, ViewerStage stage, uint32_t rowsDelivered, uint32_t height,
              const uint8_t* data, uint32_t size, wchar_t* out, size_t outChars) {
    if (outChars == 0) return;
    // Indexed by ViewerStage, so the order must match that enum.
    static const JpegStage stages[] = {JpegStage::kHeaders, JpegStage::kScanHeader, JpegStage::kBands,
                                       JpegStage::kEnd};
    std::string text;
    // Building the strings may throw, and no exception may pass through the extern "C" functions
    // into C code.
    try {
        text = (thumbnail ? "the Exif thumbnail: " + ExplainThumbnailFailure(data, size, code, stages[stage],
                                                                             rowsDelivered, height)
                          : ExplainJpegFailure(data, size, code, stages[stage], rowsDelivered, height)) +
               " (" + JpegCodeLabel(code) + ")";
    } catch (...) {  // out of memory for the words: the code alone
        text.clear();
    }
    // The words are UTF-8 ("×" in sampling factors).
    int written = text.empty()
                      ? 0
                      : MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out,
                                            static_cast<int>(outChars > 0x7FFFFFFF ? 0x7FFFFFFF : outChars));
    // The conversion also returns 0 when the buffer is too small for the text and its terminator,
    // so long words are replaced, not cut. The fallback is cut to fit.
    if (written == 0) {
        StringCchPrintfW(out, outChars, L"decoding failed (0x%08X)", static_cast<unsigned>(code));
    }
}

}  // namespace

extern "C" void DescribeJpegFailure(uint32_t code, ViewerStage stage, uint32_t rowsDelivered, uint32_t height,
                                    const uint8_t* data, uint32_t size, wchar_t* out, size_t outChars) {
    Describe(false, code, stage, rowsDelivered, height, data, size, out, outChars);
}

extern "C" void DescribeThumbnailFailure(uint32_t code, ViewerStage stage, uint32_t rowsDelivered,
                                         uint32_t height, const uint8_t* data, uint32_t size, wchar_t* out,
                                         size_t outChars) {
    Describe(true, code, stage, rowsDelivered, height, data, size, out, outChars);
}
