// Image files written row by row from the band's BGR rows: BMP (24-bit,
// bottom-up like the band), PNM (P5 grey, P6 colour, as djpeg writes them)
// and PNG (8-bit grey or RGB, through libpng).
#ifndef BANDJPEG_TOOLS_IMAGE_WRITERS_H
#define BANDJPEG_TOOLS_IMAGE_WRITERS_H

#include <cstdint>
#include <memory>
#include <string>

#include "file_io.h"

enum class ImageFormat { kBmp, kPnm, kPng };

// "bmp", "ppm" or "pgm" (both PNM), "png", any case; false for others.
bool ParseImageFormat(const std::string& name, ImageFormat* format);
// The format OUT's extension names; false when it names none.
bool FormatOfName(const std::string& path, ImageFormat* format);
// The extension for an output of that format: grey PNM is ".pgm".
const char* ExtensionOf(ImageFormat format, bool grey);
bool FormatAvailable(ImageFormat format);  // PNG needs libpng in the build

class ImageWriter {
  public:
    virtual ~ImageWriter() = default;
    // Writes the header; a grey image's rows still come as BGR with B = G = R.
    virtual bool Begin(uint32_t width, uint32_t height, bool grey) = 0;
    // The next count rows, top-down, each width BGR pixels.
    virtual bool PutRows(const uint8_t* const* rows, uint32_t count) = 0;
    // Everything written; the file itself is committed by its OutputFile.
    virtual bool Commit() = 0;
    // Why the last call failed.
    virtual FileFailure Failure() const = 0;
};

std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, OutputFile* out);

// Whether the file of that format can hold the image (BMP's sizes are 32-bit).
bool ImageFitsFormat(ImageFormat format, uint32_t width, uint32_t height);

#endif
