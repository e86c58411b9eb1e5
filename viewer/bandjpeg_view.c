/* bandjpeg-view: a picture viewer for the platform, a host of bandjpeg.dll.
 *
 * The picture is drawn into a backing bitmap the size of the window's view
 * area: first the Exif thumbnail scaled to the picture's place, then each
 * band of the photograph as the library delivers it. No bitmap ever holds
 * the whole photograph, so memory stays near one band plus the window.
 * Decoding runs one band per turn of the message loop.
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

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "bandjpeg.h"
#include "error_words.h"

#define VIEWER_NAME L"bandjpeg-view"
#define PATH_CHARS 4096
#define DEFAULT_BUDGET (512u * 1024u)
#define DECODE_TIMER 1

typedef enum Phase {
    PHASE_EMPTY,    /* no picture */
    PHASE_HELD,     /* thumbnail shown, the photograph waits (--hold-after-thumb) */
    PHASE_DECODING, /* one band per loop turn */
    PHASE_DONE,     /* every row the view shows is painted */
    PHASE_FAILED    /* the reason is in failure[] */
} Phase;

typedef struct Viewer {
    HINSTANCE instance;
    HWND window;
    HWND status;
    int statusHeight;

    /* test and tuning options from the command line */
    WCHAR reportPath[PATH_CHARS]; /* empty: no report */
    BOOL holdAfterThumb;          /* wait for Space after the thumbnail (once per file) */
    uint32_t budget;              /* band budget in bytes */
    int startViewWidth, startViewHeight;

    /* the open file: whole in memory, as the library needs it */
    WCHAR path[PATH_CHARS];
    uint8_t* data;
    uint32_t size;
    BOOL held; /* the hold has been used (only the first picture waits) */

    /* the decode under way */
    JpegImage* image;
    HDC band;
    uint32_t width, height;
    uint32_t bandHeight, bandCount, bandsDone, rowsDone;
    Phase phase;
    LARGE_INTEGER started;
    double decodeMs;
    double longestBandMs; /* the longest the message loop waited for one band */

    /* facts for the status bar */
    WCHAR date[64];
    WCHAR sound[MAX_PATH];
    WCHAR failure[512];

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
} Viewer;

static Viewer viewer;

static const WCHAR* BaseName(const WCHAR* path) {
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') name = p + 1;
    return name;
}

/* ---- report lines for tests (--report FILE), UTF-8, one line per event ---- */

static void ViewRectOnScreen(RECT* view, RECT* shown) {
    POINT origin = {0, 0};
    ClientToScreen(viewer.window, &origin);
    SetRect(view, origin.x, origin.y, origin.x + viewer.viewWidth, origin.y + viewer.viewHeight);
    RECT pictureOnScreen = viewer.picture;
    OffsetRect(&pictureOnScreen, origin.x, origin.y);
    if (!IntersectRect(shown, &pictureOnScreen, view)) SetRectEmpty(shown);
}

static void Report(const WCHAR* event, const WCHAR* details) {
    if (!viewer.reportPath[0]) return;
    WCHAR title[1024];
    GetWindowTextW(viewer.window, title, 1024);
    RECT view, shown;
    ViewRectOnScreen(&view, &shown);
    PROCESS_MEMORY_COUNTERS memory = {0};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    RECT frame;
    GetWindowRect(viewer.window, &frame);
    WCHAR line[2048];
    _snwprintf(
        line, 2048,
        L"%ls %ls window=%ld,%ld,%ld,%ld view=%ld,%ld,%ld,%ld picture=%ld,%ld,%ld,%ld peak_working_set=%lu "
        L"title=\"%ls\"\n",
        event, details, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, view.left,
        view.top, view.right - view.left, view.bottom - view.top, shown.left, shown.top,
        shown.right - shown.left, shown.bottom - shown.top, (unsigned long)memory.PeakWorkingSetSize, title);
    line[2047] = 0;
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

/* ---- status bar and title ---- */

enum { PART_NAME, PART_SIZE, PART_DATE, PART_PROGRESS, PART_COUNT };

static void SetPart(int part, const WCHAR* text) {
    SendMessageW(viewer.status, SB_SETTEXTW, (WPARAM)part, (LPARAM)text);
}

static void LayOutStatusParts(int width) {
    int edges[PART_COUNT];
    edges[PART_NAME] = width * 30 / 100;
    edges[PART_SIZE] = edges[PART_NAME] + 110;
    edges[PART_DATE] = edges[PART_SIZE] + 150;
    edges[PART_PROGRESS] = -1;
    SendMessageW(viewer.status, SB_SETPARTS, PART_COUNT, (LPARAM)edges);
}

static void UpdateTitle(void) {
    WCHAR title[1024];
    if (!viewer.path[0])
        _snwprintf(title, 1024, L"%ls", VIEWER_NAME);
    else if (viewer.phase == PHASE_FAILED)
        _snwprintf(title, 1024, L"%ls \x2014 error: %ls \x2014 %ls", BaseName(viewer.path), viewer.failure,
                   VIEWER_NAME);
    else
        _snwprintf(title, 1024, L"%ls \x2014 %ls", BaseName(viewer.path), VIEWER_NAME);
    title[1023] = 0;
    SetWindowTextW(viewer.window, title);
}

static void ShowProgress(void) {
    WCHAR text[800];
    if (viewer.phase == PHASE_FAILED) {
        _snwprintf(text, 800, L"error: %ls", viewer.failure);
    } else if (viewer.phase == PHASE_DONE) {
        _snwprintf(text, 800, L"decoded in %.0f ms%ls%ls%ls", viewer.decodeMs,
                   viewer.sound[0] ? L"  \x00b7  sound: " : L"", viewer.sound,
                   viewer.sound[0] ? L" (S plays it)" : L"");
    } else if (viewer.phase == PHASE_HELD) {
        _snwprintf(text, 800, L"thumbnail (press Space to decode)");
    } else if (viewer.phase == PHASE_DECODING) {
        _snwprintf(text, 800, L"band %u of %u", viewer.bandsDone + 1, viewer.bandCount);
    } else {
        text[0] = 0;
    }
    text[799] = 0;
    SetPart(PART_PROGRESS, text);
}

static void ShowFacts(void) {
    WCHAR text[64];
    SetPart(PART_NAME, viewer.path[0] ? BaseName(viewer.path) : L"Ctrl+O opens a picture");
    if (viewer.width) {
        _snwprintf(text, 64, L"%u \x00d7 %u", viewer.width, viewer.height);
        text[63] = 0;
        SetPart(PART_SIZE, text);
    } else {
        SetPart(PART_SIZE, L"");
    }
    SetPart(PART_DATE, viewer.path[0] ? viewer.date : L"");
    ShowProgress();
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
    InvalidateView(NULL);
}

static void FreeBacking(void) {
    if (!viewer.backDc) return;
    SelectObject(viewer.backDc, viewer.backOld);
    DeleteObject(viewer.backBitmap);
    DeleteDC(viewer.backDc);
    viewer.backDc = NULL;
    viewer.backBitmap = NULL;
}

static BOOL MakeBacking(int width, int height) {
    FreeBacking();
    viewer.viewWidth = width > 1 ? width : 1;
    viewer.viewHeight = height > 1 ? height : 1;
    HDC windowDc = GetDC(viewer.window);
    viewer.backDc = CreateCompatibleDC(windowDc);
    viewer.backBitmap = CreateCompatibleBitmap(windowDc, viewer.viewWidth, viewer.viewHeight);
    ReleaseDC(viewer.window, windowDc);
    if (!viewer.backDc || !viewer.backBitmap) {
        if (viewer.backBitmap) DeleteObject(viewer.backBitmap);
        if (viewer.backDc) DeleteDC(viewer.backDc);
        viewer.backDc = NULL;
        viewer.backBitmap = NULL;
        return FALSE;
    }
    viewer.backOld = (HBITMAP)SelectObject(viewer.backDc, viewer.backBitmap);
    SetStretchBltMode(viewer.backDc, HALFTONE);
    SetBrushOrgEx(viewer.backDc, 0, 0, NULL); /* required after choosing HALFTONE */
    ClearBacking();
    return TRUE;
}

/* ---- geometry ---- */

static void ClampOrigin(void) {
    int maxX = (int)viewer.width - viewer.viewWidth, maxY = (int)viewer.height - viewer.viewHeight;
    if (viewer.originX > maxX) viewer.originX = maxX;
    if (viewer.originY > maxY) viewer.originY = maxY;
    if (viewer.originX < 0) viewer.originX = 0;
    if (viewer.originY < 0) viewer.originY = 0;
}

/* Fit: shrink to the view keeping the aspect ratio (never enlarge), centred.
 * 1:1: centred when smaller than the view, else placed at -origin. */
static void PlacePicture(void) {
    int64_t w = viewer.width, h = viewer.height, vw = viewer.viewWidth, vh = viewer.viewHeight;
    int64_t dw = w, dh = h, left, top;
    if (viewer.fit) {
        if (w > vw || h > vh) {
            if (w * vh >= h * vw) {
                dw = vw;
                dh = (h * vw + w / 2) / w;
            } else {
                dh = vh;
                dw = (w * vh + h / 2) / h;
            }
            if (dw < 1) dw = 1;
            if (dh < 1) dh = 1;
        }
        left = (vw - dw) / 2;
        top = (vh - dh) / 2;
    } else {
        ClampOrigin();
        left = w <= vw ? (vw - w) / 2 : -viewer.originX;
        top = h <= vh ? (vh - h) / 2 : -viewer.originY;
    }
    SetRect(&viewer.picture, (int)left, (int)top, (int)(left + dw), (int)(top + dh));
}

/* Draws rows [y0, y0 + rows) of an image `imageWidth` × `imageHeight` from
 * the band DC into the picture's place, scaled to it. */
static void PaintRows(HDC band, uint32_t imageWidth, uint32_t imageHeight, uint32_t y0, uint32_t rows) {
    const RECT* p = &viewer.picture;
    int64_t pw = p->right - p->left, ph = p->bottom - p->top;
    int top = p->top + (int)((int64_t)y0 * ph / imageHeight);
    int bottom = p->top + (int)((int64_t)(y0 + rows) * ph / imageHeight);
    if (bottom <= 0 || top >= viewer.viewHeight) return; /* not in view */
    if (pw == imageWidth && ph == imageHeight) {
        /* 1:1: only the columns and rows the view shows */
        int x0 = p->left < 0 ? -p->left : 0;
        int x1 = (int)imageWidth;
        if (p->left + x1 > viewer.viewWidth) x1 = viewer.viewWidth - p->left;
        int r0 = top < 0 ? -top : 0;
        int r1 = (int)rows;
        if (top + r1 > viewer.viewHeight) r1 = viewer.viewHeight - top;
        if (x1 > x0 && r1 > r0)
            BitBlt(viewer.backDc, p->left + x0, top + r0, x1 - x0, r1 - r0, band, x0, r0, SRCCOPY);
    } else if (bottom > top) {
        StretchBlt(viewer.backDc, p->left, top, (int)pw, bottom - top, band, 0, 0, (int)imageWidth, (int)rows,
                   SRCCOPY);
    }
    RECT dirty = {p->left, top, p->right, bottom};
    InvalidateView(&dirty);
}

/* ---- decoding ---- */

static void StopDecode(void) {
    if (viewer.image) {
        if (viewer.band) FreeJpegBand(viewer.image);
        TermJpegImage(viewer.image);
    }
    viewer.image = NULL;
    viewer.band = NULL;
}

static void DrawFailureBanner(void) {
    RECT banner = {0, viewer.viewHeight - 48, viewer.viewWidth, viewer.viewHeight};
    if (banner.top < 0) banner.top = 0;
    HBRUSH brush = CreateSolidBrush(RGB(128, 0, 0));
    FillRect(viewer.backDc, &banner, brush);
    DeleteObject(brush);
    HGDIOBJ oldFont = SelectObject(viewer.backDc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(viewer.backDc, TRANSPARENT);
    SetTextColor(viewer.backDc, RGB(255, 255, 255));
    RECT text = banner;
    InflateRect(&text, -8, -4);
    DrawTextW(viewer.backDc, viewer.failure, -1, &text, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(viewer.backDc, oldFont);
    InvalidateView(&banner);
}

static void Fail(const WCHAR* reason) {
    _snwprintf(viewer.failure, 512, L"%ls", reason);
    viewer.failure[511] = 0;
    viewer.phase = PHASE_FAILED;
    StopDecode();
    DrawFailureBanner();
    UpdateTitle();
    ShowProgress();
    UpdateWindow(viewer.window);
    GdiFlush();
    WCHAR details[64];
    _snwprintf(details, 64, L"rows=%u", viewer.rowsDone);
    details[63] = 0;
    Report(L"error", details);
}

static void FailWithCode(uint32_t code, enum ViewerStage stage) {
    WCHAR reason[512];
    DescribeJpegFailure(code, stage, viewer.rowsDone, viewer.height, viewer.data, viewer.size, reason, 512);
    Fail(reason);
}

static double MillisecondsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

/* The thumbnail is small: decoded whole, at once, into the picture's place. */
static BOOL PaintThumbnail(void) {
    JpegImage* thumb = IsExifThumb(viewer.image) ? GetExifThumb(viewer.image) : NULL;
    if (!thumb) return FALSE;
    uint32_t width = GetJpegWidth(thumb), height = GetJpegHeight(thumb), rows = 0;
    if (!width || !height) return FALSE;
    HDC band = CreateJpegBand(thumb, viewer.window, viewer.budget);
    BOOL painted = FALSE;
    if (band && StartJpegImage(thumb) == 0) {
        for (uint32_t done = 0; done < height; done += rows) {
            if (GetJpegBand(thumb, &rows) != 0 || rows == 0) break;
            PaintRows(band, width, height, done, rows);
            painted = TRUE;
        }
    }
    FreeJpegBand(thumb);
    return painted;
}

static void BeginPhotograph(void) {
    viewer.band = CreateJpegBand(viewer.image, viewer.window, viewer.budget);
    if (!viewer.band) {
        FailWithCode(JD_E_NO_MEMORY, STAGE_SCAN_HEADER);
        return;
    }
    viewer.bandHeight = GetJpegBandHeight(viewer.image);
    viewer.bandCount = (viewer.height + viewer.bandHeight - 1) / viewer.bandHeight;
    uint32_t code = StartJpegImage(viewer.image);
    if (code != 0) {
        FailWithCode(code, STAGE_SCAN_HEADER);
        return;
    }
    viewer.phase = PHASE_DECODING;
    ShowProgress();
}

static void ReadFacts(void) {
    SYSTEMTIME time;
    if (GetJpegTime(viewer.image, &time, NULL) == 0)
        _snwprintf(viewer.date, 64, L"%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
                   time.wHour, time.wMinute, time.wSecond);
    else
        _snwprintf(viewer.date, 64, L"no date");
    viewer.date[63] = 0;
    viewer.sound[0] = 0;
    uint32_t length = GetExifSoundFileLen(viewer.image);
    if (length > 0 && length < MAX_PATH) {
        WCHAR name[MAX_PATH] = {0};
        GetExifSoundFile(viewer.image, name);
        name[length - 1] = 0;
        _snwprintf(viewer.sound, MAX_PATH, L"%ls", BaseName(name));
        viewer.sound[MAX_PATH - 1] = 0;
    }
}

/* Starts decoding the open file for the current view. `withThumbnail`
 * paints the thumbnail first; `keepBacking` leaves what is shown (a pan has
 * already moved it) until the bands paint over it. */
static void StartView(BOOL withThumbnail, BOOL keepBacking) {
    StopDecode();
    viewer.phase = PHASE_EMPTY;
    viewer.bandsDone = viewer.rowsDone = viewer.bandCount = 0;
    viewer.longestBandMs = 0;
    viewer.failure[0] = 0;
    if (!keepBacking) ClearBacking();
    if (!viewer.data) return;
    QueryPerformanceCounter(&viewer.started);
    viewer.image = InitJpegImage(viewer.data, viewer.size);
    if (!viewer.image) {
        FailWithCode(JD_E_NO_MEMORY, STAGE_HEADERS);
        return;
    }
    uint32_t code = ProcessJpegHeaders(viewer.image);
    viewer.width = GetJpegWidth(viewer.image);
    viewer.height = GetJpegHeight(viewer.image);
    ReadFacts();
    ShowFacts();
    if (code != 0) {
        FailWithCode(code, STAGE_HEADERS);
        return;
    }
    PlacePicture();
    UpdateTitle();
    if (withThumbnail && PaintThumbnail()) {
        if (viewer.holdAfterThumb && !viewer.held) {
            viewer.held = TRUE;
            viewer.phase = PHASE_HELD;
            ShowProgress();
            UpdateWindow(viewer.window);
            GdiFlush();
            Report(L"thumbnail", L"");
            return;
        }
    }
    BeginPhotograph();
}

static void FinishPhotograph(BOOL wholeImage) {
    uint32_t code = wholeImage ? EndJpegImage(viewer.image) : 0;
    viewer.decodeMs = MillisecondsSince(viewer.started);
    if (code != 0) {
        FailWithCode(code, STAGE_END);
        return;
    }
    StopDecode();
    viewer.phase = PHASE_DONE;
    ShowProgress();
    UpdateWindow(viewer.window);
    GdiFlush();
    WCHAR details[128];
    _snwprintf(details, 128, L"size=%ux%u bands=%u rows=%u ms=%.1f longest_band_ms=%.1f", viewer.width,
               viewer.height, viewer.bandsDone, viewer.rowsDone, viewer.decodeMs, viewer.longestBandMs);
    details[127] = 0;
    Report(L"done", details);
}

/* One band, then back to the message loop. */
static void DecodeNextBand(void) {
    if (viewer.phase != PHASE_DECODING) return;
    LARGE_INTEGER turn;
    QueryPerformanceCounter(&turn);
    uint32_t rows = 0, code = GetJpegBand(viewer.image, &rows);
    if (code != 0) {
        FailWithCode(code, STAGE_BANDS);
        return;
    }
    if (rows == 0) { /* nothing more: the record says the image is complete */
        FinishPhotograph(TRUE);
        return;
    }
    PaintRows(viewer.band, viewer.width, viewer.height, viewer.rowsDone, rows);
    double bandMs = MillisecondsSince(turn);
    if (bandMs > viewer.longestBandMs) viewer.longestBandMs = bandMs;
    viewer.rowsDone += rows;
    viewer.bandsDone++;
    if (viewer.rowsDone >= viewer.height) {
        FinishPhotograph(TRUE);
    } else if (viewer.picture.top + (int)viewer.rowsDone >= viewer.viewHeight &&
               viewer.picture.bottom - viewer.picture.top == (int)viewer.height) {
        FinishPhotograph(FALSE); /* 1:1: the rows below the view are not needed */
    } else {
        ShowProgress();
    }
}

/* ---- files ---- */

static void FreeFile(void) {
    StopDecode();
    free(viewer.data);
    viewer.data = NULL;
    viewer.size = 0;
}

static void OpenPicture(const WCHAR* path) {
    if (viewer.phase == PHASE_DECODING) { /* the decode under way is dropped with its record and band */
        WCHAR details[64];
        _snwprintf(details, 64, L"rows=%u of=%u", viewer.rowsDone, viewer.height);
        details[63] = 0;
        Report(L"cancelled", details);
    }
    FreeFile();
    _snwprintf(viewer.path, PATH_CHARS, L"%ls", path);
    viewer.path[PATH_CHARS - 1] = 0;
    viewer.width = viewer.height = 0;
    viewer.date[0] = viewer.sound[0] = 0;
    viewer.originX = viewer.originY = 0;
    viewer.phase = PHASE_EMPTY;
    ClearBacking();
    ShowFacts();

    WCHAR reason[600];
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    LARGE_INTEGER size;
    if (file == INVALID_HANDLE_VALUE) {
        _snwprintf(reason, 600, L"cannot open the file (Windows error %lu)", GetLastError());
    } else if (!GetFileSizeEx(file, &size)) {
        _snwprintf(reason, 600, L"cannot read the file (Windows error %lu)", GetLastError());
    } else if (size.QuadPart > 0x7FFFFFFF) {
        _snwprintf(reason, 600, L"the file is too large (%lld bytes; at most 2 GiB)", size.QuadPart);
    } else if (!(viewer.data = (uint8_t*)malloc(size.QuadPart ? (size_t)size.QuadPart : 1))) {
        _snwprintf(reason, 600, L"out of memory for the file (%lld bytes)", size.QuadPart);
    } else {
        DWORD got = 0, total = 0;
        while (total < size.QuadPart &&
               ReadFile(file, viewer.data + total, (DWORD)size.QuadPart - total, &got, NULL) && got)
            total += got;
        viewer.size = total;
        reason[0] = total == size.QuadPart ? 0 : L'!';
        if (reason[0]) _snwprintf(reason, 600, L"cannot read the file (Windows error %lu)", GetLastError());
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    reason[599] = 0;
    if (reason[0]) {
        free(viewer.data);
        viewer.data = NULL;
        viewer.size = 0;
        Fail(reason);
        return;
    }
    StartView(TRUE, FALSE);
}

static BOOL IsJpegName(const WCHAR* name) {
    const WCHAR* dot = wcsrchr(name, L'.');
    return dot && (_wcsicmp(dot, L".jpg") == 0 || _wcsicmp(dot, L".jpeg") == 0);
}

static int CompareNames(const void* a, const void* b) {
    const WCHAR* x = *(const WCHAR* const*)a;
    const WCHAR* y = *(const WCHAR* const*)b;
    int order = _wcsicmp(x, y);
    return order ? order : wcscmp(x, y);
}

/* Opens the JPEG `step` places after (or before) the open one among the
 * JPEG files of its folder, sorted by name, wrapping at either end. */
static void OpenNeighbour(int step) {
    if (!viewer.path[0]) return;
    WCHAR folder[PATH_CHARS], pattern[PATH_CHARS + 4], current[MAX_PATH];
    _snwprintf(folder, PATH_CHARS, L"%ls", viewer.path);
    folder[PATH_CHARS - 1] = 0;
    _snwprintf(current, MAX_PATH, L"%ls", BaseName(viewer.path));
    current[MAX_PATH - 1] = 0;
    folder[BaseName(viewer.path) - viewer.path] = 0;
    _snwprintf(pattern, PATH_CHARS + 4, L"%ls*", folder[0] ? folder : L".\\");
    pattern[PATH_CHARS + 3] = 0;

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
        qsort(names, count, sizeof *names, CompareNames);
        /* the open file's place, or where it would sort if it is gone */
        size_t at = 0;
        while (at < count && CompareNames(&names[at], &(const WCHAR*){current}) < 0) at++;
        BOOL present = at < count && CompareNames(&names[at], &(const WCHAR*){current}) == 0;
        size_t next;
        if (step > 0)
            next = present ? (at + 1) % count : at % count;
        else
            next = (at + count - 1) % count;
        WCHAR path[PATH_CHARS];
        _snwprintf(path, PATH_CHARS, L"%ls%ls", folder, names[next]);
        path[PATH_CHARS - 1] = 0;
        OpenPicture(path);
    }
    for (size_t i = 0; i < count; ++i) free(names[i]);
    free(names);
}

static void ChooseFile(void) {
    WCHAR path[PATH_CHARS] = {0};
    OPENFILENAMEW dialog = {0};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = viewer.window;
    dialog.lpstrFilter = L"JPEG pictures (*.jpg;*.jpeg)\0*.jpg;*.jpeg\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = PATH_CHARS;
    dialog.lpstrTitle = L"Open a picture";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    Report(L"open-dialog", L"");
    if (GetOpenFileNameW(&dialog)) OpenPicture(path);
}

static void PlayRelatedSound(void) {
    if (!viewer.sound[0]) {
        SetPart(PART_PROGRESS, L"this picture names no sound file");
        return;
    }
    WCHAR path[PATH_CHARS], text[PATH_CHARS + 64];
    _snwprintf(path, PATH_CHARS, L"%ls", viewer.path);
    path[PATH_CHARS - 1] = 0;
    path[BaseName(viewer.path) - viewer.path] = 0;
    wcsncat(path, viewer.sound, PATH_CHARS - wcslen(path) - 1);
    BOOL played = FALSE, found = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    if (!found)
        _snwprintf(text, PATH_CHARS + 64, L"sound: %ls is not beside the picture", viewer.sound);
    else if ((played = PlaySoundW(path, NULL, SND_FILENAME | SND_ASYNC | SND_NODEFAULT)))
        _snwprintf(text, PATH_CHARS + 64, L"playing %ls", viewer.sound);
    else
        _snwprintf(text, PATH_CHARS + 64, L"sound: %ls could not be played", viewer.sound);
    text[PATH_CHARS + 63] = 0;
    SetPart(PART_PROGRESS, text);
    WCHAR details[MAX_PATH + 32];
    _snwprintf(details, MAX_PATH + 32, L"name=\"%ls\" found=%d played=%d", viewer.sound, found ? 1 : 0,
               played ? 1 : 0);
    details[MAX_PATH + 31] = 0;
    Report(L"sound", details);
}

/* ---- 1:1 panning ---- */

static void PanBy(int dx, int dy) {
    if (viewer.fit || !viewer.data || viewer.phase == PHASE_EMPTY) return;
    int oldX = viewer.originX, oldY = viewer.originY;
    viewer.originX += dx;
    viewer.originY += dy;
    ClampOrigin();
    int moveX = viewer.originX - oldX, moveY = viewer.originY - oldY;
    if (!moveX && !moveY) return;
    /* show the moved picture at once; the new view is then decoded again */
    ScrollDC(viewer.backDc, -moveX, -moveY, NULL, NULL, NULL, NULL);
    InvalidateView(NULL);
    StartView(FALSE, TRUE);
}

static void ToggleFit(void) {
    viewer.fit = !viewer.fit;
    if (!viewer.fit) { /* 1:1 starts at the middle of the picture */
        viewer.originX = ((int)viewer.width - viewer.viewWidth) / 2;
        viewer.originY = ((int)viewer.height - viewer.viewHeight) / 2;
    }
    if (viewer.data) StartView(TRUE, FALSE);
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
    if (!MakeBacking(width, height)) {
        Fail(L"out of memory for the window's bitmap");
        return;
    }
    if (viewer.data) StartView(viewer.fit, FALSE);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) OnSize(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (viewer.backDc)
            BitBlt(dc, 0, 0, viewer.viewWidth, viewer.viewHeight, viewer.backDc, 0, 0, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;          /* the backing bitmap covers the view */
    case WM_ENTERSIZEMOVE: /* the system's sizing loop runs its own messages: keep decoding by timer */
        SetTimer(window, DECODE_TIMER, 1, NULL);
        return 0;
    case WM_EXITSIZEMOVE:
        KillTimer(window, DECODE_TIMER);
        return 0;
    case WM_TIMER:
        if (wParam == DECODE_TIMER) DecodeNextBand();
        return 0;
    case WM_KEYDOWN: {
        BOOL control = GetKeyState(VK_CONTROL) < 0;
        int stepX = viewer.viewWidth / 8 > 16 ? viewer.viewWidth / 8 : 16;
        int stepY = viewer.viewHeight / 8 > 16 ? viewer.viewHeight / 8 : 16;
        switch (wParam) {
        case VK_LEFT:
            if (viewer.fit)
                OpenNeighbour(-1);
            else
                PanBy(-stepX, 0);
            break;
        case VK_RIGHT:
            if (viewer.fit)
                OpenNeighbour(1);
            else
                PanBy(stepX, 0);
            break;
        case VK_UP:
            PanBy(0, -stepY);
            break;
        case VK_DOWN:
            PanBy(0, stepY);
            break;
        case VK_PRIOR:
            OpenNeighbour(-1);
            break;
        case VK_NEXT:
            OpenNeighbour(1);
            break;
        case 'F':
            ToggleFit();
            break;
        case 'S':
            PlayRelatedSound();
            break;
        case 'O':
            if (control) ChooseFile();
            break;
        case 'W':
            if (control) DestroyWindow(window);
            break;
        case VK_ESCAPE:
            DestroyWindow(window);
            break;
        case VK_SPACE:
            if (viewer.phase == PHASE_HELD) {
                QueryPerformanceCounter(&viewer.started); /* the wait is no part of the decode time */
                BeginPhotograph();
            }
            break;
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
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
    case WM_DESTROY:
        Report(L"closed", L"");
        KillTimer(window, DECODE_TIMER);
        FreeFile();
        FreeBacking();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

static void Usage(const WCHAR* problem) {
    WCHAR text[1024];
    _snwprintf(text, 1024,
               L"%ls\n\nbandjpeg-view [options] [FILE]\n\n"
               L"  --size WxH          size of the picture area\n"
               L"  --budget BYTES      memory budget for one band (default %u)\n"
               L"  --report FILE       append a line when the picture is painted, on an error,\n"
               L"                      after the thumbnail and when a sound is played\n"
               L"  --hold-after-thumb  after the first picture's thumbnail, wait for Space\n\n"
               L"Keys: Left/Right, PgUp/PgDn previous/next picture; F fit or 1:1; arrows or\n"
               L"dragging pan in 1:1; S plays the related sound; Ctrl+O opens; Esc, Ctrl+W close.",
               problem, DEFAULT_BUDGET);
    text[1023] = 0;
    MessageBoxW(NULL, text, VIEWER_NAME, MB_OK | (problem[0] ? MB_ICONERROR : MB_ICONINFORMATION));
}

/* Returns FALSE (after saying why) when the command line cannot be used. */
static BOOL ReadOptions(WCHAR* file) {
    int count = 0;
    WCHAR** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args) return TRUE;
    BOOL ok = TRUE;
    for (int i = 1; i < count && ok; ++i) {
        const WCHAR* a = args[i];
        BOOL hasValue = i + 1 < count;
        if (wcscmp(a, L"--report") == 0 && hasValue) {
            _snwprintf(viewer.reportPath, PATH_CHARS, L"%ls", args[++i]);
            viewer.reportPath[PATH_CHARS - 1] = 0;
        } else if (wcscmp(a, L"--hold-after-thumb") == 0) {
            viewer.holdAfterThumb = TRUE;
        } else if (wcscmp(a, L"--budget") == 0 && hasValue) {
            WCHAR* end;
            unsigned long value = wcstoul(args[++i], &end, 10);
            if (*end || value > 0xFFFFFFFFul) {
                Usage(L"--budget takes a number of bytes");
                ok = FALSE;
            }
            viewer.budget = (uint32_t)value;
        } else if (wcscmp(a, L"--size") == 0 && hasValue) {
            int w = 0, h = 0;
            if (swscanf(args[++i], L"%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 16384 || h > 16384) {
                Usage(L"--size takes WIDTHxHEIGHT, each 16 to 16384");
                ok = FALSE;
            }
            viewer.startViewWidth = w;
            viewer.startViewHeight = h;
        } else if (wcscmp(a, L"--help") == 0 || wcscmp(a, L"/?") == 0) {
            Usage(L"");
            ok = FALSE;
        } else if (a[0] == L'-' && a[1] == L'-') {
            WCHAR problem[300];
            _snwprintf(problem, 300, L"unknown option or missing value: %ls", a);
            problem[299] = 0;
            Usage(problem);
            ok = FALSE;
        } else if (!file[0]) {
            _snwprintf(file, PATH_CHARS, L"%ls", a);
            file[PATH_CHARS - 1] = 0;
        } else {
            Usage(L"only one FILE may be given");
            ok = FALSE;
        }
    }
    LocalFree(args);
    return ok;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    viewer.instance = instance;
    viewer.fit = TRUE;
    viewer.budget = DEFAULT_BUDGET;
    viewer.startViewWidth = 800;
    viewer.startViewHeight = 600;
    static WCHAR file[PATH_CHARS];
    if (!ReadOptions(file)) return 2;

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW windowClass = {0};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hIcon = LoadIcon(NULL, IDI_APPLICATION);
    windowClass.hbrBackground = NULL;
    windowClass.lpszClassName = L"BandJpegViewer";
    if (!RegisterClassExW(&windowClass)) return 1;

    viewer.window = CreateWindowExW(
        0, windowClass.lpszClassName, VIEWER_NAME, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
        CW_USEDEFAULT, viewer.startViewWidth, viewer.startViewHeight, NULL, NULL, instance, NULL);
    if (!viewer.window) return 1;
    viewer.status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0,
                                    0, viewer.window, NULL, instance, NULL);

    /* the window sized so that the picture area is exactly the size asked for */
    RECT statusRect, frame;
    GetWindowRect(viewer.status, &statusRect);
    SetRect(&frame, 0, 0, viewer.startViewWidth,
            viewer.startViewHeight + (statusRect.bottom - statusRect.top));
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(viewer.window, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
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
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else if (viewer.phase == PHASE_DECODING) {
            DecodeNextBand();
        } else {
            WaitMessage();
        }
    }
    return (int)message.wParam;
}
