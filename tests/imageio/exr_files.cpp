// OpenEXR files read back with the OpenEXR library for the tests.
#include "tests/imageio/exr_files.h"

#include <ImfAttribute.h>
#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfChannelListAttribute.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfCompressionAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfLineOrderAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>

#include <sstream>

namespace gf {

namespace {

// The value as its stream operator prints it, or "?" when the attribute does not hold a T. Floats
// print with six significant digits, so values that differ only beyond those compare equal.
template <class T>
std::string valueOf(const Imf::Attribute& a) {
    const auto* typed = dynamic_cast<const Imf::TypedAttribute<T>*>(&a);
    if (!typed) return "?";
    std::ostringstream out;
    out << typed->value();
    return out.str();
}

// Each attribute's type and, for those a reader acts on, its value.
std::string describe(const Imf::Attribute& a) {
    // A type with no case below keeps an empty value, so two such attributes compare equal
    // whenever their types match.
    const std::string type = a.typeName();
    std::string value;
    if (type == "string") value = valueOf<std::string>(a);
    if (type == "float") value = valueOf<float>(a);
    // Enums are kept as their numbers. A cast to a reference throws std::bad_cast on a mismatch,
    // where valueOf gives "?".
    if (type == "compression") value = std::to_string(int(dynamic_cast<const Imf::CompressionAttribute&>(a).value()));
    if (type == "lineOrder") value = std::to_string(int(dynamic_cast<const Imf::LineOrderAttribute&>(a).value()));
    if (type == "box2i") {
        const Imath::Box2i& b = dynamic_cast<const Imf::Box2iAttribute&>(a).value();
        value = std::to_string(b.min.x) + " " + std::to_string(b.min.y) + " " + std::to_string(b.max.x) + " " +
                std::to_string(b.max.y);
    }
    if (type == "v2f") value = valueOf<Imath::V2f>(a);
    if (type == "chromaticities") {
        const Imf::Chromaticities& c = dynamic_cast<const Imf::ChromaticitiesAttribute&>(a).value();
        std::ostringstream out;
        out << c.red << c.green << c.blue << c.white;
        value = out.str();
    }
    if (type == "chlist") {
        // A half channel A sampled at every pixel adds "A:1:11 ": its name, its pixel type, then
        // the x and y sampling.
        for (auto c = dynamic_cast<const Imf::ChannelListAttribute&>(a).value().begin();
             c != dynamic_cast<const Imf::ChannelListAttribute&>(a).value().end(); ++c)
            value += std::string(c.name()) + ":" + std::to_string(int(c.channel().type)) + ":" +
                     std::to_string(c.channel().xSampling) + std::to_string(c.channel().ySampling) + " ";
    }
    return type + " " + value;
}

}  // namespace

ExrFile readExr(const std::string& path) {
    ExrFile file;
    Imf::InputFile in(path.c_str());
    for (auto a = in.header().begin(); a != in.header().end(); ++a) file.attributes[a.name()] = describe(a.attribute());
    // Both corners of the window lie inside it, hence the + 1: x from 0 to 4 is a width of 5.
    const Imath::Box2i window = in.header().dataWindow();
    file.width = window.max.x - window.min.x + 1;
    file.height = window.max.y - window.min.y + 1;
    // Sized before base is taken, since a later resize could move the samples.
    file.halves.assign(size_t(file.width) * size_t(file.height) * 4, 0xFFFF);
    char* base = reinterpret_cast<char*>(file.halves.data());
    const size_t xStride = 8, yStride = xStride * size_t(file.width);
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    // A channel's pixel (x, y) is at its slice's base + x * xStride + y * yStride: at width 5, the
    // B of pixel (1, 2) is at byte 4 + 8 + 80 = 92.
    for (int c = 0; c < 4; ++c) frame.insert(names[c], Imf::Slice(Imf::HALF, base + 2 * c, xStride, yStride));
    in.setFrameBuffer(frame);
    // Needs the frame buffer set first; the first and last lines given are both read.
    in.readPixels(window.min.y, window.max.y);
    return file;
}

}  // namespace gf
