// Placeholder until the Exif reader lands.
#include "bandjpeg.h"
#include "jpeg_image.h"

extern "C" {

BANDJPEG_API uint32_t GetJpegTime(JpegImage* image, SYSTEMTIME* systemTime, FILETIME* fileTime) {
    (void)image;
    (void)systemTime;
    (void)fileTime;
    return JD_E_NO_DATE;
}

BANDJPEG_API int IsExifThumb(JpegImage* image) {
    return image != nullptr && image->thumbnail != nullptr && image->thumbIsJpeg ? 1 : 0;
}

BANDJPEG_API JpegImage* GetExifThumb(JpegImage* image) { return image == nullptr ? nullptr : image->thumbnail; }

BANDJPEG_API uint32_t GetExifSoundFileLen(JpegImage* image) {
    return image == nullptr ? 0 : image->soundFileLength;
}

BANDJPEG_API int GetExifSoundFile(JpegImage* image, WCHAR* output) {
    (void)image;
    (void)output;
    return 1;
}

}  // extern "C"
