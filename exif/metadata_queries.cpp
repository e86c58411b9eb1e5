// The Exif facts handed to the host: capture time, thumbnail record and
// sound-file name. They only read what the Exif reader left in the record.
#include <cstdio>
#include <cstring>

#include "bandjpeg.h"
#include "failure.h"
#include "jpeg_image.h"

extern "C" {

BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegTime(JpegImage* image, SYSTEMTIME* systemTime,
                                                FILETIME* fileTime) {
    if (image == nullptr) return JD_E_NO_DATE;
    return ExceptionToCode([image, systemTime, fileTime] {
        // A date written as zeros ("0000:00:00 00:00:00") counts as none.
        if (image->dateTime[0] == '\0' || image->dateTime[0] == '0') return JD_E_NO_DATE;
        if (systemTime == nullptr && fileTime == nullptr) return JD_E_NO_TIME_OUTPUT;
        SYSTEMTIME own;
        SYSTEMTIME* time = systemTime != nullptr ? systemTime : &own;
        std::memset(time, 0, sizeof(SYSTEMTIME));
        // Numbers not read (the text ends or stops matching) stay 0.
        int fields[6] = {0, 0, 0, 0, 0, 0};
        std::sscanf(image->dateTime, "%d:%d:%d %d:%d:%d", &fields[0], &fields[1], &fields[2], &fields[3],
                    &fields[4], &fields[5]);
        time->wYear = static_cast<uint16_t>(fields[0]);
        time->wMonth = static_cast<uint16_t>(fields[1]);
        time->wDay = static_cast<uint16_t>(fields[2]);
        time->wHour = static_cast<uint16_t>(fields[3]);
        time->wMinute = static_cast<uint16_t>(fields[4]);
        time->wSecond = static_cast<uint16_t>(fields[5]);
        if (fileTime != nullptr) {
            // An impossible date leaves 0 (1601-01-01), not the host's old value.
            fileTime->dwLowDateTime = 0;
            fileTime->dwHighDateTime = 0;
            SystemTimeToFileTime(time, fileTime);
        }
        return 0u;
    });
}

BANDJPEG_API int BANDJPEG_CALL IsExifThumb(JpegImage* image) {
    return image != nullptr && image->thumbnail != nullptr && image->thumbIsJpeg ? 1 : 0;
}

BANDJPEG_API JpegImage* BANDJPEG_CALL GetExifThumb(JpegImage* image) {
    return image == nullptr ? nullptr : image->thumbnail;
}

BANDJPEG_API uint32_t BANDJPEG_CALL GetExifSoundFileLen(JpegImage* image) {
    return image == nullptr ? 0 : image->soundFileLength;
}

// Writes soundFileLength wide characters, the last one the NUL; the host
// sized output from GetExifSoundFileLen.
BANDJPEG_API int BANDJPEG_CALL GetExifSoundFile(JpegImage* image, WCHAR* output) {
    if (image == nullptr || image->soundFile == nullptr || image->soundFileLength == 0) return 1;
    int count = static_cast<int>(image->soundFileLength);
    MultiByteToWideChar(CP_ACP, 0, image->soundFile, count, output, count);
    return 1;
}

}  // extern "C"
