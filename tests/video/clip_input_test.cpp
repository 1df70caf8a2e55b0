// Clip input: ffprobe's sections read, frame counts at other rates, the
// decoder's argument vector, and frames of real clips equal to ffmpeg's own
// decoding of the same frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "platform/platform.h"
#include "video/clip_input.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// Checks clip reading at two levels. The parser tests hand ffprobe-style text to the parsers,
// which fill a ClipInfo, and then check its fields or the frame numbers that clipFramesAt and
// firstFrameOfOtherSize work out from it. The tests on real clips make small files with ffmpeg in
// a scratch directory, fill a ClipInfo through probeClip and pass it to a ClipReader, which must
// be started before frames are read from it. Those tests skip themselves when either program is
// missing from the path. An empty message means success throughout.
bool haveFfmpeg() { return !findProgramOnPath("ffmpeg").empty() && !findProgramOnPath("ffprobe").empty(); }

// A listening socket on the loopback that counts the connections made to it
// (each accepted and closed at once), so a test can show nobody came.
struct ConnectionCounter {
    int listener = -1;
    // Stays 0 unless the whole setup succeeds, so a test can tell a working listener from a failed
    // one by this field alone.
    int port = 0;
    // Atomic because the worker thread writes the count while the test thread reads it; stop is
    // atomic for the same reason the other way round.
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::thread worker;

    ConnectionCounter() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which asks the system for a free one, so test
        // programs running side by side do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The chain stops at the first step that fails. The last step, getsockname, overwrites
        // address with the port the system chose. On a failure the constructor returns with port
        // still 0 and no worker started, and the destructor copes with that state.
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        // Started last, once listener and port are set, since the thread uses the socket as soon
        // as it runs.
        worker = std::thread([this] {
            while (!stop) {
                pollfd p{listener, POLLIN, 0};
                // Waits at most 50 ms at a time, so the loop looks at stop again even when nobody
                // connects. A bare accept would block for good and the destructor's join would
                // never return.
                if (poll(&p, 1, 50) <= 0) continue;
                const int client = accept(listener, nullptr, nullptr);
                if (client >= 0) {
                    ++connections;
                    close(client);
                }
            }
        });
    }
    ~ConnectionCounter() {
        // The order matters: the flag lets the loop end, the join waits for it, and only then is
        // the socket closed, because the worker may still be polling it. The joinable check covers
        // a failed setup, where joining a thread that was never started would throw.
        stop = true;
        if (worker.joinable()) worker.join();
        if (listener >= 0) close(listener);
    }
};

TEST(ClipProbe, SectionsRead) {
    const std::string video =
        "[STREAM]\nindex=0\ncodec_name=h264\ncodec_type=video\nwidth=64\nheight=48\npix_fmt=yuv420p\n"
        "r_frame_rate=30000/1001\nbits_per_raw_sample=8\nnb_read_packets=17\n[/STREAM]\n";
    // The audio stream carries a rate of 0/0 and 40 packets, so a parser that took either from the
    // wrong section would miss the expected 30000/1001 and 17, above all in the row where audio
    // comes first.
    const std::string audio = "[STREAM]\nindex=1\ncodec_name=aac\ncodec_type=audio\nr_frame_rate=0/0\n"
                              "nb_read_packets=40\n[/STREAM]\n";
    // Rows with an error text must fail and leave the remaining columns unused. The others must
    // parse, and their columns are the expected fields. The 10-bit row has no bits_per_raw_sample
    // line, so its depth has to come from the pixel format.
    const struct {
        const char* name;
        std::string text;
        const char* error;  // part of the message, or null
        int32_t width;
        uint32_t num, den;
        int64_t frames;
        bool deep;
        size_t audioStreams;
    } rows[] = {
        {"video and audio", video + audio, nullptr, 64, 30000, 1001, 17, false, 1},
        {"audio first, two of them", audio + video + audio, nullptr, 64, 30000, 1001, 17, false, 2},
        {"10-bit", "[STREAM]\ncodec_type=video\nwidth=8\nheight=8\npix_fmt=yuv422p10le\nr_frame_rate=24/1\n"
                   "nb_read_packets=3\n[/STREAM]\n", nullptr, 8, 24, 1, 3, true, 0},
        {"audio only", audio, "no video stream", 0, 0, 0, 0, false, 0},
        {"no rate", "[STREAM]\ncodec_type=video\nwidth=8\nheight=8\nr_frame_rate=0/0\nnb_read_packets=3\n[/STREAM]\n",
         "frame rate", 0, 0, 0, 0, false, 0},
        {"no frames", "[STREAM]\ncodec_type=video\nwidth=8\nheight=8\nr_frame_rate=25/1\nnb_read_packets=0\n[/STREAM]\n",
         "no frames", 0, 0, 0, 0, false, 0},
        {"absurd size", "[STREAM]\ncodec_type=video\nwidth=99999\nheight=8\nr_frame_rate=25/1\nnb_read_packets=1\n"
                        "[/STREAM]\n", "size", 0, 0, 0, 0, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipInfo info;
        const std::string error = parseProbeOutput(row.text, info).message;
        // Only a part of the message is compared, so its wording can change around that part. The
        // fields of info are not looked at after a failure.
        if (row.error) {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            continue;
        }
        // Stops the test here on an unexpected error, since the field checks below would only add
        // noise.
        ASSERT_EQ(error, "");
        EXPECT_EQ(info.width, row.width);
        EXPECT_EQ(info.fpsNum, row.num);
        EXPECT_EQ(info.fpsDen, row.den);
        EXPECT_EQ(info.frames, row.frames);
        EXPECT_EQ(info.deep, row.deep);
        EXPECT_EQ(info.audioCodecs.size(), row.audioStreams);
    }
}

// Only the pixel formats known to have no alpha make a clip opaque (its
// frames then come without alpha); any other, or none, keeps the alpha.
TEST(ClipProbe, PixelFormatsWithoutAlphaAreOpaque) {
    // The false rows include rgb24, which has no alpha of its own: a format that is not recognised
    // as opaque is handled as if it had alpha, which costs work but loses nothing. The last row
    // gives an empty pix_fmt value, which must still parse.
    const struct {
        const char* pixels;
        bool opaque;
    } rows[] = {
        {"yuv420p", true},  {"yuvj422p", true}, {"yuv444p12le", true}, {"nv12", true},   {"gbrp10le", true},
        {"gray", true},     {"yuva420p", false}, {"yuva444p10le", false}, {"gbrap", false}, {"rgba", false},
        {"argb", false},    {"pal8", false},     {"ya8", false},          {"rgb24", false}, {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pixels);
        ClipInfo info;
        ASSERT_EQ(parseProbeOutput(std::string("[STREAM]\ncodec_type=video\nwidth=8\nheight=8\npix_fmt=") + row.pixels +
                                       "\nr_frame_rate=25/1\nnb_read_packets=3\n[/STREAM]\n",
                                   info).message,
                  "");
        EXPECT_EQ(info.opaque, row.opaque);
    }
}

// ffprobe's display matrix: the eight quarter-turn orientations, each as the
// filters that show it, and the matrices that cannot be shown exactly.
TEST(ClipProbe, DisplayMatrixOrientations) {
    // The matrix entries are fixed point: the first two columns have 16 fraction bits, so k is
    // 1.0, and the last column has 30, so w is 1.0.
    constexpr int64_t k = 65536, w = 1 << 30;
    // The filter text lists the transposition first and the flips after it, and the order counts.
    // For rotate=90, transposing sends the top right corner to the bottom left, and vflip then
    // brings it to the top left, which is a quarter turn anticlockwise. The scaled row doubles the
    // entries and expects the same answer, so the signs and zeros decide and not the size.
    const struct {
        const char* name;
        int64_t matrix[9];
        bool transpose, mirrorX, mirrorY;
        const char* filters;
    } rows[] = {
        {"as stored", {k, 0, 0, 0, k, 0, 0, 0, w}, false, false, false, ""},
        {"rotate=90 (a quarter turn anticlockwise)", {0, -k, 0, k, 0, 0, 0, 0, w}, true, false, true,
         "transpose=cclock_flip,vflip"},
        {"rotate=180", {-k, 0, 0, 0, -k, 0, 0, 0, w}, false, true, true, "hflip,vflip"},
        {"rotate=270 (a quarter turn clockwise)", {0, k, 0, -k, 0, 0, 0, 0, w}, true, true, false,
         "transpose=cclock_flip,hflip"},
        {"mirrored left to right", {-k, 0, 0, 0, k, 0, 0, 0, w}, false, true, false, "hflip"},
        {"mirrored top to bottom", {k, 0, 0, 0, -k, 0, 0, 0, w}, false, false, true, "vflip"},
        {"transposed", {0, k, 0, k, 0, 0, 0, 0, w}, true, false, false, "transpose=cclock_flip"},
        {"anti-transposed", {0, -k, 0, -k, 0, 0, 0, 0, w}, true, true, true, "transpose=cclock_flip,hflip,vflip"},
        {"scaled, still a quarter turn", {0, -2 * k, 0, 2 * k, 0, 0, 0, 0, w}, true, false, true,
         "transpose=cclock_flip,vflip"},
        {"all zero: as stored", {0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipOrientation o;
        o.mirrorX = !row.mirrorX;  // overwritten on success
        ASSERT_EQ(orientationOfMatrix(row.matrix, o).message, "");
        EXPECT_EQ(o.transpose, row.transpose);
        EXPECT_EQ(o.mirrorX, row.mirrorX);
        EXPECT_EQ(o.mirrorY, row.mirrorY);
        EXPECT_EQ(o.filters(), row.filters);
    }
    // 45 degrees: cos and sin of 45 in 16.16.
    const int64_t turned[9] = {46341, -46341, 0, 46341, 46341, 0, 0, 0, w};
    ClipOrientation o;
    // The entries are 65536 x 0.70711 = 46341 to the nearest, with none of the four at zero, so no
    // mix of transposing and flipping can show it. The message must give the angle.
    const std::string error = orientationOfMatrix(turned, o).message;
    EXPECT_NE(error.find("45.0 degrees"), std::string::npos) << error;
}

// A stream's side data, average rate, start and the container's duration.
TEST(ClipProbe, RotationRateAndTimesRead) {
    // The first two matrix rows are 0 -65536 and 65536 0, the rotate=90 case of the orientation
    // test, on a picture stored as 64x48. Stream and container have different start times, so
    // mixing them up would show.
    const std::string rotated =
        "[STREAM]\nindex=0\ncodec_name=h264\ncodec_type=video\nwidth=64\nheight=48\npix_fmt=yuv420p\n"
        "r_frame_rate=30/1\navg_frame_rate=45/2\nstart_time=1.500000\nbits_per_raw_sample=8\nnb_read_packets=90\n"
        "[SIDE_DATA]\nside_data_type=Display Matrix\ndisplaymatrix=\n"
        "00000000:            0      -65536           0\n"
        "00000001:        65536           0           0\n"
        "00000002:            0           0  1073741824\n\n[/SIDE_DATA]\n[/STREAM]\n[FORMAT]\nduration=4.000000\n"
        "start_time=0.250000\n[/FORMAT]\n";
    ClipInfo info;
    ASSERT_EQ(parseProbeOutput(rotated, info).message, "");
    // The quarter turn swaps the sides: 64x48 as stored is 48x64 as shown. The stored size is kept
    // beside it.
    EXPECT_EQ(info.width, 48) << "shown size";
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.storedWidth, 64);
    EXPECT_EQ(info.storedHeight, 48);
    EXPECT_TRUE(info.orientation.transpose);
    EXPECT_EQ(info.packets, 90);
    EXPECT_EQ(info.averageNum, 45u);
    EXPECT_EQ(info.averageDen, 2u);
    // The average of 45/2 = 22.5 differs from the nominal 30/1, which is what marks the rate as
    // variable.
    EXPECT_TRUE(info.variableRate());
    EXPECT_DOUBLE_EQ(info.startSeconds, 1.5);
    EXPECT_DOUBLE_EQ(info.formatSeconds, 4.0);
    EXPECT_DOUBLE_EQ(info.formatStartSeconds, 0.25);

    // Parsed into the same info as before, so the checks below also show that values from the
    // previous clip do not linger: the start goes from 1.5 back to 0 and the container duration
    // from 4.0 back to -1, the mark for unknown.
    const std::string plain = "[STREAM]\ncodec_type=video\nwidth=8\nheight=6\nr_frame_rate=30000/1001\n"
                              "avg_frame_rate=60000/2002\nstart_time=N/A\nnb_read_packets=3\n[/STREAM]\n"
                              "[FORMAT]\nduration=N/A\n[/FORMAT]\n";
    ASSERT_EQ(parseProbeOutput(plain, info).message, "");
    EXPECT_EQ(info.width, 8);
    // 60000/2002 and 30000/1001 are equal as fractions, so the rates have to be compared by value
    // and not term by term.
    EXPECT_FALSE(info.variableRate()) << "the same rate written otherwise";
    EXPECT_DOUBLE_EQ(info.startSeconds, 0);
    EXPECT_DOUBLE_EQ(info.formatSeconds, -1);
    EXPECT_DOUBLE_EQ(info.durationSeconds, -1);

    // Keeps the text up to the first matrix row and puts a 45 degree matrix in its place. The
    // whole probe must then fail, rather than show the picture unturned.
    const std::string turned = rotated.substr(0, rotated.find("00000000:")) +
                               "00000000:        46341      -46341           0\n"
                               "00000001:        46341       46341           0\n"
                               "00000002:            0           0  1073741824\n\n[/SIDE_DATA]\n[/STREAM]\n";
    EXPECT_NE(parseProbeOutput(turned, info).message.find("quarter turns"), std::string::npos);
    // Cut after the first of the three matrix rows. A matrix that is incomplete is an error and is
    // not taken as a missing one.
    const std::string cut = rotated.substr(0, rotated.find("00000001:")) + "[/SIDE_DATA]\n[/STREAM]\n";
    EXPECT_NE(parseProbeOutput(cut, info).message.find("display matrix"), std::string::npos);
}

// The end of the last packet gives the clip's duration from its first
// packet, and the frames are that duration at the rate, to the nearest.
TEST(ClipProbe, LastPacketsGiveTheDurationAndFrames) {
    // Each line of text holds a packet's presentation time, decoding time and duration in seconds.
    // The clip ends at the latest presentation time plus duration: 3.933333 + 0.033333 = 3.966666,
    // and at 30 frames a second that is 118.99998, so 119 frames. The late row takes its start off
    // first: 2.466667 + 0.033333 - 1.5 = 1.0. A packet without a presentation time uses its
    // decoding time plus the delay: 3.900000 + 0.033333 = 3.933333.
    const struct {
        const char* name;
        const char* text;
        double delay;  // the first packet's time less its decoding time
        double start;
        double duration;
        int64_t frames;  // at the clip's 30/1
    } rows[] = {
        {"last packet last", "3.866667,3.800000,0.033333\n3.933333,3.833333,0.033333\n", 0, 0, 3.966666, 119},
        {"out of order (B-frames)", "3.933333,3.766667,0.033333\n3.800000,3.800000,0.033333\n", 0, 0, 3.966666,
         119},
        {"late start", "2.466667,2.433333,0.033333\n", 0, 1.5, 1.0, 30},
        {"millisecond times", "0.958000,N/A,0.033000\n", 0, 0, 0.991, 30},
        {"no duration: one frame of the rate", "0.966667,0.933333,N/A\n", 0, 0, 1.0, 30},
        // A program stream dates only the packets that begin one of its
        // blocks: the last frame is shown one decode delay after it decodes.
        {"last packet dated by its decoding time", "3.866667,3.833333,0.033333\nN/A,3.900000,0.033333\n",
         0.033333, 0, 3.966666, 119},
        {"timed packets later than the decoding times", "3.933333,3.800000,0.033333\nN/A,3.833333,0.033333\n",
         0.033333, 0, 3.966666, 119},
        {"only decoding times", "N/A,3.900000,0.033333\n", 0.033333, 0, 3.966666, 119},
        {"no times: unknown", "N/A,N/A,0.033333\n\n", 0, 0, -1, 90},
        {"nothing: unknown", "", 0, 0, -1, 90},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipInfo info;
        info.fpsNum = 30;
        info.fpsDen = 1;
        // Starts from a packet count of 90, which no timed row expects, so the two rows without
        // usable times show that the count is left as it was.
        info.frames = info.packets = 90;
        info.startSeconds = row.start;
        info.decodeDelaySeconds = row.delay;
        ASSERT_EQ(parseLastPackets(row.text, info).message, "");
        // The times are printed with six decimals, so sums of them can be off by around a
        // millionth; the tolerance allows for that and is still far below one frame.
        EXPECT_NEAR(info.durationSeconds, row.duration, 1e-5);
        EXPECT_EQ(info.frames, row.frames);
    }
}

TEST(ClipProbe, FramesAtAnotherRate) {
    ClipInfo info;
    info.fpsNum = 30000;
    info.fpsDen = 1001;
    // With no duration set, the count is scaled by the ratio of the rates and rounded down: 600.6
    // gives 600 and not 601.
    info.frames = 300;
    EXPECT_EQ(clipFramesAt(info, 30000, 1001), 300);
    EXPECT_EQ(clipFramesAt(info, 60000, 2002), 300);  // the same rate written otherwise
    EXPECT_EQ(clipFramesAt(info, 24, 1), 240);        // 300 x 24 x 1001 / 30000 = 240.24
    EXPECT_EQ(clipFramesAt(info, 60, 1), 600);        // 300 x 60 x 1001 / 30000 = 600.6
    // One frame at 29.97 lasts about 0.033 s, which is 0.033 of a frame at 1/1. The result is
    // still one, so a clip that has a frame never shrinks to none.
    info.frames = 1;
    EXPECT_EQ(clipFramesAt(info, 1, 1), 1);
    // With a known duration: the duration at the rate, to the nearest.
    info.durationSeconds = 4.0;
    // The packet count no longer matters once the duration is known: 4.0 s x 30 = 120, although
    // there are only 90 packets.
    info.frames = 90;  // packets of a variable-rate clip
    EXPECT_EQ(clipFramesAt(info, 30, 1), 120);
    EXPECT_EQ(clipFramesAt(info, 30000, 1001), 120);  // 119.88
    EXPECT_EQ(clipFramesAt(info, 24, 1), 96);
    // 0.001 s x 24 = 0.024, which would round to 0.
    info.durationSeconds = 0.001;
    EXPECT_EQ(clipFramesAt(info, 24, 1), 1) << "at least one";
}

TEST(ClipDecoder, ArgumentsKeepThePathOneFileArgument) {
    // The name begins with a dash and holds a space, a semicolon and quotes, so it would go wrong
    // if it were taken for an option or split by a shell. The file: prefix keeps the dash from
    // coming first.
    const std::string path = "-i x;y 'z'.mp4";
    for (bool deep : {false, true}) {
        const std::vector<std::string> a = decoderArguments(path, 25, 1, deep);
        EXPECT_EQ(std::count(a.begin(), a.end(), "file:" + path), 1);
        // Counts the arguments that contain the path anywhere, besides the exact match above, so
        // the path cannot also turn up inside another argument such as a filter, where its
        // characters would have a meaning.
        size_t mentions = 0;
        for (const auto& arg : a) mentions += arg.find(path) != std::string::npos;
        EXPECT_EQ(mentions, 1u);
        // The output comes last, and pipe:1 is standard output, from where the frames are read.
        EXPECT_EQ(a.back(), "pipe:1");
        EXPECT_NE(std::find(a.begin(), a.end(), deep ? "rgba64le" : "rgba"), a.end());
        EXPECT_NE(std::find(a.begin(), a.end(), "fps=25/1"), a.end());
        // Without -nostdin ffmpeg reads commands from standard input and could swallow what is
        // meant for the calling program.
        EXPECT_NE(std::find(a.begin(), a.end(), "-nostdin"), a.end());
    }
    const std::vector<std::string> probe = probeArguments(path);
    EXPECT_EQ(probe.back(), "file:" + path);
}

// Clips made by ffmpeg's test sources: size, rate and count as ffprobe has
// them, and frame k exactly as ffmpeg itself decodes frame k to RGBA (with
// the decoder's scaler flags).
TEST(ClipDecoder, FramesEqualFfmpegsOwnDecoding) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string ffmpeg = findProgramOnPath("ffmpeg"), ffprobe = findProgramOnPath("ffprobe");
    // In the alpha row, 5*X runs from 0 to 235 over the 48 columns, so it fits in 8 bits without
    // clipping and each column has its own alpha. An alpha that was dropped or shifted would
    // therefore show.
    const struct {
        const char* name;
        const char* file;
        const char* make;  // ffmpeg output options
        bool deep;
    } rows[] = {
        {"mp4 h264", "t.mp4", "-c:v libx264 -pix_fmt yuv420p", false},
        {"mov prores 10-bit, read at 16 bits", "t.mov", "-c:v prores_ks -profile:v 3", true},
        {"MPEG-2 in a program stream", "t.mpg", "-c:v mpeg2video", false},
        // Read with its alpha, which varies across the picture.
        {"alpha in FFV1", "a.mkv",
         "-vf 'format=yuva420p,geq=lum=lum(X\\,Y):cb=cb(X\\,Y):cr=cr(X\\,Y):a=5*X' -c:v ffv1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string clip = dir.file(row.file);
        // 0.48 s at 25 frames a second makes 12 frames, numbered 0 to 11.
        ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=48x32:rate=25:duration=0.48 " +
                           std::string(row.make) + " -y '" + clip + "'").code, 0);
        ClipInfo info;
        ASSERT_EQ(probeClip(ffprobe, clip, info).message, "");
        EXPECT_EQ(info.width, 48);
        EXPECT_EQ(info.height, 32);
        EXPECT_EQ(info.fpsNum, 25u);
        EXPECT_EQ(info.fpsDen, 1u);
        EXPECT_EQ(info.frames, 12);
        EXPECT_EQ(info.deep, row.deep);
        EXPECT_EQ(info.opaque, std::string(row.file) != "a.mkv");
        ClipReader reader;
        ASSERT_EQ(reader.start(ffmpeg, clip, info, 25, 1, row.deep).message, "");
        // The numbers rise, with a gap before the first, two neighbours, and a jump to the last
        // frame, so the reader has to pass over frames as well as hand out the next one.
        for (int64_t k : {2, 3, 11}) {
            PngImage frame;
            ASSERT_EQ(reader.read(k, frame).message, "");
            const std::string png = dir.file("k.png");
            // The reference frame is picked by number with select, and the backslash keeps the
            // comma from ending the filter. The scaler flags are the decoder's own because the
            // conversion to RGBA depends on them, and the samples are compared exactly. Deep
            // frames are written as rgba64be since PNG stores 16-bit samples big-endian.
            ASSERT_EQ(runShell("ffmpeg -v error -i '" + clip + "' -sws_flags " + kDecoderScaling +
                               " -vf \"select=eq(n\\," + std::to_string(k) +
                               ")\" -frames:v 1 -pix_fmt " + (row.deep ? "rgba64be" : "rgba") + " -y '" + png + "'")
                          .code,
                      0);
            const PngImage expected = loadPng(png);
            EXPECT_EQ(frame.bitDepth, expected.bitDepth) << k;
            // Compared inside EXPECT_TRUE, so a mismatch reports the frame number and does not
            // print every sample of both pictures.
            EXPECT_TRUE(frame.samples == expected.samples) << "frame " << k;
        }
        // Frame 11 was the last, so asking for 12 must report the end and where it came, not
        // repeat a frame or return an empty picture without a word.
        PngImage past;
        EXPECT_NE(reader.read(12, past).message.find("ended at frame 12"), std::string::npos);
    }
}

// ffprobe's key frames: the first whose size differs from the first frame's
// gives the time of the change.
TEST(ClipProbe, KeyFramesShowWhereTheSizeChanges) {
    // Each line gives a key frame's time, width and height. The change is timed from the first key
    // frame: 1.88 - 1.48 = 0.4 s, which is frame 10 at 25 and 20 at 50. Between frames it rounds
    // up, to the first frame at or after the change: 1.01 x 25 = 25.25 gives 26. That row changes
    // only the height, so its width stays 64. Without times the change counts from frame 0, and -1
    // means there is none.
    const struct {
        const char* name;
        const char* text;
        double seconds;
        int32_t width;
        int64_t frameAt25, frameAt50;
    } rows[] = {
        {"one size", "1.480000,64,48,\n\n3.480000,64,48,\n", -1, 0, -1, -1},
        {"changes at 0.4 s", "1.480000,64,48,\n\n1.880000,80,48,\n\n2.280000,64,48,\n", 0.4, 80, 10, 20},
        {"between frames", "0.000000,64,48,\n1.010000,64,50,\n", 1.01, 64, 26, 51},
        {"no times", "N/A,64,48,\nN/A,32,48,\n", 0, 32, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipInfo info;
        ASSERT_EQ(parseKeyFrames(row.text, info).message, "");
        EXPECT_NEAR(info.sizeChangeSeconds, row.seconds, 1e-9);
        // The changed width is compared only where a change was found; in the first row the 0 is
        // just a filler.
        if (row.seconds >= 0) {
            EXPECT_EQ(info.changedWidth, row.width);
        }
        EXPECT_EQ(firstFrameOfOtherSize(info, 25, 1), row.frameAt25);
        EXPECT_EQ(firstFrameOfOtherSize(info, 50, 1), row.frameAt50);
    }
    // A line that does not have the expected fields is an error, not a clip without key frames.
    ClipInfo info;
    EXPECT_NE(parseKeyFrames("garbage\n", info).message, "");
}

// Manifests, playlists and concat lists named like clips: each names another
// local clip or a URL, which ffprobe and ffmpeg would follow if the container
// were chosen by content alone. They are refused, and nothing connects to the
// local server they name.
TEST(ClipDecoder, ManifestsAndPlaylistsAreRefused) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    ConnectionCounter server;
    // A listener that failed to start would also count no connections, so the final check would
    // prove nothing without this one.
    ASSERT_NE(server.port, 0);
    const std::string secret = dir.file("secret.mp4"), secretTs = dir.file("secret.ts");
    // The clips that the manifests name really exist and decode, so a refusal cannot come from a
    // missing target. The second is a transport stream, which serves as the segment of the HLS
    // playlist.
    for (const std::string& clip : {secret, secretTs})
        ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=48x32:rate=25:duration=0.4 -c:v libx264 "
                           "-pix_fmt yuv420p -y '" + clip + "'").code,
                  0);
    const std::string http = "http://127.0.0.1:" + std::to_string(server.port);
    // Both builders wrap the given address in a small but complete manifest, so that a program
    // willing to follow it would have what it needs to do so.
    const auto dash = [](const std::string& url) {
        return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
               "mediaPresentationDuration=\"PT0.4S\" minBufferTime=\"PT1S\" "
               "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n<Period><AdaptationSet "
               "mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"100000\" width=\"48\" "
               "height=\"32\"><BaseURL>" + url + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
    };
    const auto hls = [](const std::string& url) {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:0.4,\n" + url +
               "\n#EXT-X-ENDLIST\n";
    };
    // The endings are those of ordinary clips while the content is something else, so picking the
    // reader by content would open them as manifests. The concat list uses a bare name, which
    // resolves to the clip in the same directory.
    const struct {
        const char* name;
        const char* file;
        std::string text;
    } rows[] = {
        {"DASH manifest naming a local clip", "dash.mp4", dash("file://" + secret)},
        {"DASH manifest naming a URL", "dash_http.mkv", dash(http + "/x.mp4")},
        {"HLS playlist naming a local clip", "hls.mp4", hls("file://" + secretTs)},
        {"HLS playlist naming a URL", "hls_http.ts", hls(http + "/x.ts")},
        {"concat list", "concat.mov", "ffconcat version 1.0\nfile 'secret.mp4'\n"},
    };
    const std::string ffmpeg = findProgramOnPath("ffmpeg"), ffprobe = findProgramOnPath("ffprobe");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string clip = dir.file(row.file);
        writeTextFile(clip, row.text);
        ClipInfo info;
        EXPECT_NE(probeClip(ffprobe, clip, info).message, "");
        // The decoder on its own, as if the probe had let it through.
        ClipInfo asIf;
        // Filled by hand with the values a clip of this size would give, because the probe has
        // just failed and left nothing to rely on. The decoder has to refuse the file without help
        // from the probe.
        asIf.width = 48;
        asIf.height = 32;
        asIf.fpsNum = 25;
        asIf.frames = 10;
        ClipReader reader;
        // Starting succeeds even for these files. The refusal only shows at the first read, when
        // no frame arrives, so a caller cannot take a successful start as proof that the clip is
        // readable.
        ASSERT_EQ(reader.start(ffmpeg, clip, asIf, 25, 1, false).message, "");
        PngImage frame;
        EXPECT_NE(reader.read(0, frame).message, "");
        // And the command line: exit 2, nothing written.
        if (kEffectPath) {
            const std::string out = dir.file("out.png");
            // The command line check runs only where an effect path is configured. The output name
            // is the same for each row, and it must not exist after any of them.
            const RunResult r = runCli({"render", clip, "-o", out, "--effect", kEffectPath});
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_FALSE(fileExists(out));
        }
    }
    // Checked after the loop, so it covers the probe, the decoder and the command line for all
    // rows together.
    EXPECT_EQ(server.connections, 0);
    ClipInfo real;
    EXPECT_EQ(probeClip(ffprobe, secret, real).message, "") << "the clip named by the manifests is readable itself";
}

// The container formats the clip limits let through cover every clip
// ending read as a clip.
TEST(ClipDecoder, EveryClipEndingIsStillRead) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    // The .mpeg row forces a bare MPEG-1 video stream with -f, while .mpg gets a program stream,
    // so the two endings test different containers. The .gif row has no options and takes ffmpeg's
    // defaults for that ending.
    const struct {
        const char* file;
        const char* make;  // ffmpeg output options
    } rows[] = {
        {"t.mp4", "-c:v libx264 -pix_fmt yuv420p"}, {"t.mov", "-c:v libx264 -pix_fmt yuv420p"},
        {"t.m4v", "-c:v libx264 -pix_fmt yuv420p"}, {"t.mkv", "-c:v libx264 -pix_fmt yuv420p"},
        {"t.webm", "-c:v libvpx-vp9"},              {"t.avi", "-c:v mpeg4"},
        {"t.mxf", "-c:v mpeg2video"},               {"t.mpg", "-c:v mpeg2video"},
        {"t.mpeg", "-f mpeg1video -c:v mpeg1video"}, {"t.ts", "-c:v libx264 -pix_fmt yuv420p"},
        {"t.gif", ""},                              {"t.y4m", "-pix_fmt yuv420p"},
    };
    const std::string ffprobe = findProgramOnPath("ffprobe");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string clip = dir.file(row.file);
        // Except where -f is given, ffmpeg chooses the container from the file's ending, so the
        // content agrees with the name.
        ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=48x32:rate=25:duration=0.2 " +
                           std::string(row.make) + " -y '" + clip + "'").code,
                  0);
        // Ties the table to the program's own list of endings: a row whose ending is no longer
        // taken for a clip fails here, before the probe is tried.
        ASSERT_TRUE(isClipName(clip));
        ClipInfo info;
        EXPECT_EQ(probeClip(ffprobe, clip, info).message, "");
        EXPECT_EQ(info.width, 48);
    }
}

// Times and counts from ffprobe too large for a frame number are held at
// the largest one, and times that are no number read as untimed, instead of
// wrapping to a negative "never".
TEST(ClipProbe, NumbersOutOfRangeHeldNotWrapped) {
    constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
    // A time of 1e300 is a real number but gives a frame far beyond 64 bits, so it is held at
    // kLast. Infinity and nan count as no time and give frame 0. A first key frame at nan counts
    // as time 0, so a change at 1.0 s is frame 25, or 4294967295 at the fastest rate. In the last
    // row both times are finite, but their difference of 2e308 overflows a double to infinity,
    // which again gives 0.
    const struct {
        const char* name;
        const char* text;
        int64_t frameAt25, frameAtFastest;
    } rows[] = {
        {"change far too late", "0.000000,64,48,\n1e300,80,48,\n", kLast, kLast},
        {"change at infinity", "0.000000,64,48,\ninf,80,48,\n", 0, 0},
        {"change at no number", "0.000000,64,48,\nnan,80,48,\n", 0, 0},
        {"start at no number", "nan,64,48,\n1.0,80,48,\n", 25, 4294967295},
        {"span beyond a double", "-1e308,64,48,\n1e308,80,48,\n", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipInfo info;
        ASSERT_EQ(parseKeyFrames(row.text, info).message, "");
        EXPECT_EQ(firstFrameOfOtherSize(info, 25, 1), row.frameAt25);
        // 0xFFFFFFFF is the largest rate a 32-bit numerator can hold, so it gives the largest
        // products.
        EXPECT_EQ(firstFrameOfOtherSize(info, 0xFFFFFFFFu, 1), row.frameAtFastest);
    }
    ClipInfo info;
    // The slowest clip rate against the fastest output rate: about 1e18 frames times 4294967295
    // twice is near 1.8e37, far past 64 bits, so the count is held at the largest value.
    info.fpsNum = 1;
    info.fpsDen = 0xFFFFFFFFu;
    info.frames = 999999999999999999;
    EXPECT_EQ(clipFramesAt(info, 0xFFFFFFFFu, 1), kLast);
    // The other way round: one very short frame at a very slow rate is a tiny fraction of a frame,
    // and the lower limit of one applies.
    info.fpsNum = 0xFFFFFFFFu;
    info.fpsDen = 1;
    info.frames = 1;
    EXPECT_EQ(clipFramesAt(info, 1, 0xFFFFFFFFu), 1);
}

// A real clip that changes size: ffprobe's key frames find the change.
TEST(ClipDecoder, ASizeChangeIsFoundUpFront) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    // Each entry packs a one-letter file name and a size, split at the fixed position after the
    // colon. Both parts have 0.4 s x 25 = 10 frames.
    for (const char* part : {"a:64x48", "b:80x48"}) {
        const std::string name(part, 1), size(part + 2);
        ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=" + size +
                           ":rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p -y '" + dir.file(name + ".ts") + "'")
                      .code,
                  0);
    }
    writeTextFile(dir.file("list.txt"), "file '" + dir.file("a.ts") + "'\nfile '" + dir.file("b.ts") + "'\n");
    // Copying the packets keeps both sizes in one stream; encoding again would scale the second
    // part to the size of the first. The option -safe 0 lifts the concat reader's limits on names,
    // such as its refusal of absolute paths.
    ASSERT_EQ(runShell("ffmpeg -v error -f concat -safe 0 -i '" + dir.file("list.txt") + "' -c copy -y '" +
                       dir.file("ab.ts") + "'").code,
              0);
    ClipInfo info;
    ASSERT_EQ(probeClip(findProgramOnPath("ffprobe"), dir.file("ab.ts"), info).message, "");
    // The clip's own size is that of its first part. The second part starts after 10 of the 20
    // frames, so the change falls on frame 10.
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.frames, 20);
    EXPECT_EQ(info.changedWidth, 80);
    EXPECT_EQ(firstFrameOfOtherSize(info, 25, 1), 10);
    // The first part alone must report no change, so the result above comes from the join and not
    // from the way the parts were encoded.
    ClipInfo plain;
    ASSERT_EQ(probeClip(findProgramOnPath("ffprobe"), dir.file("a.ts"), plain).message, "");
    EXPECT_EQ(firstFrameOfOtherSize(plain, 25, 1), -1);
}

// Phone clips stored on their side: shown at the turned size, and frame k
// exactly as ffmpeg's own turning decodes it.
TEST(ClipFootage, RotatedClipsAreDecodedAsShown) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string ffmpeg = findProgramOnPath("ffmpeg"), ffprobe = findProgramOnPath("ffprobe");
    const std::string stored = dir.file("stored.mp4");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=0.48 -c:v libx264 "
                       "-pix_fmt yuv420p -y '" + stored + "'").code,
              0);
    // The two quarter turns swap the sides, the half turn keeps them.
    const struct {
        int degrees;
        int32_t width, height;
    } rows[] = {{0, 64, 48}, {90, 48, 64}, {180, 64, 48}, {270, 48, 64}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.degrees);
        const std::string clip = dir.file("r" + std::to_string(row.degrees) + ".mp4");
        // The packets are copied, so every clip holds the same stored pictures and differs only in
        // the rotation it declares.
        ASSERT_EQ(runShell("ffmpeg -v error -i '" + stored + "' -c copy -metadata:s:v:0 rotate=" +
                           std::to_string(row.degrees) + " -y '" + clip + "'").code,
                  0);
        ClipInfo info;
        ASSERT_EQ(probeClip(ffprobe, clip, info).message, "");
        EXPECT_EQ(info.width, row.width);
        EXPECT_EQ(info.height, row.height);
        EXPECT_EQ(info.frames, 12);
        ClipReader reader;
        ASSERT_EQ(reader.start(ffmpeg, clip, info, 25, 1, false).message, "");
        for (int64_t k : {0, 5, 11}) {
            PngImage frame;
            ASSERT_EQ(reader.read(k, frame).message, "");
            const std::string png = dir.file("k.png");
            // No turning is asked for here: ffmpeg applies the declared rotation by itself when it
            // decodes, and that makes its picture the reference for the reader's.
            ASSERT_EQ(runShell("ffmpeg -v error -i '" + clip + "' -sws_flags " + kDecoderScaling +
                               " -vf \"select=eq(n\\," + std::to_string(k) +
                               ")\" -frames:v 1 -pix_fmt rgba -y '" + png + "'").code,
                      0);
            const PngImage expected = loadPng(png);
            // Sizes are checked before samples because 64x48 and 48x64 have equally many samples,
            // so a wrong turn is reported as a size and not as a vague difference in content.
            ASSERT_EQ(frame.width, expected.width) << k;
            ASSERT_EQ(frame.height, expected.height) << k;
            EXPECT_TRUE(frame.samples == expected.samples) << "frame " << k;
        }
    }
}

// Clips whose frames do not come one per packet at the nominal rate: the
// frames counted up front are the frames ffmpeg's fps filter gives, every
// one of them can be read, and the one after is the end.
TEST(ClipFootage, FrameCountsAreTheFramesShown) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string ffmpeg = findProgramOnPath("ffmpeg"), ffprobe = findProgramOnPath("ffprobe");
    // The variable clip shows 60 frames in 2 s and 30 more in the next 2 s, the last from 2 +
    // 29/15 = 3.933 s. With that packet's 1/30 s it ends at 3.967 s, which is 119 frames at 30. In
    // the second row floor(N/2) gives each pair of packets one time, so 48 packets make 24 frames.
    // The late clip's 1.5 s before its first frame must add nothing to its 24.
    const struct {
        const char* name;
        const char* file;
        const char* make;  // ffmpeg arguments after the test source
        uint32_t num, den;
        bool variable;
        int64_t frames;
    } rows[] = {
        {"variable rate: 60 frames at 30, then 30 at 15", "vfr.mp4",
         "testsrc2=size=32x24:rate=30 -frames:v 90 -vf \"setpts='if(lt(N,60),N/30,2+(N-60)/15)/TB'\" -vsync 0 "
         "-c:v libx264 -pix_fmt yuv420p",
         30, 1, true, 119},
        {"two packets per time", "dup.mkv",
         "testsrc=size=32x24:rate=24 -frames:v 48 -vf \"setpts='floor(N/2)/24/TB'\" -vsync 0 -c:v ffv1", 24, 1,
         false, 24},
        {"first time 1.5 s", "late.mp4",
         "testsrc2=size=32x24:rate=24 -frames:v 24 -output_ts_offset 1.5 -c:v libx264 -pix_fmt yuv420p", 24, 1,
         false, 24},
        {"MPEG program stream, most packets undated", "ps.mpg", "testsrc=size=32x24:rate=25 -t 4", 25, 1, false,
         100},
        {"29.97 in Matroska", "ntsc.mkv", "testsrc2=size=32x24:rate=30000/1001 -frames:v 31 -c:v ffv1", 30000, 1001,
         false, 31},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string clip = dir.file(row.file);
        ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i " + std::string(row.make) + " -y '" + clip + "'").code, 0);
        ClipInfo info;
        ASSERT_EQ(probeClip(ffprobe, clip, info).message, "");
        EXPECT_EQ(info.fpsNum, row.num);
        EXPECT_EQ(info.fpsDen, row.den);
        EXPECT_EQ(info.variableRate(), row.variable);
        // An independent count: framemd5 prints one line per frame, and grep counts the lines that
        // are not # headers. If the command gave no output, atoll would return 0 and the
        // comparison would fail.
        const RunResult counted = runShell("ffmpeg -v error -i '" + clip + "' -map 0:v:0 -vf fps=" +
                                           std::to_string(row.num) + "/" + std::to_string(row.den) +
                                           " -f framemd5 - | grep -vc '^#'");
        EXPECT_EQ(info.frames, std::atoll(counted.out.c_str())) << "ffmpeg's fps filter gives " << counted.out;
        EXPECT_EQ(info.frames, row.frames);
        ClipReader reader;
        ASSERT_EQ(reader.start(ffmpeg, clip, info, row.num, row.den, false).message, "");
        PngImage frame;
        // Goes straight to the last counted frame, so the reader must get through all the earlier
        // ones. Together with the failing read after it, this shows that the count is neither too
        // high nor too low.
        ASSERT_EQ(reader.read(info.frames - 1, frame).message, "");
        EXPECT_EQ(frame.width, 32);
        EXPECT_NE(reader.read(info.frames, frame).message.find("ended at frame"), std::string::npos);
    }
}

}  // namespace
