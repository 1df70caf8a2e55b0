// PNG reading and writing through libpng, expanding every input form to RGBA.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "imageio/png_io.h"

namespace {

// libpng reports errors through a callback that must not return; the message
// is kept here and control goes back to the setjmp point of the caller.
struct PngErrorState {
    char message[256] = {};
};

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

struct FileCloser {
    std::FILE* file = nullptr;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

std::string systemReason() { return std::strerror(errno); }

// The parts that libpng may leave by longjmp hold no C++ objects with
// destructors; everything owned lives in the callers' frames.
bool readRows(png_structp png, png_infop info, std::FILE* file, PngImage& image, std::vector<uint8_t>& bytes,
              std::vector<png_bytep>& rows, PngErrorState& state, int64_t maxPixels, std::string& sizeError) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    if (static_cast<int64_t>(width) * static_cast<int64_t>(height) > maxPixels) {
        sizeError = "image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than " + std::to_string(maxPixels) + ")";
        return false;
    }

    // Everything to 8 or 16-bit RGBA; no gamma or colour-space handling is asked for.
    png_set_expand(png);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    if (!hasAlpha) png_set_add_alpha(png, bitDepth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int outDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (png_get_channels(png, info) != 4 || (outDepth != 8 && outDepth != 16) ||
        rowBytes != static_cast<size_t>(width) * 4 * (outDepth / 8)) {
        std::snprintf(state.message, sizeof state.message, "unexpected layout after expansion");
        return false;
    }
    bytes.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = bytes.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);

    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.bitDepth = outDepth;
    return true;
}

bool writeRows(png_structp png, png_infop info, std::FILE* file, const PngImage& image,
               std::vector<png_bytep>& rows, int compression) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Fixed settings so that the same pixels always give the same file.
    png_set_compression_level(png, compression < 0 ? 0 : (compression > 9 ? 9 : compression));
    png_set_compression_strategy(png, 0);
    png_set_compression_mem_level(png, 8);
    png_set_compression_window_bits(png, 15);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_write_rows(png, rows.data(), static_cast<png_uint_32>(rows.size()));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string readPng(const std::string& path, PngImage& image, int64_t maxPixels) {
    FileCloser closer;
    closer.file = std::fopen(path.c_str(), "rb");
    if (!closer.file) return "cannot open " + path + ": " + systemReason();

    unsigned char signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, closer.file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return path + " is not a PNG file";
    std::rewind(closer.file);

    PngErrorState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!png) return "cannot read " + path + ": out of memory";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "cannot read " + path + ": out of memory";
    }

    PngImage result;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    std::string sizeError;
    const bool ok = readRows(png, info, closer.file, result, bytes, rows, state, maxPixels, sizeError);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        if (!sizeError.empty()) return "cannot read " + path + ": " + sizeError;
        return "cannot read " + path + ": " + (state.message[0] ? state.message : "damaged PNG data");
    }

    const size_t count = static_cast<size_t>(result.width) * static_cast<size_t>(result.height) * 4;
    result.samples.resize(count);
    if (result.bitDepth == 16) {
        for (size_t i = 0; i < count; ++i)
            result.samples[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    } else {
        for (size_t i = 0; i < count; ++i) result.samples[i] = bytes[i];
    }
    image = std::move(result);
    return {};
}

std::string writePng(const std::string& path, const PngImage& image, int compression) {
    if (image.width <= 0 || image.height <= 0 || (image.bitDepth != 8 && image.bitDepth != 16) ||
        image.samples.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        return "cannot write " + path + ": invalid image";

    // Big-endian samples for 16 bits, as the format stores them.
    const size_t bytesPerSample = image.bitDepth / 8;
    const size_t rowBytes = static_cast<size_t>(image.width) * 4 * bytesPerSample;
    std::vector<uint8_t> bytes(rowBytes * static_cast<size_t>(image.height));
    if (image.bitDepth == 16) {
        for (size_t i = 0; i < image.samples.size(); ++i) {
            bytes[2 * i] = static_cast<uint8_t>(image.samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(image.samples[i] & 0xFF);
        }
    } else {
        for (size_t i = 0; i < image.samples.size(); ++i) bytes[i] = static_cast<uint8_t>(image.samples[i]);
    }
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = bytes.data() + y * rowBytes;

    FileCloser closer;
    closer.file = std::fopen(path.c_str(), "wb");
    if (!closer.file) return "cannot write " + path + ": " + systemReason();

    PngErrorState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!png) return "cannot write " + path + ": out of memory";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "cannot write " + path + ": out of memory";
    }
    const bool ok = writeRows(png, info, closer.file, image, rows, compression);
    png_destroy_write_struct(&png, &info);
    if (!ok) return "cannot write " + path + ": " + (state.message[0] ? state.message : "libpng failed");

    std::FILE* file = closer.file;
    closer.file = nullptr;
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) return "cannot write " + path + ": " + systemReason();
    return {};
}
