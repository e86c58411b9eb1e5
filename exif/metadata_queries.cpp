// The Exif facts handed to the host: capture time, thumbnail record and
// sound-file name. They only read what the Exif reader left in the record.
#include <cstring>

#include "bandjpeg.h"
#include "exif_reader.h"
#include "failure.h"
#include "jpeg_image.h"

extern "C" {

BANDJPEG_API uint32_t BANDJPEG_CALL GetJpegTime(JpegImage* image, SYSTEMTIME* systemTime,
                                                FILETIME* fileTime) BANDJPEG_NOEXCEPT {
    if (image == nullptr) return JD_E_NO_DATE;
    return ExceptionToCode([image, systemTime, fileTime] {
        // The reader keeps only real dates, but the record is checked here
        // all the same: an impossible date is no date, never a success.
        ExifDate date;
        if (!ParseExifDate(image->dateTime, strnlen(image->dateTime, sizeof image->dateTime), &date))
            RaiseFailure(JD_E_NO_DATE);
        if (systemTime == nullptr && fileTime == nullptr) return JD_E_NO_TIME_OUTPUT;
        SYSTEMTIME time;
        std::memset(&time, 0, sizeof time);
        time.wYear = date.year;
        time.wMonth = date.month;
        time.wDay = date.day;
        time.wHour = date.hour;
        time.wMinute = date.minute;
        time.wSecond = date.second;
        // Both outputs are written only once both are known.
        FILETIME file = {0, 0};
        if (fileTime != nullptr && !SystemTimeToFileTime(&time, &file)) RaiseFailure(JD_E_NO_DATE);
        if (systemTime != nullptr) *systemTime = time;
        if (fileTime != nullptr) *fileTime = file;
        return 0u;
    });
}

BANDJPEG_API int BANDJPEG_CALL IsExifThumb(JpegImage* image) BANDJPEG_NOEXCEPT {
    return image != nullptr && image->thumbnail != nullptr && image->thumbIsJpeg ? 1 : 0;
}

BANDJPEG_API JpegImage* BANDJPEG_CALL GetExifThumb(JpegImage* image) BANDJPEG_NOEXCEPT {
    return image == nullptr ? nullptr : image->thumbnail;
}

BANDJPEG_API uint32_t BANDJPEG_CALL GetExifSoundFileLen(JpegImage* image) BANDJPEG_NOEXCEPT {
    return image == nullptr ? 0 : image->soundFileLength;
}

// Writes soundFileLength wide characters, the last one the NUL; the host
// sized output from GetExifSoundFileLen.
BANDJPEG_API int BANDJPEG_CALL GetExifSoundFile(JpegImage* image, WCHAR* output) BANDJPEG_NOEXCEPT {
    if (image == nullptr || image->soundFile == nullptr || image->soundFileLength == 0) return 1;
    int count = static_cast<int>(image->soundFileLength);
    MultiByteToWideChar(CP_ACP, 0, image->soundFile, count, output, count);
    return 1;
}

}  // extern "C"
