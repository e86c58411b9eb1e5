/* The platform's drawing (GDI) and kernel calls that the decoder and its
 * hosts use. On Windows they are the system's own (<windows.h>); elsewhere a
 * stand-in provides them, with only what the library and its hosts need and
 * the platform's layouts of the structures. */
#ifndef BANDJPEG_PLATFORM_H
#define BANDJPEG_PLATFORM_H

#include <stdint.h>

#if defined(_WIN32)

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Host-side helper, not part of the library: the header and pixel memory of
 * the DIB section selected into a memory device context (GetCurrentObject
 * and GetObject of its DIBSECTION). Returns FALSE when no DIB section is
 * selected into dc; the outputs are then untouched. Either output may be
 * null. */
BOOL GetSelectedDibSection(HDC dc, BITMAPINFOHEADER* header, void** bits);

#ifdef __cplusplus
}
#endif

#else /* the stand-in */

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
#define TRUE 1
#define FALSE 0

typedef void* HANDLE;
typedef void* HINSTANCE;
typedef uint16_t WCHAR;

/* Opaque drawing handles. A window handle is any value the host chooses,
 * null included (the whole screen, as on the platform). */
typedef struct PlatformWindow* HWND;
typedef struct PlatformDeviceContext* HDC;
typedef struct PlatformGdiObject* HGDIOBJ;
typedef struct PlatformGdiObject* HBITMAP;

typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; /* positive: rows stored bottom-up */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
} RGBQUAD;

typedef struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

#define BI_RGB 0u
#define DIB_RGB_COLORS 0u

/* The largest pixel block CreateDIBSection hands out, like a device's
 * memory limit; larger requests fail as they would there. */
#define PLATFORM_MAX_DIB_BYTES (256u * 1024u * 1024u)

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits, HANDLE section,
                         uint32_t offset);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

/* Stand-in only: the header and pixel memory of the DIB section selected
 * into a memory device context, so a host can draw from it as it would
 * with a blit on the platform. Returns FALSE when no DIB section is
 * selected into dc; the outputs are then untouched. Either output may be
 * null. */
BOOL GetSelectedDibSection(HDC dc, BITMAPINFOHEADER* header, void** bits);

typedef struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} SYSTEMTIME;

typedef struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME;

/* 100-nanosecond intervals since 1601-01-01 00:00, no time zone. Fails
 * (FALSE, output untouched) on an impossible date or time. */
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

#define CP_ACP 0u

/* The stand-in's ANSI code page is Windows-1252. Converts byteCount bytes
 * (-1: up to and including the NUL) to 16-bit wide characters. With
 * wideCount 0 it only counts. Returns the wide characters written (or
 * needed), 0 on failure: a byte count of 0, a null text, an unknown code
 * page or too small an output. */
int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* text, int byteCount, WCHAR* wide,
                        int wideCount);

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif
