// Draws the demo's sample picture (a hue wheel, a striped panel with holes and
// translucent discs on a transparent ground) and writes it as an 8-bit RGBA PNG.
// With --flatten IN OUT it instead lays a rendered frame over a night-blue
// ground, for showing frames where transparency would look white.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio/png_io.h"

using namespace gf;

namespace {

struct Rgba {
    double r, g, b, a;
};

// Hue in turns (0..1), full saturation and value, as red, green, blue 0..1.
void hueColour(double hue, double& r, double& g, double& b) {
    const double h = (hue - std::floor(hue)) * 6.0;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double up = f, down = 1.0 - f;
    const double table[6][3] = {{1, up, 0}, {down, 1, 0}, {0, 1, up}, {0, down, 1}, {up, 0, 1}, {1, 0, down}};
    r = table[sector][0];
    g = table[sector][1];
    b = table[sector][2];
}

// Straight-alpha over.
void over(Rgba& dst, const Rgba& src) {
    const double a = src.a + dst.a * (1.0 - src.a);
    if (a <= 0.0) {
        dst = Rgba{0, 0, 0, 0};
        return;
    }
    dst.r = (src.r * src.a + dst.r * dst.a * (1.0 - src.a)) / a;
    dst.g = (src.g * src.a + dst.g * dst.a * (1.0 - src.a)) / a;
    dst.b = (src.b * src.a + dst.b * dst.a * (1.0 - src.a)) / a;
    dst.a = a;
}

// Coverage of a disc edge, one pixel wide.
double edge(double distance, double radius) {
    const double c = radius - distance + 0.5;
    return c <= 0.0 ? 0.0 : (c >= 1.0 ? 1.0 : c);
}

}  // namespace

int flatten(const std::string& in, const std::string& out) {
    PngImage image;
    std::string error = readPng(in, image).message;
    if (error.empty()) {
        const double full = image.bitDepth == 16 ? 65535.0 : 255.0;
        const double ground[3] = {0.02, 0.03, 0.08};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                uint16_t* s = image.pixel(x, y);
                const double a = s[3] / full;
                for (int i = 0; i < 3; ++i) s[i] = static_cast<uint16_t>((s[i] / full * a + ground[i] * (1 - a)) * full + 0.5);
                s[3] = static_cast<uint16_t>(full);
            }
        error = writePng(out, image).message;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "make_sample: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--flatten") return flatten(argv[2], argv[3]);
    // OUT [WIDTH]: the picture is drawn for 960 x 540 and scaled to WIDTH.
    const std::string path = argc > 1 ? argv[1] : "sample.png";
    const int width = argc > 2 ? std::atoi(argv[2]) : 960;
    if (width < 16 || width > 16384) {
        std::fprintf(stderr, "make_sample: width must be 16..16384\n");
        return 2;
    }
    const double unit = 960.0 / width;
    PngImage image;
    image.width = width;
    image.height = (width * 9 + 15) / 16;
    image.bitDepth = 8;
    image.samples.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
    const double pi = 3.14159265358979323846;

    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            Rgba p{0, 0, 0, 0};
            const double px = (x + 0.5) * unit, py = (y + 0.5) * unit;

            // Hue wheel, white towards its centre.
            {
                const double dx = px - 290, dy = py - 270, d = std::sqrt(dx * dx + dy * dy);
                const double cover = edge(d, 230);
                if (cover > 0) {
                    double r, g, b;
                    hueColour(std::atan2(dy, dx) / (2 * pi), r, g, b);
                    const double s = std::pow(d / 230.0, 0.7);
                    over(p, Rgba{1 - s + s * r, 1 - s + s * g, 1 - s + s * b, cover});
                }
            }
            // Striped panel: hue across, darker downwards, with a grid of round holes.
            if (px >= 560 && px < 920 && py >= 50 && py < 490) {
                const double cx = std::fmod(px - 560, 60.0) - 30, cy = std::fmod(py - 50, 55.0) - 27.5;
                const bool hole = std::sqrt(cx * cx + cy * cy) < 12.0;
                if (!hole) {
                    double r, g, b;
                    hueColour((px - 560) / 360.0 * 0.85 + 0.55, r, g, b);
                    const double v = 1.0 - 0.55 * (py - 50) / 440.0;
                    const double stripe = (static_cast<int>((py - 50) / 22.0) % 2) ? 0.82 : 1.0;
                    over(p, Rgba{r * v * stripe, g * v * stripe, b * v * stripe, 1.0});
                }
            }
            // Translucent discs across both.
            const struct {
                double x, y, r, cr, cg, cb, a;
            } discs[] = {{520, 120, 70, 1.0, 0.85, 0.1, 0.75},
                         {500, 420, 90, 0.1, 0.9, 1.0, 0.6},
                         {700, 270, 60, 1.0, 0.2, 0.6, 0.7},
                         {140, 470, 45, 0.6, 1.0, 0.2, 0.8}};
            for (const auto& c : discs) {
                const double dx = px - c.x, dy = py - c.y;
                const double cover = edge(std::sqrt(dx * dx + dy * dy), c.r);
                if (cover > 0) over(p, Rgba{c.cr, c.cg, c.cb, c.a * cover});
            }

            uint16_t* s = image.pixel(x, y);
            const double channel[4] = {p.r, p.g, p.b, p.a};
            for (int i = 0; i < 4; ++i) {
                const double v = channel[i] < 0 ? 0 : (channel[i] > 1 ? 1 : channel[i]);
                s[i] = static_cast<uint16_t>(v * 255.0 + 0.5);
            }
        }
    }
    const std::string error = writePng(path, image).message;
    if (!error.empty()) {
        std::fprintf(stderr, "make_sample: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
