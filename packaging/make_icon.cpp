// Draws the program's icon, a bright star with a few coloured ones on a night
// sky, and writes it as a Windows .ico with 16, 32, 48 and 64 pixel images.
//   make_icon OUTPUT.ico
// Standard library only: it runs on the build machine of a cross build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Colour {
    double r, g, b, a;  // straight alpha, 0..1
};

// "Over" with straight colours.
Colour over(Colour top, Colour bottom) {
    const double a = top.a + bottom.a * (1.0 - top.a);
    if (a <= 0.0) return {0, 0, 0, 0};
    auto mix = [&](double t, double b) { return (t * top.a + b * bottom.a * (1.0 - top.a)) / a; };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// Coverage of a rounded square filling the icon, at (x, y) in 0..1.
double tileCoverage(double x, double y) {
    const double radius = 0.2;
    const double dx = std::max(0.0, std::abs(x - 0.5) - (0.5 - radius));
    const double dy = std::max(0.0, std::abs(y - 0.5) - (0.5 - radius));
    return (dx * dx + dy * dy <= radius * radius) ? 1.0 : 0.0;
}

// A soft dot with four thin rays, centred at (cx, cy), of the given size.
double sparkle(double x, double y, double cx, double cy, double size) {
    const double dx = std::abs(x - cx) / size, dy = std::abs(y - cy) / size;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double glow = std::pow(clamp01(1.0 - d), 3.0);
    const double rayX = clamp01(1.0 - dx) * clamp01(1.0 - dy * 12.0);
    const double rayY = clamp01(1.0 - dy) * clamp01(1.0 - dx * 12.0);
    return clamp01(glow + 0.9 * std::max(rayX, rayY));
}

Colour sample(double x, double y) {
    if (tileCoverage(x, y) == 0.0) return {0, 0, 0, 0};
    // The sky: deep blue, lighter towards the bottom.
    Colour c{0.03 + 0.06 * y, 0.06 + 0.10 * y, 0.18 + 0.22 * y, 1.0};
    struct Star {
        double x, y, size;
        Colour colour;
    };
    const Star stars[] = {
        {0.22, 0.24, 0.10, {1.00, 0.55, 0.35, 1}},
        {0.78, 0.30, 0.08, {0.45, 0.85, 1.00, 1}},
        {0.26, 0.78, 0.07, {0.75, 1.00, 0.55, 1}},
        {0.76, 0.74, 0.11, {1.00, 0.80, 0.40, 1}},
        {0.50, 0.50, 0.42, {1.00, 1.00, 0.95, 1}},
    };
    for (const Star& s : stars) {
        Colour top = s.colour;
        top.a = sparkle(x, y, s.x, s.y, s.size);
        c = over(top, c);
    }
    return c;
}

// One image: BGRA rows from the top, each pixel averaged over 4 x 4 samples.
std::vector<uint8_t> draw(int size) {
    std::vector<uint8_t> bgra(size_t(size) * size * 4);
    const int n = 4;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const Colour c = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            uint8_t* out = &bgra[(size_t(py) * size + px) * 4];
            auto byte = [](double v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0)); };
            out[0] = a > 0 ? byte(b / a) : 0;
            out[1] = a > 0 ? byte(g / a) : 0;
            out[2] = a > 0 ? byte(r / a) : 0;
            out[3] = byte(a / (n * n));
        }
    }
    return bgra;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An icon image as a device-independent bitmap: the header with twice the
// height (colour rows, then the mask), the colour rows from the bottom up,
// then the 1-bit transparency mask, rows padded to 32 bits.
std::vector<uint8_t> iconBitmap(int size, const std::vector<uint8_t>& bgra) {
    const uint32_t maskRow = uint32_t((size + 31) / 32 * 4);
    std::vector<uint8_t> out;
    put32(out, 40);
    put32(out, uint32_t(size));
    put32(out, uint32_t(size * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, uint32_t(size * size * 4) + maskRow * uint32_t(size));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        out.insert(out.end(), bgra.begin() + long(y) * size * 4, bgra.begin() + long(y + 1) * size * 4);
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskRow, 0);
        for (int x = 0; x < size; ++x) {
            if (bgra[(size_t(y) * size + x) * 4 + 3] == 0) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
        return 2;
    }
    const int sizes[] = {16, 32, 48, 64};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes) images.push_back(iconBitmap(size, draw(size)));

    std::vector<uint8_t> file;
    put16(file, 0);
    put16(file, 1);  // an icon, not a cursor
    put16(file, uint16_t(count));
    uint32_t offset = 6 + 16 * uint32_t(count);
    for (int i = 0; i < count; ++i) {
        file.push_back(uint8_t(sizes[i]));
        file.push_back(uint8_t(sizes[i]));
        file.push_back(0);  // no palette
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, uint32_t(images[size_t(i)].size()));
        put32(file, offset);
        offset += uint32_t(images[size_t(i)].size());
    }
    for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());

    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    out.close();
    if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", path.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
