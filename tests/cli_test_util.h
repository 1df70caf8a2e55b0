// Helpers for the command-line host's tests: scratch folders, running the
// program in-process, writing PNG files of any colour type, reading results.
#ifndef GLIMMERFLIGHT_TESTS_CLI_TEST_UTIL_H
#define GLIMMERFLIGHT_TESTS_CLI_TEST_UTIL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imageio/png_io.h"

// A fresh folder under the system's temporary folder, removed with its files.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> names() const;  // sorted
};

struct RunResult {
    int code = -1;
    std::string out, err;
};

// Runs one command line of the program in this process.
RunResult runCli(const std::vector<std::string>& args);
// Runs the built executable with a shell command line tail; stdout and stderr together.
RunResult runExe(const std::string& argumentsForShell);
// Runs a shell command line; stdout and stderr together.
RunResult runShell(const std::string& command);

bool fileExists(const std::string& path);
std::vector<uint8_t> fileBytes(const std::string& path);
void writeTextFile(const std::string& path, const std::string& text);

// A PNG with exactly the given colour type and bit depth; rows are the raw
// packed samples as the format stores them (16-bit samples big-endian).
struct RawPng {
    int width = 0, height = 0;
    int colourType = 6;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette;  // RGB triples
    std::vector<uint8_t> paletteAlpha;
    bool hasTrnsColour = false;
    uint16_t trnsGray = 0, trnsRed = 0, trnsGreen = 0, trnsBlue = 0;
    bool withGamma = false;  // adds a gAMA chunk, which must be ignored
    bool interlaced = false;
    int filters = -1;  // PNG_FILTER_* mask the writer may choose from; -1: libpng's choice
};
void writeRawPng(const std::string& path, const RawPng& png);

// An RGBA PNG from samples (8 or 16 bit).
void writeRgbaPng(const std::string& path, int width, int height, int bitDepth, const std::vector<uint16_t>& rgba);

// The bit depth and colour type stored in a PNG's header.
struct PngHeader {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
};
PngHeader pngHeader(const std::string& path);
// The chunk types of a PNG in order.
std::vector<std::string> pngChunks(const std::string& path);
PngImage loadPng(const std::string& path);

// The probe module's log: its lines, and key=value fields of one line.
std::vector<std::string> readLines(const std::string& path);
std::map<std::string, std::string> fieldsOf(const std::string& line);
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// Sets an environment variable for the lifetime of the object.
struct EnvSetting {
    std::string name;
    bool hadValue = false;  // the variable was set before, to previous
    std::string previous;
    EnvSetting(const std::string& key, const std::string& value);
    ~EnvSetting();
};

extern const char* const kProbePath;
extern const char* const kExePath;
// The real effect module, or null when this build has none.
extern const char* const kEffectPath;

#endif
