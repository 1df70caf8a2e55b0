// Test helpers of every kind of test: scratch folders, files, running a
// command, the lines of a log, environment variables set for a while.
#ifndef GLIMMERFLIGHT_TESTS_SUPPORT_FILES_H
#define GLIMMERFLIGHT_TESTS_SUPPORT_FILES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gf {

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

// Runs a shell command line; stdout and stderr together.
RunResult runShell(const std::string& command);

bool fileExists(const std::string& path);
std::vector<uint8_t> fileBytes(const std::string& path);
void writeTextFile(const std::string& path, const std::string& text);

// A log's lines, and key=value fields of one line.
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

}  // namespace gf

#endif
