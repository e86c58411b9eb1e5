/* The loading thread of the viewer: everything that may wait on a file or
 * take a while before the first band, done away from the message loop. */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include "picture_loader.h"

#include <process.h>
#include <stdlib.h>

#include <strsafe.h>

#define READ_CHUNK (1u << 20) /* bytes per ReadFile, with a look at the request between */
#define MAX_FILE_BYTES ((size_t)0x7FFFFFFF)

/* What one loading thread needs. The thread frees the job at its end, while the picture goes to
   the window or is freed. latestRequest belongs to the caller and must stay valid until the thread
   has ended. */
typedef struct LoadJob {
    LoadedPicture* picture;
    HWND window;
    UINT message;
    uint32_t budget;
    volatile LONG* latestRequest;
} LoadJob;

/* Threads started and not yet finished; changed only by interlocked calls, as the starter and the
   loaders share it. */
static volatile LONG runningLoaders;

/* A load is stale once the shared number differs from its own. Nothing interrupts the thread: it
   notices at its next look. */
static BOOL GivenUp(const LoadJob* job) { return *job->latestRequest != job->picture->request; }

/* "what failed: the system's words (Windows error N)". */
static void DescribeWindowsError(const WCHAR* what, DWORD error, WCHAR* out, size_t outChars) {
    WCHAR words[256] = L"";
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                                  words, 256, NULL);
    /* The system's text can end in a full stop and a line break, which would split the line before
       the error number. */
    while (length > 0 && (words[length - 1] == L'\r' || words[length - 1] == L'\n' ||
                          words[length - 1] == L' ' || words[length - 1] == L'.'))
        words[--length] = 0;
    if (length)
        StringCchPrintfW(out, outChars, L"%ls: %ls (Windows error %lu)", what, words, error);
    else
        StringCchPrintfW(out, outChars, L"%ls (Windows error %lu)", what, error);
}

/* The whole file into memory, read to its end: a file that grows while it
 * is read, or one whose size the system cannot tell (a pipe), comes whole.
 * The file stays open to others meanwhile, who may even write, rename or
 * delete it. */
static void ReadWholeFile(const LoadJob* job) {
    LoadedPicture* picture = job->picture;
    HANDLE file =
        CreateFileW(picture->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        /* A non-empty failure text is what tells LoadThread to stop. */
        DescribeWindowsError(L"cannot open the file", GetLastError(), picture->failure, REASON_CHARS);
        return;
    }
    LARGE_INTEGER size;
    /* An unknown size counts as 0, so reading starts with one byte of room and grows. */
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) size.QuadPart = 0;
    if (size.QuadPart > (LONGLONG)MAX_FILE_BYTES) {
        StringCchPrintfW(picture->failure, REASON_CHARS, L"the file is too large (%lld bytes; at most 2 GiB)",
                         size.QuadPart);
        CloseHandle(file);
        return;
    }
    /* room for the size told and a byte more, where the end shows */
    size_t capacity = (size_t)size.QuadPart + 1, total = 0;
    uint8_t* data = (uint8_t*)malloc(capacity);
    if (!data)
        StringCchPrintfW(picture->failure, REASON_CHARS, L"out of memory for the file (%lld bytes)",
                         size.QuadPart);
    /* Giving up leaves part of the file and no failure text, so LoadThread has to test for both. */
    while (data && !GivenUp(job)) {
        if (total == capacity) { /* it grew, or its size was not told */
            /* Being full at this capacity means 0x80000000 bytes were read, one more than the
               limit. */
            if (capacity > MAX_FILE_BYTES) {
                StringCchCopyW(picture->failure, REASON_CHARS, L"the file is too large (more than 2 GiB)");
                break;
            }
            /* Doubles up to the limit plus one: 0x20000000 becomes 0x40000000, which is more than
               half the limit and so becomes 0x80000000. The extra byte is what reveals a file that
               is too large. */
            size_t grown = capacity <= MAX_FILE_BYTES / 2 ? capacity * 2 : MAX_FILE_BYTES + 1;
            uint8_t* bigger = (uint8_t*)realloc(data, grown);
            /* A failed realloc leaves the old block intact, and data still points to it. */
            if (!bigger) {
                StringCchPrintfW(picture->failure, REASON_CHARS,
                                 L"out of memory for the file (more than %llu bytes)",
                                 (unsigned long long)total);
                break;
            }
            data = bigger;
            capacity = grown;
        }
        /* There is room left here, so the chunk is at least 1 and a read of 0 bytes can only mean
           the end. A file of 3 bytes has capacity 4: after 3 bytes, one more is asked for and none
           comes. */
        DWORD got = 0, chunk = capacity - total < READ_CHUNK ? (DWORD)(capacity - total) : READ_CHUNK;
        if (!ReadFile(file, data + total, chunk, &got, NULL)) {
            DescribeWindowsError(L"cannot read the file", GetLastError(), picture->failure, REASON_CHARS);
            break;
        }
        if (got == 0) break; /* its end */
        total += got;
    }
    /* Stored after a failure too, so that FreeLoadedPicture releases the block. */
    picture->data = data;
    picture->size = (uint32_t)total;
    CloseHandle(file);
}

/* Needs the header walk to have run. It is called even if that walk failed, to show whatever facts
   can be had. */
static void ReadFacts(LoadedPicture* picture) {
    SYSTEMTIME time;
    if (GetJpegTime(picture->image, &time, NULL) == 0)
        StringCchPrintfW(picture->date, DATE_CHARS, L"%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth,
                         time.wDay, time.wHour, time.wMinute, time.wSecond);
    else
        StringCchCopyW(picture->date, DATE_CHARS, L"no date");
    uint32_t length = GetExifSoundFileLen(picture->image);
    /* A longer name would not fit the buffer; the sound then stays empty, as calloc left it. */
    if (length > 0 && length < MAX_PATH) {
        WCHAR name[MAX_PATH] = {0};
        GetExifSoundFile(picture->image, name);
        name[length - 1] = 0;
        /* Keeps what follows the last separator: "C:\snd\a.wav" becomes "a.wav". */
        const WCHAR* base = name;
        for (const WCHAR* p = name; *p; ++p)
            if (*p == L'\\' || *p == L'/' || *p == L':') base = p + 1;
        StringCchCopyW(picture->sound, MAX_PATH, base);
    }
}

/* The thumbnail, whole, into a bitmap of its own (scaled down when it is
 * larger than KEPT_THUMBNAIL_SIDE). One that fails to decode is dropped. */
static void DecodeThumbnail(const LoadJob* job) {
    LoadedPicture* picture = job->picture;
    JpegImage* thumb = IsExifThumb(picture->image) ? GetExifThumb(picture->image) : NULL;
    if (!thumb) return;
    /* A second call answers how the thumbnail's own header walk ended. */
    picture->thumbCode = ProcessJpegHeaders(thumb);
    picture->thumbStage = STAGE_HEADERS;
    if (picture->thumbCode) return;
    uint32_t width = GetJpegWidth(thumb), height = GetJpegHeight(thumb);
    if (!width || !height) return;
    /* Set before anything is drawn, so the true size is known even if the bitmap is dropped later. */
    picture->thumbWidth = width;
    picture->thumbHeight = height;
    uint32_t keptWidth = width, keptHeight = height, longest = width > height ? width : height;
    if (longest > KEPT_THUMBNAIL_SIDE) {
        /* The longer side becomes the limit and the other keeps the proportion: with limit S, 4S
           by S becomes S by S/4. The 64-bit product cannot wrap, and a very thin picture whose
           short side rounds to 0 gets 1. */
        keptWidth = (uint32_t)((uint64_t)width * KEPT_THUMBNAIL_SIDE / longest);
        keptHeight = (uint32_t)((uint64_t)height * KEPT_THUMBNAIL_SIDE / longest);
        if (!keptWidth) keptWidth = 1;
        if (!keptHeight) keptHeight = 1;
    }
    BITMAPINFO info = {0};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = (LONG)keptWidth;
    info.bmiHeader.biHeight = -(LONG)keptHeight; /* top-down */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HDC dc = bitmap ? CreateCompatibleDC(NULL) : NULL;
    /* Covers a failed bitmap as well as a failed DC. */
    if (!dc) {
        if (bitmap) DeleteObject(bitmap);
        return;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    SetStretchBltMode(dc, HALFTONE);
    /* Windows asks for the brush origin to be set again after choosing HALFTONE. */
    SetBrushOrgEx(dc, 0, 0, NULL);
    /* Without a band nothing is drawn and no code is recorded; done stays 0 and the bitmap is
       dropped below. */
    HDC band = CreateJpegBand(thumb, job->window, job->budget);
    uint32_t done = 0, rows = 0, code = 0;
    if (band && (code = StartJpegImage(thumb)) != 0) {
        picture->thumbCode = code;
        picture->thumbStage = STAGE_SCAN_HEADER;
    } else if (band) {
        while (done < height && !GivenUp(job)) {
            if ((code = GetJpegBand(thumb, &rows)) != 0) {
                picture->thumbCode = code;
                picture->thumbStage = STAGE_BANDS;
                picture->thumbRows = done;
            }
            /* No rows means no progress, so going on could loop forever. */
            if (code != 0 || rows == 0) break;
            if (keptWidth == width && keptHeight == height) {
                BitBlt(dc, 0, (int)done, (int)width, (int)rows, band, 0, 0, SRCCOPY);
            } else {
                /* Each edge is scaled from the top of the picture, so bands meet without gaps or
                   overlap. With height 480 kept as 160, bands of 16 rows fill 0 to 5, 5 to 10 and
                   10 to 16. A band too thin to reach a new row is skipped. */
                int top = (int)((uint64_t)done * keptHeight / height);
                int bottom = (int)((uint64_t)(done + rows) * keptHeight / height);
                if (bottom > top)
                    StretchBlt(dc, 0, top, (int)keptWidth, bottom - top, band, 0, 0, (int)width, (int)rows,
                               SRCCOPY);
            }
            done += rows;
        }
    }
    if (band) FreeJpegBand(thumb);
    GdiFlush(); /* the drawing is this thread's until flushed */
    /* The bitmap must leave the DC before it can be deleted or handed on. */
    SelectObject(dc, old);
    DeleteDC(dc);
    /* Stopped early by an error, a newer request or missing rows. A recorded thumbCode stays to
       explain it. */
    if (done < height) {
        DeleteObject(bitmap);
        return;
    }
    /* From here FreeLoadedPicture is responsible for the bitmap. */
    picture->thumbnail = bitmap;
    picture->keptWidth = keptWidth;
    picture->keptHeight = keptHeight;
}

static unsigned __stdcall LoadThread(void* argument) {
    LoadJob* job = (LoadJob*)argument;
    LoadedPicture* picture = job->picture;
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceCounter(&start);
    ReadWholeFile(job);
    if (!picture->failure[0] && !GivenUp(job)) {
        if (!(picture->image = InitJpegImage(picture->data, picture->size))) {
            StringCchCopyW(picture->failure, REASON_CHARS, L"out of memory for the image record");
        } else {
            /* A header failure is kept as a code, not as failure text, and the picture is still
               delivered with it. */
            picture->headerCode = ProcessJpegHeaders(picture->image);
            picture->width = GetJpegWidth(picture->image);
            picture->height = GetJpegHeight(picture->image);
            ReadFacts(picture);
            if (!GivenUp(job)) DecodeThumbnail(job);
        }
    }
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    picture->loadMs = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    /* A successful post hands the picture to the window, so it must not be touched afterwards.
       Otherwise it is freed here. A request that goes stale after the post still arrives. */
    if (GivenUp(job) || !PostMessageW(job->window, job->message, 0, (LPARAM)picture))
        FreeLoadedPicture(picture);
    free(job);
    /* Comes last, so a count of zero means that no loader still uses a job, a picture or
       latestRequest. */
    InterlockedDecrement(&runningLoaders);
    return 0;
}

/* TRUE means a thread was started, not that a message will come, since a stale load ends silently.
   On FALSE nothing is left behind. The path is copied, so the caller's string may go. */
BOOL StartLoadingPicture(const WCHAR* path, HWND window, UINT message, uint32_t budget, LONG request,
                         volatile LONG* latestRequest) {
    LoadJob* job = (LoadJob*)calloc(1, sizeof *job);
    /* Zeroed memory matters: empty texts and null handles mean "none" to the thread and to
       FreeLoadedPicture. */
    LoadedPicture* picture = (LoadedPicture*)calloc(1, sizeof *picture);
    if (!job || !picture) {
        free(job);
        free(picture);
        return FALSE;
    }
    picture->request = request;
    StringCchCopyW(picture->path, PATH_CHARS, path);
    job->picture = picture;
    job->window = window;
    job->message = message;
    job->budget = budget;
    job->latestRequest = latestRequest;
    /* Counted before the thread exists, so that a fast loader cannot decrement first and
       WaitForLoaders cannot miss it. */
    InterlockedIncrement(&runningLoaders);
    uintptr_t thread = _beginthreadex(NULL, 0, LoadThread, job, 0, NULL);
    if (!thread) {
        InterlockedDecrement(&runningLoaders);
        free(job);
        free(picture);
        return FALSE;
    }
    /* Closing the handle does not stop the thread; runningLoaders tracks it from now on. */
    CloseHandle((HANDLE)thread);
    return TRUE;
}

/* Accepts a picture at any point of loading, as unset fields are null. The image record goes
   before the bytes it was made from. */
void FreeLoadedPicture(LoadedPicture* picture) {
    if (!picture) return;
    if (picture->image) TermJpegImage(picture->image);
    if (picture->thumbnail) DeleteObject(picture->thumbnail);
    free(picture->data);
    free(picture);
}

/* Only waits: changing the latest request first lets the loaders stop early. With 0 milliseconds
   it checks once. */
BOOL WaitForLoaders(DWORD milliseconds) {
    DWORD start = GetTickCount();
    while (InterlockedCompareExchange(&runningLoaders, 0, 0) != 0) {
        /* The unsigned difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is
           32 ms. */
        if (GetTickCount() - start >= milliseconds) return FALSE;
        Sleep(5);
    }
    return TRUE;
}
