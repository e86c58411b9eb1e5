/* bandjpeg-view: a picture viewer for the platform, a host of bandjpeg.dll.
 *
 * A file is read, its headers walked and its Exif thumbnail decoded on a
 * loading thread (picture_loader.c), so the window answers all the while.
 * The picture is drawn into a backing bitmap the size of the window's view
 * area: first the thumbnail, cut to the photograph's shape, in the
 * picture's place, then each band of the photograph as the library
 * delivers it, one band per turn of the message loop. No bitmap ever holds
 * the whole photograph: memory stays near the file, one band and the window.
 *
 * What the view shows that is not yet the photograph's own pixels is kept
 * as a region, `stale`. A pan or a resize moves what is shown and marks
 * only what it uncovers (or, at a new scale, everything); the decode under
 * way goes on when all stale rows still lie ahead of it, and starts again
 * from the first row when they do not.
 */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include <strsafe.h>

#include "bandjpeg.h"
#include "error_words.h"
#include "picture_loader.h"
#include "related_sound.h"
#include "viewer_resources.h"

#define VIEWER_NAME L"bandjpeg-view"
#define DEFAULT_BUDGET (512u * 1024u)
#define DECODE_TIMER 1
#define SOUND_TIMER 2
#define WM_PICTURE_LOADED (WM_APP + 1)

typedef enum Phase {
    PHASE_EMPTY,    /* no picture */
    PHASE_LOADING,  /* the loading thread reads the file; what was shown stays */
    PHASE_HELD,     /* thumbnail shown, the photograph waits (--hold-after-thumb) */
    PHASE_DECODING, /* one band per loop turn while part of the view is stale */
    PHASE_DONE,     /* the view shows the photograph */
    PHASE_FAILED    /* the reason is in failure[] */
} Phase;

typedef enum FailureKind {
    FAILED_FILE,    /* not read: nothing to show */
    FAILED_HEADERS, /* refused: its thumbnail, if any, is all there is */
    FAILED_DECODE   /* the rows before the failure stay; a new view tries again */
} FailureKind;

typedef struct Viewer {
    HINSTANCE instance;
    HWND window;
    HWND status;
    HACCEL shortcuts;
    int statusHeight;
    UINT dpi; /* of the window's monitor; every size below is scaled by it */
    HFONT statusFont, bannerFont;

    /* test and tuning options from the command line */
    WCHAR reportPath[PATH_CHARS];        /* empty: no report */
    BOOL holdAfterThumb;                 /* wait for Space after the thumbnail (once per file) */
    uint32_t budget;                     /* band budget in bytes */
    int startViewWidth, startViewHeight; /* at 96 DPI */

    /* the file: asked for (path), and what the loading thread made of it */
    WCHAR path[PATH_CHARS];
    LONG requests;
    volatile LONG latestRequest;
    LoadedPicture* loaded;
    BOOL held; /* the hold has been used (only the first picture waits) */
    uint32_t width, height;

    /* the thumbnail, kept for previews: selected into thumbDc */
    HDC thumbDc;
    HGDIOBJ thumbOld;
    RECT thumbCrop; /* the part with the photograph's shape */

    /* the decode under way */
    JpegImage* image;
    HDC band;
    uint32_t bandHeight, nextRow, rowsDecoded, bandsDone;
    uint32_t bandStart, bandRows; /* the rows the band bitmap still holds */
    Phase phase;
    FailureKind failureKind;
    LARGE_INTEGER started;
    double decodeMs;
    double longestBandMs; /* the longest the message loop waited for one step */

    BOOL soundPlaying;
    WCHAR failure[REASON_CHARS];
    WCHAR sizeText[64]; /* the status bar's size and date parts */
    WCHAR dateText[DATE_CHARS];

    /* view: fit to the window, or 1:1 with the image pixel at the view's top-left */
    BOOL fit;
    int originX, originY;
    RECT picture; /* where the whole picture lies in view coordinates */
    BOOL dragging;
    POINT dragFrom;

    /* the backing bitmap: exactly the view area */
    HDC backDc;
    HBITMAP backBitmap, backOld;
    int viewWidth, viewHeight;
    HRGN stale; /* the part of the picture's place not yet showing its pixels */
} Viewer;

static Viewer viewer;

/* Per-monitor DPI functions of Windows 10 (1607 on), looked up so that the
 * viewer still starts where they are missing. */
static UINT(WINAPI* dpiForWindow)(HWND);
static BOOL(WINAPI* adjustForDpi)(RECT*, DWORD, BOOL, DWORD, UINT);
static BOOL(WINAPI* parametersForDpi)(UINT, UINT, void*, UINT, UINT);

static int Scale(int size) { return MulDiv(size, (int)viewer.dpi, 96); }

static const WCHAR* BaseName(const WCHAR* path) {
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') name = p + 1;
    return name;
}

static double MillisecondsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

static void BannerRect(RECT* banner);

/* ---- report lines for tests (--report FILE), UTF-8, one line per event ---- */

static void ToScreen(const RECT* in, RECT* out) {
    POINT origin = {0, 0};
    ClientToScreen(viewer.window, &origin);
    *out = *in;
    if (!IsRectEmpty(out)) OffsetRect(out, origin.x, origin.y);
}

static void WriteReportLine(const WCHAR* line) {
    if (!viewer.reportPath[0]) return;
    char utf8[4096];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
    if (bytes <= 1) return;
    HANDLE file = CreateFileW(viewer.reportPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, utf8, (DWORD)(bytes - 1), &written, NULL);
    CloseHandle(file);
}

/* The event, then the window's geometry (screen coordinates), title and memory. */
static void Report(const WCHAR* event, const WCHAR* details) {
    if (!viewer.reportPath[0]) return;
    WCHAR title[1024];
    GetWindowTextW(viewer.window, title, 1024);
    RECT view = {0, 0, viewer.viewWidth, viewer.viewHeight}, shown, banner, datePart = {0};
    if (!IntersectRect(&shown, &viewer.picture, &view)) SetRectEmpty(&shown);
    BannerRect(&banner);
    SendMessageW(viewer.status, SB_GETRECT, 2, (LPARAM)&datePart);
    MapWindowPoints(viewer.status, viewer.window, (POINT*)&datePart, 2);
    ToScreen(&view, &view);
    ToScreen(&shown, &shown);
    ToScreen(&banner, &banner);
    ToScreen(&datePart, &datePart);
    PROCESS_MEMORY_COUNTERS memory = {0};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    RECT frame;
    GetWindowRect(viewer.window, &frame);
    WCHAR line[2048];
    StringCchPrintfW(line, 2048,
                     L"%ls %ls window=%ld,%ld,%ld,%ld view=%ld,%ld,%ld,%ld picture=%ld,%ld,%ld,%ld "
                     L"banner=%ld,%ld,%ld,%ld date_part=%ld,%ld,%ld,%ld dpi=%u peak_working_set=%llu "
                     L"title=\"%ls\"\n",
                     event, details, frame.left, frame.top, frame.right - frame.left,
                     frame.bottom - frame.top, view.left, view.top, view.right - view.left,
                     view.bottom - view.top, shown.left, shown.top, shown.right - shown.left,
                     shown.bottom - shown.top, banner.left, banner.top, banner.right - banner.left,
                     banner.bottom - banner.top, datePart.left, datePart.top, datePart.right - datePart.left,
                     datePart.bottom - datePart.top, viewer.dpi,
                     (unsigned long long)memory.PeakWorkingSetSize, title);
    WriteReportLine(line);
}

/* ---- fonts, status bar and title ---- */

enum { PART_NAME, PART_SIZE, PART_DATE, PART_PROGRESS, PART_COUNT };

/* The system's status and message fonts at the window's DPI. */
static void MakeFonts(void) {
    NONCLIENTMETRICSW metrics;
    ZeroMemory(&metrics, sizeof metrics);
    metrics.cbSize = sizeof metrics;
    if (!parametersForDpi ||
        !parametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, viewer.dpi)) {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        HDC screen = GetDC(NULL);
        int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(NULL, screen);
        metrics.lfStatusFont.lfHeight = MulDiv(metrics.lfStatusFont.lfHeight, (int)viewer.dpi, systemDpi);
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, (int)viewer.dpi, systemDpi);
    }
    if (viewer.statusFont) DeleteObject(viewer.statusFont);
    if (viewer.bannerFont) DeleteObject(viewer.bannerFont);
    viewer.statusFont = CreateFontIndirectW(&metrics.lfStatusFont);
    viewer.bannerFont = CreateFontIndirectW(&metrics.lfMessageFont);
}

static void SetPart(int part, const WCHAR* text) {
    SendMessageW(viewer.status, SB_SETTEXTW, (WPARAM)part, (LPARAM)text);
}

static int TextWidth(const WCHAR* text) {
    HDC dc = GetDC(viewer.status);
    HGDIOBJ old =
        SelectObject(dc, viewer.statusFont ? (HGDIOBJ)viewer.statusFont : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, text, (int)wcslen(text), &size);
    SelectObject(dc, old);
    ReleaseDC(viewer.status, dc);
    return size.cx;
}

/* The size and date parts as wide as their longest text in the status
 * bar's font, so nothing is clipped at any DPI. */
static void LayOutStatusParts(int width) {
    int sizeWidth = TextWidth(L"00000 \x00d7 00000"), dateWidth = TextWidth(L"0000-00-00 00:00:00");
    if (TextWidth(viewer.sizeText) > sizeWidth) sizeWidth = TextWidth(viewer.sizeText);
    if (TextWidth(viewer.dateText) > dateWidth) dateWidth = TextWidth(viewer.dateText);
    int padding = Scale(16);
    int edges[PART_COUNT];
    edges[PART_NAME] = width * 30 / 100;
    edges[PART_SIZE] = edges[PART_NAME] + sizeWidth + padding;
    edges[PART_DATE] = edges[PART_SIZE] + dateWidth + padding;
    edges[PART_PROGRESS] = -1;
    SendMessageW(viewer.status, SB_SETPARTS, PART_COUNT, (LPARAM)edges);
}

static void UpdateTitle(void) {
    WCHAR title[1024];
    if (!viewer.path[0])
        StringCchCopyW(title, 1024, VIEWER_NAME);
    else if (viewer.phase == PHASE_FAILED)
        StringCchPrintfW(title, 1024, L"%ls \x2014 error: %ls \x2014 %ls", BaseName(viewer.path),
                         viewer.failure, VIEWER_NAME);
    else
        StringCchPrintfW(title, 1024, L"%ls \x2014 %ls", BaseName(viewer.path), VIEWER_NAME);
    SetWindowTextW(viewer.window, title);
}

static void ShowProgress(void) {
    WCHAR text[800] = L"";
    const WCHAR* sound = viewer.loaded ? viewer.loaded->sound : L"";
    if (viewer.phase == PHASE_FAILED)
        StringCchPrintfW(text, 800, L"error: %ls", viewer.failure);
    else if (viewer.phase == PHASE_DONE)
        StringCchPrintfW(text, 800, L"decoded in %.0f ms%ls%ls%ls", viewer.decodeMs,
                         sound[0] ? L"  \x00b7  sound: " : L"", sound, sound[0] ? L" (S plays it)" : L"");
    else if (viewer.phase == PHASE_LOADING)
        StringCchCopyW(text, 800, L"opening\x2026");
    else if (viewer.phase == PHASE_HELD)
        StringCchCopyW(text, 800, L"thumbnail (press Space to decode)");
    else if (viewer.phase == PHASE_DECODING && viewer.bandHeight)
        StringCchPrintfW(text, 800, L"band %u of %u", viewer.nextRow / viewer.bandHeight + 1,
                         (viewer.height + viewer.bandHeight - 1) / viewer.bandHeight);
    SetPart(PART_PROGRESS, text);
}

static void ShowFacts(void) {
    SetPart(PART_NAME, viewer.path[0] ? BaseName(viewer.path) : L"Ctrl+O opens a picture");
    viewer.sizeText[0] = viewer.dateText[0] = 0;
    if (viewer.loaded && viewer.phase != PHASE_LOADING) {
        if (viewer.width)
            StringCchPrintfW(viewer.sizeText, 64, L"%u \x00d7 %u", viewer.width, viewer.height);
        else if (viewer.thumbDc)
            StringCchPrintfW(viewer.sizeText, 64, L"thumbnail %u \x00d7 %u", viewer.loaded->thumbWidth,
                             viewer.loaded->thumbHeight);
        StringCchCopyW(viewer.dateText, DATE_CHARS, viewer.loaded->date);
    }
    SetPart(PART_SIZE, viewer.sizeText);
    SetPart(PART_DATE, viewer.dateText);
    RECT client;
    GetClientRect(viewer.window, &client);
    LayOutStatusParts(client.right);
    ShowProgress();
}

/* ---- the failure banner: across the bottom of the view, drawn over the
 * backing bitmap when painting (so moving the picture never moves it) ---- */

static void BannerRect(RECT* banner) {
    SetRectEmpty(banner);
    if (viewer.phase != PHASE_FAILED || !viewer.failure[0] || !viewer.backDc) return;
    int margin = Scale(8);
    RECT text = {0, 0, viewer.viewWidth - 2 * margin, 0};
    HDC dc = GetDC(viewer.window);
    HGDIOBJ old = SelectObject(dc, viewer.bannerFont);
    DrawTextW(dc, viewer.failure, -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(viewer.window, dc);
    int height = text.bottom + 2 * Scale(6);
    if (height < Scale(48)) height = Scale(48);
    if (height > viewer.viewHeight) height = viewer.viewHeight;
    SetRect(banner, 0, viewer.viewHeight - height, viewer.viewWidth, viewer.viewHeight);
}

static void DrawBanner(HDC target, const RECT* banner) {
    int width = banner->right - banner->left, height = banner->bottom - banner->top;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
    if (!dc || !bitmap) {
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all = {0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(RGB(128, 0, 0));
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    HGDIOBJ oldFont = SelectObject(dc, viewer.bannerFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    InflateRect(&all, -Scale(8), -Scale(6));
    DrawTextW(dc, viewer.failure, -1, &all, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    BitBlt(target, banner->left, banner->top, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

/* ---- the backing bitmap ---- */

static void InvalidateView(const RECT* area) {
    RECT view = {0, 0, viewer.viewWidth, viewer.viewHeight}, dirty;
    if (area && !IntersectRect(&dirty, area, &view)) return;
    InvalidateRect(viewer.window, area ? &dirty : &view, FALSE);
}

static void ClearBacking(void) {
    RECT all = {0, 0, viewer.viewWidth, viewer.viewHeight};
    FillRect(viewer.backDc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    SetRectRgn(viewer.stale, 0, 0, 0, 0);
    InvalidateView(NULL);
}

typedef struct Backing {
    HDC dc;
    HBITMAP bitmap, old;
    int width, height;
} Backing;

static BOOL MakeBacking(Backing* backing, int width, int height) {
    backing->width = width > 1 ? width : 1;
    backing->height = height > 1 ? height : 1;
    HDC windowDc = GetDC(viewer.window);
    backing->dc = CreateCompatibleDC(windowDc);
    backing->bitmap = CreateCompatibleBitmap(windowDc, backing->width, backing->height);
    ReleaseDC(viewer.window, windowDc);
    if (!backing->dc || !backing->bitmap) {
        if (backing->bitmap) DeleteObject(backing->bitmap);
        if (backing->dc) DeleteDC(backing->dc);
        ZeroMemory(backing, sizeof *backing);
        return FALSE;
    }
    backing->old = (HBITMAP)SelectObject(backing->dc, backing->bitmap);
    SetStretchBltMode(backing->dc, HALFTONE);
    SetBrushOrgEx(backing->dc, 0, 0, NULL); /* required after choosing HALFTONE */
    RECT all = {0, 0, backing->width, backing->height};
    FillRect(backing->dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    return TRUE;
}

static void FreeBacking(Backing* backing) {
    if (!backing->dc) return;
    SelectObject(backing->dc, backing->old);
    DeleteObject(backing->bitmap);
    DeleteDC(backing->dc);
    ZeroMemory(backing, sizeof *backing);
}

static Backing CurrentBacking(void) {
    Backing backing = {viewer.backDc, viewer.backBitmap, viewer.backOld, viewer.viewWidth, viewer.viewHeight};
    return backing;
}

static void UseBacking(const Backing* backing) {
    viewer.backDc = backing->dc;
    viewer.backBitmap = backing->bitmap;
    viewer.backOld = backing->old;
    viewer.viewWidth = backing->width;
    viewer.viewHeight = backing->height;
}

/* ---- geometry ---- */

static void ClampOrigin(void) {
    int maxX = (int)viewer.width - viewer.viewWidth, maxY = (int)viewer.height - viewer.viewHeight;
    if (viewer.originX > maxX) viewer.originX = maxX;
    if (viewer.originY > maxY) viewer.originY = maxY;
    if (viewer.originX < 0) viewer.originX = 0;
    if (viewer.originY < 0) viewer.originY = 0;
}

/* `w` x `h` fitted into `areaW` x `areaH` keeping its shape, centred in the
 * area at (areaLeft, areaTop); enlarged too when `enlarge`. */
static void FitInto(RECT* out, int64_t w, int64_t h, int64_t areaLeft, int64_t areaTop, int64_t areaW,
                    int64_t areaH, BOOL enlarge) {
    int64_t dw = w, dh = h;
    if (enlarge || w > areaW || h > areaH) {
        if (w * areaH >= h * areaW) {
            dw = areaW;
            dh = (h * areaW + w / 2) / w;
        } else {
            dh = areaH;
            dw = (w * areaH + h / 2) / h;
        }
        if (dw < 1) dw = 1;
        if (dh < 1) dh = 1;
    }
    int64_t left = areaLeft + (areaW - dw) / 2, top = areaTop + (areaH - dh) / 2;
    SetRect(out, (int)left, (int)top, (int)(left + dw), (int)(top + dh));
}

/* Fit: shrink to the view keeping the aspect ratio (never enlarge), centred.
 * 1:1: centred when smaller than the view, else placed at -origin. */
static void PlacePicture(void) {
    int64_t w = viewer.width, h = viewer.height, vw = viewer.viewWidth, vh = viewer.viewHeight;
    if (!w || !h) {
        SetRectEmpty(&viewer.picture);
    } else if (viewer.fit) {
        FitInto(&viewer.picture, w, h, 0, 0, vw, vh, FALSE);
    } else {
        ClampOrigin();
        int64_t left = w <= vw ? (vw - w) / 2 : -viewer.originX;
        int64_t top = h <= vh ? (vh - h) / 2 : -viewer.originY;
        SetRect(&viewer.picture, (int)left, (int)top, (int)(left + w), (int)(top + h));
    }
}

/* A refused photograph: its thumbnail fitted into the view above the
 * banner, with the photograph's shape when its size is known (and then no
 * larger than it), else with the thumbnail's own. */
static void PlaceRefusedThumbnail(void) {
    SetRectEmpty(&viewer.picture);
    if (!viewer.thumbDc) return;
    RECT banner;
    BannerRect(&banner);
    int64_t areaHeight = banner.top > 0 ? banner.top : viewer.viewHeight;
    int64_t w = viewer.width, h = viewer.height;
    BOOL known = w && h;
    if (!known) {
        w = viewer.thumbCrop.right - viewer.thumbCrop.left;
        h = viewer.thumbCrop.bottom - viewer.thumbCrop.top;
    }
    FitInto(&viewer.picture, w, h, 0, 0, viewer.viewWidth, areaHeight, !known);
}

/* The part of the kept thumbnail with the photograph's shape: where the
 * two differ, the middle part, whole rows and columns inside the exact cut
 * only (so a camera's padding bars are left out). */
static void CutThumbnail(void) {
    int64_t tw = viewer.loaded->keptWidth, th = viewer.loaded->keptHeight;
    int64_t w = viewer.width, h = viewer.height;
    SetRect(&viewer.thumbCrop, 0, 0, (int)tw, (int)th);
    if (!w || !h) return;
    if (tw * h > th * w) { /* the thumbnail is wider: columns off both sides */
        int64_t left = (tw * h - th * w + 2 * h - 1) / (2 * h);
        if (2 * left >= tw) left = (tw - 1) / 2;
        SetRect(&viewer.thumbCrop, (int)left, 0, (int)(tw - left), (int)th);
    } else if (tw * h < th * w) { /* taller: rows off the top and the bottom */
        int64_t top = (th * w - tw * h + 2 * w - 1) / (2 * w);
        if (2 * top >= th) top = (th - 1) / 2;
        SetRect(&viewer.thumbCrop, 0, (int)top, (int)tw, (int)(th - top));
    }
}

/* Draws `source` (a rectangle of `from`) scaled onto `target` (a rectangle
 * of `to`, as large as the mapping makes it) where it meets `clip`: only
 * that part is stretched, so a picture far larger than the view costs no
 * more than the view. */
static void StretchPart(HDC to, const RECT* target, HDC from, const RECT* source, const RECT* clip) {
    RECT visible;
    if (!IntersectRect(&visible, target, clip)) return;
    int64_t tw = target->right - target->left, th = target->bottom - target->top;
    int64_t sw = source->right - source->left, sh = source->bottom - source->top;
    if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return;
    if (tw == sw && th == sh) {
        BitBlt(to, visible.left, visible.top, visible.right - visible.left, visible.bottom - visible.top,
               from, source->left + (visible.left - target->left), source->top + (visible.top - target->top),
               SRCCOPY);
        return;
    }
    /* the whole source pixels that cover the visible part, and where they go */
    int64_t sx0 = (visible.left - target->left) * sw / tw;
    int64_t sx1 = ((visible.right - target->left) * sw + tw - 1) / tw;
    int64_t sy0 = (visible.top - target->top) * sh / th;
    int64_t sy1 = ((visible.bottom - target->top) * sh + th - 1) / th;
    int64_t x0 = target->left + sx0 * tw / sw, x1 = target->left + sx1 * tw / sw;
    int64_t y0 = target->top + sy0 * th / sh, y1 = target->top + sy1 * th / sh;
    StretchBlt(to, (int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0), from, (int)(source->left + sx0),
               (int)(source->top + sy0), (int)(sx1 - sx0), (int)(sy1 - sy0), SRCCOPY);
}

static BOOL StaleIsEmpty(RECT* box) {
    RECT ignored;
    return GetRgnBox(viewer.stale, box ? box : &ignored) == NULLREGION;
}

/* Everything of the picture the view shows is to be decoded. */
static void MarkAllStale(void) {
    RECT view = {0, 0, viewer.viewWidth, viewer.viewHeight}, shown;
    if (IntersectRect(&shown, &viewer.picture, &view))
        SetRectRgn(viewer.stale, shown.left, shown.top, shown.right, shown.bottom);
    else
        SetRectRgn(viewer.stale, 0, 0, 0, 0);
}

/* The thumbnail as a stand-in where the view is stale (or, for a refused
 * photograph, in the whole picture place). */
static void PaintPreview(BOOL onlyStale) {
    if (!viewer.thumbDc || IsRectEmpty(&viewer.picture)) return;
    RECT view = {0, 0, viewer.viewWidth, viewer.viewHeight};
    if (onlyStale) SelectClipRgn(viewer.backDc, viewer.stale);
    StretchPart(viewer.backDc, &viewer.picture, viewer.thumbDc, &viewer.thumbCrop, &view);
    if (onlyStale) SelectClipRgn(viewer.backDc, NULL);
    InvalidateView(&viewer.picture);
}

/* Row y of the image in view coordinates (the top of its strip). */
static int RowTop(uint32_t y) {
    int64_t ph = viewer.picture.bottom - viewer.picture.top;
    return viewer.picture.top + (int)((int64_t)y * ph / viewer.height);
}

/* Draws rows [y0, y0 + rows) from the band into the picture's place where
 * the view is stale, and marks them done. */
static void PaintBand(uint32_t y0, uint32_t rows) {
    const RECT* p = &viewer.picture;
    int top = RowTop(y0), bottom = RowTop(y0 + rows);
    if (bottom <= 0 || top >= viewer.viewHeight || bottom <= top) return; /* not in view */
    RECT strip = {p->left, top, p->right, bottom}, source = {0, 0, (LONG)viewer.width, (LONG)rows};
    RECT view = {0, 0, viewer.viewWidth, viewer.viewHeight};
    SelectClipRgn(viewer.backDc, viewer.stale);
    if (p->right - p->left == (LONG)viewer.width && bottom - top == (int)rows) {
        StretchPart(viewer.backDc, &strip, viewer.band, &source, &view); /* 1:1: a copy of what shows */
    } else {
        StretchBlt(viewer.backDc, p->left, top, p->right - p->left, bottom - top, viewer.band, 0, 0,
                   (int)viewer.width, (int)rows, SRCCOPY);
    }
    SelectClipRgn(viewer.backDc, NULL);
    HRGN done = CreateRectRgnIndirect(&strip);
    CombineRgn(viewer.stale, viewer.stale, done, RGN_DIFF);
    DeleteObject(done);
    InvalidateView(&strip);
}

/* ---- decoding ---- */

static void StopDecode(void) {
    if (viewer.image) {
        if (viewer.band) FreeJpegBand(viewer.image);
        TermJpegImage(viewer.image);
    }
    viewer.image = NULL;
    viewer.band = NULL;
    viewer.nextRow = 0;
    viewer.bandRows = 0;
}

static void Fail(const WCHAR* reason, FailureKind kind) {
    StringCchCopyW(viewer.failure, REASON_CHARS, reason);
    viewer.phase = PHASE_FAILED;
    viewer.failureKind = kind;
    StopDecode();
    InvalidateView(NULL); /* the banner */
    UpdateTitle();
    ShowProgress();
    UpdateWindow(viewer.window);
    GdiFlush();
    WCHAR details[64];
    StringCchPrintfW(details, 64, L"rows=%u thumbnail=%d", viewer.rowsDecoded,
                     kind == FAILED_HEADERS && viewer.thumbDc ? 1 : 0);
    Report(L"error", details);
}

static void FailWithCode(uint32_t code, enum ViewerStage stage) {
    WCHAR reason[REASON_CHARS];
    DescribeJpegFailure(code, stage, viewer.rowsDecoded, viewer.height, viewer.loaded->data,
                        viewer.loaded->size, reason, REASON_CHARS);
    Fail(reason, FAILED_DECODE);
}

/* The view shows the photograph (or all of it the view can show). */
static void FinishView(void) {
    viewer.decodeMs = MillisecondsSince(viewer.started);
    viewer.phase = PHASE_DONE;
    ShowProgress();
    UpdateWindow(viewer.window);
    GdiFlush();
    WCHAR details[160];
    StringCchPrintfW(details, 160, L"size=%ux%u bands=%u rows=%u ms=%.1f longest_band_ms=%.1f", viewer.width,
                     viewer.height, viewer.bandsDone, viewer.rowsDecoded, viewer.decodeMs,
                     viewer.longestBandMs);
    Report(L"done", details);
}

/* One step of the decode, then back to the message loop: a new record (when
 * the stale rows lie behind the one under way), its band, or one band. */
static void DecodeStep(void) {
    if (viewer.phase != PHASE_DECODING) return;
    LARGE_INTEGER turn;
    QueryPerformanceCounter(&turn);
    RECT stale;
    if (StaleIsEmpty(&stale)) {
        FinishView();
        return;
    }
    if (viewer.image && RowTop(viewer.nextRow) > stale.top) StopDecode(); /* the rows wanted are behind it */
    uint32_t code = 0, rows = 0;
    if (!viewer.image) {
        viewer.rowsDecoded = 0;
        viewer.image = InitJpegImage(viewer.loaded->data, viewer.loaded->size);
        if (!viewer.image)
            code = JD_E_NO_MEMORY;
        else
            code = ProcessJpegHeaders(viewer.image);
        if (code) FailWithCode(code, STAGE_HEADERS);
    } else if (!viewer.band) {
        viewer.band = CreateJpegBand(viewer.image, viewer.window, viewer.budget);
        if (!viewer.band) {
            FailWithCode(JD_E_NO_MEMORY, STAGE_SCAN_HEADER);
        } else {
            viewer.bandHeight = GetJpegBandHeight(viewer.image);
            if ((code = StartJpegImage(viewer.image)) != 0) FailWithCode(code, STAGE_SCAN_HEADER);
        }
    } else if ((code = GetJpegBand(viewer.image, &rows)) != 0) {
        FailWithCode(code, STAGE_BANDS);
    } else {
        if (rows) PaintBand(viewer.nextRow, rows);
        viewer.bandStart = viewer.nextRow;
        viewer.bandRows = rows;
        viewer.nextRow += rows;
        viewer.rowsDecoded = viewer.nextRow;
        viewer.bandsDone += rows ? 1 : 0;
        if (rows == 0 || viewer.nextRow >= viewer.height) { /* the whole image: its end must be there */
            if ((code = EndJpegImage(viewer.image)) != 0) {
                FailWithCode(code, STAGE_END);
            } else {
                StopDecode();
                SetRectRgn(viewer.stale, 0, 0, 0, 0);
            }
        }
    }
    double stepMs = MillisecondsSince(turn);
    if (stepMs > viewer.longestBandMs) viewer.longestBandMs = stepMs;
    if (viewer.phase != PHASE_DECODING) return;
    if (StaleIsEmpty(NULL))
        FinishView();
    else
        ShowProgress();
}

/* A new view of the same picture begins: decoded from where it stands. */
static void BeginView(void) {
    QueryPerformanceCounter(&viewer.started);
    viewer.bandsDone = 0;
    viewer.longestBandMs = 0;
    BOOL retry = viewer.phase == PHASE_FAILED && viewer.failureKind == FAILED_DECODE;
    if (viewer.phase != PHASE_DECODING && viewer.phase != PHASE_DONE && !retry) return;
    viewer.phase = PHASE_DECODING;
    if (retry) { /* a damaged file is tried again for the new view */
        viewer.failure[0] = 0;
        UpdateTitle();
        InvalidateView(NULL);
    }
    /* the last band's rows are still in its bitmap: whatever of them the new
     * view uncovers needs no decode */
    if (viewer.band && viewer.bandRows) PaintBand(viewer.bandStart, viewer.bandRows);
    if (StaleIsEmpty(NULL))
        FinishView();
    else
        ShowProgress();
}

/* ---- view changes: keep what is shown ---- */

/* Moves the picture to a new backing (after a resize) or a new placement
 * (fit or 1:1). At the same scale the pixels shown are copied and stay
 * final; at a new one the thumbnail and then what was shown are stretched
 * over the new place as a preview, and all of it is decoded again. */
static void Reframe(int width, int height) {
    Backing old = CurrentBacking(), fresh;
    RECT oldPicture = viewer.picture, oldView = {0, 0, old.width, old.height};
    if (!MakeBacking(&fresh, width, height)) {
        Fail(L"out of memory for the window's bitmap", FAILED_FILE);
        return;
    }
    UseBacking(&fresh);
    RECT view = {0, 0, viewer.viewWidth, viewer.viewHeight};
    InvalidateView(NULL);
    BOOL pictureShown =
        viewer.loaded && old.dc &&
        (viewer.phase == PHASE_HELD || viewer.phase == PHASE_DECODING || viewer.phase == PHASE_DONE ||
         (viewer.phase == PHASE_FAILED && viewer.failureKind == FAILED_DECODE));
    if (viewer.phase == PHASE_FAILED && viewer.failureKind == FAILED_HEADERS) {
        PlaceRefusedThumbnail();
        PaintPreview(FALSE);
    } else if (!pictureShown) {
        SetRectRgn(viewer.stale, 0, 0, 0, 0);
    } else {
        PlacePicture();
        RECT oldShown;
        BOOL sameScale = oldPicture.right - oldPicture.left == viewer.picture.right - viewer.picture.left &&
                         oldPicture.bottom - oldPicture.top == viewer.picture.bottom - viewer.picture.top;
        if (!IntersectRect(&oldShown, &oldPicture, &oldView)) SetRectEmpty(&oldShown);
        if (sameScale) {
            int dx = viewer.picture.left - oldPicture.left, dy = viewer.picture.top - oldPicture.top;
            BitBlt(viewer.backDc, dx, dy, old.width, old.height, old.dc, 0, 0, SRCCOPY);
            /* stale: the new place shown, less what was final before */
            HRGN final = CreateRectRgnIndirect(&oldShown);
            CombineRgn(final, final, viewer.stale, RGN_DIFF);
            OffsetRgn(final, dx, dy);
            MarkAllStale();
            CombineRgn(viewer.stale, viewer.stale, final, RGN_DIFF);
            DeleteObject(final);
            PaintPreview(TRUE);
        } else {
            MarkAllStale();
            PaintPreview(TRUE);
            if (!IsRectEmpty(&oldShown)) {
                int64_t ow = oldPicture.right - oldPicture.left, oh = oldPicture.bottom - oldPicture.top;
                int64_t nw = viewer.picture.right - viewer.picture.left,
                        nh = viewer.picture.bottom - viewer.picture.top;
                RECT target = {(LONG)(viewer.picture.left + (oldShown.left - oldPicture.left) * nw / ow),
                               (LONG)(viewer.picture.top + (oldShown.top - oldPicture.top) * nh / oh),
                               (LONG)(viewer.picture.left + (oldShown.right - oldPicture.left) * nw / ow),
                               (LONG)(viewer.picture.top + (oldShown.bottom - oldPicture.top) * nh / oh)};
                StretchPart(viewer.backDc, &target, old.dc, &oldShown, &view);
            }
        }
    }
    FreeBacking(&old);
    if (pictureShown) BeginView();
}

static void PanBy(int dx, int dy) {
    if (viewer.fit || !viewer.loaded || viewer.phase == PHASE_LOADING || viewer.phase == PHASE_EMPTY ||
        (viewer.phase == PHASE_FAILED && viewer.failureKind != FAILED_DECODE))
        return;
    int oldX = viewer.originX, oldY = viewer.originY;
    viewer.originX += dx;
    viewer.originY += dy;
    ClampOrigin();
    int moveX = viewer.originX - oldX, moveY = viewer.originY - oldY;
    if (!moveX && !moveY) return;
    /* what stays in view moves at once; only what the move uncovers is stale */
    ScrollDC(viewer.backDc, -moveX, -moveY, NULL, NULL, NULL, NULL);
    OffsetRgn(viewer.stale, -moveX, -moveY);
    PlacePicture();
    RECT view = {0, 0, viewer.viewWidth, viewer.viewHeight}, moved = view, shown;
    OffsetRect(&moved, -moveX, -moveY);
    HRGN uncovered = CreateRectRgnIndirect(&view), kept = CreateRectRgnIndirect(&moved);
    CombineRgn(uncovered, uncovered, kept, RGN_DIFF);
    if (!IntersectRect(&shown, &viewer.picture, &view)) SetRectEmpty(&shown);
    SetRectRgn(kept, shown.left, shown.top, shown.right, shown.bottom);
    CombineRgn(uncovered, uncovered, kept, RGN_AND);
    FillRgn(viewer.backDc, uncovered, (HBRUSH)GetStockObject(BLACK_BRUSH));
    CombineRgn(viewer.stale, viewer.stale, uncovered, RGN_OR);
    CombineRgn(viewer.stale, viewer.stale, kept, RGN_AND);
    DeleteObject(uncovered);
    DeleteObject(kept);
    PaintPreview(TRUE);
    InvalidateView(NULL);
    BeginView();
}

static void ToggleFit(void) {
    viewer.fit = !viewer.fit;
    if (!viewer.fit) { /* 1:1 starts at the middle of the picture */
        viewer.originX = ((int)viewer.width - viewer.viewWidth) / 2;
        viewer.originY = ((int)viewer.height - viewer.viewHeight) / 2;
    }
    Reframe(viewer.viewWidth, viewer.viewHeight);
}

/* ---- files ---- */

static void ReleaseLoaded(void) {
    StopDecode();
    if (viewer.thumbDc) {
        SelectObject(viewer.thumbDc, viewer.thumbOld);
        DeleteDC(viewer.thumbDc);
        viewer.thumbDc = NULL;
    }
    FreeLoadedPicture(viewer.loaded);
    viewer.loaded = NULL;
}

static void StopSound(void) {
    KillTimer(viewer.window, SOUND_TIMER);
    if (!viewer.soundPlaying) return;
    StopRelatedSound();
    viewer.soundPlaying = FALSE;
    Report(L"sound-stopped", L"");
}

/* Asks the loading thread for `path`; what is shown stays until it answers. */
static void OpenPicture(const WCHAR* path) {
    if (viewer.phase == PHASE_DECODING && viewer.image) { /* dropped with its record and band */
        WCHAR details[64];
        StringCchPrintfW(details, 64, L"rows=%u of=%u", viewer.nextRow, viewer.height);
        Report(L"cancelled", details);
    }
    StopSound();
    ReleaseLoaded();
    StringCchCopyW(viewer.path, PATH_CHARS, path);
    viewer.failure[0] = 0;
    viewer.phase = PHASE_LOADING;
    SetRectRgn(viewer.stale, 0, 0, 0, 0);
    QueryPerformanceCounter(&viewer.started);
    InvalidateView(NULL);
    UpdateTitle();
    ShowFacts();
    LONG request = ++viewer.requests;
    InterlockedExchange(&viewer.latestRequest, request);
    Report(L"opening", L"");
    if (!StartLoadingPicture(path, viewer.window, WM_PICTURE_LOADED, viewer.budget, request,
                             &viewer.latestRequest))
        Fail(L"cannot start reading the file (out of memory)", FAILED_FILE);
}

/* The loading thread's answer: the thumbnail at once, then the bands. */
static void OnLoaded(LoadedPicture* picture) {
    if (picture->request != viewer.latestRequest) { /* a later file was asked for meanwhile */
        FreeLoadedPicture(picture);
        return;
    }
    ReleaseLoaded();
    viewer.loaded = picture;
    viewer.image = picture->image; /* the first decode uses the record the headers were read into */
    picture->image = NULL;
    viewer.width = picture->width;
    viewer.height = picture->height;
    viewer.originX = viewer.originY = 0;
    viewer.rowsDecoded = viewer.bandsDone = 0;
    viewer.longestBandMs = 0;
    if (picture->thumbnail) {
        viewer.thumbDc = CreateCompatibleDC(NULL);
        if (viewer.thumbDc) viewer.thumbOld = SelectObject(viewer.thumbDc, picture->thumbnail);
        CutThumbnail();
    }
    ClearBacking();
    viewer.phase = PHASE_EMPTY;
    ShowFacts();
    UpdateTitle();
    if (picture->failure[0]) {
        StopDecode();
        SetRectEmpty(&viewer.picture);
        Fail(picture->failure, FAILED_FILE);
        return;
    }
    WCHAR details[96];
    StringCchPrintfW(details, 96, L"thumb=%ux%u crop=%ld,%ld,%ld,%ld load_ms=%.1f", picture->thumbWidth,
                     picture->thumbHeight, viewer.thumbCrop.left, viewer.thumbCrop.top,
                     viewer.thumbCrop.right, viewer.thumbCrop.bottom, picture->loadMs);
    if (picture->headerCode) { /* refused: the thumbnail, with the reason in the banner */
        StopDecode();
        viewer.phase = PHASE_FAILED; /* for the banner's height */
        viewer.failureKind = FAILED_HEADERS;
        DescribeJpegFailure(picture->headerCode, STAGE_HEADERS, 0, viewer.height, picture->data,
                            picture->size, viewer.failure, REASON_CHARS);
        if (!viewer.thumbDc && picture->thumbCode) { /* nothing to show: say why the thumbnail failed too */
            WCHAR thumbWords[REASON_CHARS];
            DescribeThumbnailFailure(picture->thumbCode, picture->thumbStage, picture->thumbRows,
                                     picture->thumbHeight, picture->data, picture->size, thumbWords,
                                     REASON_CHARS);
            StringCchCatW(viewer.failure, REASON_CHARS, L"; ");
            StringCchCatW(viewer.failure, REASON_CHARS, thumbWords);
        }
        PlaceRefusedThumbnail();
        PaintPreview(FALSE);
        ShowFacts();
        if (viewer.thumbDc) Report(L"thumbnail", details);
        WCHAR reason[REASON_CHARS];
        StringCchCopyW(reason, REASON_CHARS, viewer.failure);
        Fail(reason, FAILED_HEADERS);
        return;
    }
    PlacePicture();
    MarkAllStale();
    PaintPreview(TRUE);
    if (viewer.thumbDc) {
        if (viewer.holdAfterThumb && !viewer.held) {
            viewer.held = TRUE;
            viewer.phase = PHASE_HELD;
            ShowProgress();
            UpdateWindow(viewer.window);
            GdiFlush();
            Report(L"thumbnail", details);
            return;
        }
        UpdateWindow(viewer.window);
        Report(L"thumbnail", details);
    }
    viewer.phase = PHASE_DECODING;
    ShowProgress();
}

static BOOL IsJpegName(const WCHAR* name) {
    static const WCHAR* const extensions[] = {L".jpg", L".jpeg", L".jpe", L".jfif"};
    const WCHAR* dot = wcsrchr(name, L'.');
    if (!dot) return FALSE;
    for (size_t i = 0; i < sizeof extensions / sizeof extensions[0]; ++i)
        if (_wcsicmp(dot, extensions[i]) == 0) return TRUE;
    return FALSE;
}

/* Explorer's order: digits by their value (IMG_9 before IMG_10), letters
 * ignoring case; names equal that way by their characters. */
static int CompareNames(const WCHAR* x, const WCHAR* y) {
    int order = StrCmpLogicalW(x, y);
    return order ? order : wcscmp(x, y);
}

static int CompareNamePointers(const void* a, const void* b) {
    return CompareNames(*(const WCHAR* const*)a, *(const WCHAR* const*)b);
}

/* Opens the JPEG `step` places after (or before) the one asked for last
 * among the JPEG files of its folder, in Explorer's order, wrapping at
 * either end. */
static void OpenNeighbour(int step) {
    if (!viewer.path[0]) return;
    WCHAR folder[PATH_CHARS], pattern[PATH_CHARS + 4], current[MAX_PATH];
    StringCchCopyW(folder, PATH_CHARS, viewer.path);
    StringCchCopyW(current, MAX_PATH, BaseName(viewer.path));
    folder[BaseName(viewer.path) - viewer.path] = 0;
    StringCchPrintfW(pattern, PATH_CHARS + 4, L"%ls*", folder[0] ? folder : L".\\");

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    WCHAR** names = NULL;
    size_t count = 0, capacity = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsJpegName(found.cFileName)) continue;
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 64;
            WCHAR** bigger = (WCHAR**)realloc(names, grown * sizeof *names);
            if (!bigger) break;
            names = bigger;
            capacity = grown;
        }
        if (!(names[count] = _wcsdup(found.cFileName))) break;
        count++;
    } while (FindNextFileW(search, &found));
    FindClose(search);

    if (count > 0) {
        qsort(names, count, sizeof *names, CompareNamePointers);
        /* the open file's place, or where it would sort if it is gone */
        size_t at = 0;
        while (at < count && CompareNames(names[at], current) < 0) at++;
        BOOL present = at < count && CompareNames(names[at], current) == 0;
        size_t next;
        if (step > 0)
            next = present ? (at + 1) % count : at % count;
        else
            next = (at + count - 1) % count;
        WCHAR path[PATH_CHARS];
        StringCchPrintfW(path, PATH_CHARS, L"%ls%ls", folder, names[next]);
        OpenPicture(path);
    }
    for (size_t i = 0; i < count; ++i) free(names[i]);
    free(names);
}

/* A modal loop (dialog, message box) runs its own messages: the decode
 * goes on by timer meanwhile. */
static void BeginModal(void) { SetTimer(viewer.window, DECODE_TIMER, 1, NULL); }
static void EndModal(void) { KillTimer(viewer.window, DECODE_TIMER); }

static void ChooseFile(void) {
    WCHAR path[PATH_CHARS] = {0};
    OPENFILENAMEW dialog = {0};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = viewer.window;
    dialog.lpstrFilter =
        L"JPEG pictures (*.jpg;*.jpeg;*.jpe;*.jfif)\0*.jpg;*.jpeg;*.jpe;*.jfif\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = PATH_CHARS;
    dialog.lpstrTitle = L"Open a picture";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    Report(L"open-dialog", L"");
    BeginModal();
    BOOL chosen = GetOpenFileNameW(&dialog);
    EndModal();
    if (chosen) OpenPicture(path);
}

static void PlaySoundOfPicture(void) {
    const WCHAR* sound = viewer.loaded ? viewer.loaded->sound : L"";
    if (!sound[0]) {
        SetPart(PART_PROGRESS, L"this picture names no sound file");
        return;
    }
    StopSound();
    WCHAR path[PATH_CHARS], text[PATH_CHARS + 64], reason[200] = L"";
    StringCchCopyW(path, PATH_CHARS, viewer.path);
    path[BaseName(viewer.path) - viewer.path] = 0;
    StringCchCatW(path, PATH_CHARS, sound);
    BOOL played = FALSE, found = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    DWORD milliseconds = 0;
    if (!found) {
        StringCchPrintfW(text, PATH_CHARS + 64, L"sound: %ls is not beside the picture", sound);
    } else if ((played = StartRelatedSound(path, &milliseconds, reason, 200))) {
        StringCchPrintfW(text, PATH_CHARS + 64, L"playing %ls", sound);
        viewer.soundPlaying = TRUE;
        /* the status goes back when the sound is over */
        SetTimer(viewer.window, SOUND_TIMER, milliseconds + 250, NULL);
    } else {
        StringCchPrintfW(text, PATH_CHARS + 64, L"sound: %ls cannot be played: %ls", sound, reason);
    }
    SetPart(PART_PROGRESS, text);
    WCHAR details[PATH_CHARS + 200];
    StringCchPrintfW(details, PATH_CHARS + 200,
                     L"name=\"%ls\" found=%d played=%d devices=%u ms=%lu status=\"%ls\"", sound,
                     found ? 1 : 0, played ? 1 : 0, waveOutGetNumDevs(), milliseconds, text);
    Report(L"sound", details);
}

/* ---- help and options ---- */

static void Usage(HWND owner, const WCHAR* problem) {
    WCHAR text[2048];
    StringCchPrintfW(
        text, 2048,
        L"%ls%lsbandjpeg-view [options] [FILE]\n\n"
        L"--size WxH: the size of the picture area at 100 %% scale (96 DPI), 16 to 16384 each.\n"
        L"--budget BYTES: the memory for one band, 0 to 4294967295 (default %u; 0 gives the smallest band, "
        L"16 rows).\n"
        L"--report FILE: for tests, a line per event (opening, thumbnail, done, error, sound, Open dialog, "
        L"closed).\n"
        L"--hold-after-thumb: for tests, the first picture waits after its thumbnail until Space.\n\n"
        L"Left, Right, PgUp, PgDn: the previous or next picture of the folder (*.jpg, *.jpeg, *.jpe, *.jfif) "
        L"in "
        L"Explorer's order. F: fit to the window or 1:1. Arrows or dragging: pan in 1:1. S: play the related "
        L"sound. Ctrl+O: open. F1: this help. Esc, Ctrl+W: close.\n\n"
        L"Pictures are shown as stored: the decoder offers no Exif orientation, so a photo taken with the "
        L"camera "
        L"turned may show on its side.",
        problem, problem[0] ? L"\n\n" : L"", DEFAULT_BUDGET);
    if (problem[0]) { /* for tests: the problem before the box that waits */
        WCHAR line[400];
        StringCchPrintfW(line, 400, L"usage problem=\"%ls\"\n", problem);
        WriteReportLine(line);
    }
    if (owner) BeginModal();
    MessageBoxW(owner, text, VIEWER_NAME, MB_OK | (problem[0] ? MB_ICONERROR : MB_ICONINFORMATION));
    if (owner) EndModal();
}

/* A number of bytes that fits the library's 32-bit budget: digits only,
 * read into 64 bits so that a larger number is caught, not wrapped. */
static BOOL ParseBudget(const WCHAR* text, uint32_t* budget) {
    uint64_t value = 0;
    if (!text[0]) return FALSE;
    for (const WCHAR* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9') return FALSE;
        value = value * 10 + (uint64_t)(*p - L'0');
        if (value > UINT32_MAX) return FALSE;
    }
    *budget = (uint32_t)value;
    return TRUE;
}

/* Returns FALSE (after saying why) when the command line cannot be used. */
static BOOL ReadOptions(WCHAR* file) {
    int count = 0;
    WCHAR** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args) return TRUE;
    BOOL ok = TRUE;
    WCHAR problem[300];
    for (int i = 1; i < count && ok; ++i) {
        const WCHAR* a = args[i];
        BOOL hasValue = i + 1 < count;
        if (wcscmp(a, L"--report") == 0 && hasValue) {
            StringCchCopyW(viewer.reportPath, PATH_CHARS, args[++i]);
        } else if (wcscmp(a, L"--hold-after-thumb") == 0) {
            viewer.holdAfterThumb = TRUE;
        } else if (wcscmp(a, L"--budget") == 0 && hasValue) {
            if (!ParseBudget(args[++i], &viewer.budget)) {
                StringCchPrintfW(problem, 300,
                                 L"--budget takes a number of bytes from 0 to 4294967295, not %ls", args[i]);
                Usage(NULL, problem);
                ok = FALSE;
            }
        } else if (wcscmp(a, L"--size") == 0 && hasValue) {
            int w = 0, h = 0;
            if (swscanf(args[++i], L"%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 16384 || h > 16384) {
                Usage(NULL, L"--size takes WIDTHxHEIGHT, each 16 to 16384");
                ok = FALSE;
            }
            viewer.startViewWidth = w;
            viewer.startViewHeight = h;
        } else if (wcscmp(a, L"--help") == 0 || wcscmp(a, L"/?") == 0) {
            Usage(NULL, L"");
            ok = FALSE;
        } else if (a[0] == L'-' && a[1] == L'-') {
            StringCchPrintfW(problem, 300, L"unknown option or missing value: %ls", a);
            Usage(NULL, problem);
            ok = FALSE;
        } else if (!file[0]) {
            StringCchCopyW(file, PATH_CHARS, a);
        } else {
            Usage(NULL, L"only one FILE may be given");
            ok = FALSE;
        }
    }
    LocalFree(args);
    return ok;
}

/* ---- window ---- */

static void OnSize(int clientWidth, int clientHeight) {
    if (!viewer.status) return; /* still inside CreateWindowEx */
    SendMessageW(viewer.status, WM_SIZE, 0, 0);
    RECT statusRect;
    GetWindowRect(viewer.status, &statusRect);
    viewer.statusHeight = statusRect.bottom - statusRect.top;
    LayOutStatusParts(clientWidth);
    int width = clientWidth, height = clientHeight - viewer.statusHeight;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (viewer.backDc && width == viewer.viewWidth && height == viewer.viewHeight) return;
    Reframe(width, height);
}

/* The fonts, the status bar and every size for a new DPI. */
static void ApplyDpi(void) {
    MakeFonts();
    SendMessageW(viewer.status, WM_SETFONT, (WPARAM)viewer.statusFont, FALSE);
    RECT client;
    GetClientRect(viewer.window, &client);
    OnSize(client.right, client.bottom);
    InvalidateRect(viewer.window, NULL, FALSE);
    InvalidateRect(viewer.status, NULL, TRUE);
}

/* The window sized so that the picture area is the size asked for. */
static void SizeWindowForView(int viewWidth, int viewHeight) {
    RECT statusRect, frame;
    GetWindowRect(viewer.status, &statusRect);
    SetRect(&frame, 0, 0, viewWidth, viewHeight + (statusRect.bottom - statusRect.top));
    if (!adjustForDpi || !adjustForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, viewer.dpi))
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(viewer.window, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

static void OnCommand(int command) {
    int stepX = viewer.viewWidth / 8 > Scale(16) ? viewer.viewWidth / 8 : Scale(16);
    int stepY = viewer.viewHeight / 8 > Scale(16) ? viewer.viewHeight / 8 : Scale(16);
    switch (command) {
    case ID_LEFT:
        if (viewer.fit)
            OpenNeighbour(-1);
        else
            PanBy(-stepX, 0);
        break;
    case ID_RIGHT:
        if (viewer.fit)
            OpenNeighbour(1);
        else
            PanBy(stepX, 0);
        break;
    case ID_UP:
        PanBy(0, -stepY);
        break;
    case ID_DOWN:
        PanBy(0, stepY);
        break;
    case ID_PREVIOUS:
        OpenNeighbour(-1);
        break;
    case ID_NEXT:
        OpenNeighbour(1);
        break;
    case ID_FIT:
        ToggleFit();
        break;
    case ID_SOUND:
        PlaySoundOfPicture();
        break;
    case ID_OPEN:
        ChooseFile();
        break;
    case ID_CLOSE:
        DestroyWindow(viewer.window);
        break;
    case ID_DECODE:
        if (viewer.phase == PHASE_HELD) {
            QueryPerformanceCounter(&viewer.started); /* the wait is no part of the decode time */
            viewer.phase = PHASE_DECODING;
            ShowProgress();
        }
        break;
    case ID_HELP:
        Usage(viewer.window, L"");
        break;
    }
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) OnSize(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_DPICHANGED: { /* the fonts first: the status bar's height follows them */
        viewer.dpi = HIWORD(wParam);
        MakeFonts();
        SendMessageW(viewer.status, WM_SETFONT, (WPARAM)viewer.statusFont, FALSE);
        const RECT* suggested = (const RECT*)lParam;
        SetWindowPos(window, NULL, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        ApplyDpi(); /* when the size stayed: the parts and the banner still change */
        Report(L"dpi-changed", L"");
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT banner;
        BannerRect(&banner);
        if (!IsRectEmpty(&banner)) ExcludeClipRect(dc, banner.left, banner.top, banner.right, banner.bottom);
        if (viewer.backDc)
            BitBlt(dc, 0, 0, viewer.viewWidth, viewer.viewHeight, viewer.backDc, 0, 0, SRCCOPY);
        if (!IsRectEmpty(&banner)) {
            SelectClipRgn(dc, NULL);
            DrawBanner(dc, &banner);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;          /* the backing bitmap covers the view */
    case WM_ENTERSIZEMOVE: /* the system's sizing loop runs its own messages: keep decoding by timer */
        BeginModal();
        return 0;
    case WM_EXITSIZEMOVE:
        EndModal();
        return 0;
    case WM_TIMER:
        if (wParam == DECODE_TIMER) DecodeStep();
        if (wParam == SOUND_TIMER) {
            KillTimer(window, SOUND_TIMER);
            viewer.soundPlaying = FALSE;
            ShowProgress();
        }
        return 0;
    case WM_PICTURE_LOADED:
        OnLoaded((LoadedPicture*)lParam);
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam));
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(window);
        if (!viewer.fit) {
            viewer.dragging = TRUE;
            viewer.dragFrom.x = (short)LOWORD(lParam);
            viewer.dragFrom.y = (short)HIWORD(lParam);
            SetCapture(window);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (viewer.dragging) {
            int x = (short)LOWORD(lParam), y = (short)HIWORD(lParam);
            PanBy(viewer.dragFrom.x - x, viewer.dragFrom.y - y);
            viewer.dragFrom.x = x;
            viewer.dragFrom.y = y;
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (viewer.dragging) {
            viewer.dragging = FALSE;
            if (message == WM_LBUTTONUP) ReleaseCapture();
        }
        return 0;
    case WM_DESTROY: {
        Report(L"closed", L"");
        KillTimer(window, DECODE_TIMER);
        StopSound();
        InterlockedExchange(&viewer.latestRequest, 0); /* the loading threads give up */
        ReleaseLoaded();
        Backing backing = CurrentBacking();
        FreeBacking(&backing);
        UseBacking(&backing);
        PostQuitMessage(0);
        return 0;
    }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    viewer.instance = instance;
    viewer.fit = TRUE;
    viewer.budget = DEFAULT_BUDGET;
    viewer.startViewWidth = 800;
    viewer.startViewHeight = 600;
    viewer.dpi = 96;
    static WCHAR file[PATH_CHARS];
    if (!ReadOptions(file)) return 2;

    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    dpiForWindow = (UINT(WINAPI*)(HWND))(void (*)(void))GetProcAddress(user32, "GetDpiForWindow");
    adjustForDpi = (BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT))(void (*)(void))GetProcAddress(
        user32, "AdjustWindowRectExForDpi");
    parametersForDpi = (BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT))(void (*)(void))GetProcAddress(
        user32, "SystemParametersInfoForDpi");

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    viewer.shortcuts = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_SHORTCUTS));
    viewer.stale = CreateRectRgn(0, 0, 0, 0);

    WNDCLASSEXW windowClass = {0};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_VIEWER));
    windowClass.hIconSm = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_VIEWER), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    windowClass.hbrBackground = NULL;
    windowClass.lpszClassName = L"BandJpegViewer";
    if (!RegisterClassExW(&windowClass)) return 1;

    viewer.window = CreateWindowExW(0, windowClass.lpszClassName, VIEWER_NAME,
                                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, instance, NULL);
    if (!viewer.window) return 1;
    if (dpiForWindow) {
        viewer.dpi = dpiForWindow(viewer.window);
    } else {
        HDC screen = GetDC(NULL);
        viewer.dpi = (UINT)GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(NULL, screen);
    }
    if (viewer.dpi < 48) viewer.dpi = 96;
    viewer.status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0,
                                    0, viewer.window, NULL, instance, NULL);
    MakeFonts();
    SendMessageW(viewer.status, WM_SETFONT, (WPARAM)viewer.statusFont, FALSE);
    SendMessageW(viewer.status, WM_SIZE, 0, 0);
    SizeWindowForView(Scale(viewer.startViewWidth), Scale(viewer.startViewHeight));
    RECT client;
    GetClientRect(viewer.window, &client);
    OnSize(client.right, client.bottom);
    ShowWindow(viewer.window, show);
    UpdateWindow(viewer.window);
    ShowFacts();

    if (file[0])
        OpenPicture(file);
    else
        ChooseFile();

    MSG message;
    for (;;) {
        if (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) break;
            if (viewer.window && TranslateAcceleratorW(viewer.window, viewer.shortcuts, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else if (viewer.phase == PHASE_DECODING) {
            DecodeStep();
        } else {
            WaitMessage();
        }
    }
    WaitForLoaders(2000);
    if (viewer.statusFont) DeleteObject(viewer.statusFont);
    if (viewer.bannerFont) DeleteObject(viewer.bannerFont);
    DeleteObject(viewer.stale);
    return (int)message.wParam;
}
