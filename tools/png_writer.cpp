// PNG through libpng; compiled to "not available" where the build has none.
#include <cstring>
#include <vector>

#include "image_writers.h"

#ifdef BANDJPEG_HAVE_PNG
#include <png.h>

#include <csetjmp>

namespace {

// Turns bands of three-byte pixels into an 8-bit PNG, grey or colour, passing libpng's output to a
// borrowed OutputFile. Begin must succeed before PutRows, which may run repeatedly, and Commit
// comes last. A libpng error lands in OnError and jumps back into the method under way, which
// returns false; Failure then gives the reason.
class PngWriter : public ImageWriter {
  public:
    explicit PngWriter(OutputFile* out) : out_(out) {}
    ~PngWriter() override {
        if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
    }
    bool Begin(uint32_t width, uint32_t height, bool grey) override {
        width_ = width;
        grey_ = grey;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
        if (png_ == nullptr) return NoMemory();
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return NoMemory();
        // Allocated before setjmp, so no error jump can cross the vector's allocation.
        if (grey) row_.assign(width, 0);
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_write_fn(png_, this, OnWrite, OnFlush);
        png_set_IHDR(png_, info_, width, height, 8, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        if (!grey) png_set_bgr(png_);  // the band's order, swapped by libpng
        return true;
    }
    bool PutRows(const uint8_t* const* rows, uint32_t count) override {
        // Set again in each method that writes: Begin's jump target died when Begin returned.
        if (setjmp(png_jmpbuf(png_))) return false;
        for (uint32_t k = 0; k < count; ++k) {
            if (grey_) {
                // The first of each pixel's three bytes stands for the grey value: x = 2 reads
                // byte 6.
                for (uint32_t x = 0; x < width_; ++x) row_[x] = rows[k][3 * x];
                png_write_row(png_, row_.data());
            } else {
                png_write_row(png_, rows[k]);
            }
        }
        return true;
    }
    bool Commit() override {
        if (setjmp(png_jmpbuf(png_))) return false;
        // Writes the closing chunk, without which the PNG is incomplete.
        png_write_end(png_, info_);
        return true;
    }
    FileFailure Failure() const override {
        // An empty message means libpng itself had no complaint, so the file's own failure is the
        // reason.
        if (!pngMessage_.empty()) return {out_->WriteFailure().path, "cannot write the PNG: " + pngMessage_};
        return out_->WriteFailure();
    }

  private:
    bool NoMemory() {
        pngMessage_ = "out of memory";
        return false;
    }
    static void OnWrite(png_structp png, png_bytep data, size_t size) {
        auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
        // png_error does not return; it reaches OnError, which recognises this exact text.
        if (!self->out_->Write(data, size)) png_error(png, "write failed");
    }
    static void OnFlush(png_structp) {}
    static void OnError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
        if (std::strcmp(message, "write failed") != 0) self->pngMessage_ = message;
        // libpng requires that an error handler never return.
        png_longjmp(png, 1);
    }
    static void OnWarning(png_structp, png_const_charp) {}

    OutputFile* out_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    uint32_t width_ = 0;
    bool grey_ = false;
    std::vector<uint8_t> row_;
    std::string pngMessage_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakePngWriter(OutputFile* out) { return std::make_unique<PngWriter>(out); }
bool FormatAvailable(ImageFormat) { return true; }

#else

std::unique_ptr<ImageWriter> MakePngWriter(OutputFile*) { return nullptr; }
// Without libpng only PNG is refused, matching the null writer above.
bool FormatAvailable(ImageFormat format) { return format != ImageFormat::kPng; }

#endif
