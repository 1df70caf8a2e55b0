// Test helpers of every kind of test.
#include "tests/support/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gf {

// Gives tests a temporary folder, shell commands, small file readers and writers, log parsing and
// environment changes that undo themselves. ScratchDir and EnvSetting do their work in the
// constructor and reverse it in the destructor, so their effect lasts as long as the object. The
// log helpers chain: readLines splits a file, linesStartingWith picks lines by prefix and fieldsOf
// splits one line into its fields.
ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "glimmerflight-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a zero
    // byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path = buffer.data();
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports a failed deletion here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path)) result.push_back(entry.path().filename());
    // The order of a directory iterator is unspecified; sorting lets tests compare the list
    // directly.
    std::sort(result.begin(), result.end());
    return result;
}

RunResult runShell(const std::string& commandLine) {
    RunResult r;
    // The braces apply the redirection to the whole line: for "a; b" the errors of a are captured
    // as well as those of b.
    const std::string command = "{ " + commandLine + "; } 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    // A command line ended by a signal gives -1, the same code as when the pipe could not be
    // opened.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> fieldsOf(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        // Splits at the first '=', so "n=1 done k=a=b" gives n as "1" and k as "a=b", and the bare
        // word is skipped. A repeated key keeps its last value.
        const size_t eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return fields;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> result;
    for (const auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) result.push_back(line);
    return result;
}

EnvSetting::EnvSetting(const std::string& key, const std::string& value) : name(key) {
    const char* before = std::getenv(key.c_str());
    hadValue = before != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (hadValue) previous = before;
    setenv(key.c_str(), value.c_str(), 1);
}

// Puts the variable back as it was (PATH set for one test must not be gone
// for the next test of the same program).
EnvSetting::~EnvSetting() {
    if (hadValue) setenv(name.c_str(), previous.c_str(), 1);
    else unsetenv(name.c_str());
}

}  // namespace gf
