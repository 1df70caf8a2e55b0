// PNG reading and writing through libpng, expanding every input form to RGBA.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "imageio/icc_profile.h"
#include "imageio/png_io.h"
#include "imageio/png_io_reader.h"

#include <sys/stat.h>

namespace gf {

namespace {

// libpng reports errors through a callback that must not return; the message
// is kept here and control goes back to the setjmp point of the caller.
struct PngErrorState {
    char message[256] = {};
    int writeErrno = 0;  // the system's reason when a write of the file failed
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
bool readRows(png_structp png, png_infop info, std::FILE* file, PngImage& image, std::vector<png_bytep>& rows,
              std::vector<uint8_t>& rowBuffer, PngErrorState& state, int64_t maxPixels, const PngHeaderCheck& check,
              std::string& sizeError, bool& widened, bool checked) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // The signature was read already: a pipe cannot go back to it.
    png_set_sig_bytes(png, 8);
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
    if (check && !checked) {
        sizeError = check(static_cast<int32_t>(width), static_cast<int32_t>(height), bitDepth == 16 ? 16 : 8).message;
        if (!sizeError.empty()) return false;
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
    // The rows land in the samples' own memory: 16-bit ones in this
    // machine's byte order; 8-bit ones of an interlaced file packed at its
    // start and widened after, since each pass revisits earlier rows.
    if (outDepth == 16) {
        const uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        if (first == 1) png_set_swap(png);
    }
    image.samples.resize(static_cast<size_t>(width) * height * 4);
    if (outDepth == 8 && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
        // One row at a time through a small buffer, widened into the samples
        // while it is in the cache: no pass over the whole image after.
        rowBuffer.resize(rowBytes);
        uint16_t* out = image.samples.data();
        for (png_uint_32 y = 0; y < height; ++y, out += rowBytes) {
            png_read_row(png, rowBuffer.data(), nullptr);
            const uint8_t* in = rowBuffer.data();
            for (size_t i = 0; i < rowBytes; ++i) out[i] = in[i];
        }
        widened = true;
    } else {
        auto* bytes = reinterpret_cast<uint8_t*>(image.samples.data());
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = bytes + y * rowBytes;
        png_read_image(png, rows.data());
    }
    png_read_end(png, nullptr);

    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.bitDepth = outDepth;
    return true;
}

// libpng's output into a descriptor, keeping the system's reason of a
// failed write (libpng itself only says "Write Error").
void writeToDescriptor(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(png_get_io_ptr(png)));
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            state->writeErrno = n < 0 ? errno : ENOSPC;
            png_error(png, "Write Error");
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void flushNothing(png_structp) {}

// The chunks of PngColourChunks, as the project's own writer makes them.
void setColourChunks(png_structp png, png_infop info, PngColourChunks colour, const std::vector<uint8_t>* profile) {
    if (colour == PngColourChunks::none) return;
    if (colour == PngColourChunks::srgb) {
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        return;
    }
    if (colour == PngColourChunks::linear) png_set_gAMA_fixed(png, info, PNG_FP_1);
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    if (colour == PngColourChunks::rec709 && !profile->empty())
        png_set_iCCP(png, info, "Rec. 709", PNG_COMPRESSION_TYPE_BASE, profile->data(),
                     static_cast<png_uint_32>(profile->size()));
}

// text and profile are made by the caller: nothing with a destructor may live here, where
// libpng's errors jump out past it.
bool writeRows(png_structp png, png_infop info, intptr_t fd, int32_t width, int32_t height, int bitDepth,
               int compression, const PngRowSource& source, std::vector<uint8_t>& row, const PngMetadata* metadata,
               std::vector<png_text>& text, const std::vector<uint8_t>& profile) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, reinterpret_cast<void*>(fd), writeToDescriptor, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Fixed settings so that the same pixels always give the same file.
    png_set_compression_level(png, compression < 0 ? 0 : (compression > 9 ? 9 : compression));
    png_set_compression_strategy(png, 0);
    png_set_compression_mem_level(png, 8);
    png_set_compression_window_bits(png, 15);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    if (metadata) {
        if (!text.empty()) png_set_text(png, info, text.data(), static_cast<int>(text.size()));
        if (metadata->aspectNum != metadata->aspectDen)
            png_set_pHYs(png, info, metadata->aspectDen, metadata->aspectNum, PNG_RESOLUTION_UNKNOWN);
        setColourChunks(png, info, metadata->colour, &profile);
    }
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        source(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

// Why metadata cannot be written, or an empty string.
std::string metadataError(const PngMetadata* metadata) {
    if (!metadata) return {};
    for (const auto& entry : metadata->text)
        if (entry.first.empty() || entry.first.size() > 79) return "a text keyword must be 1..79 characters";
    // pHYs holds 31-bit numbers (the caller gives the ratio in lowest terms).
    if (metadata->aspectNum == 0 || metadata->aspectDen == 0 || metadata->aspectNum > 0x7FFFFFFFu ||
        metadata->aspectDen > 0x7FFFFFFFu)
        return "pixel aspect ratio out of range";
    return {};
}

}  // namespace

// Through our own reader when the file is a regular one it takes, else libpng.
static HostError readPngFrom(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check,
                             bool ownFirst) {
    FileCloser closer;
    closer.file = std::fopen(path.c_str(), "rb");
    if (!closer.file) return HostError::input("cannot open " + path + ": " + systemReason());

    unsigned char signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, closer.file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return HostError::input(path + " is not a PNG file");

    bool checked = false;
    struct stat fileInfo;
    if (ownFirst && fstat(fileno(closer.file), &fileInfo) == 0 && S_ISREG(fileInfo.st_mode)) {
        std::string refusal;
        switch (readPngOwn(closer.file, static_cast<int64_t>(fileInfo.st_size), image, maxPixels, check, refusal, checked)) {
        case PngOwnRead::Done:
            return HostError::none();
        case PngOwnRead::Refused:
            return HostError::input("cannot read " + path + ": " + refusal);
        case PngOwnRead::HandOver:
            if (std::fseek(closer.file, 8, SEEK_SET) != 0) return HostError::input("cannot read " + path + ": " + systemReason());
            break;
        }
    }

    PngErrorState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!png) return HostError::input("cannot read " + path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return HostError::input("cannot read " + path + ": out of memory");
    }

    PngImage result;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> rowBuffer;
    std::string sizeError;
    bool widened = false;
    const bool ok =
        readRows(png, info, closer.file, result, rows, rowBuffer, state, maxPixels, check, sizeError, widened, checked);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        if (!sizeError.empty()) return HostError::input("cannot read " + path + ": " + sizeError);
        return HostError::input("cannot read " + path + ": " + (state.message[0] ? state.message : "damaged PNG data"));
    }

    if (result.bitDepth == 8 && !widened) {
        // Widened in place from the end, where no packed byte still unread lies.
        auto* bytes = reinterpret_cast<const uint8_t*>(result.samples.data());
        for (size_t i = result.samples.size(); i-- > 0;) result.samples[i] = bytes[i];
    }
    image = std::move(result);
    return HostError::none();
}

HostError readPng(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check) {
    return readPngFrom(path, image, maxPixels, check, true);
}

HostError readPngThroughLibpng(const std::string& path, PngImage& image, int64_t maxPixels,
                               const PngHeaderCheck& check) {
    return readPngFrom(path, image, maxPixels, check, false);
}

HostError writePng(const std::string& path, const PngImage& image, int compression, const PngMetadata* metadata) {
    // Refused before the file is made.
    const std::string refused = metadataError(metadata);
    if (!refused.empty()) return HostError::failure("cannot write " + path + ": " + refused);
    if (image.width <= 0 || image.height <= 0 || (image.bitDepth != 8 && image.bitDepth != 16) ||
        image.samples.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        return HostError::failure("cannot write " + path + ": invalid image");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return HostError::failure("cannot write " + path + ": " + systemReason());
    const size_t count = static_cast<size_t>(image.width) * 4;
    HostError error = writePngRows(fd, path, image.width, image.height, image.bitDepth, compression,
                                   [&image, count](int32_t y, uint8_t* row) {
                                       const uint16_t* s = image.pixel(0, y);
                                       if (image.bitDepth == 16) {
                                           for (size_t i = 0; i < count; ++i) {
                                               row[2 * i] = static_cast<uint8_t>(s[i] >> 8);
                                               row[2 * i + 1] = static_cast<uint8_t>(s[i] & 0xFF);
                                           }
                                       } else {
                                           for (size_t i = 0; i < count; ++i) row[i] = static_cast<uint8_t>(s[i]);
                                       }
                                   },
                                   metadata);
    if (::close(fd) != 0 && !error.failed()) error = HostError::failure("cannot write " + path + ": " + systemReason());
    return error;
}

HostError writePngRows(intptr_t fd, const std::string& name, int32_t width, int32_t height, int bitDepth,
                       int compression, const PngRowSource& rows, const PngMetadata* metadata) {
    if (width <= 0 || height <= 0 || (bitDepth != 8 && bitDepth != 16) || fd < 0)
        return HostError::failure("cannot write " + name + ": invalid image");
    const std::string refused = metadataError(metadata);
    if (!refused.empty()) return HostError::failure("cannot write " + name + ": " + refused);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4 * static_cast<size_t>(bitDepth / 8));
    PngErrorState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!png) return HostError::failure("cannot write " + name + ": out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return HostError::failure("cannot write " + name + ": out of memory");
    }
    std::vector<png_text> text;
    if (metadata) {
        for (const auto& entry : metadata->text) {
            png_text t = {};
            t.compression = PNG_TEXT_COMPRESSION_NONE;
            t.key = const_cast<char*>(entry.first.c_str());
            t.text = const_cast<char*>(entry.second.c_str());
            t.text_length = entry.second.size();
            text.push_back(t);
        }
    }
    const std::vector<uint8_t> profile =
        metadata && metadata->colour == PngColourChunks::rec709 ? iccProfileFor(ColourSpace::rec709) : std::vector<uint8_t>();
    const bool ok =
        writeRows(png, info, fd, width, height, bitDepth, compression, rows, row, metadata, text, profile);
    png_destroy_write_struct(&png, &info);
    if (ok) return HostError::none();
    if (state.writeErrno != 0) return HostError::failure("cannot write " + name + ": " + std::strerror(state.writeErrno));
    return HostError::failure("cannot write " + name + ": " + (state.message[0] ? state.message : "libpng failed"));
}

int64_t pngWriterBytes(int32_t width, int32_t height, int bitDepth) {
    // Our row, libpng's row and previous row and its filter rows, and
    // zlib's deflate state at window 15 and memory level 8 (about 256 KiB).
    (void)height;
    const int64_t rowBytes = int64_t(width) * 4 * (bitDepth / 8) + 1;
    return 5 * rowBytes + (int64_t(320) << 10);
}

}  // namespace gf
