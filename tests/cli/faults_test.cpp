// The command-line host against bad input files and faults while writing: the
// built program run as a user runs it, one row per fault, checking its exit
// status, its one-line message and the files it leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imageio/png_io.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// A small noisy picture: its PNG takes kilobytes, far above a 512-byte file
// size limit.
std::vector<uint16_t> noise(int width, int height) {
    std::vector<uint16_t> rgba(static_cast<size_t>(width) * height * 4);
    uint32_t seed = 12345;
    for (uint16_t& v : rgba) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint16_t>((seed >> 16) & 0xFF);
    }
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A folder nobody may create files in, not even root (the tests run as root on CI).
std::string readOnlyFolder(const ScratchDir& dir) {
    if (geteuid() == 0) return "/sys";
    const std::string folder = dir.file("locked");
    mkdir(folder.c_str(), 0555);
    return folder;
}

struct Scene {
    ScratchDir dir;
    std::string input;   // the input file given on the command line
    std::string outDir;  // where the output goes, and whose files are counted
    std::string output;  // the -o argument
    std::string prefix;  // shell commands before the program (limits)
    std::string extra;   // further options

    Scene() : input(dir.file("in.png")), outDir(dir.file("out")), output(dir.file("out") + "/frame.png") {
        mkdir(outDir.c_str(), 0755);
        writeRgbaPng(input, 48, 32, 8, noise(48, 32));
    }
};

struct FaultRow {
    const char* name;
    std::function<void(Scene&)> setup;
    int status;
    const char* message;                   // fragment of the one-line message
    std::vector<std::string> filesLeft;    // in the output folder, sorted
};

std::vector<uint8_t> pngOf(int width, int height) {
    ScratchDir tmp;
    writeRgbaPng(tmp.file("p.png"), width, height, 8, noise(width, height));
    return fileBytes(tmp.file("p.png"));
}

// A 1 x 1 PNG whose header declares another size, with a valid checksum;
// cut after the header when headerOnly.
std::vector<uint8_t> declaringSize(uint32_t width, uint32_t height, bool headerOnly) {
    std::vector<uint8_t> png = pngOf(1, 1);
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    if (headerOnly) png.resize(8 + 8 + 13 + 4);
    return png;
}

const std::vector<std::string> kNothing = {};

const FaultRow kFaultRows[] = {
    {"empty input", [](Scene& s) { writeBytes(s.input, {}); }, 2, "is not a PNG file", kNothing},
    {"missing input", [](Scene& s) { std::remove(s.input.c_str()); }, 2, "cannot open", kNothing},
    {"text input", [](Scene& s) { writeTextFile(s.input, "not a picture\n"); }, 2, "is not a PNG file", kNothing},
    {"truncated input",
     [](Scene& s) {
         std::vector<uint8_t> png = pngOf(24, 16);
         png.resize(png.size() / 2);
         writeBytes(s.input, png);
     },
     2, "cannot read", kNothing},
    {"corrupt pixel data",
     [](Scene& s) {
         std::vector<uint8_t> png = pngOf(24, 16);
         for (size_t i = 60; i < png.size() - 20; i += 7) png[i] ^= 0x5A;
         writeBytes(s.input, png);
     },
     2, "cannot read", kNothing},
    {"header only", [](Scene& s) { writeBytes(s.input, declaringSize(24, 16, true)); }, 2, "cannot read", kNothing},
    {"absurd size in the header", [](Scene& s) { writeBytes(s.input, declaringSize(2000000, 2000000, false)); }, 2,
     "cannot read", kNothing},
    {"size beyond the layer limit", [](Scene& s) { writeBytes(s.input, declaringSize(30000, 30000, false)); }, 2,
     "too large (30000 x 30000 pixels, more than 67108864)", kNothing},
    // The highest limit is what the host's worlds can hold: beyond it, refused from the header.
    {"size beyond the highest pixel limit",
     [](Scene& s) {
         writeBytes(s.input, declaringSize(16385, 16384, false));
         s.extra = "--max-pixels 268435456";
     },
     2, "too large (16385 x 16384 pixels, more than 268435456)", kNothing},
    {"layer beyond a lowered pixel limit", [](Scene& s) { s.extra = "--max-pixels 1535"; }, 2,
     "too large (48 x 32 pixels, more than 1535)", kNothing},
    {"input is a folder", [](Scene& s) { s.input = s.dir.path; }, 2, "", kNothing},
    // A missing output folder is made; one that cannot be made stops the run before it starts.
    {"output folder under a file",
     [](Scene& s) {
         writeTextFile(s.dir.file("plain"), "a file\n");
         s.output = s.dir.file("plain") + "/absent/frame.png";
     },
     2, "plain", kNothing},
    {"output folder under a read-only one", [](Scene& s) { s.output = readOnlyFolder(s.dir) + "/absent/frame.png"; },
     2, "absent", kNothing},
    {"read-only output folder", [](Scene& s) { s.output = readOnlyFolder(s.dir) + "/frame.png"; }, 2,
     "cannot write", kNothing},
    // 512 bytes per file at most; the output, a copy of the noisy layer, needs kilobytes.
    {"file size limit during a write",
     [](Scene& s) {
         s.prefix = "ulimit -f 1;";
         s.extra = "--blend 1";
     },
     1, "frame 0: cannot write", kNothing},
    {"file size limit during a run of frames",
     [](Scene& s) {
         s.prefix = "ulimit -f 1;";
         s.output = s.outDir + "/f%d.png";
         s.extra = "--blend 1 --frames 0:5";
     },
     1, "frame 0: cannot write", kNothing},
    {"existing output kept when the write fails",
     [](Scene& s) {
         writeTextFile(s.output, "the old frame\n");
         s.prefix = "ulimit -f 1;";
         s.extra = "--blend 1";
     },
     1, "cannot write", {"frame.png"}},
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class CliFaultTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(CliFaultTest, StatusMessageAndFilesLeft) {
    if (kEffectPath == nullptr) GTEST_SKIP() << "no effect module in this build";
    const FaultRow& row = GetParam();
    Scene s;
    row.setup(s);
    const std::vector<uint8_t> before = fileExists(s.outDir + "/frame.png") ? fileBytes(s.outDir + "/frame.png")
                                                                           : std::vector<uint8_t>{};
    const RunResult r = runShell(s.prefix + " exec " + shellQuoted(kExePath) + " render " + shellQuoted(s.input) + " -o " +
                                 shellQuoted(s.output) + " --quiet --effect " + shellQuoted(kEffectPath) + " " + s.extra);
    EXPECT_EQ(r.code, row.status) << r.out;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("glimmerflight: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line: " << r.out;
    EXPECT_EQ(namesIn(s.outDir), row.filesLeft);
    for (const std::string& name : row.filesLeft) {
        if (name == "frame.png") {
            EXPECT_EQ(fileBytes(s.outDir + "/frame.png"), before) << "an existing file is replaced only when complete";
        } else {
            PngImage image;
            EXPECT_EQ(readPng(s.outDir + "/" + name, image).message, "") << name << " is a complete PNG";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Robust, CliFaultTest, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// The pixel limit is the user's to move: a layer exactly at the limit renders.
TEST(CliFaults, LayerAtThePixelLimitRenders) {
    if (kEffectPath == nullptr) GTEST_SKIP() << "no effect module in this build";
    Scene s;
    const RunResult r = runExe("render " + shellQuoted(s.input) + " -o " + shellQuoted(s.output) +
                               " --max-pixels 1536 --quiet --effect " + shellQuoted(kEffectPath));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(namesIn(s.outDir), std::vector<std::string>{"frame.png"});
}

// A successful run over an existing file replaces it by the complete new frame.
TEST(CliFaults, ExistingOutputReplacedByCompleteFrame) {
    if (kEffectPath == nullptr) GTEST_SKIP() << "no effect module in this build";
    Scene s;
    writeTextFile(s.output, "the old frame\n");
    const RunResult r = runExe("render " + shellQuoted(s.input) + " -o " + shellQuoted(s.output) + " --quiet --effect " +
                               shellQuoted(kEffectPath));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(namesIn(s.outDir), std::vector<std::string>{"frame.png"});
    PngImage image;
    ASSERT_EQ(readPng(s.output, image).message, "");
    EXPECT_EQ(image.width, 48);
    EXPECT_EQ(image.height, 32);
}

// An interrupt during a long run stops it within the frame being rendered:
// status 130 as for any program stopped by Ctrl-C, one message, every file
// written so far complete, no temporary left.
TEST(CliFaults, InterruptMidRun) {
    if (kEffectPath == nullptr) GTEST_SKIP() << "no effect module in this build";
    Scene s;
    writeRgbaPng(s.input, 64, 64, 8, noise(64, 64));
    const std::string pattern = s.outDir + "/f%06d.png";
    const std::string script =
        shellQuoted(kExePath) + " render " + shellQuoted(s.input) + " -o " + shellQuoted(pattern) +
        " --frames 0:200000 --grid 1 --quiet --effect " + shellQuoted(kEffectPath) + " & pid=$!; n=0; " +
        "while [ ! -e " + shellQuoted(s.outDir + "/f000002.png") + " ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done; " +
        "kill -INT $pid; wait $pid; echo \"status=$?\"";
    const RunResult r = runShell(script);
    EXPECT_NE(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status=130"), std::string::npos) << r.out;
    const std::vector<std::string> names = namesIn(s.outDir);
    ASSERT_GE(names.size(), 3u);
    EXPECT_LT(names.size(), 200000u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find(".tmp"), std::string::npos);
        PngImage image;
        EXPECT_EQ(readPng(s.outDir + "/" + name, image).message, "");
    }
}

// Arguments and file names are echoed in messages; control characters in them
// must not break the message's one line.
TEST(CliFaults, ControlCharactersInNamesKeepMessagesOnOneLine) {
    Scene s;
    const std::string input = s.dir.file("two\nlines\x1b[2J.png");
    const RunResult r = runCli({"render", input, "-o", s.output});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(namesIn(s.outDir), kNothing);
}

}  // namespace
