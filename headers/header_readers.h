// Header reading: the marker walk and the readers of the segments before
// and at the scan (ITU-T T.81 B.2).
#ifndef BANDJPEG_HEADER_READERS_H
#define BANDJPEG_HEADER_READERS_H

#include <cstdint>

#include "jpeg_image.h"

void ReadStartOfImage(JpegImage* image);
void ReadHeaderSegments(JpegImage* image);
void SkipSegment(JpegImage* image);
void ReadRestartInterval(JpegImage* image);
void ReadQuantTables(JpegImage* image);
void ReadHuffmanTables(JpegImage* image);
void ReadFrameHeader(JpegImage* image);
void ReadScanHeader(JpegImage* image);
// APP0 and APP14: the JFIF and Adobe markers that tell RGB from YCbCr.
void ReadJfifSegment(JpegImage* image);
void ReadAdobeSegment(JpegImage* image);
// Whether the frame's three components are R, G, B rather than Y, Cb, Cr
// (false for a grey frame), by the markers read before the scan.
bool ComponentsAreRgb(const JpegImage* image);

// Natural position i -> index in the T.81 zigzag sequence.
extern const uint8_t zigzagIndex[64];
// 16384 * s[row] * s[column], s[0] = 1, s[k] = sqrt(2) cos(k pi / 16).
extern const uint16_t aanScale[64];

// Bytes of a HuffLookup block whose short codes take shortSpan prefixes.
inline uint32_t HuffLookupBytes(uint32_t shortSpan) { return 131588u - 512u * shortSpan; }

#endif
