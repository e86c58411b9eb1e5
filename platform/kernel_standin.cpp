// Kernel calls of the stand-in platform: time conversion and the ANSI code
// page (Windows-1252) to 16-bit wide characters.
#include "platform.h"

namespace {

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t DaysInMonth(uint32_t year, uint32_t month) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1601-01-01 to the first day of year (proleptic Gregorian).
uint64_t DaysBeforeYear(uint32_t year) {
    uint64_t y = year - 1601;
    return y * 365 + y / 4 - y / 100 + y / 400;
}

// Windows-1252 bytes 0x80-0x9F; the five the code page leaves undefined map
// to the same C1 control code, as the platform's own table does.
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

extern "C" {

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
    if (systemTime == nullptr || fileTime == nullptr) return FALSE;
    const SYSTEMTIME& t = *systemTime;
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999)
        return FALSE;
    uint64_t days = DaysBeforeYear(t.wYear);
    for (uint32_t month = 1; month < t.wMonth; ++month) days += DaysInMonth(t.wYear, month);
    days += t.wDay - 1u;
    uint64_t seconds = days * 86400 + t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
    uint64_t ticks = seconds * 10000000u + t.wMilliseconds * 10000u;
    fileTime->dwLowDateTime = static_cast<uint32_t>(ticks);
    fileTime->dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return TRUE;
}

int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* text, int byteCount, WCHAR* wide,
                        int wideCount) {
    (void)flags;
    if (codePage != CP_ACP || text == nullptr || byteCount == 0 || byteCount < -1 || wideCount < 0) return 0;
    int count = byteCount;
    if (count == -1) {
        count = 0;
        while (text[count] != '\0') ++count;
        ++count;  // the NUL is converted too
    }
    if (wideCount == 0) return count;
    if (wide == nullptr || wideCount < count) return 0;
    for (int i = 0; i < count; ++i) {
        auto byte = static_cast<uint8_t>(text[i]);
        wide[i] = byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte;
    }
    return count;
}

}  // extern "C"
