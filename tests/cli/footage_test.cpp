// Whole renders with footage: every kind of input as the effect receives
// it, sequences against single-still renders, every output ending read back
// by an independent reader, a clip's sound, video colour and pixel aspect.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "controls/controls.h"
#include "imageio/world_image.h"
#include "platform/platform.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

bool haveFfmpeg() { return !findProgramOnPath("ffmpeg").empty() && !findProgramOnPath("ffprobe").empty(); }
bool haveOiioTools() { return !findProgramOnPath("oiiotool").empty() && !findProgramOnPath("iinfo").empty(); }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Output of a shell command that must succeed.
std::string shellOut(const std::string& command) {
    const RunResult r = runShell(command);
    EXPECT_EQ(r.code, 0) << command << "\n" << r.out;
    return r.out;
}

std::string ffprobeEntry(const std::string& path, const std::string& stream, const std::string& entry) {
    std::string out = shellOut("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                               " -of default=noprint_wrappers=1:nokey=1 " + quoted(path));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A render through the probe effect, which copies its layer to the output:
// the output shows exactly the layer the effect received.
RunResult probeRender(const std::string& input, const std::string& output, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", input, "-o", output, "--effect", kProbePath, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
}

// Samples of a layer as the host builds it from a source at the given depth
// and writes it back: 16-bit samples pass through the 15-bit world.
std::vector<uint16_t> throughWorld(const PngImage& source) {
    std::vector<uint16_t> out = source.samples;
    if (source.bitDepth == 16)
        for (uint16_t& v : out) v = world16ToPng16(png16ToWorld16(v));
    return out;
}

// Where two sample lists first differ, for the failure message.
std::string firstDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return "none";
}

// A 6 x 4 picture written by the imaging library from straight colours
// n / 64 and alphas 1 or 1/2 (exact in every sample type, so the file holds
// them without rounding doubt); OpenEXR gets its colour multiplied by alpha
// as the format wants. Returns the straight RGBA values.
std::vector<float> writePicture(const std::string& path, const char* format, int channels, TypeDesc type,
                                bool associated, int bits = 0) {
    const int w = 6, h = 4;
    std::vector<float> straight, stored;
    for (int p = 0; p < w * h; ++p) {
        const float alpha = channels == 4 && p % 3 == 1 ? 0.5f : 1.0f;
        float rgba[4] = {float((p * 37 + 5) % 65) / 64, float((p * 11 + 40) % 65) / 64, float((p * 23) % 65) / 64,
                         alpha};
        straight.insert(straight.end(), rgba, rgba + 4);
        for (int c = 0; c < channels; ++c) stored.push_back(associated && c < 3 ? rgba[c] * alpha : rgba[c]);
    }
    ImageSpec layout(w, h, channels, type);
    if (bits) layout.attribute("oiio:BitsPerSample", bits);
    layout.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<ImageOutput> out = ImageOutput::create(format);
    EXPECT_TRUE(out && out->open(path, layout)) << format;
    if (out) {
        EXPECT_TRUE(out->write_image(TypeDesc::FLOAT, stored.data()));
        EXPECT_TRUE(out->close());
    }
    return straight;
}

// Straight values as samples of the given depth: round(v x full), halves up.
PngImage samplesOf(const std::vector<float>& rgba, int depth) {
    PngImage image;
    image.width = 6;
    image.height = 4;
    image.bitDepth = depth;
    const double full = depth == 16 ? 65535 : 255;
    for (float v : rgba) image.samples.push_back(static_cast<uint16_t>(std::floor(v * full + 0.5)));
    return image;
}

// A lossy file decoded by oiiotool to an 8-bit PNG (opaque, so no alpha
// convention can differ).
PngImage referenceDecode(const std::string& path, const std::string& dir) {
    const std::string ref = dir + "/ref.png";
    shellOut("oiiotool " + quoted(path) + " --ch R,G,B,A=1.0 -d uint8 -o " + quoted(ref));
    return loadPng(ref);
}

TEST(FootageInput, EachStillFormatAsTheEffectReceivesIt) {
    if (!haveOiioTools()) GTEST_SKIP() << "oiiotool or iinfo is not installed (package openimageio-tools)";
    ScratchDir dir;
    const struct {
        const char* name;
        const char* file;
        const char* format;
        int channels;
        TypeDesc type;
        int bits;
        int depth;  // the layer's depth, following the file's
        bool lossy;
    } rows[] = {
        {"png 8 rgba", "a.png", "png", 4, TypeDesc::UINT8, 0, 8, false},
        {"png 16 rgb", "b.png", "png", 3, TypeDesc::UINT16, 0, 16, false},
        {"jpeg", "c.jpg", "jpeg", 3, TypeDesc::UINT8, 0, 8, true},
        {"tiff 8 rgba", "d.tif", "tiff", 4, TypeDesc::UINT8, 0, 8, false},
        {"tiff 16 rgb", "e.tiff", "tiff", 3, TypeDesc::UINT16, 0, 16, false},
        {"tiff 16 rgba", "f.tif", "tiff", 4, TypeDesc::UINT16, 0, 16, false},
        {"exr half rgba", "g.exr", "openexr", 4, TypeDesc::HALF, 0, 16, false},
        {"exr float rgb", "h.exr", "openexr", 3, TypeDesc::FLOAT, 0, 16, false},
        {"dpx 16 rgba", "j.dpx", "dpx", 4, TypeDesc::UINT16, 0, 16, false},
        {"tga rgba", "k.tga", "targa", 4, TypeDesc::UINT8, 0, 8, false},
        {"bmp rgb", "l.bmp", "bmp", 3, TypeDesc::UINT8, 0, 8, false},
        {"webp rgb", "m.webp", "webp", 3, TypeDesc::UINT8, 0, 8, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string input = dir.file(row.file);
        const bool associated = std::string(row.format) == "openexr";
        const std::vector<float> straight = writePicture(input, row.format, row.channels, row.type, associated, row.bits);
        // OpenEXR is scene-linear by convention; read as given here, so that
        // the samples show the decoding alone (the colour rule has its own tests).
        const RunResult r = associated ? probeRender(input, dir.file("out.png"), {"--input-colorspace", "srgb"})
                                       : probeRender(input, dir.file("out.png"));
        ASSERT_EQ(r.code, 0) << r.err;
        const PngImage source = row.lossy ? referenceDecode(input, dir.path) : samplesOf(straight, row.depth);
        const PngImage out = loadPng(dir.file("out.png"));
        EXPECT_EQ(out.bitDepth, row.depth);
        EXPECT_EQ(out.width, 6);
        EXPECT_TRUE(out.samples == throughWorld(source)) << firstDifference(out.samples, throughWorld(source));
    }
    // 10-bit DPX: code c is read as round(c x 65535 / 1023).
    const std::string ten = dir.file("ten.dpx");
    writePicture(ten, "dpx", 3, TypeDesc::UINT16, false, 10);
    ASSERT_EQ(probeRender(ten, dir.file("out.png")).code, 0);
    {
        auto in = OIIO::ImageInput::open(ten);
        ASSERT_TRUE(in);
        std::vector<uint16_t> stored(6 * 4 * 3);
        ASSERT_TRUE(in->read_image(0, 0, 0, 3, TypeDesc::UINT16, stored.data()));
        PngImage expected;
        expected.bitDepth = 16;
        for (size_t i = 0; i < stored.size(); ++i) {
            // The library hands 10-bit codes over scaled to 16 bits; check they are codes.
            const uint32_t code = (stored[i] * 1023u + 32767u) / 65535u;
            EXPECT_EQ(stored[i], (code * 65535u + 511u) / 1023u);
            expected.samples.push_back(stored[i]);
            if (i % 3 == 2) expected.samples.push_back(65535);
        }
        EXPECT_TRUE(loadPng(dir.file("out.png")).samples == throughWorld(expected));
    }
}

// Sequences starting at 1 and at 1001 and clips made by ffmpeg's test
// sources: output frame k shows input frame k.
TEST(FootageInput, SequencesAndClipsFrameByFrame) {
    ScratchDir dir;
    for (int first : {1, 1001}) {
        SCOPED_TRACE("sequence from " + std::to_string(first));
        const std::string folder = dir.file("s" + std::to_string(first));
        std::filesystem::create_directory(folder);
        std::vector<PngImage> frames;
        for (int k = 0; k < 4; ++k) {
            std::vector<uint16_t> rgba;
            for (int i = 0; i < 5 * 3 * 4; ++i) rgba.push_back(static_cast<uint16_t>((i * 29 + k * 71 + first) % 256));
            const std::string name = folder + "/in_" + std::to_string(first + k) + ".png";
            writeRgbaPng(name, 5, 3, 8, rgba);
            frames.push_back(loadPng(name));
        }
        const RunResult r = probeRender(folder + (first == 1 ? "/in_%d.png" : "/in_####.png"), folder + "/o_%d.png");
        ASSERT_EQ(r.code, 0) << r.err;
        // Written under the sequence's own numbers.
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(loadPng(folder + "/o_" + std::to_string(first + k) + ".png").samples ==
                        frames[size_t(k)].samples) << "frame " << k;
        EXPECT_FALSE(fileExists(folder + "/o_" + std::to_string(first + 4) + ".png"));
        EXPECT_FALSE(fileExists(folder + "/o_0.png"));
    }
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    const struct {
        const char* name;
        const char* file;
        const char* make;
        int depth;
    } clips[] = {
        {"mp4", "c.mp4", "-c:v libx264 -pix_fmt yuv420p", 8},
        {"mov", "c.mov", "-c:v prores_ks -profile:v 3", 16},
    };
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::string path = dir.file(clip.file);
        shellOut("ffmpeg -v error -f lavfi -i testsrc2=size=32x24:rate=25:duration=0.4 " + std::string(clip.make) +
                 " -y " + quoted(path));
        const std::string outPattern = dir.file(std::string(clip.name) + "_%d.png");
        const RunResult r = probeRender(path, outPattern);
        ASSERT_EQ(r.code, 0) << r.err;
        for (int k : {0, 4, 9}) {
            const std::string ref = dir.file("ref.png");
            // ffmpeg's own decoding, with the decoder's scaler flags.
            shellOut("ffmpeg -v error -i " + quoted(path) +
                     " -sws_flags neighbor+accurate_rnd+full_chroma_int+bitexact -vf \"select=eq(n\\," +
                     std::to_string(k) +
                     ")\" -frames:v 1 -pix_fmt " + (clip.depth == 16 ? "rgba64be" : "rgba") + " -y " + quoted(ref));
            const PngImage source = loadPng(ref);
            const PngImage out = loadPng(dir.file(std::string(clip.name) + "_" + std::to_string(k) + ".png"));
            EXPECT_EQ(out.bitDepth, clip.depth);
            EXPECT_TRUE(out.samples == throughWorld(source)) << "frame " << k;
        }
        EXPECT_FALSE(fileExists(dir.file(std::string(clip.name) + "_10.png")));  // 10 frames: 0..9
    }
}

// Refusals before anything is rendered: the effect is never started, no
// file is written, and the message names what is wrong.
TEST(FootageInput, RefusedUpFront) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("s"));
    for (int n : {1, 2, 4}) writeRgbaPng(dir.file("s/f_" + std::to_string(n) + ".png"), 2, 2, 8, std::vector<uint16_t>(16, 9));
    writeRgbaPng(dir.file("s/g_1.png"), 2, 2, 8, std::vector<uint16_t>(16, 9));
    writeRgbaPng(dir.file("s/g_2.png"), 3, 2, 8, std::vector<uint16_t>(24, 9));
    writeRgbaPng(dir.file("in.png"), 2, 2, 8, std::vector<uint16_t>(16, 9));
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* message;
    } rows[] = {
        {"missing inside the range", {dir.file("s/f_%d.png"), "-o", dir.file("o_%d.png")}, 2,
         "missing: " },
        {"past the end", {dir.file("s/f_%d.png"), "-o", dir.file("o_%d.png"), "--frames", "2:5"}, 2,
         "frame 5 is past the end; the sequence has frames 1..4"},
        {"before the start", {dir.file("s/f_%d.png"), "-o", dir.file("o_%d.png"), "--frames", "0:2"}, 2,
         "frame 0 lies before the sequence's first; the sequence has frames 1..4"},
        {"a frame of another size", {dir.file("s/g_%d.png"), "-o", dir.file("o_%d.png")}, 2,
         "frame 1 of the input is 3 x 2 pixels, not 2 x 2"},
        {"unknown ending", {dir.file("in.png"), "-o", dir.file("o.bmp")}, 2, "supported endings are .png, .tif"},
        {"no ending", {dir.file("in.png"), "-o", dir.file("out")}, 2, "supported endings"},
        {"a bad range names the forms", {dir.file("in.png"), "-o", dir.file("o.png"), "--frames", "3..4"}, 2,
         "A, A:B or A-B"},
        {"input start for a still", {dir.file("in.png"), "-o", dir.file("o.png"), "--input-start", "3"}, 2,
         "only to an image sequence"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const std::string log = dir.file("probe.log");
        std::filesystem::remove(log);
        EnvSetting logSetting("GLIMMERFLIGHT_PROBE_LOG", log);
        args.insert(args.end(), {"--effect", kProbePath, "--quiet"});
        const RunResult r = runCli(args);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_TRUE(linesStartingWith(readLines(log), "render ").empty());
        EXPECT_FALSE(fileExists(dir.file("o.png")) || fileExists(dir.file("o_0.png")) || fileExists(dir.file("o.bmp")));
        for (const auto& name : dir.names()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    // A clip that changes size is refused with the first frame of the other size.
    if (haveFfmpeg()) {
        for (const char* part : {"a:32x24", "b:40x24"})
            shellOut("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::string(part + 2) +
                     ":rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p -y " + quoted(dir.file(std::string(part, 1) + ".ts")));
        writeTextFile(dir.file("list.txt"), "file '" + dir.file("a.ts") + "'\nfile '" + dir.file("b.ts") + "'\n");
        shellOut("ffmpeg -v error -f concat -safe 0 -i " + quoted(dir.file("list.txt")) + " -c copy -y " +
                 quoted(dir.file("ab.ts")));
        const RunResult changing = probeRender(dir.file("ab.ts"), dir.file("o_%d.png"));
        EXPECT_EQ(changing.code, 2);
        EXPECT_NE(changing.err.find("frame 10 of the input is 40 x 24 pixels, not 32 x 24"), std::string::npos)
            << changing.err;
        EXPECT_FALSE(fileExists(dir.file("o_0.png")));
        EXPECT_EQ(probeRender(dir.file("ab.ts"), dir.file("o_%d.png"), {"--frames", "0:9"}).code, 0);
    }
    const RunResult gap = runCli({"render", dir.file("s/f_%d.png"), "-o", dir.file("o_%d.png"), "--effect", kProbePath});
    EXPECT_NE(gap.err.find(dir.file("s/f_3.png")), std::string::npos) << gap.err;
}

// What users did by hand: frame k of a sequence render is a single-still
// render of input frame k at frame k, byte for byte. (Controls held steady:
// with a keyframed Speed even a still's in-order frame k differs from a
// fresh render of frame k, a matter of the effect, not of the input.)
TEST(FootageSequence, FrameKEqualsTheStillRenderOfInputK) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    for (int k = 0; k < 6; ++k) {
        std::vector<uint16_t> rgba;
        for (int i = 0; i < 40 * 30; ++i) {
            const bool hole = (i * 7 + k) % 5 == 0;
            rgba.insert(rgba.end(), {uint16_t((i * 13 + k * 50) % 256), uint16_t((i * 3 + k * 90) % 256),
                                     uint16_t((i + k * 20) % 256), uint16_t(hole ? 0 : 255)});
        }
        writeRgbaPng(dir.file("in_" + std::to_string(100 + k) + ".png"), 40, 30, 8, rgba);
    }
    const RunResult all = runCli({"render", dir.file("in_%d.png"), "-o", dir.file("seq_%d.png"), "--effect", kEffectPath,
                                  "--quiet", "--speed", "2", "--grid", "2", "--size", "150"});
    ASSERT_EQ(all.code, 0) << all.err;
    for (int k : {0, 2, 5}) {
        SCOPED_TRACE(k);
        const RunResult one = runCli({"render", dir.file("in_" + std::to_string(100 + k) + ".png"), "-o",
                                      dir.file("one.png"), "--frames", std::to_string(k), "--effect", kEffectPath,
                                      "--quiet", "--speed", "2", "--grid", "2", "--size", "150"});
        ASSERT_EQ(one.code, 0) << one.err;
        // The output keeps the sequence's file numbers; its time starts at the first.
        EXPECT_TRUE(fileBytes(dir.file("seq_" + std::to_string(100 + k) + ".png")) == fileBytes(dir.file("one.png")));
    }
    // The frames really differ, so the comparison shows the right input was read.
    EXPECT_FALSE(loadPng(dir.file("seq_100.png")).samples == loadPng(dir.file("seq_102.png")).samples);
}

// A 16 x 8 picture: opaque colours on the left, holes and half alpha on the right.
void writeTestPicture(const std::string& path, int depth) {
    std::vector<uint16_t> rgba;
    const uint16_t full = depth == 16 ? 65535 : 255;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint16_t alpha = x < 8 ? full : (x < 12 ? 0 : uint16_t(full / 2));
            rgba.insert(rgba.end(), {uint16_t(full * x / 15), uint16_t(full * y / 7), uint16_t(full / 3), alpha});
        }
    writeRgbaPng(path, 16, 8, depth, rgba);
}

// Every output ending, read back by iinfo, ffprobe and pngcheck: alpha and
// depth as the usage says.
TEST(FootageOutput, EveryEndingAsAnIndependentReaderSeesIt) {
    if (!haveOiioTools() || !haveFfmpeg() || findProgramOnPath("pngcheck").empty())
        GTEST_SKIP() << "needs iinfo (openimageio-tools), ffprobe (ffmpeg) and pngcheck";
    ScratchDir dir;
    writeTestPicture(dir.file("in8.png"), 8);
    writeTestPicture(dir.file("in16.png"), 16);
    const struct {
        const char* name;
        const char* input;
        const char* output;
        std::vector<std::string> extra;
        const char* reader;  // "iinfo", "ffprobe" or "pngcheck"
        const char* expect;  // text the reader must show
    } rows[] = {
        {"png 8", "in8.png", "o.png", {}, "pngcheck", "32-bit RGB+alpha"},
        {"png 16", "in16.png", "o.png", {}, "pngcheck", "64-bit RGB+alpha"},
        {"tif 8", "in8.png", "o.tif", {}, "iinfo", "4 channel, uint8 tiff"},
        {"tiff 16", "in16.png", "o.tiff", {}, "iinfo", "4 channel, uint16 tiff"},
        {"exr", "in8.png", "o.exr", {}, "iinfo", "4 channel, half openexr"},
        {"dpx rgba", "in8.png", "o.dpx", {}, "iinfo", "4 channel, uint16 dpx"},
        {"dpx over background", "in16.png", "o.dpx", {"--background", "#102030"}, "iinfo", "3 channel, uint10 dpx"},
        {"jpg", "in16.png", "o.jpg", {}, "iinfo", "3 channel, uint8 jpeg"},
        {"mp4", "in8.png", "o.mp4", {}, "ffprobe", "h264,yuv420p"},
        {"mp4 444 crf 10", "in8.png", "o.mp4", {"--chroma", "444", "--crf", "10"}, "ffprobe", "h264,yuv444p"},
        {"webm keeps alpha", "in8.png", "o.webm", {}, "ffprobe", "vp9,yuv420p"},
        {"mov keeps alpha", "in16.png", "o.mov", {}, "ffprobe", "prores,yuva444p12le"},
        {"gif", "in8.png", "o.gif", {}, "ffprobe", "gif,bgra"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir.file(row.output);
        std::vector<std::string> extra = row.extra;
        extra.insert(extra.end(), {"--frames", "0"});
        const RunResult r = probeRender(dir.file(row.input), out, extra);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string seen;
        if (std::string(row.reader) == "iinfo") seen = shellOut("iinfo -v " + quoted(out));
        if (std::string(row.reader) == "pngcheck") seen = shellOut("pngcheck -vt " + quoted(out));
        if (std::string(row.reader) == "ffprobe")
            seen = shellOut("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt -of csv=p=0 " +
                            quoted(out));
        EXPECT_NE(seen.find(row.expect), std::string::npos) << seen;
        if (std::string(row.reader) != "ffprobe") {
            EXPECT_NE(seen.find("Glimmerflight"), std::string::npos) << seen;
            EXPECT_NE(seen.find("scatter=100 speed=1 phase=0 grid=4 size=100 blend=0"), std::string::npos) << seen;
        }
        std::filesystem::remove(out);
    }
    // The webm's alpha lives in its own stream: ffprobe shows it as a tag.
    ASSERT_EQ(probeRender(dir.file("in8.png"), dir.file("a.webm"), {"--frames", "0"}).code, 0);
    EXPECT_NE(shellOut("ffprobe -v error -show_entries stream_tags=alpha_mode -of csv=p=0 " + quoted(dir.file("a.webm")))
                  .find("1"),
              std::string::npos);
}

// A write that fails (here a file size limit) is one line and exit 1 for every
// still format, and leaves no file, not even the temporary one.
TEST(FootageOutput, AFailedWriteLeavesNoFile) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    std::vector<uint16_t> rgba;
    for (int i = 0; i < 256 * 128; ++i)
        rgba.insert(rgba.end(), {uint16_t(i % 251), uint16_t(i % 241), uint16_t(i % 239), 255});
    writeRgbaPng(dir.file("in.png"), 256, 128, 8, rgba);
    for (const char* ending : {"tif", "exr", "dpx", "jpg"}) {
        SCOPED_TRACE(ending);
        const std::string out = dir.file(std::string("o.") + ending);
        // 4 blocks of 512 bytes: the header fits, the pixels do not.
        const RunResult r = runShell("ulimit -f 4; " + quoted(kExePath) + " render " + quoted(dir.file("in.png")) +
                                     " -o " + quoted(out) + " --quiet --grid 1 --effect " + quoted(kEffectPath));
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_NE(r.out.find("cannot write"), std::string::npos) << r.out;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png"}));
    }
}

// Clip to clip keeps the sound, trimmed to the rendered frames.
TEST(FootageVideo, ClipAudioCopiedAndTrimmed) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string clip = dir.file("in.mp4");
    shellOut("ffmpeg -v error -f lavfi -i testsrc2=size=32x24:rate=25:duration=2 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -y " +
             quoted(clip));
    const struct {
        const char* name;
        const char* output;
        std::vector<std::string> frames;
        double seconds;
        const char* codec;
    } rows[] = {
        {"whole clip to mp4, copied", "o.mp4", {}, 2.0, "aac"},
        {"frames 10-34 to mp4", "p.mp4", {"--frames", "10-34"}, 1.0, "aac"},
        {"to webm, encoded as opus", "q.webm", {"--frames", "0:24"}, 1.0, "opus"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir.file(row.output);
        const RunResult r = probeRender(clip, out, row.frames);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ffprobeEntry(out, "a:0", "codec_name"), row.codec);
        const double video = std::atof(shellOut("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                                "stream=nb_read_frames -of csv=p=0 " + quoted(out)).c_str()) / 25.0;
        const double audio = std::atof(shellOut("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,"
                                                "duration_time -of csv=p=0 " + quoted(out) +
                                                " | grep . | tail -1 | awk -F, '{print $1 + $2}'").c_str());
        EXPECT_NEAR(video, row.seconds, 1e-9);
        // AAC and Opus come in packets of about 21 ms.
        EXPECT_NEAR(audio, row.seconds, 0.03) << "audio ends at " << audio;
    }
    // Sound from the rendered span, not from the clip's start: the beep that
    // starts at 1 s is in the copy of frames 25-49 from its first packet.
    const std::string beep = dir.file("beep.mp4");
    shellOut("ffmpeg -v error -f lavfi -i testsrc2=size=32x24:rate=25:duration=2 -f lavfi -i "
             "\"aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=2\" -c:v libx264 -pix_fmt yuv420p -c:a aac "
             "-shortest -y " + quoted(beep));
    ASSERT_EQ(probeRender(beep, dir.file("late.mp4"), {"--frames", "25:49"}).code, 0);
    const std::string level = shellOut("ffmpeg -v info -i " + quoted(dir.file("late.mp4")) +
                                       " -t 0.2 -af volumedetect -f null - 2>&1 | grep mean_volume");
    const size_t at = level.find("mean_volume: ");
    ASSERT_NE(at, std::string::npos) << level;
    EXPECT_GT(std::atof(level.c_str() + at + 13), -20.0) << level;  // silence would be -91 dB
}

// A flat colour comes back within 2 of the source when the video is decoded
// as its tags say (untagged taken as BT.709, as HD players do).
TEST(FootageVideo, Bt709ColourPatchWithinTwo) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    std::vector<uint16_t> rgba;
    for (int i = 0; i < 64 * 64; ++i) rgba.insert(rgba.end(), {32, 192, 64, 255});
    writeRgbaPng(dir.file("green.png"), 64, 64, 8, rgba);
    for (const char* ending : {"mp4", "webm", "mov"}) {
        SCOPED_TRACE(ending);
        const std::string out = dir.file(std::string("g.") + ending);
        ASSERT_EQ(probeRender(dir.file("green.png"), out, {"--frames", "0:2", "--background", "#000000"}).code, 0);
        EXPECT_EQ(ffprobeEntry(out, "v:0", "color_primaries"), "bt709");
        EXPECT_EQ(ffprobeEntry(out, "v:0", "color_transfer"), "bt709");
        std::string matrix = ffprobeEntry(out, "v:0", "color_space");
        std::string range = ffprobeEntry(out, "v:0", "color_range");
        EXPECT_EQ(matrix, "bt709");
        EXPECT_EQ(range, "tv");
        if (matrix == "unknown" || matrix.empty()) matrix = "bt709";
        if (range == "unknown" || range.empty()) range = "tv";
        const std::string decoded = dir.file("g.png");
        shellOut("ffmpeg -v error -i " + quoted(out) + " -vf scale=in_color_matrix=" + matrix + ":in_range=" + range +
                 " -frames:v 1 -pix_fmt rgb24 -y " + quoted(decoded));
        const PngImage image = loadPng(decoded);
        const uint16_t* p = image.pixel(32, 32);
        EXPECT_NEAR(p[0], 32, 2);
        EXPECT_NEAR(p[1], 192, 2);
        EXPECT_NEAR(p[2], 64, 2);
    }
}

// --par 2/1 travels with the pictures: pHYs, the aspect attribute, the
// sample aspect ratio.
TEST(FootageOutput, PixelAspectTravels) {
    if (!haveOiioTools() || !haveFfmpeg() || findProgramOnPath("pngcheck").empty())
        GTEST_SKIP() << "needs iinfo (openimageio-tools), ffprobe (ffmpeg) and pngcheck";
    ScratchDir dir;
    writeTestPicture(dir.file("in.png"), 8);
    const struct {
        const char* output;
        const char* command;  // prefix of the reader's command line
        const char* expect;
    } rows[] = {
        {"o.png", "pngcheck -v ", "1x2 pixels/unit (1:2)"},
        {"o.tif", "iinfo -v ", "PixelAspectRatio: 2"},
        {"o.exr", "iinfo -v ", "PixelAspectRatio: 2"},
        {"o.dpx", "iinfo -v ", "PixelAspectRatio: 2"},
        {"o.jpg", "iinfo -v ", "PixelAspectRatio: 2"},
        {"o.mp4", "ffprobe -v error -show_entries stream=sample_aspect_ratio ", "sample_aspect_ratio=2:1"},
        {"o.webm", "ffprobe -v error -show_entries stream=sample_aspect_ratio ", "sample_aspect_ratio=2:1"},
        {"o.mov", "ffprobe -v error -show_entries stream=sample_aspect_ratio ", "sample_aspect_ratio=2:1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        const std::string out = dir.file(row.output);
        ASSERT_EQ(probeRender(dir.file("in.png"), out, {"--par", "4/2"}).code, 0);
        EXPECT_NE(shellOut(row.command + quoted(out)).find(row.expect), std::string::npos);
    }
    // 1/1 writes no pHYs at all.
    ASSERT_EQ(probeRender(dir.file("in.png"), dir.file("square.png")).code, 0);
    const std::vector<std::string> chunks = pngChunks(dir.file("square.png"));
    EXPECT_EQ(std::find(chunks.begin(), chunks.end(), "pHYs"), chunks.end());
}

// --print-controls prints, for every frame, the six values the effect then
// receives (the probe logs them), and renders nothing.
TEST(FootageOptions, PrintControlsShowsWhatTheEffectReceives) {
    ScratchDir dir;
    writeTestPicture(dir.file("in.png"), 8);
    const std::vector<std::string> controls = {"--speed", "0=1,4=-2.5", "--phase", "2=0,4=90", "--grid", "3"};
    std::vector<std::string> args = {"render", dir.file("in.png"), "--frames", "0-4", "--print-controls", "--effect",
                                     kProbePath};
    args.insert(args.end(), controls.begin(), controls.end());
    const RunResult printed = runCli(args);
    ASSERT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png"}));
    const std::string log = dir.file("probe.log");
    EnvSetting logSetting("GLIMMERFLIGHT_PROBE_LOG", log);
    // One instance, whose log holds one render per frame.
    std::vector<std::string> renderArgs = {"--frames", "0-4", "--instances", "1"};
    renderArgs.insert(renderArgs.end(), controls.begin(), controls.end());
    ASSERT_EQ(probeRender(dir.file("in.png"), dir.file("o_%d.png"), renderArgs).code, 0);
    std::vector<std::string> received;
    for (const std::string& line : linesStartingWith(readLines(log), "render ")) received.push_back(fieldsOf(line).at("values"));
    ASSERT_EQ(received.size(), 5u);
    std::istringstream lines(printed.out);
    std::string line;
    size_t frame = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        ASSERT_LT(frame, received.size());
        EXPECT_EQ(line.rfind("frame " + std::to_string(frame) + ": ", 0), 0u);
        // Each printed value is exactly the raw value the effect got: 16.16
        // fixed point written out in full, Grid Spacing as an integer.
        std::istringstream fields(line.substr(line.find(": ") + 2));
        std::string field, raws;
        for (int c = 0; c < kControlCount && fields >> field; ++c) {
            const double value = std::stod(field.substr(field.find('=') + 1));
            const double raw = field.compare(0, 5, "grid=") == 0 ? value : value * 65536;
            EXPECT_EQ(raw, std::floor(raw)) << field;
            raws += (c ? "," : "") + std::to_string(static_cast<int64_t>(raw));
        }
        EXPECT_EQ(raws, received[frame]);
        ++frame;
    }
    EXPECT_EQ(frame, 5u);
}

// -n refuses to replace any existing output, before rendering anything.
TEST(FootageOptions, NoOverwriteRefusesUpFront) {
    ScratchDir dir;
    writeTestPicture(dir.file("in.png"), 8);
    const struct {
        const char* name;
        const char* existing;
        const char* output;
        std::vector<std::string> extra;
    } rows[] = {
        {"a still", "o.png", "o.png", {"-n"}},
        {"the last frame of a pattern", "f_3.exr", "f_%d.exr", {"--no-overwrite", "--frames", "0:3"}},
        {"a video", "v.webm", "v.webm", {"-n", "--frames", "0:1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeTextFile(dir.file(row.existing), "keep me");
        const std::vector<std::string> before = dir.names();
        const RunResult r = probeRender(dir.file("in.png"), dir.file(row.output), row.extra);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("--no-overwrite"), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(fileBytes(dir.file(row.existing)), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    }
    // Without it the file is replaced.
    ASSERT_EQ(probeRender(dir.file("in.png"), dir.file("o.png")).code, 0);
    EXPECT_EQ(loadPng(dir.file("o.png")).width, 16);
}

// params and the README say the same one line of what each control does.
TEST(FootageOptions, ParamsAndReadmeSayWhatEachControlDoes) {
    const RunResult params = runCli({"params", "--effect", kProbePath});
    ASSERT_EQ(params.code, 0) << params.err;
    const std::string marker = "What each control does to the picture:\n";
    const size_t at = params.out.find(marker);
    ASSERT_NE(at, std::string::npos) << params.out;
    const std::vector<uint8_t> bytes = fileBytes(std::string(GLIMMERFLIGHT_SOURCE_DIR) + "/README.md");
    const std::string readme(bytes.begin(), bytes.end());
    std::istringstream lines(params.out.substr(at + marker.size()));
    std::string line;
    int described = 0;
    while (std::getline(lines, line) && !line.empty()) {
        SCOPED_TRACE(line);
        std::istringstream words(line);
        std::string option;
        words >> option;
        std::string text;
        std::getline(words >> std::ws, text);
        EXPECT_GT(text.size(), 20u);
        EXPECT_NE(readme.find("- `" + option + "`: " + text + "\n"), std::string::npos);
        ++described;
    }
    EXPECT_EQ(described, kControlCount);
}

}  // namespace
