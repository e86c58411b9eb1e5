// Windows form of the hosts' GetSelectedDibSection, on the real GDI: the
// bitmap selected into a memory DC, and its DIBSECTION when it is one. A
// host-side helper: the library itself never reads its band back this way.
#include <cstring>

#include "platform.h"

extern "C" BOOL GetSelectedDibSection(HDC dc, BITMAPINFOHEADER* header, void** bits) {
    if (dc == nullptr) return FALSE;
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    if (bitmap == nullptr) return FALSE;
    DIBSECTION section;
    std::memset(&section, 0, sizeof(section));
    // GetObject fills a DIBSECTION only for a DIB section; for a device
    // bitmap (a memory DC's default one) it gives a BITMAP alone.
    if (GetObject(bitmap, sizeof(section), &section) != static_cast<int>(sizeof(section))) return FALSE;
    if (section.dsBm.bmBits == nullptr) return FALSE;
    if (header != nullptr) std::memcpy(header, &section.dsBmih, sizeof(BITMAPINFOHEADER));
    if (bits != nullptr) *bits = section.dsBm.bmBits;
    return TRUE;
}
