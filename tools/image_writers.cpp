/*
 * Turns rows of BGR pixels into BMP or PNM bytes on an OutputFile, and maps names and extensions
 * to formats. The caller takes a writer from MakeImageWriter, calls Begin once, PutRows for
 * successive runs of rows from the top, then Commit. The size set by Begin and a one-row buffer
 * are shared by the later calls. PNM rows stream out in order, while BMP rows are placed by offset
 * or gathered in memory. Writers hold the OutputFile by plain pointer, so it must outlive them.
 */
#include "image_writers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bandjpeg.h"
#include "dib_stride.h"

namespace {

// Changes A to Z alone, whatever the locale, so the other bytes of a UTF-8 name stay as they are.
std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Shifts rather than copies, so the host's byte order does not matter: 54 in 4 bytes gives 36 00
// 00 00 in hex.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bottom-up, so rows go to their place in a file; to a stream that cannot
// seek, the whole image is held until Commit (as djpeg does).
class BmpWriter : public ImageWriter {
  public:
    explicit BmpWriter(OutputFile* out) : out_(out) {}
    bool Begin(uint32_t width, uint32_t height, bool) override {
        width_ = width;
        height_ = height;
        stride_ = DibStride(width);
        uint8_t header[54] = {'B', 'M'};
        // The size field has 32 bits and the cast would drop anything above them; ImageFitsFormat
        // is the test for that.
        PutLittleEndian(header + 2, static_cast<uint32_t>(54 + stride_ * height), 4);
        PutLittleEndian(header + 10, 54, 4);
        PutLittleEndian(header + 14, 40, 4);
        PutLittleEndian(header + 18, width, 4);
        PutLittleEndian(header + 22, height, 4);  // positive: bottom-up
        PutLittleEndian(header + 26, 1, 2);
        PutLittleEndian(header + 28, 24, 2);
        PutLittleEndian(header + 30, BI_RGB, 4);
        // biSizeImage stays 0, which BI_RGB allows (and djpeg writes)
        row_.assign(stride_, 0);
        // A non-empty whole_ is also the mark by which PutRows and Commit know that the rows are
        // held back.
        if (!out_->Seekable()) whole_.assign(stride_ * height, 0);
        return out_->Write(header, sizeof header);
    }
    bool PutRows(const uint8_t* const* rows, uint32_t count) override {
        for (uint32_t k = 0; k < count; ++k, ++y_) {
            // y_ runs on across calls: with height 4 the first row given becomes file row 3, the
            // last one row 0. More than height_ rows in total would wrap the subtraction.
            uint64_t fileRow = height_ - 1 - y_;
            if (!whole_.empty()) {
                std::memcpy(&whole_[fileRow * stride_], rows[k], size_t{width_} * 3);
                continue;
            }
            std::memcpy(row_.data(), rows[k], size_t{width_} * 3);  // the padding stays zero
            if (!out_->WriteAt(54 + fileRow * stride_, row_.data(), row_.size())) return false;
        }
        return true;
    }
    // Begin has already sent the header, so the held rows follow it directly; with a seekable
    // output each row is in place by now.
    bool Commit() override { return whole_.empty() || out_->Write(whole_.data(), whole_.size()); }
    FileFailure Failure() const override { return out_->WriteFailure(); }

  private:
    OutputFile* out_;
    uint32_t width_ = 0, height_ = 0, y_ = 0;
    uint64_t stride_ = 0;
    std::vector<uint8_t> row_, whole_;
};

class PnmWriter : public ImageWriter {
  public:
    explicit PnmWriter(OutputFile* out) : out_(out) {}
    bool Begin(uint32_t width, uint32_t height, bool grey) override {
        width_ = width;
        grey_ = grey;
        char header[64];
        int n = std::snprintf(header, sizeof header, "%s\n%" PRIu32 " %" PRIu32 "\n255\n", grey ? "P5" : "P6",
                              width, height);
        row_.assign(size_t{width} * (grey ? 1 : 3), 0);
        return out_->Write(header, static_cast<size_t>(n));
    }
    bool PutRows(const uint8_t* const* rows, uint32_t count) override {
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* bgr = rows[k];
            if (grey_) {
                // One byte of each pixel is enough, as grey rows come with B = G = R.
                for (uint32_t x = 0; x < width_; ++x) row_[x] = bgr[3 * x];
            } else {
                for (uint32_t x = 0; x < width_; ++x) {
                    row_[3 * x] = bgr[3 * x + 2];
                    row_[3 * x + 1] = bgr[3 * x + 1];
                    row_[3 * x + 2] = bgr[3 * x];
                }
            }
            if (!out_->Write(row_.data(), row_.size())) return false;
        }
        return true;
    }
    bool Commit() override { return true; }
    FileFailure Failure() const override { return out_->WriteFailure(); }

  private:
    OutputFile* out_;
    uint32_t width_ = 0;
    bool grey_ = false;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakePngWriter(OutputFile* out);  // png_writer.cpp

bool ParseImageFormat(const std::string& name, ImageFormat* format) {
    std::string lower = Lower(name);
    if (lower == "bmp")
        *format = ImageFormat::kBmp;
    else if (lower == "ppm" || lower == "pgm" || lower == "pnm")
        *format = ImageFormat::kPnm;
    else if (lower == "png")
        *format = ImageFormat::kPng;
    else
        return false;
    return true;
}

bool FormatOfName(const std::string& path, ImageFormat* format) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "a.b/photo" has no extension. "photo."
    // passes here with an empty one, which ParseImageFormat refuses.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return ParseImageFormat(path.substr(dot + 1), format);
}

const char* ExtensionOf(ImageFormat format, bool grey) {
    switch (format) {
    case ImageFormat::kBmp:
        return ".bmp";
    case ImageFormat::kPnm:
        return grey ? ".pgm" : ".ppm";
    case ImageFormat::kPng:
        return ".png";
    }
    return "";
}

bool ImageFitsFormat(ImageFormat format, uint32_t width, uint32_t height) {
    // The product is taken in 64 bits so that it cannot wrap before the comparison. At a stride of
    // 60000 bytes, 71582 rows fit and 71583 do not.
    return format != ImageFormat::kBmp || 54 + uint64_t{DibStride(width)} * height <= 0xFFFFFFFFu;
}

std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, OutputFile* out) {
    switch (format) {
    case ImageFormat::kBmp:
        return std::make_unique<BmpWriter>(out);
    case ImageFormat::kPnm:
        return std::make_unique<PnmWriter>(out);
    case ImageFormat::kPng:
        return MakePngWriter(out);
    }
    return nullptr;
}
