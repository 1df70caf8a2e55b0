// Untrusted stills against the built program: damaged files of every format
// read (truncated, bit-flipped, declaring huge sizes, and two files that
// crash the imaging library) each end in one line and exit 2 with nothing
// written and the memory within --memory-limit; formats not read are refused
// by name without touching the network; a sequence's frames must be files;
// the budget holds on files whose header understates the decode; a stop
// ends a run blocked in an open. The inputs are made here with OpenImageIO.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/app.h"
#include "pipeline/footage.h"
#include "imageio/png_io.h"
#include "imageio/still_input.h"
#include "imageio/still_input_decoder.h"
#include "tests/cli_test_util.h"

using namespace gf;

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int64_t kMiB = int64_t(1) << 20;

struct ProgramRun {
    int status = -1;  // as waitpid gives it
    int64_t peakBytes = 0;  // the largest resident set of the program and its children
    double seconds = 0;
    std::string log;
};

// The program with args in folder, its output and error in one log; sig,
// when not 0, is sent after signalAfter.
ProgramRun runProgram(const std::string& folder, const std::vector<std::string>& args, int sig = 0,
               std::chrono::milliseconds signalAfter = std::chrono::milliseconds(0)) {
    const std::string logPath = folder + "/run.log";
    std::vector<char*> argv{const_cast<char*>(kExePath)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
        execve(kExePath, argv.data(), environ);
        _exit(127);
    }
    ProgramRun run;
    if (pid < 0) return run;
    if (sig != 0) {
        std::this_thread::sleep_for(signalAfter);
        kill(pid, sig);
    }
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    if (wait4(pid, &run.status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
    const std::vector<uint8_t> bytes = fileBytes(logPath);
    run.log.assign(bytes.begin(), bytes.end());
    return run;
}

int exitCode(const ProgramRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

size_t lineCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n + (!text.empty() && text.back() != '\n');
}

// A 37 x 23 picture of gradients written by the library itself.
void writePicture(const std::string& path, int channels, OIIO::TypeDesc type = OIIO::TypeDesc::UINT8) {
    const int w = 37, h = 23;
    std::vector<float> pixels(size_t(w) * h * channels);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = float((i * 7) % 256) / 255.0f;
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    OIIO::ImageSpec spec(w, h, channels, type);
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    out->close();
}

void put16le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put32be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

size_t find(const std::vector<uint8_t>& b, const std::string& text, size_t from = 0) {
    const std::vector<uint8_t> what(text.begin(), text.end());  // bytes, not signed chars
    const auto it = std::search(b.begin() + from, b.end(), what.begin(), what.end());
    return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

uint32_t crc32Of(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Each format's header made to declare a picture of 30000 x 30000 (or the
// most the format can say) over a few hundred bytes of pixels.
bool declareHuge(const std::string& format, std::vector<uint8_t>& b) {
    if (format == "png") {
        put32be(b, 16, 30000);
        put32be(b, 20, 30000);
        put32be(b, 29, crc32Of(b.data() + 12, 17));  // the header's checksum made right again
        return true;
    }
    if (format == "jpg") {
        const size_t sof = find(b, "\xff\xc0");
        if (sof == std::string::npos) return false;
        b[sof + 5] = b[sof + 7] = 0xff;  // 65535 x 65535
        b[sof + 6] = b[sof + 8] = 0xff;
        return true;
    }
    if (format == "tif") {  // little-endian, as the library writes it
        const uint32_t ifd = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
        const unsigned entries = b[ifd] | b[ifd + 1] << 8;
        for (unsigned e = 0; e < entries; ++e) {
            const size_t at = ifd + 2 + e * 12;
            const unsigned tag = b[at] | b[at + 1] << 8, type = b[at + 2] | b[at + 3] << 8;
            if (tag != 256 && tag != 257) continue;
            if (type == 3) put16le(b, at + 8, 30000);
            else put32le(b, at + 8, 30000);
        }
        return true;
    }
    if (format == "exr") {
        const size_t at = find(b, std::string("dataWindow\0box2i\0", 17));
        if (at == std::string::npos) return false;
        put32le(b, at + 17 + 4 + 8, 29999);   // xMax
        put32le(b, at + 17 + 4 + 12, 29999);  // yMax
        return true;
    }
    if (format == "dpx") {  // big-endian ("SDPX"): the first element's size
        put32be(b, 772, 30000);
        put32be(b, 776, 30000);
        return true;
    }
    if (format == "bmp") {
        put32le(b, 18, 30000);
        put32le(b, 22, 30000);
        return true;
    }
    if (format == "tga") {
        put16le(b, 12, 65535);
        put16le(b, 14, 65535);
        return true;
    }
    if (format == "webp") {  // a lossy frame: 14 bits a side after its start code
        const size_t code = find(b, "\x9d\x01\x2a");
        if (code == std::string::npos) return false;
        put16le(b, code + 3, 0x3fff);  // 16383 x 16383
        put16le(b, code + 5, 0x3fff);
        return true;
    }
    return false;
}

// A byte of each format's header changed so that its reader cannot go on:
// the offset and the new value.
struct Flip {
    size_t at;
    uint8_t value;
};
bool flipFor(const std::string& format, const std::vector<uint8_t>& b, Flip& flip) {
    if (format == "png") flip = {17, uint8_t(b[17] ^ 0x40)};                    // IHDR's width, its checksum now wrong
    else if (format == "jpg") flip = {find(b, "\xff\xc0") + 4, 0x88};           // a sample precision of 136 bits
    else if (format == "tif") flip = {7, 0x7f};                                  // the first folder far past the end
    else if (format == "exr") flip = {find(b, "channels") + 1, 'X'};              // no channel list
    else if (format == "dpx") flip = {35, 0xa0};                                 // aborts the library: an assertion
    else if (format == "bmp") flip = {28, 0x19};                                 // 25 bits a pixel
    else if (format == "tga") flip = {16, 0x19};                                 // 25 bits a pixel
    else if (format == "webp") flip = {find(b, "\x9d\x01\x2a"), 0x00};          // the frame's start code
    else return false;
    return flip.at < b.size();
}

struct Damage {
    const char* name;
    enum Kind { halfCut, headerOnly, flipped, huge } kind;
};
struct Format {
    const char* ending;
    int channels;
};
constexpr Format kFormats[] = {{"png", 4}, {"jpg", 3}, {"tif", 4}, {"exr", 4},
                               {"dpx", 4}, {"bmp", 3}, {"tga", 4}, {"webp", 3}};
constexpr Damage kDamages[] = {{"cut_to_half", Damage::halfCut},
                               {"cut_after_40_bytes", Damage::headerOnly},
                               {"one_byte_changed", Damage::flipped},
                               {"declares_a_huge_size", Damage::huge}};

struct CorruptRow {
    Format format;
    Damage damage;
};
std::vector<CorruptRow> corruptRows() {
    std::vector<CorruptRow> rows;
    for (const Format& f : kFormats)
        for (const Damage& d : kDamages) rows.push_back({f, d});
    return rows;
}

class CorruptStill : public ::testing::TestWithParam<CorruptRow> {};

TEST_P(CorruptStill, OneLineExitTwoNothingWrittenWithinTheLimit) {
    const CorruptRow& row = GetParam();
    ScratchDir dir;
    const std::string name = std::string("in.") + row.format.ending;
    writePicture(dir.file(name), row.format.channels);
    std::vector<uint8_t> bytes = fileBytes(dir.file(name));
    ASSERT_GT(bytes.size(), 64u);
    switch (row.damage.kind) {
        case Damage::halfCut: bytes.resize(bytes.size() / 2); break;
        case Damage::headerOnly: bytes.resize(40); break;
        case Damage::flipped: {
            Flip flip = {0, 0};
            ASSERT_TRUE(flipFor(row.format.ending, bytes, flip));
            bytes[flip.at] = flip.value;
            break;
        }
        case Damage::huge: ASSERT_TRUE(declareHuge(row.format.ending, bytes)); break;
    }
    {
        std::ofstream out(dir.file(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const ProgramRun run = runProgram(dir.path, {"render", name, "-o", "out.png", "--memory-limit", "256M"});
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.log;
    EXPECT_EQ(exitCode(run), kExitUsage) << run.log;
    EXPECT_EQ(lineCount(run.log), 1u) << run.log;
    EXPECT_EQ(run.log.rfind("glimmerflight: cannot read " + name + ": ", 0), 0u) << run.log;
    EXPECT_FALSE(fileExists(dir.file("out.png")));
#ifndef GLIMMERFLIGHT_SANITIZED
    EXPECT_LT(run.peakBytes, 256 * kMiB) << run.log;
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryFormatRead, CorruptStill, ::testing::ValuesIn(corruptRows()),
                         [](const ::testing::TestParamInfo<CorruptRow>& info) {
                             return std::string(info.param.format.ending) + "_" + info.param.damage.name;
                         });

// The undamaged pictures decode: the damage, not the format, fails the rows above.
TEST(UntrustedStill, UndamagedPicturesOfEveryFormatRender) {
    ScratchDir dir;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.ending);
        const std::string name = std::string("in.") + f.ending;
        writePicture(dir.file(name), f.channels);
        const ProgramRun run = runProgram(dir.path, {"render", name, "-o", "out.png", "--memory-limit", "256M"});
        EXPECT_EQ(exitCode(run), kExitOk) << run.log;
        EXPECT_TRUE(fileExists(dir.file("out.png")));
        fs::remove(dir.file("out.png"));
    }
}

// A DPX whose one changed byte trips an assertion inside the library (it
// aborts): the decoder ends by the signal, the run says so in one line and
// goes no further; no core file is left behind.
TEST(UntrustedStill, CrashOfTheLibraryEndsTheDecoderNotTheRun) {
    ScratchDir dir;
    writePicture(dir.file("s4.dpx"), 4);
    std::vector<uint8_t> bytes = fileBytes(dir.file("s4.dpx"));
    bytes[35] = 0xa0;
    {
        std::ofstream out(dir.file("s4.dpx"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const ProgramRun run = runProgram(dir.path, {"render", "s4.dpx", "-o", "out.png", "--memory-limit", "4G"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(exitCode(run), kExitUsage);
    EXPECT_EQ(run.log, "glimmerflight: cannot read s4.dpx: the decoder failed (signal " + std::to_string(SIGABRT) + ")\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"run.log", "s4.dpx"}));
    // In one process, the next still gets a new decoder.
    writePicture(dir.file("good.dpx"), 4);
    PngImage image;
    EXPECT_NE(readStill(dir.file("s4.dpx"), image).message.find("the decoder failed (signal"), std::string::npos);
    EXPECT_EQ(readStill(dir.file("good.dpx"), image).message, "");
    EXPECT_EQ(image.width, 37);
    EXPECT_EQ(image.height, 23);
}

// The crash of the issue: an IFF file whose one changed byte makes the
// library's IFF reader copy a negative size. IFF is not a format read here:
// refused by name, before any decoder sees it, whatever its ending.
TEST(UntrustedStill, FormatsNotReadAreRefusedByName) {
    ScratchDir dir;
    writePicture(dir.file("s3.iff"), 3);
    std::vector<uint8_t> iff = fileBytes(dir.file("s3.iff"));
    ASSERT_GT(iff.size(), 44u);
    iff[44] = 0x33;
    const std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 0, 8, 0, 3};
    const std::vector<uint8_t> heic = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                                       'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
    const std::vector<uint8_t> mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                      'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
    const std::string dash = "<?xml version=\"1.0\"?><MPD><BaseURL>file:///etc/passwd</BaseURL></MPD>";
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* said;
    } rows[] = {
        {"s3.iff", iff, "IFF files are not read here"},
        {"crash.tif", iff, "IFF files are not read here"},  // the signature, not the ending
        {"thumb.psd", psd, "PSD files are not read here"},
        {"thumb.png", psd, "PSD files are not read here"},
        {"photo.heic", heic, "HEIC files are not read here"},
        {"photo.jpg", heic, "HEIC files are not read here"},
        {"movie.3gp", mp4, "movie files are not read here"},
        {"dash.3gp", std::vector<uint8_t>(dash.begin(), dash.end()), "movie files are not read here"},
        {"dash.qt", std::vector<uint8_t>(dash.begin(), dash.end()), "movie files are not read here"},
        {"sound.m4a", mp4, "movie files are not read here"},
        {"page.tif", std::vector<uint8_t>(dash.begin(), dash.end()), "not a picture in a format read here"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        {
            std::ofstream out(dir.file(row.file), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(row.bytes.data()), std::streamsize(row.bytes.size()));
        }
        const ProgramRun run = runProgram(dir.path, {"render", row.file, "-o", "out.png"});
        EXPECT_EQ(exitCode(run), kExitUsage) << run.log;
        EXPECT_EQ(lineCount(run.log), 1u) << run.log;
        EXPECT_NE(run.log.find(std::string("cannot read ") + row.file + ": " + row.said), std::string::npos) << run.log;
        EXPECT_FALSE(fileExists(dir.file("out.png")));
    }
}

// A still named like a URL, in a folder named like one: the library's movie
// reader would fetch it; the program reads the local file's signature and
// refuses, and a server listening at that address hears nothing.
TEST(UntrustedStill, UrlNamesFetchNothing) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    ScratchDir dir;
    fs::create_directories(dir.file("http:/" + host));
    writePicture(dir.file("http:/" + host + "/x.pnm"), 3);
    for (const char* ending : {".3gp", ".3g2", ".mj2", ".png", ".tif"}) {
        SCOPED_TRACE(ending);
        const std::string local = "http:/" + host + "/x" + ending;
        fs::copy_file(dir.file("http:/" + host + "/x.pnm"), dir.file(local), fs::copy_options::overwrite_existing);
        const ProgramRun run = runProgram(dir.path, {"render", "http://" + host + "/x" + ending, "-o", "out.png"});
        EXPECT_EQ(exitCode(run), kExitUsage) << run.log;
        EXPECT_EQ(lineCount(run.log), 1u) << run.log;
        EXPECT_FALSE(fileExists(dir.file("out.png")));
    }
    const int heard = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(heard, 0) << "the program connected to " << host;
    if (heard >= 0) close(heard);
    close(server);
}

// Four frames of which the third is not a file: refused naming it, at once,
// before any frame is written.
TEST(UntrustedStill, SequenceFramesMustBeRegularFiles) {
    ScratchDir pictures;
    writePicture(pictures.file("s.png"), 4);
    const struct {
        const char* name;
        void (*plant)(const std::string& path);
        const char* said;
    } rows[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "a character device"},
        {"link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, "a character device"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        for (int i = 0; i < 4; ++i)
            if (i != 2) fs::copy_file(pictures.file("s.png"), dir.file("f_000" + std::to_string(i) + ".png"));
        row.plant(dir.file("f_0002.png"));
        const ProgramRun run = runProgram(dir.path, {"render", "f_%04d.png", "-o", "o_%04d.png"});
        EXPECT_EQ(exitCode(run), kExitUsage) << run.log;
        EXPECT_LT(run.seconds, 1.0);
        // A folder is not a frame at all: the sequence misses one.
        EXPECT_NE(run.log.find("f_0002.png"), std::string::npos) << run.log;
        if (row.said) {
            EXPECT_NE(run.log.find(std::string("cannot read f_0002.png: ") + row.said), std::string::npos) << run.log;
        }
        EXPECT_FALSE(fileExists(dir.file("o_0000.png")));
    }
}

// A FIFO given as the still blocks in its open until someone writes to it;
// a stop request ends the run there, with the stop's status.
TEST(UntrustedStill, StopDuringABlockedOpenEndsTheRun) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("in.png").c_str(), 0600), 0);
    const ProgramRun run = runProgram(dir.path, {"render", "in.png", "-o", "out.png"}, SIGTERM, std::chrono::milliseconds(300));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(exitCode(run), 128 + SIGTERM) << run.log;
    EXPECT_LT(run.seconds, 1.3) << run.log;
    EXPECT_NE(run.log.find("interrupted"), std::string::npos) << run.log;
    EXPECT_FALSE(fileExists(dir.file("out.png")));
}

// A 4096 x 4096 OpenEXR of 32 half channels is 1 MB on disk; decoding
// every channel as float would take 2 GiB.
void writeWideExr(const std::string& path) {
    const int side = 4096, channels = 32;
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(side, side, channels, OIIO::TypeDesc::HALF);
    spec.attribute("compression", "zip");
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    std::vector<float> row(size_t(side) * channels, 0.25f);
    for (int y = 0; y < side; ++y) ASSERT_TRUE(out->write_scanline(y, 0, OIIO::TypeDesc::FLOAT, row.data()));
    out->close();
}

// A 16384 x 16384 PNG of zeros, about 1 MB, written row by row.
void writeHugePng(const std::string& path) {
    const int side = 16384;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string error =
        writePngRows(fd, path, side, side, 8, 9, [](int32_t, uint8_t* r) { std::memset(r, 0, side * 4); }).message;
    close(fd);
    ASSERT_EQ(error, "");
}

// Files whose size on disk says nothing of their decode: each is refused
// from its header or decoded within --memory-limit, the peak resident set of
// the program and its decoder measured.
TEST(UntrustedStill, MemoryBudgetHoldsForWhatADecodeAllocates) {
#ifdef GLIMMERFLIGHT_SANITIZED
    GTEST_SKIP() << "under a sanitizer the peak is the sanitizer's, not the program's";
#endif
    ScratchDir dir;
    writeWideExr(dir.file("wide.exr"));
    writeHugePng(dir.file("big_0000.png"));
    const struct {
        const char* name;
        std::vector<std::string> args;
        int64_t limit;
        int code;
    } rows[] = {
        {"32 channels within 600 MiB", {"render", "wide.exr", "-o", "out.png", "--memory-limit", "600M"}, 600, kExitOk},
        {"32 channels in 300 MiB", {"render", "wide.exr", "-o", "out.png", "--memory-limit", "300M"}, 300, kExitUsage},
        {"huge PNG as a sequence's only frame",
         {"render", "big_%04d.png", "-o", "o_%04d.png", "--memory-limit", "500M", "--max-pixels", "268435456"},
         500, kExitUsage},
        {"huge PNG as a still",
         {"render", "big_0000.png", "-o", "out.png", "--memory-limit", "500M", "--max-pixels", "268435456"}, 500,
         kExitUsage},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramRun run = runProgram(dir.path, row.args);
        EXPECT_EQ(exitCode(run), row.code) << run.log;
        EXPECT_LT(run.peakBytes, row.limit * kMiB) << run.log;
        if (row.code != kExitOk) {
            EXPECT_NE(run.log.find("--memory-limit"), std::string::npos) << run.log;
        }
        fs::remove(dir.file("out.png"));
    }
}

// A frame of a running sequence replaced by a huge one after the sizes were
// checked: refused from its header, before its pixels are allocated.
TEST(UntrustedStill, LaterFrameOfAnotherSizeRefusedFromItsHeader) {
    ScratchDir dir;
    writePicture(dir.file("f_0000.png"), 4);
    fs::copy_file(dir.file("f_0000.png"), dir.file("f_0001.png"));
    FootageInput input;
    ASSERT_EQ(input.open(dir.file("f_%04d.png"), -1, 0, kPngMaxPixelsCeiling).message, "");
    ASSERT_EQ(input.checkFrames(0, 1, 24, 1).message, "");
    writeHugePng(dir.file("f_0001.png"));
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    PngImage frame;
    ASSERT_FALSE(input.frame(0, frame).failed());
    const HostError error = input.frame(1, frame);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(static_cast<int>(error.kind), static_cast<int>(HostError::Kind::Input));
    EXPECT_NE(error.message.find("frame 1 of the input is 16384 x 16384 pixels, not 37 x 23"), std::string::npos) << error.message;
    EXPECT_LT((after.ru_maxrss - before.ru_maxrss) * 1024, 64 * kMiB);
}

// PNG sequences never need the still-format module: the sizes of their frames
// come from the PNG headers read here.
TEST(UntrustedStill, PngSequenceRendersWithoutTheStillModule) {
    ASSERT_NE(kEffectPath, nullptr);
    ScratchDir lone;
    const std::string program = lone.file("glimmerflight");
    fs::copy_file(kExePath, program);
    fs::copy_file(kEffectPath, lone.file("Glimmerflight.so"));
    ScratchDir dir;
    writePicture(dir.file("f_0000.png"), 4);
    for (int i = 1; i < 3; ++i) fs::copy_file(dir.file("f_0000.png"), dir.file("f_000" + std::to_string(i) + ".png"));
    const RunResult run = runShell("cd '" + dir.path + "' && '" + program + "' render f_%04d.png -o o_%04d.png");
    EXPECT_EQ(run.code, kExitOk) << run.out << run.err;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fileExists(dir.file("o_000" + std::to_string(i) + ".png")));
}

}  // namespace
