// Placeholder until the Exif reader lands: APP1 is passed over like any APPn.
#include "exif_reader.h"
#include "header_readers.h"

void ReadExifSegment(JpegImage* image) { SkipSegment(image); }
