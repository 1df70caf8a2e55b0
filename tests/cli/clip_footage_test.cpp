// Whole renders of real-looking clips: phone clips stored on their side,
// variable-rate clips and clips whose packets share times, their sound kept
// in step with the picture, and colours kept over repeated passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

bool haveFfmpeg() { return !findProgramOnPath("ffmpeg").empty() && !findProgramOnPath("ffprobe").empty(); }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Output of a shell command that must succeed, without its last newline.
std::string shellOut(const std::string& command) {
    const RunResult r = runShell(command);
    EXPECT_EQ(r.code, 0) << command << "\n" << r.out;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void ffmpeg(const std::string& arguments) { shellOut("ffmpeg -v error -nostdin " + arguments); }

// Where a stream's last packet ends, in seconds from the file's start.
double streamEnd(const std::string& path, const char* stream) {
    return std::atof(shellOut(std::string("ffprobe -v error -select_streams ") + stream +
                              " -show_entries packet=pts_time,duration_time -of csv=p=0 " + quoted(path) +
                              " | grep -v N/A | awk -F, 'BEGIN{m=0}{e=$1+$2; if(e>m)m=e}END{printf \"%.6f\", m}'")
                         .c_str());
}

// A render through the probe effect, which copies its layer to the output.
RunResult probeRender(const std::string& input, const std::string& output, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", input, "-o", output, "--effect", kProbePath};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
}

// A clip stored on its side comes out at the size it is shown, upright,
// with no turn left in the output for a player to apply a second time.
TEST(ClipRender, RotatedClipComesOutAsShown) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv444p -qp 0 -y " +
           quoted(dir.file("stored.mp4")));
    for (const char* degrees : {"90", "180", "270"}) {
        SCOPED_TRACE(degrees);
        const std::string phone = dir.file(std::string("phone") + degrees + ".mp4");
        ffmpeg("-i " + quoted(dir.file("stored.mp4")) + " -c copy -metadata:s:v:0 rotate=" + degrees + " -y " +
               quoted(phone));
        const std::string out = dir.file(std::string("out") + degrees + ".mp4");
        const RunResult r = probeRender(phone, out, {"--quiet", "--chroma", "444", "--crf", "0"});
        ASSERT_EQ(r.code, 0) << r.err;
        const bool sideways = std::string(degrees) != "180";
        EXPECT_EQ(shellOut("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + quoted(out)),
                  sideways ? "48,64" : "64,48");
        EXPECT_EQ(shellOut("ffprobe -v error -show_entries stream_side_data=rotation -of csv=p=0 " + quoted(out)), "")
            << "no turn left in the output";
        EXPECT_EQ(shellOut("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                           quoted(out)),
                  "10");
        // The first frame as ffmpeg shows the input clip (turning it) and as
        // the output holds it, within the encoder's rounding.
        const auto firstFrame = [&](const std::string& clip) {
            const std::string raw = clip + ".rgb";
            ffmpeg("-i " + quoted(clip) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -y " + quoted(raw));
            return fileBytes(raw);
        };
        const std::vector<uint8_t> shown = firstFrame(phone), rendered = firstFrame(out);
        ASSERT_EQ(shown.size(), rendered.size());
        double difference = 0;
        for (size_t i = 0; i < shown.size(); ++i) difference += std::abs(int(shown[i]) - int(rendered[i]));
        EXPECT_LT(difference / double(shown.size()), 3.0) << "mean difference per sample";
    }
}

// Variable-rate footage keeps its length: frames taken at the nominal rate
// by time fill the clip's whole duration, and the sound ends within one
// frame of the picture.
TEST(ClipRender, VariableRateClipKeepsItsLengthAndSound) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    // 60 frames at 30 per second, then 30 at 15: 4 s of 90 frames.
    ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=30 -frames:v 90 -vf \"setpts='if(lt(N,60),N/30,2+(N-60)/15)/TB'\" "
           "-vsync 0 -c:v libx264 -pix_fmt yuv420p -y " + quoted(dir.file("picture.mp4")));
    ffmpeg("-i " + quoted(dir.file("picture.mp4")) +
           " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -map 0:v -map 1:a -c:v copy -c:a aac -y " +
           quoted(dir.file("vfr.mp4")));
    const std::string clip = dir.file("vfr.mp4");
    const double inputEnd = streamEnd(clip, "v:0");
    ASSERT_GT(inputEnd, 3.9);

    const std::string out = dir.file("out.mp4");
    const RunResult r = probeRender(clip, out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("frame rate varies"), std::string::npos) << r.err;
    const double frame = 1.0 / 30;
    const double pictureEnd = streamEnd(out, "v:0"), soundEnd = streamEnd(out, "a:0");
    EXPECT_NEAR(pictureEnd, inputEnd, frame) << "the picture lasts as long as the clip's";
    EXPECT_NEAR(soundEnd, pictureEnd, frame) << "the sound stays with the picture";

    // The frames past the end are refused before anything is rendered, with the count.
    const RunResult past = probeRender(clip, dir.file("past.mp4"), {"--frames", "119:119"});
    EXPECT_EQ(past.code, 2);
    EXPECT_NE(past.err.find("has 119 frames"), std::string::npos) << past.err;
    EXPECT_FALSE(fileExists(dir.file("past.mp4")));
    const RunResult last = probeRender(clip, dir.file("last.png"), {"--frames", "118:118", "--quiet"});
    EXPECT_EQ(last.code, 0) << last.err;
}

// A picture that starts after the sound (here 1.5 s into the file): the
// copied sound is the sound heard with the first picture, not the file's
// first second. The beep starts at 1.5 s.
TEST(ClipRender, SoundFollowsAPictureThatStartsLate) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -f lavfi -i "
           "\"aevalsrc=if(gte(t\\,1.5)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=2.5\" -map 0:v -map 1:a -c:v libx264 "
           "-pix_fmt yuv420p -c:a aac -y " + quoted(dir.file("both.mp4")));
    ffmpeg("-itsoffset 1.5 -i " + quoted(dir.file("both.mp4")) + " -i " + quoted(dir.file("both.mp4")) +
           " -map 0:v -map 1:a -c copy -y " + quoted(dir.file("late.mp4")));
    ASSERT_EQ(shellOut("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 " +
                       quoted(dir.file("late.mp4"))),
              "1.500000");
    const RunResult r = probeRender(dir.file("late.mp4"), dir.file("out.mp4"), {"--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string level = shellOut("ffmpeg -v info -i " + quoted(dir.file("out.mp4")) +
                                       " -t 0.3 -af volumedetect -f null - 2>&1 | grep mean_volume");
    const size_t at = level.find("mean_volume: ");
    ASSERT_NE(at, std::string::npos) << level;
    EXPECT_GT(std::atof(level.c_str() + at + 13), -20.0) << level;  // silence would be -91 dB
    EXPECT_NEAR(streamEnd(dir.file("out.mp4"), "a:0"), streamEnd(dir.file("out.mp4"), "v:0"), 1.0 / 25);
}

// Packets that share a time are one frame shown: the count comes from the
// times, so the whole clip renders and the frame after it is refused up front.
TEST(ClipRender, PacketsSharingATimeAreOneFrame) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string clip = dir.file("dup.mkv");
    ffmpeg("-f lavfi -i testsrc=size=64x48:rate=24 -frames:v 48 -vf \"setpts='floor(N/2)/24/TB'\" -vsync 0 "
           "-c:v ffv1 -y " + quoted(clip));
    const RunResult whole = probeRender(clip, dir.file("f_%02d.png"), {"--quiet"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_TRUE(fileExists(dir.file("f_23.png")));
    EXPECT_FALSE(fileExists(dir.file("f_24.png")));
    const RunResult past = probeRender(clip, dir.file("g_%02d.png"), {"--frames", "20:24"});
    EXPECT_EQ(past.code, 2);
    EXPECT_NE(past.err.find("has 24 frames"), std::string::npos) << past.err;
    EXPECT_FALSE(fileExists(dir.file("g_20.png")));
}

// The first frame of a clip as RGB samples, as a player decodes it.
std::vector<uint8_t> firstFrameRgb(const std::string& clip) {
    const std::string raw = clip + ".rgb";
    ffmpeg("-i " + quoted(clip) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -y " + quoted(raw));
    return fileBytes(raw);
}

// Four passes of a render that leaves the picture alone (--blend 1), clip to
// clip: flat colours stay within one code value, and the mean of a busy
// picture within half of one (encoded losslessly, so that what is measured
// is the conversions, not the encoder's loss). Conversions that do not round
// symmetrically darken by about one code value per pass.
TEST(ClipRender, RepeatedPassesKeepTheColours) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    if (!kEffectPath) GTEST_SKIP() << "the effect module is not built";
    ScratchDir dir;
    // Four flat patches side by side, 32 x 32 each.
    const uint16_t patches[4][3] = {{29, 188, 59}, {200, 30, 90}, {40, 40, 40}, {230, 220, 128}};
    std::vector<uint16_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 128; ++x) {
            const uint16_t* c = patches[x / 32];
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
        }
    writeRgbaPng(dir.file("flat.png"), 128, 32, 8, rgba);
    const struct {
        const char* name;
        std::vector<std::string> first;  // the command line making pass 0
        bool flat;
    } rows[] = {
        {"flat colours", {"render", dir.file("flat.png"), "-o", dir.file("flat0.mp4"), "--frames", "0:4"}, true},
        {"a camera-like picture, encoded losslessly", {}, false},
    };
    ffmpeg("-f lavfi -i testsrc2=size=128x96:rate=25:duration=0.2,gblur=sigma=1.5 -c:v libx264 -pix_fmt yuv420p -y " +
           quoted(dir.file("busy0.mp4")));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string stem = dir.file(row.flat ? "flat" : "busy");
        if (!row.first.empty()) {
            std::vector<std::string> args = row.first;
            args.insert(args.end(), {"--effect", kEffectPath, "--blend", "1", "--quiet"});
            const RunResult made = runCli(args);
            ASSERT_EQ(made.code, 0) << made.err;
        }
        for (int pass = 1; pass <= 4; ++pass) {
            const RunResult r = runCli({"render", stem + std::to_string(pass - 1) + ".mp4", "-o",
                                        stem + std::to_string(pass) + ".mp4", "--effect", kEffectPath, "--blend",
                                        "1", "--quiet", "--crf", row.flat ? "18" : "0"});
            ASSERT_EQ(r.code, 0) << r.err;
        }
        const std::vector<uint8_t> before = firstFrameRgb(stem + "0.mp4"), after = firstFrameRgb(stem + "4.mp4");
        ASSERT_EQ(before.size(), after.size());
        ASSERT_FALSE(before.empty());
        if (row.flat) {
            for (int patch = 0; patch < 4; ++patch)
                for (int channel = 0; channel < 3; ++channel) {
                    const size_t at = (size_t(16) * 128 + size_t(patch) * 32 + 16) * 3 + size_t(channel);
                    EXPECT_NEAR(int(after[at]), int(before[at]), 1) << "patch " << patch << " channel " << channel;
                }
        } else {
            double sumBefore = 0, sumAfter = 0;
            for (size_t i = 0; i < before.size(); ++i) sumBefore += before[i], sumAfter += after[i];
            EXPECT_NEAR(sumAfter / double(after.size()), sumBefore / double(before.size()), 0.5);
        }
    }
}

// A folder is named for what it is, whatever its name says.
// Frames far into a clip are reached by seeking, not by decoding all before
// them; they are still the frames a run from the start shows: clips with
// B-frames and a key frame every two seconds, a variable rate, a first
// time other than zero, and a turn, at the clip's rate and another.
TEST(ClipRender, FramesReachedBySeekingEqualThoseFromTheStart) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string source = "-f lavfi -i testsrc2=size=48x32:rate=";
    ffmpeg(source + "24 -t 12 -c:v libx264 -g 48 -bf 2 -pix_fmt yuv420p -y " + quoted(dir.file("bframes.mp4")));
    ffmpeg(source + "30 -t 12 -vf \"setpts='if(lt(N,100),N/30,(N+N/3)/30)/TB'\" -vsync 0 -c:v libx264 -g 30 "
                    "-pix_fmt yuv420p -y " + quoted(dir.file("vfr.mp4")));
    ffmpeg("-i " + quoted(dir.file("bframes.mp4")) + " -c copy -output_ts_offset 5.3 -y " + quoted(dir.file("late.mkv")));
    ffmpeg("-i " + quoted(dir.file("bframes.mp4")) + " -c copy -metadata:s:v:0 rotate=90 -y " +
           quoted(dir.file("turned.mp4")));
    const struct {
        const char* clip;
        std::vector<std::string> rate;
        std::vector<int64_t> firsts;
    } cases[] = {
        {"bframes.mp4", {}, {97, 150, 250}},
        {"vfr.mp4", {}, {121, 200, 330}},
        {"late.mkv", {}, {120, 260}},
        {"turned.mp4", {}, {130}},
        {"bframes.mp4", {"--fps", "30000/1001"}, {125, 300}},
    };
    for (const auto& c : cases) {
        const std::string clip = dir.file(c.clip);
        const std::string tag = std::string(c.clip) + (c.rate.empty() ? "" : "@" + c.rate[1]);
        SCOPED_TRACE(tag);
        const std::string whole = dir.file("whole_" + std::to_string(&c - cases) + "_%04d.png");
        std::vector<std::string> all = c.rate;
        all.push_back("--quiet");
        ASSERT_EQ(probeRender(clip, whole, all).code, 0);
        for (int64_t first : c.firsts) {
            SCOPED_TRACE("from frame " + std::to_string(first));
            const std::string part = dir.file("part_%04d.png");
            std::vector<std::string> some = c.rate;
            some.insert(some.end(), {"--frames", std::to_string(first) + ":" + std::to_string(first + 9), "--quiet"});
            const RunResult r = probeRender(clip, part, some);
            ASSERT_EQ(r.code, 0) << r.err;
            for (int64_t f = first; f <= first + 9; ++f) {
                char name[24];
                std::snprintf(name, sizeof name, "_%04d.png", static_cast<int>(f));
                const std::vector<uint8_t> expected = fileBytes(whole.substr(0, whole.size() - 9) + name);
                ASSERT_FALSE(expected.empty()) << "frame " << f;
                EXPECT_TRUE(fileBytes(dir.file("part") + name) == expected) << "frame " << f;
            }
        }
    }
}

TEST(ClipRender, AFolderNamedLikeAClipIsAFolder) {
    ScratchDir dir;
    for (const char* name : {"x.mp4", "shots.png"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(runShell("mkdir " + quoted(dir.file(name))).code, 0);
        const RunResult r = probeRender(dir.file(name), dir.file("o.png"));
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("is a folder, not"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("PNG"), std::string::npos) << r.err;
    }
}

}  // namespace
