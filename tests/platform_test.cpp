// The platform stand-in: time conversion, the ANSI code page and the
// drawing calls behave as the platform's own do.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform.h"

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, by the era method
// (400-year cycles counted from March), independent of the stand-in's sum.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // January and February are counted with the year before, which puts the leap day at the very
    // end of a counted year.
    year -= month <= 2;
    // Integer division rounds towards zero, so negative years are shifted by 399 to round down:
    // year -1 gives -400 / 400, era -1.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    // Months run from March as 0, and (153 * m + 2) / 5 is the number of days before month m: 0
    // for March, 31 for April, 61 for May. May 6 is therefore day 61 + 5 = 66.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2004-05-06 the era is 5 and the day of era 1460 + 1 - 0 + 66 = 1527, so the result is 730485
    // + 1527 - 719468 = 12544.
    return era * 146097 + dayOfEra - 719468;
}

// Seconds from 1601-01-01 to 1970-01-01.
const int64_t kEpochGap = 11644473600;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// One tick is 100 nanoseconds, so a second has 10000000.
uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// Nothing is checked here, so the tests can also build impossible dates. The weekday stays 0 from
// the value initialisation.
SYSTEMTIME Moment(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                  uint16_t second = 0, uint16_t milliseconds = 0) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = milliseconds;
    return t;
}

TEST(PlatformTime, KnownMoments) {
    FILETIME out;
    SYSTEMTIME origin = Moment(1601, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&origin, &out));
    EXPECT_EQ(Ticks(out), 0u);
    SYSTEMTIME unixEpoch = Moment(1970, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&unixEpoch, &out));
    // This is the epoch gap in ticks: 11644473600 seconds times 10000000.
    EXPECT_EQ(Ticks(out), 116444736000000000u);

    SYSTEMTIME capture = Moment(2004, 5, 6, 7, 8, 9, 250);
    ASSERT_TRUE(SystemTimeToFileTime(&capture, &out));
    int64_t seconds = DaysFromCivil(2004, 5, 6) * 86400 + 7 * 3600 + 8 * 60 + 9 + kEpochGap;
    // The 250 milliseconds add 250 * 10000 = 2500000 ticks.
    EXPECT_EQ(Ticks(out), static_cast<uint64_t>(seconds) * 10000000u + 2500000u);
}

// The range spans two full 400-year cycles, 292194 days in all, and so includes century years of
// both kinds: 2000 and 2400 are leap years, 1700 and 1900 are not.
TEST(PlatformTime, EveryDayFrom1601To2400) {
    // Each day's midnight, against the independent day count.
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int year = 1601; year <= 2400; ++year) {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        for (int month = 1; month <= 12; ++month) {
            // The bool adds 1 to February's 28 in a leap year and 0 otherwise.
            int days = kDays[month - 1] + (month == 2 && leap);
            for (int day = 1; day <= days; ++day) {
                // The time is the last second of the day, which is why the expected sum adds 86399
                // seconds.
                SYSTEMTIME t = Moment(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                                      static_cast<uint16_t>(day), 23, 59, 59);
                FILETIME out;
                ASSERT_TRUE(SystemTimeToFileTime(&t, &out)) << year << "-" << month << "-" << day;
                int64_t seconds = DaysFromCivil(year, month, day) * 86400 + 86399 + kEpochGap;
                // ASSERT stops at the first wrong day; a single slip in the sum could otherwise
                // report a failure for each day after it.
                ASSERT_EQ(Ticks(out), static_cast<uint64_t>(seconds) * 10000000u)
                    << year << "-" << month << "-" << day;
            }
        }
    }
}

TEST(PlatformTime, ImpossibleDatesAreRefusedAndWriteNothing) {
    struct Case {
        SYSTEMTIME time;
        bool valid;
    };
    // The rows test both sides of the limits: 999 milliseconds pass and 1000 do not, and February
    // 29 passes in 2000 but not in 2100. 1600-12-31 is a real date but lies before tick 0.
    const Case cases[] = {
        {Moment(2004, 13, 1), false},
        {Moment(2004, 0, 1), false},
        {Moment(2004, 5, 0), false},
        {Moment(2004, 4, 31), false},
        {Moment(2004, 1, 32), false},
        {Moment(2001, 2, 29), false},
        {Moment(1900, 2, 29), false},
        {Moment(2100, 2, 29), false},
        {Moment(2000, 2, 29), true},
        {Moment(2004, 2, 29), true},
        {Moment(1600, 12, 31), false},
        {Moment(2004, 5, 6, 24), false},
        {Moment(2004, 5, 6, 0, 60), false},
        {Moment(2004, 5, 6, 0, 0, 60), false},
        {Moment(2004, 5, 6, 0, 0, 0, 1000), false},
        {Moment(2004, 5, 6, 23, 59, 59, 999), true},
    };
    for (const Case& c : cases) {
        // A different pattern in each half, so that a refused call which wrote either one is
        // noticed.
        FILETIME out{0xAAAAAAAAu, 0x55555555u};
        EXPECT_EQ(SystemTimeToFileTime(&c.time, &out), c.valid ? TRUE : FALSE)
            << c.time.wYear << "-" << c.time.wMonth << "-" << c.time.wDay << " " << c.time.wHour << ":"
            << c.time.wMinute << ":" << c.time.wSecond << "." << c.time.wMilliseconds;
        if (!c.valid) {
            EXPECT_EQ(out.dwLowDateTime, 0xAAAAAAAAu);
            EXPECT_EQ(out.dwHighDateTime, 0x55555555u);
        }
    }
}

TEST(PlatformCodePage, Windows1252ToWide) {
    // The bytes 0x80 - 0x9F that Windows-1252 defines; the others of that
    // range (0x81, 0x8D, 0x8F, 0x90, 0x9D) stay the C1 code of the same value.
    const uint16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    WCHAR wide[256];
    // The count is given explicitly because the first byte is a NUL, where a count of -1 would
    // stop.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all, 256, wide, 256), 256);
    for (int i = 0; i < 256; ++i) {
        // Outside 0x80 to 0x9F each byte keeps its value as a wide character, so the table needs
        // only 32 entries.
        uint16_t expected = i >= 0x80 && i <= 0x9F ? high[i - 0x80] : static_cast<uint16_t>(i);
        EXPECT_EQ(wide[i], expected) << i;
    }
    // Two values are written out again, so the check does not rest on the table and its index
    // alone.
    EXPECT_EQ(wide[0x80], 0x20AC);
    EXPECT_EQ(wide[0xE9], 0x00E9);
}

TEST(PlatformCodePage, CountsAndRefusals) {
    const char text[] = "caf\xE9";
    WCHAR wide[8];
    for (WCHAR& w : wide) w = 0x7777;
    // -1: up to and including the NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 5);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 5);
    EXPECT_EQ(wide[3], 0x00E9);
    EXPECT_EQ(wide[4], 0);
    // The fill behind the NUL survives: room for 8 does not mean 8 are written.
    EXPECT_EQ(wide[5], 0x7777);
    // An explicit count converts exactly that many bytes, NUL or not.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\0b", 3, wide, 8), 3);
    EXPECT_EQ(wide[1], 0);
    EXPECT_EQ(wide[2], 'b');

    struct Refusal {
        uint32_t codePage;
        const char* text;
        int bytes;
        int room;
    };
    // Each row has one thing wrong. In the row with room for 4, the four letters alone would fit,
    // but the NUL makes five and the whole call is refused.
    const Refusal refusals[] = {
        {CP_ACP, text, 0, 8},     // no bytes
        {CP_ACP, nullptr, 4, 8},  // no text
        {65001, text, 4, 8},      // another code page
        {CP_ACP, text, -1, 4},    // too little room for the NUL
        {CP_ACP, text, -2, 8},    // a count below -1
    };
    for (const Refusal& r : refusals) {
        // Refilled for each row, so that all eight elements can be checked and a partial
        // conversion would show.
        for (WCHAR& w : wide) w = 0x7777;
        EXPECT_EQ(MultiByteToWideChar(r.codePage, 0, r.text, r.bytes, wide, r.room), 0) << r.bytes;
        for (WCHAR w : wide) EXPECT_EQ(w, 0x7777);
    }
}

// biSizeImage is left at 0, so a size read back later was worked out by the platform. A positive
// height means bottom-up rows.
BITMAPINFO DibInfo(int32_t width, int32_t height, uint16_t bits = 24) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

TEST(PlatformGdi, DibSectionLayout) {
    HDC window = GetDC(nullptr);
    ASSERT_NE(window, nullptr);
    const int32_t widths[] = {1, 2, 3, 4, 5, 7, 640};
    // A row is three bytes per pixel, rounded up to a multiple of four: width 5 needs 15 bytes and
    // takes 16, width 7 needs 21 and takes 24, while width 4 fills its 12 exactly.
    const uint32_t strides[] = {4, 8, 12, 12, 16, 24, 1920};
    for (int i = 0; i < 7; ++i) {
        BITMAPINFO info = DibInfo(widths[i], 3);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_NE(bits, nullptr);
        HDC memory = CreateCompatibleDC(window);
        HGDIOBJ old = SelectObject(memory, bitmap);
        ASSERT_NE(old, nullptr);
        BITMAPINFOHEADER header;
        void* selectedBits = nullptr;
        // The header and pixel pointer are read back through the DC, and the pointer must be the
        // one that CreateDIBSection gave out.
        ASSERT_TRUE(GetSelectedDibSection(memory, &header, &selectedBits));
        EXPECT_EQ(selectedBits, bits);
        EXPECT_EQ(header.biSizeImage, strides[i] * 3) << widths[i];
        EXPECT_EQ(header.biHeight, 3);  // positive: bottom-up, as given
        // The whole block is there and starts cleared.
        const auto* pixels = static_cast<const uint8_t*>(bits);
        for (uint32_t b = 0; b < strides[i] * 3; ++b) ASSERT_EQ(pixels[b], 0) << b;
        // The DC's former bitmap goes back in first, because DeleteObject refuses a bitmap that is
        // still selected.
        EXPECT_EQ(SelectObject(memory, old), bitmap);
        EXPECT_EQ(DeleteObject(bitmap), TRUE);
        EXPECT_EQ(DeleteDC(memory), TRUE);
    }
    EXPECT_EQ(ReleaseDC(nullptr, window), 1);
}

TEST(PlatformGdi, RefusedDibSections) {
    HDC window = GetDC(nullptr);
    struct Case {
        BITMAPINFO info;
        uint32_t usage;
    };
    BITMAPINFO badSize = DibInfo(4, 4);
    badSize.bmiHeader.biSize = 12;
    BITMAPINFO compressed = DibInfo(4, 4);
    compressed.bmiHeader.biCompression = 1;
    // Each row departs from an acceptable 24-bit request in one way only, so a refusal can be
    // traced to that one value.
    const Case cases[] = {
        {DibInfo(4, 4, 32), DIB_RGB_COLORS},
        {DibInfo(0, 4), DIB_RGB_COLORS},
        {DibInfo(4, 0), DIB_RGB_COLORS},
        {badSize, DIB_RGB_COLORS},
        {compressed, DIB_RGB_COLORS},
        {DibInfo(4, 4), 1},
        // Just over the largest block the platform hands out.
        {DibInfo(65536, static_cast<int32_t>(PLATFORM_MAX_DIB_BYTES / (65536 * 3)) + 1), DIB_RGB_COLORS},
    };
    for (const Case& c : cases) {
        // Starts as some non-null address, so the null expected below proves that a refused call
        // clears the pointer.
        void* bits = &window;
        EXPECT_EQ(CreateDIBSection(window, &c.info, c.usage, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    // Exactly the largest block is given.
    BITMAPINFO largest = DibInfo(65536, static_cast<int32_t>(PLATFORM_MAX_DIB_BYTES / (65536 * 3)));
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(window, &largest, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bitmap, nullptr);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    ReleaseDC(nullptr, window);
}

TEST(PlatformGdi, SelectionRules) {
    HDC window = GetDC(nullptr);
    HDC first = CreateCompatibleDC(window);
    HDC second = CreateCompatibleDC(window);
    BITMAPINFO info = DibInfo(8, 8);
    // The pixel pointer is optional; a null here does not stop the bitmap from being made.
    HBITMAP bitmap = CreateDIBSection(window, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    // A memory DC holds its own bitmap, which is no DIB section.
    EXPECT_FALSE(GetSelectedDibSection(first, nullptr, nullptr));
    // The bitmap that comes back is the DC's own and is kept so it can be put back before the
    // clean-up.
    HGDIOBJ own = SelectObject(first, bitmap);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(GetSelectedDibSection(first, nullptr, nullptr));
    // Selected into one DC: not into another, and not deleted.
    EXPECT_EQ(SelectObject(second, bitmap), nullptr);
    EXPECT_EQ(DeleteObject(bitmap), FALSE);
    // Selecting what is already selected gives it back.
    EXPECT_EQ(SelectObject(first, bitmap), bitmap);
    // Nothing is selected into a window DC or a null one.
    EXPECT_EQ(SelectObject(window, own), nullptr);
    EXPECT_EQ(SelectObject(nullptr, bitmap), nullptr);
    EXPECT_EQ(SelectObject(first, own), bitmap);
    EXPECT_FALSE(GetSelectedDibSection(first, nullptr, nullptr));
    // The same call failed while the bitmap was selected; it succeeds now that the DC has its own
    // bitmap back.
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    EXPECT_EQ(DeleteDC(first), TRUE);
    EXPECT_EQ(DeleteDC(second), TRUE);
    EXPECT_EQ(DeleteDC(nullptr), FALSE);
    EXPECT_EQ(ReleaseDC(nullptr, window), 1);
}

}  // namespace
