// The host's side of the protocol, seen by the probe module: command order,
// records, time base, parameter values, failures and interruption.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>

#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// Runs the program against a probe module that logs the calls it gets, and judges the host by that
// log, the exit status, stderr and the files left behind. A ProbeRun holds one scratch folder with
// an input picture and puts the log's path in the environment, so it must exist before the program
// runs. render builds and runs the command, and renders reads the log's render lines back as named
// fields. Further environment settings ask the probe to check out values, fail or interrupt at a
// given time. Tests that loop over cases make a new ProbeRun each time, so logs do not mix.
struct ProbeRun {
    ScratchDir dir;
    // log and input are built from dir, and logSetting from log, so the members must stay declared
    // in this order, which is the order in which they are initialised.
    std::string log = dir.file("probe.log");
    std::string input = dir.file("in.png");
    EnvSetting logSetting{"GLIMMERFLIGHT_PROBE_LOG", log};

    // A 7 x 5 RGBA layer whose every sample differs.
    ProbeRun(int width = 7, int height = 5, int depth = 8) {
        // The 8-bit formula gives 11, 48, 85 and so on. As 37 is odd, values repeat only after 256
        // samples, and a 7 x 5 picture has 140.
        std::vector<uint16_t> rgba;
        for (int i = 0; i < width * height * 4; ++i)
            rgba.push_back(static_cast<uint16_t>(depth == 8 ? (i * 37 + 11) % 256 : (i * 7919 + 3) % 65536));
        writeRgbaPng(input, width, height, depth, rgba);
    }
    // One effect instance unless the test asks for more: the log then holds
    // one instance's calls in order.
    RunResult render(std::vector<std::string> extra, const std::string& output = "f_%d.png") {
        std::vector<std::string> args = {"render", input, "-o", dir.file(output), "--effect", kProbePath, "--quiet"};
        // The search is for the exact word, so a test must give the count as a separate argument.
        // A form such as --instances=2 would not be found, and a second --instances would be added
        // beside it.
        if (std::find(extra.begin(), extra.end(), "--instances") == extra.end()) {
            args.push_back("--instances");
            args.push_back("1");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return runCli(args);
    }
    std::vector<std::string> lines() const { return readLines(log); }
    // Tests read the fields with at(), which throws for an absent name, so a field that the probe
    // stops logging fails the test instead of passing as an empty string.
    std::vector<std::map<std::string, std::string>> renders() const {
        std::vector<std::map<std::string, std::string>> result;
        for (const auto& line : linesStartingWith(lines(), "render ")) result.push_back(fieldsOf(line));
        return result;
    }
};

// Three frames give three cmd 11 lines. The sequence state is shown as 0 up to and including cmd
// 5, as 1 in both records for cmd 11 and cmd 8, and as 0 again for the global setdown, cmd 3.
TEST(ProbeProtocol, CommandsInOrderWithOneSequenceStateInBothRecords) {
    ProbeRun run;
    const RunResult r = run.render({"--frames", "2:4"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(linesStartingWith(run.lines(), "cmd "),
              (std::vector<std::string>{"cmd 1 in_seq=0 out_seq=0", "cmd 4 in_seq=0 out_seq=0",
                                        "cmd 5 in_seq=0 out_seq=0", "cmd 11 in_seq=1 out_seq=1",
                                        "cmd 11 in_seq=1 out_seq=1", "cmd 11 in_seq=1 out_seq=1",
                                        "cmd 8 in_seq=1 out_seq=1", "cmd 3 in_seq=0 out_seq=0"}));
    const auto renders = run.renders();
    ASSERT_EQ(renders.size(), 3u);
    for (size_t i = 0; i < renders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(renders[i].at("seq_same"), "1");
        EXPECT_EQ(renders[i].at("seq_block"), "1");
        // The block the effect wrote is the one it gets back, frame after frame.
        EXPECT_EQ(renders[i].at("renders"), std::to_string(i + 1));
    }
    // The blank at the end of the prefix keeps parameter 1 from matching a number with more
    // digits, and at(0) throws if a parameter was not logged at all.
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(linesStartingWith(run.lines(), "add_param " + std::to_string(i) + " ").at(0),
                  "add_param " + std::to_string(i) + " 0");
    // The listing is complete, so it also proves that no temporary file stays behind and that
    // numbering starts at the first asked frame, not at 0.
    EXPECT_EQ(run.dir.names(), (std::vector<std::string>{"f_2.png", "f_3.png", "f_4.png", "in.png", "probe.log"}));
}

TEST(ProbeProtocol, TimeBaseInHundredthsOfAFrame) {
    const struct {
        const char* fps;
        const char* frames;
        const char* scale;
        const char* step;
        std::vector<std::string> times;
    } cases[] = {
        {"24", "0:2", "2400", "100", {"0", "100", "200"}},
        {"30000/1001", "5:6", "3000000", "100100", {"500500", "600600"}},
        {"25/2", "3", "2500", "200", {"600"}},
        {"42949672/21474836", "0:1", "4294967200", "2147483600", {"0", "2147483600"}},
        // A run past the frames hundredths of a frame reach: the rate's smallest units.
        {"42949672/21474836", "1:2", "4", "2", {"2", "4"}},
        {"30000/1001", "2145338", "30000", "1001", {"2147483338"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        ProbeRun run;
        const RunResult r = run.render({"--fps", c.fps, "--frames", c.frames});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto renders = run.renders();
        ASSERT_EQ(renders.size(), c.times.size());
        for (size_t i = 0; i < renders.size(); ++i) {
            EXPECT_EQ(renders[i].at("time"), c.times[i]);
            EXPECT_EQ(renders[i].at("scale"), c.scale);
            EXPECT_EQ(renders[i].at("local_step"), c.step);
        }
    }
}

TEST(ProbeProtocol, ScalesAndWorldSizes) {
    // A reduced size is rounded up: 7 x 5 becomes 4 x 3 at 2, 3 x 3 at 3x2 and still 1 x 1 at 64.
    // A pixel takes 4 bytes, or 8 in a deep world, so the row bytes are 4 x 4 + 16 = 32 in the
    // second case and 7 x 8 + 16 = 72 in the last.
    const struct {
        std::vector<std::string> args;
        const char* ds;
        const char* par;
        const char* layer;  // width x height / deep / rowbytes (16 bytes of padding per row)
    } cases[] = {
        {{}, "1/1,1/1", "1/1", "7x5/0/44"},
        {{"--downsample", "2"}, "1/2,1/2", "1/1", "4x3/0/32"},
        {{"--downsample", "3x2", "--par", "10/11"}, "1/3,1/2", "10/11", "3x3/0/28"},
        {{"--downsample", "64", "--depth", "16"}, "1/64,1/64", "1/1", "1x1/1/24"},
        {{"--par", "1/100", "--depth", "16"}, "1/1,1/1", "1/100", "7x5/1/72"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        ProbeRun run;
        const RunResult r = run.render(c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto renders = run.renders();
        ASSERT_EQ(renders.size(), 1u);
        EXPECT_EQ(renders[0].at("ds"), c.ds);
        EXPECT_EQ(renders[0].at("par"), c.par);
        EXPECT_EQ(renders[0].at("layer"), c.layer);
        EXPECT_EQ(renders[0].at("output"), c.layer);
        // The output file has the layer's reduced size.
        const PngHeader h = pngHeader(run.dir.file("f_0.png"));
        // The text before the first slash is the size, such as 4x3 out of 4x3/0/32.
        EXPECT_EQ(std::to_string(h.width) + "x" + std::to_string(h.height),
                  std::string(c.layer).substr(0, std::string(c.layer).find('/')));
    }
}

TEST(ProbeProtocol, ValuesPassedWithEachRenderAndCheckedOutAtOtherTimes) {
    ProbeRun run;
    // Checkouts at frames 0, 1.5, 3 and 10 at 12 fps in steps of 100 x 2.
    EnvSetting checkout("GLIMMERFLIGHT_PROBE_CHECKOUT", "0,300,600,2000");
    // Speed climbs from 0 at frame 0 to 2 at frame 2 and then holds. Grid goes from 2 at frame 1
    // to 5 at frame 3, so frame 2 is 3.5 and rounds to 4. Scatter has its single key at frame 3,
    // and its value holds for the frames before as well.
    const RunResult r = run.render({"--fps", "24/2", "--frames", "1:3", "--speed", "0=0,2=2", "--grid", "1=2,3=5",
                                    "--blend", "50%", "--phase", "-90", "--scatter", "3=-10000", "--size", "20"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto renders = run.renders();
    ASSERT_EQ(renders.size(), 3u);
    EXPECT_EQ(renders[0].at("values"), "-655360000,65536,-5898240,2,1310720,32768");
    EXPECT_EQ(renders[1].at("values"), "-655360000,131072,-5898240,4,1310720,32768");
    EXPECT_EQ(renders[2].at("values"), "-655360000,131072,-5898240,5,1310720,32768");
    const auto checkouts = linesStartingWith(run.lines(), "checkout ");
    // Three renders with four checkouts each, in the order of the renders: entries 0 to 3 belong
    // to the first, 4 to 7 to the second and 8 to 11 to the third.
    ASSERT_EQ(checkouts.size(), 12u);
    EXPECT_EQ(checkouts[0], "checkout at=0 values=-655360000,0,-5898240,2,1310720,32768");
    // Time 300 is frame 1.5 at a step of 200. Speed is then 1.5 x 65536 = 98304, and Grid is 2 +
    // 0.25 x 3 = 2.75, which rounds to 3.
    EXPECT_EQ(checkouts[1], "checkout at=300 values=-655360000,98304,-5898240,3,1310720,32768");
    EXPECT_EQ(checkouts[2], "checkout at=600 values=-655360000,131072,-5898240,5,1310720,32768");
    EXPECT_EQ(checkouts[3], "checkout at=2000 values=-655360000,131072,-5898240,5,1310720,32768");
    // The same answers at every render.
    EXPECT_EQ(checkouts[4], checkouts[0]);
    EXPECT_EQ(checkouts[11], checkouts[3]);
}

TEST(ProbeProtocol, TheWorldSuiteMakesTheAskedWorld) {
    ProbeRun run;
    ASSERT_EQ(run.render({}).code, 0);
    // Three pixels of 4 bytes make 12, so a world made through the suite has no padding, unlike
    // the layer and output worlds with their 16 extra bytes per row.
    EXPECT_EQ(linesStartingWith(run.lines(), "new_world "),
              (std::vector<std::string>{"new_world err=0 size=3x2 rowbytes=12"}));
}

TEST(ProbeProtocol, AboutAndParamsComeFromTheModule) {
    ProbeRun run;
    const RunResult about = runCli({"about", "--effect", kProbePath});
    EXPECT_EQ(about.code, 0);
    EXPECT_EQ(about.out, "Probe effect\nfor the host's tests\n");
    // The about text is fetched with this one command, without a global setup before it or a
    // setdown after it.
    EXPECT_EQ(linesStartingWith(run.lines(), "cmd "), (std::vector<std::string>{"cmd 0 in_seq=0 out_seq=0"}));

    const RunResult params = runCli({"params", "--effect", kProbePath});
    EXPECT_EQ(params.code, 0);
    for (const char* name : {"Scatter", "Speed", "Phase", "Grid Spacing", "Size", "Blend w. Original"})
        EXPECT_NE(params.out.find(name), std::string::npos) << name;
    EXPECT_NE(params.out.find("-10000 .. 10000"), std::string::npos) << params.out;
    // The controls in options_test.cpp have no range of -2 to 2, Speed there running from -5 to 5,
    // so this range shows that the listing is read from the probe.
    EXPECT_NE(params.out.find("-2 .. 2"), std::string::npos) << params.out;
}

TEST(ProbeFailures, AFailedFrameStopsTheRunAndLeavesNoFile) {
    // A failure is given as time, error code and an optional message. Time 200 is frame 2 at the
    // default step of 100. Where the probe gives no message, as for 512 and 4, the host supplies
    // words for the code.
    const struct {
        const char* failure;
        const char* line;
    } cases[] = {
        {"200:7:probe broke", "glimmerflight: frame 2: error 7: probe broke\n"},
        {"200:512", "glimmerflight: frame 2: error 512: internal structure damaged\n"},
        {"200:4", "glimmerflight: frame 2: error 4: out of memory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        ProbeRun run;
        EnvSetting fail("GLIMMERFLIGHT_PROBE_FAIL", c.failure);
        const RunResult r = run.render({"--frames", "0:4"}, "f_%02d.png");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.line);
        // Frames before stay, the failed one and those after never appear.
        EXPECT_EQ(run.dir.names(), (std::vector<std::string>{"f_00.png", "f_01.png", "in.png", "probe.log"}));
        // The run is still closed down properly.
        const auto cmds = linesStartingWith(run.lines(), "cmd ");
        // Guards the index below: size() is unsigned, so with fewer than two entries the
        // subtraction would wrap around to a huge number.
        ASSERT_GE(cmds.size(), 2u);
        EXPECT_EQ(cmds[cmds.size() - 2].substr(0, 5), "cmd 8");
        EXPECT_EQ(cmds.back().substr(0, 5), "cmd 3");
    }
}

// SIGINT, SIGTERM and SIGHUP all stop a run the same way: parameter reads
// are refused from then on and the effect stops at its next progress call,
// the frames before kept, exit status 128 + the signal.
TEST(ProbeFailures, InterruptStopsAtTheNextProgressCall) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ProbeRun run;
        // The time stands before the comma and the signal's number after it. Time 100 is frame 1,
        // so one finished frame comes before the stop.
        EnvSetting interrupt("GLIMMERFLIGHT_PROBE_INTERRUPT", "100," + std::to_string(sig));
        EnvSetting checkout("GLIMMERFLIGHT_PROBE_CHECKOUT", "0");
        const RunResult r = run.render({"--frames", "0:3"});
        // This is the status a shell reports for a process ended by a signal: 130 for SIGINT, 143
        // for SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(r.code, 128 + sig);
        EXPECT_EQ(r.err.rfind("glimmerflight: frame 1: interrupted", 0), 0u) << r.err;
        const std::vector<std::string> reads = linesStartingWith(run.lines(), "checkout at=0 ");
        // One read for frame 0 and one for the interrupted frame 1; frames 2 and 3 are not
        // rendered, so they add none.
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0].find("-999999"), std::string::npos) << "frame 0 reads its values: " << reads[0];
        EXPECT_EQ(reads[1], "checkout at=0 values=-999999,-999999,-999999,-999999,-999999,-999999")
            << "once stopped, every read is refused";
        EXPECT_EQ(linesStartingWith(run.lines(), "progress stop "),
                  (std::vector<std::string>{"progress stop row=0 code=1"}));
        EXPECT_EQ(run.dir.names(), (std::vector<std::string>{"f_0.png", "in.png", "probe.log"}));
    }
}

// The probe copies the layer, so the output shows the host's conversions.
TEST(ProbeConversions, SamplesIntoWorldsAndBackOut) {
    // The 16-bit results fit a deep world that runs from 0 to 32768 with rounding to the nearest:
    // 1 becomes 0.50001 and so 1, which comes back as 1.99997 and so 2. From 16 to 8 bits a sample
    // is divided by 257: 128 gives 0.498 and so 0, 129 gives 0.502 and so 1, and 32896 is exactly
    // 128.
    const struct {
        int inDepth;
        const char* depth;
        uint16_t in;
        uint16_t out;
    } cases[] = {
        {8, "8", 0, 0},           {8, "8", 173, 173},        {8, "16", 255, 65535},     {8, "16", 128, 32895},
        {8, "16", 1, 258},        {8, "16", 0, 0},           {16, "16", 65535, 65535},  {16, "16", 1, 2},
        {16, "16", 32768, 32768}, {16, "16", 65534, 65533},  {16, "8", 65535, 255},     {16, "8", 128, 0},
        {16, "8", 129, 1},        {16, "8", 32767, 127},     {16, "8", 32896, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inDepth) + " -> " + c.depth + ": " + std::to_string(c.in));
        // The constructor's 1 x 1 picture is overwritten straight away by the 2 x 1 input of this
        // case, so that write must come before the render.
        ProbeRun run(1, 1);
        // Colour kept where alpha is 0; alpha converted like the colours.
        writeRgbaPng(run.input, 2, 1, c.inDepth, {c.in, c.in, c.in, c.in, c.in, 0, c.in, 0});
        const RunResult r = run.render({"--depth", c.depth}, "out.png");
        ASSERT_EQ(r.code, 0) << r.err;
        const PngImage out = loadPng(run.dir.file("out.png"));
        EXPECT_EQ(out.bitDepth, std::stoi(c.depth));
        // The second pixel has alpha 0 and must keep its red and blue, so neither direction of the
        // conversion may multiply colours by alpha.
        EXPECT_EQ(out.samples, (std::vector<uint16_t>{c.out, c.out, c.out, c.out, c.out, 0, c.out, 0}));
    }
}

TEST(ProbeConversions, DepthFollowsTheInputUnlessGiven) {
    for (int depth : {8, 16}) {
        ProbeRun run(3, 2, depth);
        ASSERT_EQ(run.render({}, "out.png").code, 0);
        EXPECT_EQ(pngHeader(run.dir.file("out.png")).bitDepth, depth);
        // Character 4 is the deep flag in a text like 3x2/1/40. This holds only while width and
        // height have one digit each.
        EXPECT_EQ(run.renders().at(0).at("layer").substr(4, 1), depth == 16 ? "1" : "0");
    }
}

TEST(ProbeConversions, DownsamplingTakesEveryNthPixelUnfiltered) {
    ProbeRun run(7, 5);
    const PngImage source = loadPng(run.input);
    ASSERT_EQ(run.render({"--downsample", "3x2"}, "out.png").code, 0);
    const PngImage out = loadPng(run.dir.file("out.png"));
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 3);
    // Output pixel (x, y) must be input pixel (3x, 2y), so the last one, (2, 2), is (6, 4), the
    // far corner of the 7 x 5 input. Since the input's samples all differ, averaging or a shift by
    // one pixel would show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(out.pixel(x, y)[i], source.pixel(x * 3, y * 2)[i]);
}

TEST(ProbeOutput, SameCommandSameBytes) {
    ProbeRun run(9, 6, 16);
    ASSERT_EQ(run.render({}, "a.png").code, 0);
    ASSERT_EQ(run.render({}, "b.png").code, 0);
    // Whole files are compared and not just samples, so nothing that changes from run to run, such
    // as a time stamp, may go into the PNG.
    EXPECT_EQ(fileBytes(run.dir.file("a.png")), fileBytes(run.dir.file("b.png")));
}

TEST(ModuleLoading, ABareModuleNameIsAFileHereNotALibrarySearch) {
    ScratchDir dir;
    const std::string probe = kProbePath;
    // Both cuts rely on a slash in kProbePath: what stands before the last one is the folder, what
    // follows it the bare name.
    const std::string folder = probe.substr(0, probe.rfind('/'));
    const std::string name = probe.substr(probe.rfind('/') + 1);
    // The library search path names the probe's folder; the current folder does not hold it.
    const RunResult searched = runShell("cd '" + dir.path + "' && LD_LIBRARY_PATH='" + folder + "' '" + kExePath +
                                        "' about --effect '" + name + "'");
    // The dynamic loader searches LD_LIBRARY_PATH for a name without a slash and would find the
    // probe there, so a bare name handed on unchanged would load and fail this check. A module
    // that does not load gives status 1, not the 2 of a usage error.
    EXPECT_EQ(searched.code, 1) << searched.out;
    EXPECT_NE(searched.out.find("cannot load effect module " + name), std::string::npos) << searched.out;
    // From the probe's own folder the same bare name loads.
    const RunResult here = runShell("cd '" + folder + "' && '" + kExePath + "' about --effect '" + name + "'");
    EXPECT_EQ(here.code, 0) << here.out;
    EXPECT_EQ(here.out, "Probe effect\nfor the host's tests\n");
}

// Several instances: each is set up, sees every frame in order (its
// render count matches the frame, the pre-roll's too) and renders its own
// frames at full size, every other one on a 1 x 1 layer.
TEST(ProbeInstances, EachSeesEveryFrameInOrderAndRendersItsShare) {
    for (int instances : {2, 3}) {
        SCOPED_TRACE(std::to_string(instances) + " instances");
        ProbeRun run;
        const RunResult r = run.render({"--frames", "2:8", "--preroll", "--instances", std::to_string(instances)});
        ASSERT_EQ(r.code, 0) << r.err;
        // The blank after the number matters: without it the prefix would also match the cmd 11
        // lines.
        EXPECT_EQ(linesStartingWith(run.lines(), "cmd 1 ").size(), size_t(instances)) << "global setups";
        EXPECT_EQ(linesStartingWith(run.lines(), "cmd 3 ").size(), size_t(instances)) << "global setdowns";
        // The instances share one log, so their lines can interleave; grouping by time brings
        // together what each of them did at a frame.
        std::map<int, std::vector<std::map<std::string, std::string>>> byTime;
        for (const auto& render : run.renders()) byTime[std::stoi(render.at("time"))].push_back(render);
        ASSERT_EQ(byTime.size(), 9u);
        for (int frame = 0; frame <= 8; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const auto& renders = byTime[frame * 100];
            ASSERT_EQ(renders.size(), size_t(instances));
            int full = 0;
            for (const auto& render : renders) {
                // An instance's count equals frame + 1 only if it has rendered once for each frame
                // from 0 on. At frame 2, the first one written, it must be 3.
                EXPECT_EQ(render.at("renders"), std::to_string(frame + 1));
                if (render.at("layer").rfind("7x5/", 0) == 0) {
                    ++full;
                    EXPECT_EQ(render.at("output").rfind("7x5/", 0), 0u);
                } else {
                    EXPECT_EQ(render.at("layer").rfind("1x1/", 0), 0u) << render.at("layer");
                    EXPECT_EQ(render.at("output").rfind("1x1/", 0), 0u) << render.at("output");
                }
            }
            // Frames 0 and 1 are pre-roll and are stepped through by every instance on the small
            // layer. From frame 2 on exactly one instance renders at full size, so no frame is
            // done twice or left out.
            EXPECT_EQ(full, frame >= 2 ? 1 : 0);
        }
        EXPECT_EQ(run.dir.names(), (std::vector<std::string>{"f_2.png", "f_3.png", "f_4.png", "f_5.png", "f_6.png",
                                                             "f_7.png", "f_8.png", "in.png", "probe.log"}));
    }
}

// A frame that fails in one instance ends the run as with one instance: the
// frames before it are all written (also those of the other instances), none
// from it on, the same message.
TEST(ProbeInstances, AFailureLeavesTheFramesBeforeItWhateverTheCount) {
    std::vector<std::string> before;
    for (int f = 0; f < 5; ++f) before.push_back("f_" + std::to_string(f) + ".png");
    before.push_back("in.png");
    before.push_back("probe.log");
    // The list is compared with names() element by element, so it has to be in the same sorted
    // order.
    std::sort(before.begin(), before.end());
    for (int instances : {1, 2, 3, 4}) {
        SCOPED_TRACE(std::to_string(instances) + " instances");
        ProbeRun run;
        // Time 500 is frame 5, in the middle of the run, so with several instances later frames
        // may already be under way when it fails.
        EnvSetting fail("GLIMMERFLIGHT_PROBE_FAIL", "500:7:probe broke");
        const RunResult r = run.render({"--frames", "0:10", "--instances", std::to_string(instances)});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "glimmerflight: frame 5: error 7: probe broke\n");
        EXPECT_EQ(run.dir.names(), before);
        EXPECT_EQ(linesStartingWith(run.lines(), "cmd 3 ").size(), size_t(instances)) << "every instance set down";
    }
}

// An instance that fails at a frame it only steps through (on the 1 x 1
// layer) ends the run there too, although another instance rendered that
// frame at full size: its file and the later ones are not put in place.
TEST(ProbeInstances, AFailureSteppingThroughAFrameKeepsThatFrameOut) {
    std::vector<std::string> before;
    for (int f = 0; f < 5; ++f) before.push_back("f_" + std::to_string(f) + ".png");
    before.push_back("in.png");
    before.push_back("probe.log");
    std::sort(before.begin(), before.end());
    // Both settings stand outside the loop so that they also hold for the run with one instance at
    // the end, which must succeed with the very same failure armed.
    EnvSetting fail("GLIMMERFLIGHT_PROBE_FAIL", "500:7:probe broke");
    EnvSetting when("GLIMMERFLIGHT_PROBE_FAIL_WHEN", "stepping");
    for (int instances : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(instances) + " instances");
        ProbeRun run;
        const RunResult r = run.render({"--frames", "0:10", "--instances", std::to_string(instances)});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "glimmerflight: frame 5: error 7: probe broke\n");
        EXPECT_EQ(run.dir.names(), before);
    }
    // One instance steps through no frame, so nothing fails.
    ProbeRun run;
    EXPECT_EQ(run.render({"--frames", "0:10", "--instances", "1"}).code, 0);
}

// A stop while several instances render: exactly the frames before the
// first frame not done are kept, that frame is named, no temporary is left.
TEST(ProbeInstances, AStopKeepsExactlyTheFramesBeforeTheFirstNotDone) {
    for (int instances : {2, 4}) {
        SCOPED_TRACE(std::to_string(instances) + " instances");
        ProbeRun run;
        // Time 600 is frame 6. How far the other instances have come by then depends on timing, so
        // the test takes the frame number from the message and works out the expected files from
        // it.
        EnvSetting interrupt("GLIMMERFLIGHT_PROBE_INTERRUPT", "600," + std::to_string(SIGTERM));
        const RunResult r = run.render({"--frames", "0:11", "--instances", std::to_string(instances)});
        EXPECT_EQ(r.code, 128 + SIGTERM);
        const std::string prefix = "glimmerflight: frame ";
        ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        // stoi reads the digits behind the prefix and stops at the colon that follows them.
        const int stopped = std::stoi(r.err.substr(prefix.size()));
        EXPECT_NE(r.err.find(": interrupted"), std::string::npos) << r.err;
        EXPECT_LE(stopped, 6) << "frame 6 is never done";
        std::vector<std::string> expected = {"in.png", "probe.log"};
        // If the message names frame 4, then f_0.png to f_3.png must be there and nothing later,
        // even if another instance had already rendered frame 5.
        for (int f = 0; f < stopped; ++f) expected.push_back("f_" + std::to_string(f) + ".png");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(run.dir.names(), expected);
    }
}

}  // namespace
