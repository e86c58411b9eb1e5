/*
 * Runs a whole decode through the exported calls and records in one HostDecode how far it came.
 * DecodeBuffer makes the image and reads its headers, then DecodeRecord creates the band, starts
 * the image, pulls bands until the rows are in and ends it. A failing step skips the later decode
 * steps, but the band and the image are still released.
 */
#include "band_host.h"

#include "band_rows.h"

#include <cstdio>
#include <cstring>

#include "simd_cap.h"

// Checks the codes in the order of the decode. A failed CreateJpegBand has no code of its own, so
// it gives 0 here and shows only in bandCreated.
uint32_t HostDecode::FirstError() const {
    if (headerCode) return headerCode;
    if (!bandCreated) return 0;
    if (startCode) return startCode;
    if (bandCode) return bandCode;
    return endCode;
}

HostDecode DecodeRecord(JpegImage* image, uint32_t budget) {
    HostDecode result;
    result.width = GetJpegWidth(image);
    result.height = GetJpegHeight(image);
    result.bitsPerPixel = GetJpegBitsPerPixel(image);
    HDC dc = CreateJpegBand(image, nullptr, budget);
    result.bandHeight = GetJpegBandHeight(image);
    if (dc == nullptr) {
        FreeJpegBand(image);
        return result;
    }
    result.bandCreated = true;
    ApplySimdCap(image);
    result.startCode = StartJpegImage(image);
    if (result.startCode == 0) {
        BandRows band;
        OpenBandRows(dc, &band);
        size_t rowBytes = size_t{result.width} * 3;
        result.bgr.reserve(rowBytes * result.height);
        while (result.rowsDelivered < result.height) {
            // Preset above the band height, so a call that succeeds without writing rows is caught
            // by the range check below.
            uint32_t rows = 0xFFFFFFFF;
            uint32_t code = GetJpegBand(image, &rows);
            ++result.bandCalls;
            if (code != 0) {
                result.bandCode = code;
                break;
            }
            // Zero rows would loop forever, and more than the band holds would be read past its
            // end. bandCode stays 0 here, so EndJpegImage still runs and rowsDelivered tells of
            // the shortfall.
            if (rows == 0 || rows > result.bandHeight) break;
            result.bgr.resize(result.bgr.size() + rows * rowBytes);
            CopyBandRows(band, rows, result.bgr.data() + result.bgr.size() - rows * rowBytes);
            result.rowsDelivered += rows;
        }
        if (result.bandCode == 0) result.endCode = EndJpegImage(image);
    }
    FreeJpegBand(image);
    return result;
}

HostDecode DecodeBuffer(const std::vector<uint8_t>& jpeg, uint32_t budget) {
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    HostDecode result;
    if (image == nullptr) {
        result.headerCode = JD_E_NO_MEMORY;
        return result;
    }
    uint32_t code = ProcessJpegHeaders(image);
    if (code == 0) {
        result = DecodeRecord(image, budget);
    } else {
        result.headerCode = code;
        result.width = GetJpegWidth(image);
        result.height = GetJpegHeight(image);
        result.bitsPerPixel = GetJpegBitsPerPixel(image);
    }
    TermJpegImage(image);
    return result;
}

bool PlatformGivesDibSection(uint32_t width, uint32_t rows) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<int32_t>(width);
    info.bmiHeader.biHeight = static_cast<int32_t>(rows);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The screen DC is needed only for the creation, so it goes back before the result is looked
    // at.
    ReleaseDC(nullptr, screen);
    if (bitmap == nullptr) return false;
    DeleteObject(bitmap);
    return true;
}
