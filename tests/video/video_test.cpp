// Video output: formats and colours as the options take them, frames as the
// encoder reads them, the encoder's argument vector, and whole runs with a
// stand-in encoder and with Debian's ffmpeg (checked with ffprobe).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/render_options.h"
#include "imageio/world_image.h"
#include "parallel/work_pool.h"
#include "platform/platform.h"
#include "tests/cli_test_util.h"
#include "video/video_output.h"
#include "platform/subprocess.h"

using namespace gf;

namespace {

// PATH for the lifetime of the object; the old value is put back.
struct PathSetting {
    // Meaningful when had is true; it stays empty if PATH was unset at construction.
    std::string old;
    // Tells an unset PATH from an empty one, so that the destructor can unset the variable again
    // instead of leaving it set to an empty string.
    bool had;
    explicit PathSetting(const std::string& value) {
        const char* current = std::getenv("PATH");
        had = current != nullptr;
        // The value is copied before setenv runs, because the pointer from getenv refers to the
        // environment itself and may no longer hold the old text after a change.
        if (had) old = current;
        // The setting is process-wide, and child processes started while the object lives inherit
        // it. Objects must therefore end in reverse order of creation, which block scope gives.
        setenv("PATH", value.c_str(), 1);
    }
    ~PathSetting() {
        if (had) setenv("PATH", old.c_str(), 1);
        else unsetenv("PATH");
    }
};

// The current folder for the lifetime of the object.
struct FolderSetting {
    // A member initialiser runs before the constructor body, so this records the folder as it was
    // before the change.
    std::filesystem::path old = std::filesystem::current_path();
    explicit FolderSetting(const std::string& folder) { std::filesystem::current_path(folder); }
    ~FolderSetting() { std::filesystem::current_path(old); }
};

// Writes a shell script that can be started like a program. The body needs no interpreter line of
// its own, and the explicit chmod gives the execute permission that a plain text file lacks.
void writeScript(const std::string& path, const std::string& body) {
    writeTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// A 12 x 8 picture with every kind of alpha: opaque, translucent and holes.
std::string writeSmallPicture(const ScratchDir& dir) {
    std::vector<uint16_t> rgba;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            // Cells on every third diagonal are holes, and the others alternate by parity. Pixel
            // (0,0) has sum 0 and gets alpha 0; (1,0) has sum 1 and odd 7, so 255; (1,1) has sum 2
            // and even 8, so 128.
            const uint16_t alpha = (x + y) % 3 == 0 ? 0 : ((x * 7 + y) % 2 ? 255 : 128);
            // Samples go in as red, green, blue, alpha. The largest are 20 x 11 = 220, 30 x 7 =
            // 210 and 200, so they fit 8 bits. Holes keep their colour, which makes a blend that
            // ignores alpha show up.
            rgba.insert(rgba.end(), {uint16_t(20 * x), uint16_t(30 * y), uint16_t(200 - 10 * x), alpha});
        }
    const std::string path = dir.file("in.png");
    writeRgbaPng(path, 12, 8, 8, rgba);
    return path;
}

// Returns the asked entries of the first video stream as one comma-separated line. -count_frames
// makes ffprobe read the stream through, so nb_read_frames is a real count and not a header value.
// The path stands in single quotes in a shell command and must not contain one itself.
std::string ffprobe(const std::string& path, const std::string& entries) {
    const RunResult r = runShell("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + entries +
                                 " -of csv=p=0 '" + path + "'");
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    // A failure comes back as text that cannot equal an expected probe line, so the caller's
    // comparison fails and prints the reason.
    return r.code == 0 ? out : "ffprobe failed: " + r.out;
}

// Both programs are needed: one encodes the video and the other checks it.
bool haveFfmpeg() { return !findProgramOnPath("ffmpeg").empty() && !findProgramOnPath("ffprobe").empty(); }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and the test would run on. The do-while makes it one
// statement.
#define NEED_EFFECT()                                                   \
    do {                                                                \
        if (!kEffectPath) GTEST_SKIP() << "no effect module in this build"; \
    } while (0)
// NEED_EFFECT comes first; when it skips, it returns from the test body and the search for ffmpeg
// is not reached.
#define NEED_FFMPEG()                                                                                 \
    do {                                                                                              \
        NEED_EFFECT();                                                                                \
        if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";     \
    } while (0)

// Case does not matter and the last extension decides, so x.gif.png is no video. A name that is
// nothing but ".mp4" counts as having no extension, and a further suffix such as .tmp hides the
// video one.
TEST(VideoFormat, ChosenByTheOutputsExtension) {
    const struct {
        const char* path;
        VideoFormat format;
    } rows[] = {
        {"out.mp4", VideoFormat::mp4},     {"a/b/OUT.MP4", VideoFormat::mp4}, {"x.webm", VideoFormat::webm},
        {"x.Mov", VideoFormat::mov},       {"x.gif", VideoFormat::gif},       {"x.png", VideoFormat::none},
        {"x.gif.png", VideoFormat::none},  {"mp4", VideoFormat::none},        {".mp4", VideoFormat::none},
        {"x.mp4.tmp", VideoFormat::none},  {"x_mp4", VideoFormat::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(videoFormatFor(row.path), row.format);
    }
    // The formats without alpha are the ones whose frames are laid over the background colour; the
    // other two carry alpha into the file.
    EXPECT_FALSE(videoFormatHasAlpha(VideoFormat::mp4));
    EXPECT_FALSE(videoFormatHasAlpha(VideoFormat::gif));
    EXPECT_TRUE(videoFormatHasAlpha(VideoFormat::webm));
    EXPECT_TRUE(videoFormatHasAlpha(VideoFormat::mov));
}

TEST(VideoBackground, OnlyHashAndSixHexDigits) {
    const struct {
        const char* text;
        bool ok;
        // Compared for accepted rows only; the zeros in refused rows are filler. In #0A1b2C the
        // pairs 0A, 1b and 2C give 10, 27 and 44, with upper and lower case mixed.
        uint8_t r, g, b;
    } rows[] = {
        {"#000000", true, 0, 0, 0},       {"#ffffff", true, 255, 255, 255}, {"#0A1b2C", true, 10, 27, 44},
        {"#102030", true, 16, 32, 48},    {"102030", false, 0, 0, 0},       {"#10203", false, 0, 0, 0},
        {"#1020304", false, 0, 0, 0},     {"#10203g", false, 0, 0, 0},      {"#-10203", false, 0, 0, 0},
        {"black", false, 0, 0, 0},        {"# 10203", false, 0, 0, 0},      {"", false, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Starts from values that no accepted row expects, so the #000000 row passes only if the
        // parser really writes its three zeros.
        BackgroundColour colour{1, 2, 3};
        const std::string error = parseBackgroundColour(row.text, colour).message;
        EXPECT_EQ(error.empty(), row.ok) << error;
        if (row.ok) {
            EXPECT_EQ(colour.red, row.r);
            EXPECT_EQ(colour.green, row.g);
            EXPECT_EQ(colour.blue, row.b);
        } else {
            // Each refusal has to show the expected form to the user, whatever was wrong with the
            // text.
            EXPECT_NE(error.find("#rrggbb"), std::string::npos) << error;
        }
    }
}

// A video takes the whole frame range in one file, so a frame field in its name is refused, while
// a range of PNG frames needs one. The doubled percent sign in 100%%.webm is an escaped percent
// and not a field.
TEST(VideoOptions, TableOfCommandLines) {
    const struct {
        std::vector<std::string> args;
        const char* error;  // part of the message, empty for success
        VideoFormat format;
    } rows[] = {
        {{"in.png", "-o", "a.mp4", "--frames", "0:47"}, "", VideoFormat::mp4},
        {{"in.png", "-o", "a.gif", "--frames", "0:3", "--background", "#ff8000"}, "", VideoFormat::gif},
        {{"in.png", "-o", "100%%.webm"}, "", VideoFormat::webm},
        {{"in.png", "-o", "f_%04d.mp4", "--frames", "0:3"}, "takes no frame field", VideoFormat::none},
        {{"in.png", "-o", "f_%04d.png", "--frames", "0:3", "--background", "#000000"}, "applies only to output without alpha",
         VideoFormat::none},
        {{"in.png", "-o", "a.png", "--frames", "0:3"}, "need a frame field", VideoFormat::none},
        {{"in.png", "-o", "a.mp4", "--background", "red"}, "#rrggbb", VideoFormat::none},
        {{"in.png", "-o", "a.mp4", "--background", "#000000", "--background", "#000000"}, "more than once",
         VideoFormat::none},
    };
    for (const auto& row : rows) {
        std::string line;
        for (const auto& a : row.args) line += a + " ";
        SCOPED_TRACE(line);
        RenderOptions options;
        const std::string error = parseRenderOptions(row.args, options).message;
        // An empty expectation means success, and only then is the format compared; the none in
        // the refused rows is filler. Comparing the message with "" prints it when a good command
        // line is refused.
        if (*row.error == '\0') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(options.video, row.format);
        } else {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        }
    }
    RenderOptions options;
    ASSERT_EQ(parseRenderOptions({"in.png", "-o", "100%%.webm"}, options).message, "");
    // The escape is resolved when the path is built: the two percent signs become one, and the
    // frame number 0 leaves no trace in the name.
    EXPECT_EQ(options.pattern.pathFor(0), "100%.webm");
}

TEST(VideoArguments, OutputIsAFileUrlAfterEveryOption) {
    VideoSettings s;
    s.width = 7;
    s.height = 5;
    s.fpsNum = 30000;
    s.fpsDen = 1001;
    const struct {
        VideoFormat format;
        bool deep, opaque;
        const char* inputPixels;
        const char* muxer;
    } rows[] = {
        {VideoFormat::mp4, false, true, "rgb24", "mp4"},      {VideoFormat::mp4, true, true, "rgb48le", "mp4"},
        {VideoFormat::webm, false, false, "rgba", "webm"},    {VideoFormat::webm, true, false, "rgba64le", "webm"},
        {VideoFormat::mov, false, false, "rgba", "mov"},      {VideoFormat::gif, false, true, "rgb24", "gif"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.muxer + std::string(row.deep ? " deep" : ""));
        s.format = row.format;
        s.deep = row.deep;
        s.opaque = row.opaque;
        // The name begins like an option, contains a space, a semicolon and quotes, and ends in
        // .tmp. No format could be derived from that ending, which is why the muxer has to be
        // named with -f.
        const std::string target = "-i x;y 'z'.mp4.42.tmp";
        const std::vector<std::string> a = encoderArguments(s, target);
        // The checks below index back from the end by up to four; with a shorter vector the
        // unsigned subtraction would wrap to a huge index.
        ASSERT_GE(a.size(), 4u);
        // The file: prefix keeps ffmpeg from taking the name for an option or for another
        // protocol.
        EXPECT_EQ(a.back(), "file:" + target);
        // The target appears once, as the last argument; the format is named.
        size_t mentions = 0;
        for (const auto& arg : a) mentions += arg.find(target) != std::string::npos;
        EXPECT_EQ(mentions, 1u);
        // Returns the argument that follows the first occurrence of an option. The loop stops one
        // short of the end, so an option in last place counts as having no value. A missing one
        // yields text such as "(no -i)", which then shows in the failure message.
        auto after = [&](const std::string& option) {
            for (size_t i = 0; i + 1 < a.size(); ++i)
                if (a[i] == option) return a[i + 1];
            return std::string("(no ") + option + ")";
        };
        EXPECT_EQ(after("-pix_fmt"), row.inputPixels);
        EXPECT_EQ(after("-video_size"), "7x5");
        // The rate travels as a fraction; a decimal such as 29.97 would not be exactly 30000/1001.
        EXPECT_EQ(after("-framerate"), "30000/1001");
        EXPECT_EQ(after("-i"), "pipe:0");
        // The vector ends with -f, the muxer, one more argument and the target, hence the offsets
        // 4 and 3 from the size. An argument added near the end shifts them.
        EXPECT_EQ(a[a.size() - 3], row.muxer);
        EXPECT_EQ(a[a.size() - 4], "-f");
        // Without -nostdin ffmpeg may read its standard input for interactive commands, and here
        // that input carries the frames.
        EXPECT_NE(std::find(a.begin(), a.end(), "-nostdin"), a.end());
    }
}

// One pixel per row, packed for every form the pipe takes.
TEST(VideoFrames, PackedAndCompositedExactly) {
    // Deep samples are widened from 0..32768 to 0..65535: 16384 becomes 32768, or 0x8000, sent as
    // 00 80, and 32768 becomes 65535. An 8-bit background value is repeated into both bytes, so 16
    // becomes 0x1010, which is 4112.
    const struct {
        const char* name;
        bool deep, opaque;
        // The order differs from the packed one, where alpha comes last or is dropped. The range
        // is 0 to 255 for 8-bit rows and 0 to 32768 for deep ones.
        uint16_t argb[4];  // world samples: alpha, red, green, blue
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"8-bit alpha kept", false, false, {128, 10, 20, 30}, {10, 20, 30, 128}},
        {"8-bit opaque pixel", false, true, {255, 10, 20, 30}, {10, 20, 30}},
        {"8-bit hole shows the background", false, true, {0, 250, 250, 250}, {16, 32, 255}},
        // (200 x 128 + 16 x 127 + 127) / 255 = 108, (100 x 128 + 32 x 127 + 127) / 255 = 66,
        // (0 x 128 + 255 x 127 + 127) / 255 = 127
        {"8-bit half over the background", false, true, {128, 200, 100, 0}, {108, 66, 127}},
        {"16-bit alpha kept, little-endian", true, false, {32768, 16384, 0, 32768}, {0x00, 0x80, 0, 0, 0xFF, 0xFF,
                                                                                      0xFF, 0xFF}},
        {"16-bit hole shows the background", true, true, {0, 1, 2, 3}, {0x10, 0x10, 0x20, 0x20, 0xFF, 0xFF}},
        // alpha 16384 -> 32768 of 65535; red 32768 -> 65535:
        // (65535 x 32768 + 4112 x 32767 + 32767) / 65535 = 34824 = 0x8808
        {"16-bit half red over the background", true, true, {16384, 32768, 0, 0},
         {0x08, 0x88, 0x10, 0x10, 0xFF, 0x7F}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostWorld world;
        world.allocate(1, 1, row.deep);
        if (row.deep) {
            PF_Pixel16 p{row.argb[0], row.argb[1], row.argb[2], row.argb[3]};
            // The pixel is copied bytewise because the world's data pointer has a different pixel
            // type than the deep pixel.
            std::memcpy(world.world.data, &p, sizeof p);
        } else {
            PF_Pixel p{uint8_t(row.argb[0]), uint8_t(row.argb[1]), uint8_t(row.argb[2]), uint8_t(row.argb[3])};
            std::memcpy(world.world.data, &p, sizeof p);
        }
        VideoSettings s;
        // The format stays mp4 even for the rows that keep alpha: the packed layout follows from
        // deep and opaque, not from the format.
        s.format = VideoFormat::mp4;
        s.width = s.height = 1;
        s.deep = row.deep;
        s.opaque = row.opaque;
        s.background = {16, 32, 255};
        std::vector<uint8_t> bytes;
        packVideoFrame(world.world, s, bytes);
        EXPECT_EQ(bytes, row.bytes);
    }
}

// Every colour under every alpha, 8-bit over the background, packed on one
// thread and in bands on a pool: each byte is the rounded blend, whichever
// way the packer takes a pixel (opaque, hole or between) and wherever a
// band begins.
TEST(VideoFrames, EveryAlphaBlendsExactlyInBands) {
    HostWorld world;
    // The 256 columns run x through every sample value and the first 256 rows run y through every
    // alpha; row 256 starts again at alpha 0.
    world.allocate(256, 257, false);
    for (int32_t y = 0; y < world.world.height; ++y) {
        // Rows are found through rowbytes and not through width times pixel size, since a row may
        // be longer than its pixels.
        auto* row = reinterpret_cast<uint8_t*>(world.world.data) + size_t(y) * size_t(world.world.rowbytes);
        for (int32_t x = 0; x < world.world.width; ++x) {
            // Each colour channel takes all 256 values once per row: red rises, green falls, and
            // blue is x with some bits flipped, which only reorders the values. Mixed-up channels
            // therefore do not go unnoticed.
            const PF_Pixel p{uint8_t(y % 256), uint8_t(x), uint8_t(255 - x), uint8_t(x ^ 0x5A)};
            std::memcpy(row + size_t(x) * sizeof p, &p, sizeof p);
        }
    }
    // deep and opaque keep their defaults here. The expected bytes, three per pixel, depend on
    // those defaults meaning 8-bit samples without alpha.
    VideoSettings s;
    s.format = VideoFormat::mp4;
    s.width = world.world.width;
    s.height = world.world.height;
    s.background = {16, 200, 255};
    std::vector<uint8_t> expected;
    const uint32_t back[3] = {16, 200, 255};
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const uint32_t a = uint32_t(y % 256), colour[3] = {uint32_t(x), 255u - x, uint32_t(x ^ 0x5A)};
            // Adding 127 before the division rounds to nearest. For red at alpha 1 and x = 255:
            // (255 x 1 + 16 x 254 + 127) / 255 = 4446 / 255 = 17, while without the 127 it would
            // be 4319 / 255 = 16.
            for (int c = 0; c < 3; ++c) expected.push_back(uint8_t((colour[c] * a + back[c] * (255 - a) + 127) / 255));
        }
    std::vector<uint8_t> alone, banded;
    packVideoFrame(world.world, s, alone);
    EXPECT_TRUE(alone == expected);
    WorkPool pool(3);
    packVideoFrame(world.world, s, banded, &pool);
    EXPECT_TRUE(banded == expected);
}

// A stand-in encoder on the PATH records its arguments and copies its input
// to the file it is given: the video file then holds exactly the frames piped.
TEST(VideoRun, FramesGoOnStdinAndTheFileIsRenamedIntoPlace) {
    NEED_EFFECT();
    ScratchDir dir;
    const std::string input = writeSmallPicture(dir);
    std::filesystem::create_directory(dir.file("bin"));
    // The loop leaves the last argument in $last, printf stores the arguments one per line, and
    // ${last#file:} strips the prefix to get a path the shell can open. cat then copies standard
    // input until the pipe is closed.
    writeScript(dir.file("bin/ffmpeg"), "for a; do last=$a; done\nprintf '%s\\n' \"$@\" > '" + dir.file("args") +
                                            "'\ncat > \"${last#file:}\"\n");
    // Both runs get the same frames and effect settings, so the PNG files show what the video run
    // must have rendered.
    const std::vector<std::string> common = {"--frames", "2:4", "--scatter", "20", "--grid", "2",
                                             "--effect", kEffectPath, "--quiet"};
    // The same frames as PNG files, laid over the background here.
    std::vector<std::string> pngArgs = {"render", input, "-o", dir.file("f_%d.png")};
    pngArgs.insert(pngArgs.end(), common.begin(), common.end());
    ASSERT_EQ(runCli(pngArgs).code, 0);

    // The same colour as the --background #2040c0 passed to the video run; the two must be changed
    // together.
    const uint32_t back[3] = {0x20, 0x40, 0xC0};
    std::vector<uint8_t> expected;
    // The range 2:4 includes both ends. Three frames of 12 x 8 pixels at 3 bytes each make 864
    // expected bytes, in frame order.
    for (int f = 2; f <= 4; ++f) {
        const PngImage image = loadPng(dir.file("f_" + std::to_string(f) + ".png"));
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const uint16_t* p = image.pixel(x, y);
                for (int c = 0; c < 3; ++c)
                    expected.push_back(uint8_t((p[c] * p[3] + back[c] * (255u - p[3]) + 127) / 255));
            }
    }
    std::vector<std::string> videoArgs = {"render", input, "-o", dir.file("v.mp4"), "--background", "#2040c0"};
    videoArgs.insert(videoArgs.end(), common.begin(), common.end());
    {
        PathSetting path(dir.file("bin") + ":/usr/bin:/bin");
        const RunResult r = runCli(videoArgs);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Equality covers the length too, so a lost, repeated or additional frame fails here.
    EXPECT_EQ(fileBytes(dir.file("v.mp4")), expected);
    const std::vector<std::string> args = readLines(dir.file("args"));
    ASSERT_FALSE(args.empty());
    // The encoder writes into the temporary this program made, handed over
    // as its descriptor 3, never into a name it would create itself.
    EXPECT_EQ(args.back(), "file:/proc/self/fd/3");
    // The complete listing also shows that no temporary stays behind beside the finished video.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"args", "bin", "f_2.png", "f_3.png", "f_4.png", "in.png",
                                                     "v.mp4"}));
}

TEST(VideoRun, WithoutFfmpegOnThePathExitTwoAndWriteNothing) {
    NEED_EFFECT();
    ScratchDir dir;
    const std::string input = writeSmallPicture(dir);
    std::filesystem::create_directory(dir.file("empty"));
    // Not even a program in the current folder counts.
    writeScript(dir.file("ffmpeg"), "exit 0\n");
    // With the script's folder as the current one, a search that honoured "." or an empty PATH
    // would find it and the run would not stop with this error.
    FolderSetting here(dir.path);
    // Three cases: a folder without ffmpeg, a relative entry placed before it, and an empty PATH,
    // which by Unix custom means the current folder.
    for (const std::string& path : {dir.file("empty"), std::string(".:") + dir.file("empty"), std::string("")}) {
        SCOPED_TRACE("PATH=" + path);
        PathSetting setting(path);
        const RunResult r = runCli({"render", input, "-o", dir.file("v.mp4"), "--effect", kEffectPath});
        // A missing encoder gives status 2. One that is found but cannot start, or fails later,
        // gives 1, as the next test expects.
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(".mp4 output needs ffmpeg, which is not on the PATH; install it"), std::string::npos)
            << r.err;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"empty", "ffmpeg", "in.png"}));
    }
}

TEST(VideoRun, AFailingEncoderLeavesNoFileAndItsLastLineIsShown) {
    NEED_EFFECT();
    const struct {
        const char* name;
        // An empty script selects the file that has execute permission but is no valid program.
        const char* script;
        // The status is followed directly by the last line of standard error, so in the first row
        // a message that also carried 'first line' in between would not match.
        const char* message;
    } rows[] = {
        {"exits early with an error",
         "for a; do last=$a; done\nhead -c 100 > \"${last#file:}\"\necho 'first line' >&2\n"
         "echo 'fake encoder: disk on fire' >&2\nexit 1\n",
         "video encoder failed: exit status 1: fake encoder: disk on fire; no video written"},
        {"fails at the end",
         "for a; do last=$a; done\ncat > \"${last#file:}\"\necho 'fake encoder: cannot finish' >&2\nexit 3\n",
         "video encoder failed: exit status 3: fake encoder: cannot finish; no video written"},
        {"killed", "for a; do last=$a; done\nhead -c 10 > \"${last#file:}\"\nkill -9 $$\n",
         "video encoder failed: ended by signal 9"},
        {"not executable as a program", "", "cannot start the video encoder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const std::string input = writeSmallPicture(dir);
        std::filesystem::create_directory(dir.file("bin"));
        if (*row.script) {
            writeScript(dir.file("bin/ffmpeg"), row.script);
        } else {
            // The literal is split after \x7f because E is a hex digit and would otherwise be read
            // as part of the escape. The file is found through its execute permission, but the
            // system refuses to run it.
            writeTextFile(dir.file("bin/ffmpeg"), "\x7f" "ELF not really");
            chmod(dir.file("bin/ffmpeg").c_str(), 0755);
        }
        PathSetting path(dir.file("bin") + ":/usr/bin:/bin");
        // 31 frames of 288 bytes make 8928, far more than the 100 or 10 bytes that two of the
        // scripts keep, so those leave a truncated file for the run to clear away.
        const RunResult r = runCli({"render", input, "-o", dir.file("v.mp4"), "--frames", "0:30", "--effect",
                                    kEffectPath, "--quiet"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"bin", "in.png"}));
    }
}

// A run into a video leaves the encoder the cores: the clip's decoder is held
// to a few threads (an input option, before the clip) and the effect to two
// render threads unless the run names its own; a run into PNG frames leaves
// both as they are. A stand-in on the PATH notes what each ffmpeg child
// gets, then runs ffmpeg itself.
TEST(VideoRun, BesideAnEncoderTheDecoderAndEffectTakeFewThreads) {
    NEED_FFMPEG();
    ScratchDir dir;
    const std::string clip = dir.file("in.mp4");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 3 -pix_fmt yuv420p -y '" +
                       clip + "'").code, 0);
    std::filesystem::create_directory(dir.file("bin"));
    writeScript(dir.file("bin/ffmpeg"), "{ echo \"limit=$GLIMMERFLIGHT_RENDER_THREADS\"; printf '%s\\n' \"$@\"; "
                                        "echo end; } >> '" + dir.file("calls") + "'\nexec '" +
                                        findProgramOnPath("ffmpeg") + "' \"$@\"\n");
    const struct {
        const char* name;
        const char* output;
        const char* options;
        // An empty value also says that no encoder is expected in the row.
        const char* limit;            // GLIMMERFLIGHT_RENDER_THREADS as the children see it
        const char* decoderThreads;   // the value after the decoder's -threads, "" for none
    } rows[] = {
        {"into mp4", "v.mp4", "", "2", "4"},
        {"into mp4, render threads named", "w.mp4", "--render-threads 5", "5", "4"},
        {"into PNG frames (no encoder)", "f_%d.png", "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(dir.file("calls"));
        // env -u drops any limit inherited from the surroundings of the test, so a value the
        // children see comes from the run itself.
        const RunResult r = runShell("env -u GLIMMERFLIGHT_RENDER_THREADS PATH='" + dir.file("bin") +
                                     ":/usr/bin:/bin' '" + kExePath + "' render '" + clip + "' -o '" +
                                     dir.file(row.output) + "' " + row.options + " --effect '" + kEffectPath +
                                     "' --quiet 2>&1");
        ASSERT_EQ(r.code, 0) << r.out;
        const std::vector<std::string> lines = readLines(dir.file("calls"));
        // One call's arguments run from its "limit=" line to its "end". The
        // limit is set for the effect, after the decoder started: the
        // encoder, started after the effect is loaded, shows it.
        bool sawDecoder = false, sawEncoder = false;
        // Each pass consumes one block: at is set to the index of end, and the increment then
        // lands on the next limit line. The check at the top of the loop stops the test if the
        // blocks are out of step.
        for (size_t at = 0; at < lines.size(); ++at) {
            ASSERT_EQ(lines[at].compare(0, 6, "limit="), 0) << lines[at];
            const std::string limit = lines[at].substr(6);
            const size_t end = size_t(std::find(lines.begin() + at, lines.end(), "end") - lines.begin());
            const std::vector<std::string> args(lines.begin() + at + 1, lines.begin() + end);
            at = end;
            const auto input = std::find(args.begin(), args.end(), "-i");
            // The encoder is recognised by reading the pipe and the decoder by reading the clip;
            // calls that do neither are passed over below.
            if (input != args.end() && *(input + 1) == "pipe:0") {
                sawEncoder = true;
                EXPECT_EQ(limit, row.limit);
                continue;
            }
            if (input == args.end() || *(input + 1) != "file:" + clip) continue;
            sawDecoder = true;
            const auto threads = std::find(args.begin(), args.end(), "-threads");
            if (*row.decoderThreads == '\0') {
                EXPECT_EQ(threads, args.end());
            } else {
                // Options before -i apply to the input. If -threads is missing, the search returns
                // end(), which is not before input, so this also guards the dereference that
                // follows.
                ASSERT_LT(threads, input) << "an input option";
                EXPECT_EQ(*(threads + 1), row.decoderThreads);
            }
        }
        EXPECT_TRUE(sawDecoder);
        EXPECT_EQ(sawEncoder, *row.limit != '\0');
    }
}

// Ctrl-C reaches only this program (the encoder runs in its own process
// group); the run ends as for PNG frames, the encoder is ended and no file stays.
TEST(VideoRun, InterruptEndsTheEncoderAndLeavesNoFile) {
    NEED_EFFECT();
    ScratchDir dir;
    const std::string input = writeSmallPicture(dir);
    std::filesystem::create_directory(dir.file("bin"));
    // The stand-in tells when frames have reached it (ten of 12 x 8 RGB), so
    // the signal comes while they flow, after no fixed wait.
    writeScript(dir.file("bin/ffmpeg"), "echo $$ > '" + dir.file("encoder.pid") +
                                            "'\nfor a; do last=$a; done\nhead -c 2880 > \"${last#file:}\"\n"
                                            "echo > '" + dir.file("frames.came") + "'\ncat >> \"${last#file:}\"\n");
    // The range is long enough that the run is still going when interrupted. The loop waits for a
    // non-empty pid file, since the redirection creates it before echo writes. kill -0 sends
    // nothing and just tests whether the encoder exists, after wait has seen the run end. The
    // helper files are removed so the final listing shows what the run left.
    const std::string command = "PATH='" + dir.file("bin") + ":/usr/bin:/bin' '" + kExePath + "' render '" + input +
                                "' -o '" + dir.file("v.mp4") + "' --frames 0:2000000 --effect '" + kEffectPath +
                                "' --quiet & pid=$!; "
                                "while [ ! -s '" + dir.file("encoder.pid") + "' ] || [ ! -e '" +
                                dir.file("frames.came") + "' ]; do sleep 0.01; done; "
                                "kill -INT $pid; wait $pid; echo \"exit=$?\"; "
                                "kill -0 $(cat '" + dir.file("encoder.pid") + "') 2>/dev/null && echo encoder-alive; "
                                "rm '" + dir.file("encoder.pid") + "' '" + dir.file("frames.came") + "'";
    const RunResult r = runShell(command);
    EXPECT_NE(r.out.find("interrupted; no video written"), std::string::npos) << r.out;
    // 130 is 128 plus 2, the number of SIGINT, the usual status for an interrupted program.
    EXPECT_NE(r.out.find("exit=130"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("encoder-alive"), std::string::npos) << r.out;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"bin", "in.png"}));
}

TEST(VideoRun, Mp4AndGifAsFfprobeSeesThem) {
    NEED_FFMPEG();
    const struct {
        const char* file;
        // The GIF rows use rates whose delays are whole hundredths: 25 gives 4 and 10 gives 10. A
        // rate of 24 would need 4.17 and could not come back exactly.
        const char* fps;
        // Both ends count, so 0:11 is 12 frames and 5:9 is 5.
        const char* frames;
        // Sides are divided and rounded up: 12 / 5 = 2.4 gives 3 and 8 / 4 gives 2. GIF keeps the
        // 3 x 2 size, while mp4 widens it to 4 x 2.
        const char* downsample;
        const char* probe;  // codec, width, height, rate, frames counted
    } rows[] = {
        {"v.mp4", "24", "0:11", "1", "h264,12,8,24/1,12"},
        {"v.mp4", "30000/1001", "5:9", "1", "h264,12,8,30000/1001,5"},
        // 3 x 2 pixels: 4:2:0 needs even sides, so one column of background.
        {"v.mp4", "24", "0:2", "5x4", "h264,4,2,24/1,3"},
        // GIF keeps delays in hundredths of a second.
        {"v.gif", "25", "0:7", "1", "gif,12,8,25/1,8"},
        {"v.gif", "10", "0:2", "5x4", "gif,3,2,10/1,3"},
        {"v.webm", "12", "0:5", "1", "vp9,12,8,12/1,6"},
        {"v.mov", "24", "0:3", "1", "prores,12,8,24/1,4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " at " + row.fps);
        ScratchDir dir;
        const std::string input = writeSmallPicture(dir);
        const RunResult r = runCli({"render", input, "-o", dir.file(row.file), "--fps", row.fps, "--frames",
                                    row.frames, "--downsample", row.downsample, "--effect", kEffectPath, "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ffprobe(dir.file(row.file), "codec_name,width,height,r_frame_rate,nb_read_frames"), row.probe);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png", row.file}));
    }
}

TEST(VideoRun, AwkwardPathsAreWrittenExactlyWhereAsked) {
    NEED_FFMPEG();
    // The names hold what a shell, an option parser or ffmpeg's protocol prefixes would interpret:
    // spaces, quotes, a semicolon, a command substitution, leading dashes, http: and pipe:.
    const char* const names[] = {
        "with space.mp4", "it's \"quoted\".mp4", "semi;colon.mp4", "-leading-dash.mp4", "$(touch pwned).mp4",
        "http:not-a-url.mp4", "pipe:1.mp4", "-y.gif",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const std::string input = writeSmallPicture(dir);
        // The names must reach the program bare. With a folder in front, "-y.gif" would no longer
        // start with a dash and "pipe:1.mp4" no longer with a protocol.
        FolderSetting here(dir.path);
        const RunResult r =
            runCli({"render", "in.png", "-o", name, "--frames", "0:2", "--effect", kEffectPath, "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> expected = {"in.png", name};
        // The listing is in sorted order, and the names fall on either side of in.png: "-y.gif"
        // before it, "with space.mp4" after it. An extra file, such as one made by running the
        // touch, fails the comparison.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.names(), expected);
        // ffprobe() puts the path in single quotes, which the name containing an apostrophe would
        // break. ffprobe recognises the file by its content, so the ending does not matter.
        std::filesystem::rename(dir.file(name), dir.file("probe.out"));
        EXPECT_EQ(ffprobe(dir.file("probe.out"), "width,height,nb_read_frames"), "12,8,3");
    }
}

// The pipe to the encoder holds a whole megabyte (or the most this system
// lets a process ask for), not the default 64 KiB, and what goes in comes
// out whole at the encoder.
TEST(VideoPipe, TheEncodersPipeHoldsAMegabyte) {
    ScratchDir dir;
    const std::string out = dir.file("copied");
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(outFd, 0);
    Subprocess process;
    process.input = ChildStream::pipe;
    process.output = ChildStream::log;
    process.error = ChildStream::output;
    process.extra = outFd;
    process.pipeBytes = size_t(1) << 20;
    // dd copies its standard input to descriptor 3, the file.
    ASSERT_FALSE(process.start("/bin/dd", {"bs=65536", "status=none", "of=/dev/fd/3"}).failed());
    // The system's limit binds ordinary users but not root, so it lowers the expectation only for
    // a non-root process. If the limit cannot be read, the full megabyte is expected.
    long most = 1 << 20;
    if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        long limit = 0;
        if (std::fscanf(f, "%ld", &limit) == 1 && limit < most && geteuid() != 0) most = limit;
        std::fclose(f);
    }
    // The kernel may round a requested size up, so the capacity is checked as a minimum.
    EXPECT_GE(fcntl(static_cast<int>(process.toChild), F_GETPIPE_SZ), most);
    // Three megabytes are more than the pipe holds, so the write can finish only while dd is
    // draining the other end.
    std::vector<uint8_t> frame(3 << 20);
    // i x 131 alone repeats every 256 bytes; adding i >> 16 shifts the pattern by one in each 64
    // KiB block. Byte 0 is 0 and byte 65536 is 1, so lost or swapped blocks show.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
    EXPECT_FALSE(process.write(frame.data(), frame.size()).failed());
    // The file is read back after this step, because until dd has ended the copy may be
    // incomplete.
    EXPECT_FALSE(process.finish().failed());
    close(outFd);
    std::FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than expected, so that a file that is too long gives a larger count and fails
    // instead of being cut off unnoticed.
    std::vector<uint8_t> back(frame.size() + 1);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), frame.size());
    std::fclose(f);
    back.resize(frame.size());
    EXPECT_TRUE(back == frame);
}

}  // namespace

// Frames handed to a writer whose encoder lags behind (each frame more than
// the pipe holds) come out whole and in order, though the caller reuses one
// world for every frame as the render loop does; and the file is put in
// place only once the last frame has gone through.
TEST(VideoPipe, FramesHandedWhileTheEncoderLagsArriveWhole) {
    const struct {
        const char* name;
        bool deep, opaque;
    } rows[] = {{"8-bit, laid over the background", false, true}, {"16-bit with alpha", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const std::string encoder = dir.file("encoder");
        // The pause before the script reads anything lets frames pile up at the writer.
        writeScript(encoder, "sleep 0.2\nfor a; do last=$a; done\ncat > \"${last#file:}\"\n");
        VideoSettings settings;
        settings.format = VideoFormat::mov;
        settings.width = 640;
        settings.height = 600;
        settings.deep = row.deep;
        settings.opaque = row.opaque;
        settings.background = {0x10, 0x80, 0xF0};
        // The smaller case is 640 x 600 x 3 = 1152000 bytes, just above 1048576. A smaller picture
        // would fit the pipe and the writer would no longer have to wait for the encoder.
        ASSERT_GT(settings.frameBytes(), size_t(1) << 20);
        VideoWriter writer;
        const std::string path = dir.file("v.mov");
        ASSERT_EQ(writer.start(encoder, settings, path).message, "");
        HostWorld world;
        world.allocate(settings.width, settings.height, row.deep);
        std::vector<uint8_t> expected, packed;
        for (int f = 0; f < 4; ++f) {
            // The frame number shifts the whole pattern: the first byte is 0, 53, 106 and 159 in
            // the four frames. A frame overwritten before it was sent therefore shows as the
            // content of a later one.
            for (size_t i = 0; i < world.bytes.size(); ++i)
                world.bytes[i] = static_cast<uint8_t>(i * 7 + size_t(f) * 53 + (i >> 12));
            // Odd indices are the high bytes of little-endian samples. Clearing their top bit
            // keeps a sample at 0x7FFF, or 32767, at most.
            if (row.deep) {
                // Samples of a 16-bit world stop at 32768.
                for (size_t i = 1; i < world.bytes.size(); i += 2) world.bytes[i] &= 0x7F;
            }
            // The expected bytes are packed before the next round overwrites the world. The writer
            // must likewise not depend on the world's content once addFrame has returned.
            packVideoFrame(world.world, settings, packed);
            expected.insert(expected.end(), packed.begin(), packed.end());
            ASSERT_EQ(writer.addFrame(world.world).message, "") << f;
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        ASSERT_EQ(writer.finish().message, "");
        EXPECT_TRUE(fileBytes(path) == expected);
    }
}
