// PNG reading and writing through the Windows Imaging Component. The forms a
// PNG decoder hands over for 8 and 16-bit RGB and RGBA files are unpacked
// here; other forms go through the component's converter.
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imageio/png_chunks.h"
#include "imageio/png_io.h"
#include "platform/text_win.h"

namespace gf {

namespace {

// Owns one COM interface pointer.
template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// COM for this thread for as long as one read or write runs; a caller that
// already set another threading model keeps it.
struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

std::string reason(HRESULT hr) { return systemMessage(static_cast<DWORD>(hr)); }

// Pixels move between the component and our samples in bands of about this size.
constexpr size_t kBandBytes = size_t(1) << 20;

bool sameFormat(const WICPixelFormatGUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// How a decoded form becomes our red, green, blue, alpha samples.
struct Unpacking {
    const GUID* format;
    int bitDepth;
    int bytesPerPixel;
    int red, green, blue, alpha;  // sample positions in the pixel; alpha -1: opaque
};

const Unpacking kDirect[] = {
    {&GUID_WICPixelFormat32bppBGRA, 8, 4, 2, 1, 0, 3},
    {&GUID_WICPixelFormat32bppRGBA, 8, 4, 0, 1, 2, 3},
    {&GUID_WICPixelFormat24bppBGR, 8, 3, 2, 1, 0, -1},
    {&GUID_WICPixelFormat24bppRGB, 8, 3, 0, 1, 2, -1},
    {&GUID_WICPixelFormat64bppRGBA, 16, 8, 0, 1, 2, 3},
    {&GUID_WICPixelFormat48bppRGB, 16, 6, 0, 1, 2, -1},
    // Gray becomes equal red, green and blue, as everywhere else.
    {&GUID_WICPixelFormat8bppGray, 8, 1, 0, 0, 0, -1},
    {&GUID_WICPixelFormat16bppGray, 16, 2, 0, 0, 0, -1},
};

const Unpacking* directUnpacking(const WICPixelFormatGUID& format) {
    for (const Unpacking& u : kDirect)
        if (sameFormat(format, *u.format)) return &u;
    return nullptr;
}

// More than 8 bits in some channel: converted to 16-bit samples, otherwise to 8.
bool wideChannels(IWICImagingFactory* factory, const WICPixelFormatGUID& format) {
    Com<IWICComponentInfo> component;
    Com<IWICPixelFormatInfo> info;
    UINT bits = 0, channels = 0;
    if (FAILED(factory->CreateComponentInfo(format, component.out())) ||
        FAILED(component->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(info.out()))) ||
        FAILED(info->GetBitsPerPixel(&bits)) || FAILED(info->GetChannelCount(&channels)) || channels == 0)
        return false;
    return bits / channels > 8;
}

// The containers read: PNG only, or every still format Windows decodes itself.
bool readable(const GUID& container, bool anyStill) {
    if (sameFormat(container, GUID_ContainerFormatPng)) return true;
    return anyStill && (sameFormat(container, GUID_ContainerFormatJpeg) ||
                        sameFormat(container, GUID_ContainerFormatTiff) || sameFormat(container, GUID_ContainerFormatBmp));
}

std::string readFrame(IWICImagingFactory* factory, const std::string& path, PngImage& image, int64_t maxPixels,
                      bool anyStill, const PngHeaderCheck& check) {
    const char* const kind = anyStill ? " is not a PNG, JPEG, TIFF or BMP file" : " is not a PNG file";
    const std::wstring wide = widenPath(path);
    Com<IWICBitmapDecoder> decoder;
    HRESULT hr = factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                    decoder.out());
    if (FAILED(hr)) {
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            return "cannot open " + path + ": " + systemMessage(GetLastError());
        return path + kind + " (" + reason(hr) + ")";
    }
    GUID container = {};
    if (FAILED(decoder->GetContainerFormat(&container)) || !readable(container, anyStill)) return path + kind;
    Com<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.out());
    if (FAILED(hr)) return "cannot read " + path + ": " + reason(hr);
    UINT width = 0, height = 0;
    hr = frame->GetSize(&width, &height);
    if (FAILED(hr)) return "cannot read " + path + ": " + reason(hr);
    if (width == 0 || height == 0 || width > static_cast<UINT>(kPngMaxSide) ||
        height > static_cast<UINT>(kPngMaxSide) || static_cast<int64_t>(width) * height > maxPixels)
        return "cannot read " + path + ": image too large (" + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than " + std::to_string(maxPixels) + ")";
    // The depth is known only after conversion; the deeper one is assumed.
    if (check) {
        const HostError refusal = check(static_cast<int32_t>(width), static_cast<int32_t>(height), 16);
        if (refusal.failed()) return "cannot read " + path + ": " + refusal.message;
    }

    WICPixelFormatGUID format = {};
    hr = frame->GetPixelFormat(&format);
    if (FAILED(hr)) return "cannot read " + path + ": " + reason(hr);
    IWICBitmapSource* source = frame.p;
    Com<IWICFormatConverter> converter;
    const Unpacking* unpack = directUnpacking(format);
    if (!unpack) {
        // Gray, palette and the rest: the converter brings them to a form read above.
        const bool wide16 = wideChannels(factory, format);
        const WICPixelFormatGUID target = wide16 ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppBGRA;
        BOOL can = FALSE;
        hr = factory->CreateFormatConverter(converter.out());
        if (SUCCEEDED(hr)) hr = converter->CanConvert(format, target, &can);
        if (SUCCEEDED(hr) && !can) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        if (SUCCEEDED(hr))
            hr = converter->Initialize(frame.p, target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        if (FAILED(hr))
            return "cannot read " + path + ": its pixel form cannot be converted to RGBA here (" + reason(hr) + ")";
        source = converter.p;
        unpack = directUnpacking(target);
    }

    PngImage result;
    result.width = static_cast<int32_t>(width);
    result.height = static_cast<int32_t>(height);
    result.bitDepth = unpack->bitDepth;
    result.samples.resize(static_cast<size_t>(width) * height * 4);
    const uint16_t opaque = unpack->bitDepth == 16 ? 0xFFFF : 0xFF;
    const int sampleBytes = unpack->bitDepth / 8;
    auto sample = [&](const uint8_t* px, int index) -> uint16_t {
        if (sampleBytes == 1) return px[index];
        return static_cast<uint16_t>(px[2 * index] | px[2 * index + 1] << 8);  // native little-endian
    };
    // Copied out a band of rows at a time: the component counts buffer sizes
    // in 32 bits, and the whole picture need not exist twice.
    const size_t stride = static_cast<size_t>(width) * unpack->bytesPerPixel;
    const UINT bandRows = static_cast<UINT>(std::max<size_t>(1, kBandBytes / stride));
    std::vector<uint8_t> band(stride * std::min(bandRows, height));
    for (UINT top = 0; top < height; top += bandRows) {
        const UINT rows = std::min(bandRows, height - top);
        const WICRect rect = {0, static_cast<INT>(top), static_cast<INT>(width), static_cast<INT>(rows)};
        hr = source->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(stride * rows), band.data());
        if (FAILED(hr)) return "cannot read " + path + ": " + reason(hr);
        const size_t pixels = static_cast<size_t>(width) * rows;
        uint16_t* out = result.samples.data() + static_cast<size_t>(top) * width * 4;
        for (size_t i = 0; i < pixels; ++i, out += 4) {
            const uint8_t* px = band.data() + i * unpack->bytesPerPixel;
            out[0] = sample(px, unpack->red);
            out[1] = sample(px, unpack->green);
            out[2] = sample(px, unpack->blue);
            out[3] = unpack->alpha < 0 ? opaque : sample(px, unpack->alpha);
        }
    }
    image = std::move(result);
    return {};
}

// Encodes one frame of pixels in a given form into a stream; fill writes the
// bytes of rows [top, top + rows) into a band, a band at a time.
HRESULT encodeFrame(IWICImagingFactory* factory, IStream* stream, UINT width, UINT height, const GUID& wanted,
                    UINT bytesPerPixel, const std::function<void(UINT top, UINT rows, uint8_t* band)>& fill) {
    Com<IWICBitmapEncoder> encoder;
    HRESULT hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), options.out());
    if (SUCCEEDED(hr)) hr = frame->Initialize(options.p);
    if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
    WICPixelFormatGUID format = wanted;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    // The encoder may offer another form instead of refusing; that would change the pixels.
    if (SUCCEEDED(hr) && !sameFormat(format, wanted)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    const size_t stride = static_cast<size_t>(width) * bytesPerPixel;
    const UINT bandRows = static_cast<UINT>(std::max<size_t>(1, kBandBytes / stride));
    std::vector<uint8_t> band;
    if (SUCCEEDED(hr)) band.resize(stride * std::min(bandRows, height));
    for (UINT top = 0; SUCCEEDED(hr) && top < height; top += bandRows) {
        const UINT rows = std::min(bandRows, height - top);
        fill(top, rows, band.data());
        hr = frame->WritePixels(rows, static_cast<UINT>(stride), static_cast<UINT>(stride * rows), band.data());
    }
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    return hr;
}

// 16-bit samples are native little-endian for the decoder, but some PNG
// encoders (wine's among them) copy the buffer's bytes into the file as they
// are, which stores them byte-swapped. One pixel encoded into memory and
// decoded again tells which order this encoder wants.
HRESULT encoderWantsSwapped16(IWICImagingFactory* factory, bool& swapped) {
    std::vector<uint8_t> pixel = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    std::vector<uint8_t> file(4096);
    Com<IWICStream> stream;
    HRESULT hr = factory->CreateStream(stream.out());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(file.data(), static_cast<DWORD>(file.size()));
    if (SUCCEEDED(hr))
        hr = encodeFrame(factory, stream.p, 1, 1, GUID_WICPixelFormat64bppRGBA, 8,
                         [&](UINT, UINT, uint8_t* band) { std::memcpy(band, pixel.data(), pixel.size()); });
    LARGE_INTEGER start = {};
    if (SUCCEEDED(hr)) hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    WICPixelFormatGUID format = {};
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (SUCCEEDED(hr) && !sameFormat(format, GUID_WICPixelFormat64bppRGBA)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    uint8_t back[8] = {};
    if (SUCCEEDED(hr)) hr = frame->CopyPixels(nullptr, 8, 8, back);
    if (FAILED(hr)) return hr;
    const uint8_t swappedPixel[8] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07};
    if (std::memcmp(back, pixel.data(), 8) == 0) {
        swapped = false;
    } else if (std::memcmp(back, swappedPixel, 8) == 0) {
        swapped = true;
    } else {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;  // it changes samples in some other way
    }
    return S_OK;
}

uint32_t big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The encoder's file with the colour chunks of colour after its header, and
// any colour chunk of its own left out, so that the file says what the
// Linux build's says; false when the bytes are not a whole PNG file.
bool withColourChunks(const uint8_t* file, size_t size, PngColourChunks colour, std::vector<uint8_t>& out) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 25 || std::memcmp(file, kSignature, 8) != 0 || big32(file + 8) != 13 ||
        std::memcmp(file + 12, "IHDR", 4) != 0)
        return false;
    out.clear();
    out.reserve(size + 1024);
    out.insert(out.end(), file, file + 8 + 25);
    appendPngColourChunks(out, colour);
    static const char* const kColourTypes[] = {"gAMA", "cHRM", "sRGB", "iCCP", "cICP"};
    for (size_t at = 8 + 25; at < size;) {
        if (size - at < 12) return false;
        const size_t length = big32(file + at);
        if (length > size - at - 12) return false;
        bool colourChunk = false;
        for (const char* type : kColourTypes) colourChunk = colourChunk || std::memcmp(file + at + 4, type, 4) == 0;
        if (!colourChunk) out.insert(out.end(), file + at, file + at + 12 + length);
        at += 12 + length;
    }
    return true;
}

// Writes the encoder's output into memory, then the file with the colour
// chunks in it.
HRESULT encodeWithColour(IWICImagingFactory* factory, const std::wstring& path, UINT width, UINT height,
                         const GUID& wanted, UINT bytesPerPixel,
                         const std::function<void(UINT top, UINT rows, uint8_t* band)>& fill, PngColourChunks colour) {
    Com<IStream> memory;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.out());
    if (SUCCEEDED(hr)) hr = encodeFrame(factory, memory.p, width, height, wanted, bytesPerPixel, fill);
    HGLOBAL global = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(memory.p, &global);
    STATSTG stat = {};
    if (SUCCEEDED(hr)) hr = memory->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    const uint8_t* bytes = static_cast<const uint8_t*>(GlobalLock(global));
    if (bytes == nullptr) return E_OUTOFMEMORY;
    std::vector<uint8_t> file;
    const bool whole = withColourChunks(bytes, static_cast<size_t>(stat.cbSize.QuadPart), colour, file);
    GlobalUnlock(global);
    if (!whole) return WINCODEC_ERR_BADIMAGE;
    Com<IWICStream> out;
    hr = factory->CreateStream(out.out());
    if (SUCCEEDED(hr)) hr = out->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    for (size_t done = 0; SUCCEEDED(hr) && done < file.size();) {
        const ULONG part = static_cast<ULONG>(std::min<size_t>(file.size() - done, size_t(1) << 30));
        ULONG written = 0;
        hr = out->Write(file.data() + done, part, &written);
        if (SUCCEEDED(hr) && written == 0) hr = STG_E_WRITEFAULT;
        done += written;
    }
    return hr;
}

std::string writeFrame(IWICImagingFactory* factory, const std::string& path, const PngImage& image,
                       PngColourChunks colour) {
    // The encoder takes 8-bit pixels as BGRA only and 16-bit pixels as RGBA.
    const bool deep = image.bitDepth == 16;
    bool swapped = false;
    if (deep) {
        const HRESULT hr = encoderWantsSwapped16(factory, swapped);
        if (FAILED(hr))
            return "cannot write " + path + ": the PNG encoder does not keep 16-bit samples (" + reason(hr) + ")";
    }
    const int low = swapped ? 1 : 0;
    const size_t width = static_cast<size_t>(image.width);
    auto fill = [&](UINT top, UINT rows, uint8_t* band) {
        const uint16_t* s = image.samples.data() + static_cast<size_t>(top) * width * 4;
        const size_t pixels = width * rows;
        for (size_t i = 0; i < pixels; ++i, s += 4) {
            if (deep) {
                for (int c = 0; c < 4; ++c) {
                    band[i * 8 + 2 * c + low] = static_cast<uint8_t>(s[c]);
                    band[i * 8 + 2 * c + 1 - low] = static_cast<uint8_t>(s[c] >> 8);
                }
            } else {
                band[i * 4 + 0] = static_cast<uint8_t>(s[2]);
                band[i * 4 + 1] = static_cast<uint8_t>(s[1]);
                band[i * 4 + 2] = static_cast<uint8_t>(s[0]);
                band[i * 4 + 3] = static_cast<uint8_t>(s[3]);
            }
        }
    };
    const GUID wanted = deep ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppBGRA;

    if (colour != PngColourChunks::none) {
        const HRESULT hr = encodeWithColour(factory, widenPath(path), static_cast<UINT>(image.width),
                                            static_cast<UINT>(image.height), wanted, deep ? 8 : 4, fill, colour);
        if (FAILED(hr)) return "cannot write " + path + ": " + reason(hr);
        return {};
    }
    Com<IWICStream> stream;
    HRESULT hr = factory->CreateStream(stream.out());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(widenPath(path).c_str(), GENERIC_WRITE);
    if (FAILED(hr)) return "cannot write " + path + ": " + reason(hr);
    hr = encodeFrame(factory, stream.p, static_cast<UINT>(image.width), static_cast<UINT>(image.height), wanted,
                     deep ? 8 : 4, fill);
    if (FAILED(hr)) return "cannot write " + path + ": " + reason(hr);
    return {};
}

}  // namespace

namespace {

std::string readWithFactory(const std::string& path, PngImage& image, int64_t maxPixels, bool anyStill,
                            const PngHeaderCheck& check) {
    ComScope com;
    if (!com.usable()) return "cannot read " + path + ": " + reason(com.hr);
    Com<IWICImagingFactory> factory;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr)) return "cannot read " + path + ": the imaging component is unavailable (" + reason(hr) + ")";
    return readFrame(factory.p, path, image, maxPixels, anyStill, check);
}

}  // namespace

HostError readPng(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check) {
    const std::string error = readWithFactory(path, image, maxPixels, false, check);
    return error.empty() ? HostError::none() : HostError::input(error);
}

std::string readStillWic(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check) {
    return readWithFactory(path, image, maxPixels, true, check);
}

namespace {

std::string writeWithFactory(const std::string& path, const PngImage& image, const PngMetadata* metadata) {
    if (image.width <= 0 || image.height <= 0 || image.width > kPngMaxSide || image.height > kPngMaxSide ||
        (image.bitDepth != 8 && image.bitDepth != 16) ||
        image.samples.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        return "cannot write " + path + ": invalid image";
    ComScope com;
    if (!com.usable()) return "cannot write " + path + ": " + reason(com.hr);
    Com<IWICImagingFactory> factory;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr)) return "cannot write " + path + ": the imaging component is unavailable (" + reason(hr) + ")";
    return writeFrame(factory.p, path, image, metadata != nullptr ? metadata->colour : PngColourChunks::none);
}

}  // namespace

HostError writePng(const std::string& path, const PngImage& image, int /*compression*/, const PngMetadata* metadata) {
    const std::string error = writeWithFactory(path, image, metadata);
    return error.empty() ? HostError::none() : HostError::failure(error);
}

HostError writePngRows(intptr_t, const std::string& name, int32_t, int32_t, int, int, const PngRowSource&,
                       const PngMetadata*) {
    return HostError::failure("cannot write " + name + ": writing to a descriptor is not available here");
}

int64_t pngWriterBytes(int32_t width, int32_t height, int bitDepth) {
    // The whole picture as samples, then as WIC's packed rows, and its
    // encoder's state; with colour chunks the encoded file twice more, in
    // memory and with the chunks in it (at most about the packed rows each).
    const int64_t packed = int64_t(width) * height * 4 * (bitDepth / 8);
    return int64_t(width) * height * 4 * 2 + packed * 3 + (int64_t(1) << 20);
}

uint32_t pngChunkCrc(const uint8_t* typeAndData, size_t length) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ typeAndData[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void pngAppendZlib(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    // No deflate library here: stored blocks, which every reader inflates.
    out.push_back(0x78);
    out.push_back(0x01);
    size_t at = 0;
    do {
        const size_t part = std::min<size_t>(bytes.size() - at, 65535);
        const bool last = at + part == bytes.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(part));
        out.push_back(static_cast<uint8_t>(part >> 8));
        out.push_back(static_cast<uint8_t>(~part));
        out.push_back(static_cast<uint8_t>(~part >> 8));
        out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + part));
        at += part;
    } while (at < bytes.size());
    uint32_t a = 1, b = 0;
    for (uint8_t v : bytes) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    pngPutBig32(out, b << 16 | a);
}

}  // namespace gf
