// The still-format module seen from the program: a PNG run never loads the
// imaging library, a run writing another format does (reading one is the
// still decoder's work, a child process), and a run that needs a
// module it cannot use fails with a message naming the file and the module,
// while PNG runs go on without it. Each run is the built program started
// from an argument vector, its output and error in one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/app.h"
#include "imageio/still_input_decoder.h"
#include "imageio/still_library.h"
#include "imageio/still_output.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

namespace fs = std::filesystem;

struct ChildRun {
    int code = -1;
    std::string log;
};

// Runs program with args in folder, extra environment entries NAME=VALUE
// added to this process's.
ChildRun runIn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {}) {
    const std::string logPath = folder + "/run.log";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ChildRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    const std::vector<uint8_t> bytes = fileBytes(logPath);
    run.log.assign(bytes.begin(), bytes.end());
    return run;
}

// A 6 x 4 picture as PNG and as TIFF (written through the module).
void writePictures(const ScratchDir& dir) {
    PngImage image;
    image.width = 6;
    image.height = 4;
    image.bitDepth = 8;
    for (int i = 0; i < 6 * 4; ++i) image.samples.insert(image.samples.end(), {uint16_t(i * 9), 40, 200, 255});
    writeRgbaPng(dir.file("in.png"), image.width, image.height, 8, image.samples);
    StillSettings tiff;
    tiff.format = StillFormat::tiff;
    ASSERT_EQ(writeStill(dir.file("in.tif"), image, tiff).message, "");
}

TEST(StillModule, ImagingLibraryLoadedOnlyForFormatsOtherThanPng) {
    ScratchDir dir;
    writePictures(dir);
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool loaded;
    } rows[] = {
        {"version", {"--version"}, false},
        {"png to png", {"render", "in.png", "-o", "a_%d.png", "--frames", "0:1"}, false},
        {"png through a pipe", {"render", "/dev/stdin", "-o", "p.png"}, false},
        {"png to tiff", {"render", "in.png", "-o", "b.tif"}, true},
        // Decoded by the still decoder: the program itself loads neither.
        {"tiff to png", {"render", "in.tif", "-o", "c.png"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The dynamic loader's own account of every object the process loads.
        std::vector<std::string> args = row.args;
        ChildRun run;
        if (row.args.size() > 1 && row.args[1] == "/dev/stdin") {
            // A real pipe (a redirected file would be a regular file), the
            // small picture written into it beforehand.
            const std::vector<uint8_t> png = fileBytes(dir.file("in.png"));
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            ASSERT_EQ(write(ends[1], png.data(), png.size()), ssize_t(png.size()));
            ::close(ends[1]);
            const int saved = dup(0);
            dup2(ends[0], 0);
            run = runIn(dir.path, kExePath, args, {"LD_DEBUG=files"});
            dup2(saved, 0);
            ::close(saved);
            ::close(ends[0]);
        } else {
            run = runIn(dir.path, kExePath, args, {"LD_DEBUG=files"});
        }
        EXPECT_EQ(run.code, kExitOk) << run.log;
        // Some line names each library the process loaded.
        EXPECT_NE(run.log.find("file="), std::string::npos) << "no account from the dynamic loader";
        EXPECT_EQ(run.log.find("libOpenImageIO.so") != std::string::npos, row.loaded) << run.log.substr(0, 2000);
        EXPECT_EQ(run.log.find(kStillLibraryName) != std::string::npos, row.loaded);
    }
}

// The program, the effect module and the still decoder copied into a folder
// of their own, with whatever stands in for the still-format module beside them.
struct LoneProgram {
    ScratchDir dir;
    std::string program;
    LoneProgram() {
        program = dir.file("glimmerflight");
        fs::copy_file(kExePath, program);
        fs::copy_file(kEffectPath, dir.file("Glimmerflight.so"));
        const fs::path decoder = fs::path(GLIMMERFLIGHT_STILLS_PATH).parent_path() / kStillDecoderName;
        fs::copy_file(decoder, dir.file(kStillDecoderName));
    }
};

TEST(StillModule, UnusableModuleIsNamedAndPngGoesOn) {
    ASSERT_NE(kEffectPath, nullptr);
    ScratchDir pictures;
    writePictures(pictures);
    // What a damaged TIFF gives with a working module: the exit status of an
    // input that cannot be read.
    writeTextFile(pictures.file("damaged.tif"), "II*-not a picture");
    const ChildRun damaged = runIn(pictures.path, kExePath, {"render", "damaged.tif", "-o", "d.png"});
    ASSERT_EQ(damaged.code, kExitUsage) << damaged.log;

    const std::string otherVersion = "is of version " + std::to_string(GLIMMERFLIGHT_STILL_LIBRARY_VERSION + 98) +
                                     ", this program needs version " +
                                     std::to_string(GLIMMERFLIGHT_STILL_LIBRARY_VERSION);
    const struct {
        const char* name;
        std::string plant;  // copied to glimmerflight-stills.so; empty: none
        std::string reason;
    } rows[] = {
        {"absent", "", "the module is neither at "},
        {"not a module", pictures.file("in.png"), "cannot be loaded: "},
        {"no entry point", kEffectPath, "has no entry point glimmerflightStillLibrary"},
        {"other version", GLIMMERFLIGHT_OTHER_VERSION_STILLS_PATH, otherVersion},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoneProgram lone;
        const std::string module = lone.dir.file(kStillLibraryName);
        if (!row.plant.empty()) fs::copy_file(row.plant, module);

        const ChildRun read = runIn(pictures.path, lone.program, {"render", pictures.file("in.tif"), "-o", "r.png"});
        EXPECT_EQ(read.code, damaged.code) << read.log;
        EXPECT_NE(read.log.find("cannot read " + pictures.file("in.tif") + ": "), std::string::npos) << read.log;
        EXPECT_NE(read.log.find(module), std::string::npos) << read.log;
        EXPECT_NE(read.log.find(row.reason), std::string::npos) << read.log;

        // Refused before any frame, with a write failure's status.
        const ChildRun write = runIn(pictures.path, lone.program, {"render", "in.png", "-o", "w_%d.tif", "--frames", "0:2"});
        EXPECT_EQ(write.code, kExitFailure) << write.log;
        EXPECT_NE(write.log.find("cannot write w_0.tif: "), std::string::npos) << write.log;
        EXPECT_NE(write.log.find(row.reason), std::string::npos) << write.log;
        EXPECT_FALSE(fileExists(pictures.file("w_0.tif")));

        const ChildRun png = runIn(pictures.path, lone.program, {"render", "in.png", "-o", "ok.png"});
        EXPECT_EQ(png.code, kExitOk) << png.log;
        EXPECT_TRUE(fileExists(pictures.file("ok.png")));
        fs::remove(pictures.file("ok.png"));
    }
}

TEST(StillModule, ModuleInTheCurrentFolderIsNotLoaded) {
    ASSERT_NE(kEffectPath, nullptr);
    ScratchDir pictures;
    writePictures(pictures);
    // Where the user stands is whoever's folder: a module planted there
    // would run its code in the user's process.
    fs::copy_file(GLIMMERFLIGHT_OTHER_VERSION_STILLS_PATH, pictures.file(kStillLibraryName));
    LoneProgram lone;
    const ChildRun run = runIn(pictures.path, lone.program, {"render", "in.tif", "-o", "r.png"});
    EXPECT_EQ(run.code, kExitUsage) << run.log;
    EXPECT_NE(run.log.find("the module is neither at " + lone.dir.file(kStillLibraryName)), std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("is of version"), std::string::npos) << run.log;
}

}  // namespace
