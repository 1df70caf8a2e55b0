// The render engine run in this process from a RenderJob built field by
// field, with no command line: its frames are the bytes the glimmerflight
// program writes for the same render, and a job it cannot run is refused
// with the kind of the fault and nothing written. Encoding rendered PNG
// frames sends the encoder what rendering straight to the video sends.
#include <gtest/gtest.h>

#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include "pipeline/encode_job.h"
#include "pipeline/footage.h"
#include "pipeline/render_job.h"
#include "pipeline/render_session.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// Single quotes keep the shell from reading spaces, % or = in a word. The word itself must hold no
// single quote, as none is escaped.
std::string shellWord(const std::string& word) { return "'" + word + "'"; }

// A small picture whose pixels differ with seed, so that each sequence
// frame is its own.
void writeLayer(const std::string& path, int seed, int bitDepth) {
    const int width = 24, height = 18;
    std::vector<uint16_t> rgba(static_cast<size_t>(width * height * 4));
    const uint16_t full = bitDepth == 16 ? 65535 : 255;
    // Samples step by 131 and wrap at the depth's range; the seed shifts the whole pattern. At 8
    // bits sample 0 is 977 % 256 = 209 for seed 1 and 2931 % 256 = 115 for seed 3.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint16_t>((i * 131 + static_cast<size_t>(seed) * 977) % (size_t(full) + 1));
    // Overwrites the alpha samples: one pixel in five is fully transparent and the rest are
    // opaque. With seed 1 the first transparent one is pixel 4, since (4 + 1) % 5 is 0.
    // Transparent pixels keep their colour samples, so a render that treats those differently is
    // seen too.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = (i / 4 + static_cast<size_t>(seed)) % 5 == 0 ? 0 : full;
    writeRgbaPng(path, width, height, bitDepth, rgba);
}

int controlIndex(const std::string& option) {
    for (int c = 0; c < kControlCount; ++c)
        if (option == kControlOptions[c].option) return c;
    // ADD_FAILURE marks the test failed but lets it go on, so an index that is valid for
    // controlTexts still has to be returned.
    ADD_FAILURE() << "no control " << option;
    return 0;
}

// One render described once and then put in two forms: as fields of a RenderJob and as options of
// the command line. A field added here has to be passed on in both, or the two renders are no
// longer the same.
struct EngineCase {
    const char* name;
    bool sequence;     // in_0003.png .. in_0006.png rather than one still
    int bitDepth;      // of the input
    int64_t first, last;  // -1: the frames the input has
    // Pairs of an option and its text. The job takes the text as it stands, not a parsed value, so
    // both ways hand over the same characters.
    std::vector<std::pair<std::string, std::string>> controls;
    int instances;
    bool preroll;
    int depth;  // 0: the input's
    const char* frameField;  // of the output names
};

// GoogleTest finds this by its name and signature; without it a failure would show the parameter
// as raw bytes.
void PrintTo(const EngineCase& row, std::ostream* out) { *out << row.name; }

class EngineMatchesProgram : public ::testing::TestWithParam<EngineCase> {};

// Both renders go to the same scratch folder and differ only in the prefix of their names, job_ or
// cli_, which is what the comparison at the end sorts them by.
TEST_P(EngineMatchesProgram, SameFramesAsTheCommandLine) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    const EngineCase& row = GetParam();
    ScratchDir dir;
    std::string input;
    if (row.sequence) {
        // The names carry four digits, in_0003.png to in_0006.png, to fit the %04d pattern below.
        // They start at 3, so a render that numbered a sequence from 0 would give other names.
        for (int n = 3; n <= 6; ++n) writeLayer(dir.file("in_000" + std::to_string(n) + ".png"), n, row.bitDepth);
        input = dir.file("in_%04d.png");
    } else {
        writeLayer(dir.file("in.png"), 1, row.bitDepth);
        input = dir.file("in.png");
    }

    RenderJob job;
    job.input = input;
    job.output = dir.file(std::string("job_") + row.frameField + ".png");
    ASSERT_EQ(parseFramePattern(job.output, job.pattern).message, "");
    ASSERT_EQ(outputFormatFor(job.output, job.video, job.still).message, "");
    // A first frame of -1 leaves the range unset here and leaves --frames off the command below,
    // so both renders choose their frames from the input.
    job.framesGiven = row.first >= 0;
    if (job.framesGiven) {
        job.firstFrame = row.first;
        job.lastFrame = row.last;
    }
    for (const auto& control : row.controls) job.controlTexts[controlIndex(control.first)] = control.second;
    job.instances = row.instances;
    job.preroll = row.preroll;
    job.depth = row.depth;
    job.effect = kEffectPath;
    job.quiet = true;
    std::ostringstream err;
    const HostError error = runRenderJob(job, err);
    ASSERT_FALSE(error.failed()) << error.message;

    std::string command = "render " + shellWord(input) + " -o " + shellWord(dir.file(std::string("cli_") + row.frameField + ".png")) +
                          " --effect " + shellWord(kEffectPath) + " --quiet";
    if (row.first >= 0) command += " --frames " + std::to_string(row.first) + ":" + std::to_string(row.last);
    for (const auto& control : row.controls) command += " " + control.first + " " + shellWord(control.second);
    // A value of 0 leaves the option out, as does a false preroll or a depth of 0, so the program
    // falls back on its own defaults. The row thus also checks that those defaults agree with
    // zeros in the job.
    if (row.instances) command += " --instances " + std::to_string(row.instances);
    if (row.preroll) command += " --preroll";
    if (row.depth) command += " --depth " + std::to_string(row.depth);
    const RunResult program = runExe(command);
    ASSERT_EQ(program.code, 0) << program.out;

    std::vector<std::string> jobFrames, cliFrames;
    // Cutting off the four characters of the prefix makes the lists comparable: job_4.png and
    // cli_4.png both become 4.png. The input files match neither prefix and are passed over.
    for (const std::string& name : dir.names()) {
        if (name.compare(0, 4, "job_") == 0) jobFrames.push_back(name.substr(4));
        if (name.compare(0, 4, "cli_") == 0) cliFrames.push_back(name.substr(4));
    }
    // Two empty lists would compare equal, so a pair of renders that wrote nothing has to be
    // caught here.
    ASSERT_FALSE(jobFrames.empty());
    EXPECT_EQ(jobFrames, cliFrames);
    for (const std::string& frame : jobFrames) {
        SCOPED_TRACE(frame);
        const std::vector<uint8_t> bytes = fileBytes(dir.file("job_" + frame));
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, fileBytes(dir.file("cli_" + frame)));
    }
}

// The rows cover stills and sequences, both input depths, keyed and plain controls, and one or
// several instances. The row with the keys 1=0 and 6=3 renders frames 1 to 6, so both keys and the
// frames between them are in it.
const EngineCase kEngineCases[] = {
    {"StillThreeFrames", false, 8, 0, 2, {{"--grid", "2"}}, 0, false, 0, "%d"},
    {"StillKeyframesTwoInstances", false, 8, 1, 6, {{"--speed", "1=0,6=3"}, {"--scatter", "40"}}, 2, false, 0, "%03d"},
    {"StillPrerolled16Bit", false, 16, 4, 5, {{"--phase", "30"}}, 0, true, 0, "%d"},
    {"StillDeepened", false, 8, 0, 1, {}, 0, false, 16, "%d"},
    // A sequence's own numbers: every file it has, written as it numbers them.
    {"SequenceEveryFrame", true, 8, -1, -1, {{"--size", "150"}}, 0, false, 0, "%04d"},
    {"SequencePartThreeInstances", true, 8, 4, 6, {{"--blend", "50%"}}, 3, false, 0, "%d"},
};

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Jobs, EngineMatchesProgram, ::testing::ValuesIn(kEngineCases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

// User and system time together, in seconds: 1 s and 250000 microseconds give 1.25. RUSAGE_SELF
// adds up all threads of the process, RUSAGE_THREAD counts just the calling one, so the difference
// of the two is the work done elsewhere.
double cpuSeconds(int who) {
    rusage use{};
    getrusage(who, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

// --jobs 1 --render-threads 1 --instances 1 is one processor's work: the
// frames are read, rendered and written on the calling thread, none beside
// it (a writer or a read-ahead thread would show as time on other threads).
TEST(EngineOnOneThread, NoWorkBesideTheCallingThread) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    const int width = 640, height = 360;
    std::vector<uint16_t> rgba(size_t(width) * height * 4);
    // The step of 131 alone would repeat every 256 samples; i / 977 moves the pattern on by one
    // every 977 samples.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 131 + i / 977) % 256);
    writeRgbaPng(dir.file("still.png"), width, height, 8, rgba);
    for (int n = 0; n < 6; ++n) {
        // Only alpha changes from file to file, from 255 in the first to 250 in the sixth, which
        // is enough to make each sequence frame its own.
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<uint16_t>(255 - n);
        writeRgbaPng(dir.file("seq_" + std::to_string(n) + ".png"), width, height, 8, rgba);
    }
    struct Row {
        const char* input;
        int64_t last;
    };
    // The last frame also tells the rows apart further down: 5 means the sequence and picks the
    // output names, so changing that number means changing those tests too.
    for (const Row row : {Row{"still.png", 11}, Row{"seq_%d.png", 5}}) {
        SCOPED_TRACE(row.input);
        RenderJob job;
        job.input = dir.file(row.input);
        job.output = dir.file(std::string("out_") + (row.last == 5 ? "seq" : "still") + "_%d.png");
        ASSERT_EQ(parseFramePattern(job.output, job.pattern).message, "");
        ASSERT_EQ(outputFormatFor(job.output, job.video, job.still).message, "");
        job.framesGiven = true;
        job.firstFrame = 0;
        job.lastFrame = row.last;
        job.controlTexts[controlIndex("--size")] = "300";
        job.jobs = 1;
        job.renderThreads = 1;
        job.instances = 1;
        job.effect = kEffectPath;
        job.quiet = true;
        // Both clocks are read right before the run and again right after it, because each counts
        // from the start of its process or thread and holds the time spent on the setup as well.
        const double all = cpuSeconds(RUSAGE_SELF), own = cpuSeconds(RUSAGE_THREAD);
        std::ostringstream err;
        const HostError error = runRenderJob(job, err);
        ASSERT_FALSE(error.failed()) << error.message;
        // What is left of the total after this thread's share was used by other threads. A run of
        // 2 s may have 0.05 * 2 + 0.002 = 0.102 s there; the fixed 2 ms keeps a very short run
        // from failing on the clocks' own coarseness.
        const double total = cpuSeconds(RUSAGE_SELF) - all, here = cpuSeconds(RUSAGE_THREAD) - own;
        // Encoding alone is a third of such a run or more: a thread writing
        // beside the caller would be far above this allowance.
        EXPECT_LE(total - here, 0.05 * total + 0.002) << "of " << total << " s, on this thread " << here << " s";

        // The same frames as a run with writer and read-ahead threads.
        RenderJob threaded = job;
        // The copied job still holds the pattern of the first run, so a new output needs a new
        // parse; otherwise the paths compared below would be the same files.
        threaded.output = dir.file(std::string("threaded_") + (row.last == 5 ? "seq" : "still") + "_%d.png");
        ASSERT_EQ(parseFramePattern(threaded.output, threaded.pattern).message, "");
        // Only jobs and instances go back to 0; renderThreads keeps the 1 it was copied with.
        threaded.jobs = 0;
        threaded.instances = 0;
        ASSERT_FALSE(runRenderJob(threaded, err).failed());
        for (int64_t frame = 0; frame <= row.last; ++frame) {
            const std::vector<uint8_t> bytes = fileBytes(job.pattern.pathFor(frame));
            ASSERT_FALSE(bytes.empty()) << "frame " << frame;
            EXPECT_EQ(bytes, fileBytes(threaded.pattern.pathFor(frame))) << "frame " << frame;
        }
    }
}

// A job the engine cannot run ends with the kind its caller maps to an exit
// status, and leaves no frame behind.
TEST(EngineRefusals, KindOfTheFaultAndNothingWritten) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 1, 8);
    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas in the table can capture nothing and get the
        // job and the folder as arguments.
        void (*change)(RenderJob& job, const ScratchDir& dir);
        HostError::Kind kind;
        const char* says;
    };
    const Row rows[] = {
        {"missing input", [](RenderJob& job, const ScratchDir& d) { job.input = d.file("absent.png"); },
         HostError::Kind::Input, "absent.png"},
        {"frames past a sequence's end",
         [](RenderJob& job, const ScratchDir& d) {
             // Only in_01.png is written while frames 1 to 3 are asked for, so the sequence ends
             // before the range does.
             job.input = d.file("in_%02d.png");
             writeLayer(d.file("in_01.png"), 2, 8);
             job.framesGiven = true;
             job.firstFrame = 1;
             job.lastFrame = 3;
         },
         HostError::Kind::Input, "past the end"},
        {"control out of range", [](RenderJob& job, const ScratchDir&) { job.controlTexts[controlIndex("--grid")] = "0"; },
         HostError::Kind::Usage, "--grid"},
        {"not a module", [](RenderJob& job, const ScratchDir& d) { job.effect = d.file("in.png"); },
         HostError::Kind::Failure, ""},
        {"memory for no frame", [](RenderJob& job, const ScratchDir&) { job.memoryLimit = 1024; },
         HostError::Kind::Input, "--memory-limit"},
        {"a folder as input", [](RenderJob& job, const ScratchDir& d) { job.input = d.file("."); },
         HostError::Kind::Input, "is a folder"},
        {"a still given a start number", [](RenderJob& job, const ScratchDir&) { job.inputStart = 5; },
         HostError::Kind::Input, "--input-start"},
        {"an output kept by --no-overwrite",
         [](RenderJob& job, const ScratchDir& d) {
             // The output becomes a file that is already there, the input itself. Its name has no
             // frame field and so has room for one frame only, which is why lastFrame goes down to
             // 0.
             job.output = d.file("in.png");
             (void)parseFramePattern(job.output, job.pattern);
             job.lastFrame = 0;
             job.noOverwrite = true;
         },
         HostError::Kind::Usage, "--no-overwrite"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RenderJob job;
        job.input = dir.file("in.png");
        job.output = dir.file("out/f_%d.png");
        ASSERT_EQ(parseFramePattern(job.output, job.pattern).message, "");
        job.framesGiven = true;
        job.lastFrame = 1;
        job.effect = kEffectPath;
        job.quiet = true;
        // Each row starts from a fresh job that could run and spoils one thing in it. This comes
        // after the pattern was parsed, so a row that sets another output has to parse it again
        // itself.
        row.change(job, dir);
        std::ostringstream err;
        const HostError error = runRenderJob(job, err);
        // Compared as integers, so that a mismatch prints the two numbers.
        EXPECT_EQ(static_cast<int>(error.kind), static_cast<int>(row.kind)) << error.message;
        EXPECT_NE(error.message.find(row.says), std::string::npos) << error.message;
        // The folder does not exist before the run. The rows share one scratch folder, so an
        // output folder left by one row would fail the rows after it as well.
        EXPECT_FALSE(fileExists(dir.file("out"))) << "a refused job left its output folder";
    }
}

// A stand-in encoder on the PATH that copies the frames piped to it into
// the file it is told to write; PATH is restored when the scope ends.
struct CopyingEncoder {
    std::string savedPath;
    explicit CopyingEncoder(const ScratchDir& dir) {
        const char* old = std::getenv("PATH");
        // Copied into a string at once, because the setenv below may overwrite or free what getenv
        // returned.
        savedPath = old ? old : "";
        mkdir(dir.file("bin").c_str(), 0755);
        // The loop leaves the last argument in last, and a leading file: is cut from it, so an
        // output of file:/tmp/v.mp4 is written to /tmp/v.mp4. The file then holds exactly the
        // bytes that came through the pipe.
        writeTextFile(dir.file("bin/ffmpeg"), "#!/bin/sh\nfor a; do last=$a; done\ncat > \"${last#file:}\"\n");
        chmod(dir.file("bin/ffmpeg").c_str(), 0755);
        setenv("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str(), 1);
    }
    ~CopyingEncoder() { setenv("PATH", savedPath.c_str(), 1); }
};

// The caller has to write in.png first. Used for PNG frames and for a video alike, so that two
// jobs made here differ only in their output. The checks are EXPECT because ASSERT returns without
// a value and does not compile in a function that returns one.
RenderJob stillJob(const ScratchDir& dir, const std::string& output) {
    RenderJob job;
    job.input = dir.file("in.png");
    job.output = output;
    EXPECT_EQ(parseFramePattern(job.output, job.pattern).message, "");
    EXPECT_EQ(outputFormatFor(job.output, job.video, job.still).message, "");
    job.framesGiven = true;
    job.firstFrame = 1;
    job.lastFrame = 3;
    job.controlTexts[controlIndex("--scatter")] = "60";
    job.effect = kEffectPath;
    job.quiet = true;
    return job;
}

// The frames' path as encode's input, the video as its output.
EncodeJob encodeJob(const RenderJob& frames, const std::string& video) {
    EncodeJob encode;
    // Takes over the whole render, its frame range and background included; the lines after it
    // replace just what differs. Frames 1 to 3 written as f_%02d.png are thus read back as
    // f_01.png to f_03.png.
    encode.frames = frames;
    encode.frames.input = frames.output;
    encode.frames.output = video;
    EXPECT_EQ(parseFramePattern(video, encode.frames.pattern).message, "");
    encode.frames.video = videoFormatFor(video);
    return encode;
}

TEST(EncodeThroughTheEngine, SendsTheEncoderTheRendersOwnBytes) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    const struct {
        const char* name;
        int bitDepth, depth;  // of the input, of the render (0: the input's)
        const char* ending;
        bool background;
    } rows[] = {
        {"8-bit over a background", 8, 0, ".mp4", true},
        {"8-bit with alpha", 8, 0, ".mov", false},
        {"16-bit with alpha", 16, 0, ".mov", false},
        {"deepened, over a background", 8, 16, ".webm", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so the fixed file names never meet those of the row before.
        // It is declared before the encoder and so outlives it: PATH stops naming the folder
        // before the folder goes.
        ScratchDir dir;
        CopyingEncoder encoder(dir);
        writeLayer(dir.file("in.png"), 3, row.bitDepth);
        RenderJob frames = stillJob(dir, dir.file("f_%02d.png"));
        frames.depth = row.depth;
        frames.backgroundGiven = row.background;
        frames.background = {51, 102, 153};
        std::ostringstream err;
        HostError error = runRenderJob(frames, err);
        ASSERT_FALSE(error.failed()) << error.message;
        RenderJob direct = stillJob(dir, dir.file(std::string("direct") + row.ending));
        direct.depth = row.depth;
        direct.backgroundGiven = row.background;
        direct.background = frames.background;
        error = runRenderJob(direct, err);
        ASSERT_FALSE(error.failed()) << error.message;

        const EncodeJob encode = encodeJob(frames, dir.file(std::string("encoded") + row.ending));
        error = runEncodeJob(encode, err);
        ASSERT_FALSE(error.failed()) << error.message;
        const std::vector<uint8_t> sent = fileBytes(dir.file(std::string("encoded") + row.ending));
        // An encoder that was sent nothing in both runs would leave two equal empty files.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent, fileBytes(dir.file(std::string("direct") + row.ending)));
    }
}

// An encode that cannot be done says why with the kind its caller maps to an
// exit status, and leaves no video.
TEST(EncodeThroughTheEngine, RefusalsHaveTheirKindAndLeaveNoVideo) {
    // The frames to encode are drawn by the test and no render is run, so this needs no effect
    // module and has no skip.
    ScratchDir dir;
    CopyingEncoder encoder(dir);
    for (int n = 1; n <= 3; ++n) writeLayer(dir.file("f_0" + std::to_string(n) + ".png"), n, 8);
    // Four samples for each pixel: 4 x 4 needs 64 and 5 x 4 needs 80. The pictures differ in width
    // alone, which is what the row about another size depends on.
    writeRgbaPng(dir.file("odd_01.png"), 4, 4, 8, std::vector<uint16_t>(64, 200));
    writeRgbaPng(dir.file("odd_02.png"), 5, 4, 8, std::vector<uint16_t>(80, 200));
    struct Row {
        const char* name;
        void (*change)(EncodeJob& job, const ScratchDir& dir);
        HostError::Kind kind;
        const char* says;
    };
    const Row rows[] = {
        {"no frame field", [](EncodeJob& job, const ScratchDir& d) { job.frames.input = d.file("f_01.png"); },
         HostError::Kind::Usage, "no frame field"},
        {"a frame missing", [](EncodeJob& job, const ScratchDir&) { job.frames.lastFrame = 4; },
         HostError::Kind::Failure, "f_04.png"},
        {"a frame of another size",
         [](EncodeJob& job, const ScratchDir& d) {
             job.frames.input = d.file("odd_%02d.png");
             job.frames.lastFrame = 2;
         },
         HostError::Kind::Failure, "differs from the first frame's"},
        {"sound from a picture", [](EncodeJob& job, const ScratchDir& d) { job.audioFrom = d.file("f_01.png"); },
         HostError::Kind::Usage, "is not a clip"},
        {"no encoder", [](EncodeJob&, const ScratchDir&) { setenv("PATH", "/nonexistent", 1); },
         HostError::Kind::Usage, "ffmpeg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RenderJob frames;
        frames.output = dir.file("f_%02d.png");
        frames.framesGiven = true;
        frames.firstFrame = 1;
        frames.lastFrame = 3;
        frames.quiet = true;
        EncodeJob job = encodeJob(frames, dir.file("v.mp4"));
        row.change(job, dir);
        std::ostringstream err;
        const HostError error = runEncodeJob(job, err);
        // The row without an encoder points PATH at a folder that does not exist. It is set back
        // here, before the next row, since CopyingEncoder restores it only at the end of the test.
        setenv("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str(), 1);
        EXPECT_EQ(static_cast<int>(error.kind), static_cast<int>(row.kind)) << error.message;
        EXPECT_NE(error.message.find(row.says), std::string::npos) << error.message;
        EXPECT_FALSE(fileExists(dir.file("v.mp4")));
    }
    // Looks at the whole folder, so a partial video or a temporary file left under another name
    // than v.mp4 is noticed as well.
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"bin", "f_01.png", "f_02.png", "f_03.png", "odd_01.png", "odd_02.png"}));
}

}  // namespace
