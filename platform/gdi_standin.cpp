// Drawing calls of the stand-in platform. A DIB section is a heap block of
// exactly the platform's layout: bottom-up rows, each 4-byte aligned.
#include <cstdlib>
#include <cstring>

#include "platform.h"

#ifdef BANDJPEG_ALLOCATION_HOOKS
#include "allocation_hooks.h"
#endif

namespace {

// The test variant counts these blocks in with the decoder's own, so that
// an allocation-failure sweep reaches the band's device contexts too.
void* PlatformAllocate(size_t size) {
#ifdef BANDJPEG_ALLOCATION_HOOKS
    return HookedAllocate(size, true);
#else
    return std::calloc(1, size);
#endif
}

void PlatformFree(void* block) {
#ifdef BANDJPEG_ALLOCATION_HOOKS
    HookedFree(block);
#else
    std::free(block);
#endif
}

}  // namespace

struct PlatformGdiObject {
    BITMAPINFOHEADER header;
    uint8_t* bits;         // null for a DC's default bitmap
    uint32_t selectCount;  // device contexts it is selected into
};

struct PlatformDeviceContext {
    bool isMemory;
    PlatformGdiObject* selected;      // what is selected now
    PlatformGdiObject defaultBitmap;  // a memory DC's own 1 x 1 bitmap
};

extern "C" {

HDC GetDC(HWND) {
    auto* dc = static_cast<PlatformDeviceContext*>(PlatformAllocate(sizeof(PlatformDeviceContext)));
    return dc;
}

int ReleaseDC(HWND, HDC dc) {
    if (dc == nullptr || dc->isMemory) return 0;
    PlatformFree(dc);
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    auto* dc = static_cast<PlatformDeviceContext*>(PlatformAllocate(sizeof(PlatformDeviceContext)));
    if (dc == nullptr) return nullptr;
    dc->isMemory = true;
    dc->defaultBitmap.header.biSize = sizeof(BITMAPINFOHEADER);
    dc->defaultBitmap.header.biWidth = 1;
    dc->defaultBitmap.header.biHeight = 1;
    dc->defaultBitmap.header.biPlanes = 1;
    dc->defaultBitmap.header.biBitCount = 1;
    dc->defaultBitmap.selectCount = 1;
    dc->selected = &dc->defaultBitmap;
    return dc;
}

BOOL DeleteDC(HDC dc) {
    if (dc == nullptr) return FALSE;
    if (dc->selected != nullptr && dc->selected != &dc->defaultBitmap) --dc->selected->selectCount;
    PlatformFree(dc);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t usage, void** bits, HANDLE section,
                         uint32_t offset) {
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biBitCount != 24 ||
        header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight == 0)
        return nullptr;
    uint64_t stride = ((uint64_t(header.biWidth) * 24 + 31) / 32) * 4;
    uint64_t rows = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
    uint64_t bytes = stride * rows;
    if (bytes > PLATFORM_MAX_DIB_BYTES) return nullptr;
    auto* bitmap = static_cast<PlatformGdiObject*>(PlatformAllocate(sizeof(PlatformGdiObject)));
    if (bitmap == nullptr) return nullptr;
    bitmap->bits = static_cast<uint8_t*>(PlatformAllocate(static_cast<size_t>(bytes)));
    if (bitmap->bits == nullptr) {
        PlatformFree(bitmap);
        return nullptr;
    }
    bitmap->header = header;
    bitmap->header.biSizeImage = static_cast<uint32_t>(bytes);
    if (bits != nullptr) *bits = bitmap->bits;
    return bitmap;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (dc == nullptr || object == nullptr || !dc->isMemory) return nullptr;
    // A DIB section can be selected into one memory DC at a time.
    if (object != dc->selected && object->bits != nullptr && object->selectCount != 0) return nullptr;
    PlatformGdiObject* previous = dc->selected;
    if (previous != &dc->defaultBitmap) --previous->selectCount;
    if (object != &dc->defaultBitmap) ++object->selectCount;
    dc->selected = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    // The platform refuses to delete a bitmap still selected into a DC.
    if (object == nullptr || object->bits == nullptr || object->selectCount != 0) return FALSE;
    PlatformFree(object->bits);
    PlatformFree(object);
    return TRUE;
}

BOOL GetSelectedDibSection(HDC dc, BITMAPINFOHEADER* header, void** bits) {
    if (dc == nullptr || !dc->isMemory || dc->selected == nullptr || dc->selected->bits == nullptr)
        return FALSE;
    if (header != nullptr) std::memcpy(header, &dc->selected->header, sizeof(BITMAPINFOHEADER));
    if (bits != nullptr) *bits = dc->selected->bits;
    return TRUE;
}

}  // extern "C"
