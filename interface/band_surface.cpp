// The band bitmap: a 24-bit bottom-up DIB section in a memory device context,
// as tall as the host's byte budget pays for, in whole multiples of 16 rows.
#include <cstring>

#include "bandjpeg.h"
#include "jpeg_image.h"

extern "C" {

BANDJPEG_API HDC BANDJPEG_CALL CreateJpegBand(JpegImage* image, HWND window,
                                              uint32_t budget) BANDJPEG_NOEXCEPT {
    if (image == nullptr) return nullptr;
    // A second band replaces the first, so a host may change its budget
    // between bands; the earlier device context is released here.
    if (image->bandDc != nullptr || image->bandBitmap != nullptr) FreeJpegBand(image);
    uint32_t stride = DibRowStride(image->width);
    // A record without a frame has width 0: there is nothing to size a band by.
    if (stride == 0) return nullptr;
    uint32_t sixteens = budget / stride / 16;
    // No taller than the image needs: a generous budget must not turn into
    // a bitmap the platform cannot give.
    uint32_t imageSixteens = image->height / 16 + (image->height % 16 != 0);
    if (sixteens > imageSixteens) sixteens = imageSixteens;
    if (sixteens == 0) sixteens = 1;
    image->bandHeight = sixteens * 16;

    BITMAPINFO info;
    std::memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<int32_t>(image->width);
    info.bmiHeader.biHeight = static_cast<int32_t>(image->bandHeight);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;

    HDC windowDc = GetDC(window);
    image->bandDc = CreateCompatibleDC(windowDc);
    void* bits = nullptr;
    image->bandBitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    image->bandBits = static_cast<uint8_t*>(bits);
    if (image->bandBitmap != nullptr) {
        image->bandOldBitmap = SelectObject(image->bandDc, image->bandBitmap);
    } else {
        DeleteDC(image->bandDc);
        image->bandDc = nullptr;
    }
    ReleaseDC(window, windowDc);
    return image->bandDc;
}

BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegBandHeight(JpegImage* image) BANDJPEG_NOEXCEPT {
    return image == nullptr ? 0 : image->bandHeight;
}

BANDJPEG_API BOOL BANDJPEG_CALL FreeJpegBand(JpegImage* image) BANDJPEG_NOEXCEPT {
    if (image == nullptr) return FALSE;
    if (image->bandDc != nullptr) SelectObject(image->bandDc, image->bandOldBitmap);
    if (image->bandBitmap != nullptr) DeleteObject(image->bandBitmap);
    BOOL result = image->bandDc != nullptr ? DeleteDC(image->bandDc) : FALSE;
    // Cleared so that a second call, or a band call after this one, finds
    // no bitmap instead of a released one.
    image->bandDc = nullptr;
    image->bandOldBitmap = nullptr;
    image->bandBitmap = nullptr;
    image->bandBits = nullptr;
    return result;
}

}  // extern "C"
