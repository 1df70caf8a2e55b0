// The Windows build seen from Linux: the module's export and import tables and
// resources, and, under wine, its registration resource read by the loader,
// its refusal of broken modules and frames identical to the Linux build's.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pipl/pipl_reader.h"
#include "pipeline/effect_module.h"
#include "tests/support/built_programs.h"
#include "tests/support/files.h"
#include "tests/support/png_files.h"

using namespace gf;

namespace {

using Bytes = std::vector<uint8_t>;

// The build passes these paths in as macros. An empty program path or build folder means it is not
// available here, and the tests that need it skip instead of failing.
const std::string kWinBuild = GLIMMERFLIGHT_WIN_BUILD_DIR;
const std::string kWine = GLIMMERFLIGHT_WINE;
const std::string kObjdump = GLIMMERFLIGHT_MINGW_OBJDUMP;
const std::string kWindres = GLIMMERFLIGHT_MINGW_WINDRES;
const std::string kPrefixFile = GLIMMERFLIGHT_WINE_PREFIX_FILE;

std::string aexPath() { return kWinBuild + "/Glimmerflight.aex"; }
std::string exePath() { return kWinBuild + "/glimmerflight.exe"; }

// Why the Windows build cannot be checked here, or empty when it can.
std::string windowsBuildMissing() {
    if (kWinBuild.empty())
        return "no Windows build was configured (GLIMMERFLIGHT_WIN_BUILD_DIR is empty; scripts/test.sh sets it when "
               "mingw-w64 is installed)";
    // Both programs are looked for, since the tests read the module's tables and also run the host
    // that loads it. A half-finished build therefore counts as missing.
    if (!fileExists(aexPath()) || !fileExists(exePath()))
        return "no Windows build in " + kWinBuild + " (Glimmerflight.aex or glimmerflight.exe missing)";
    return {};
}

// The prefix folder is named on the first line of a file, which is read afresh on each call. When
// the file cannot be opened, getline leaves the string empty, and wineMissing reports that as a
// prefix that was not started.
std::string winePrefix() {
    std::ifstream in(kPrefixFile);
    std::string prefix;
    std::getline(in, prefix);
    return prefix;
}

// The checks run from the build to wine to its prefix, and the first one that fails gives the
// reason shown. The prefix must exist as well as be named, so a left-over file that points to a
// removed folder also leads to a skip.
std::string wineMissing() {
    std::string missing = windowsBuildMissing();
    if (!missing.empty()) return missing;
    if (kWine.empty() || !fileExists(kWine)) return "wine64 is not installed (package wine64)";
    const std::string prefix = winePrefix();
    if (prefix.empty() || !fileExists(prefix)) return "the shared wine prefix was not started (" + kPrefixFile + ")";
    return {};
}

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper it
// would leave the helper and the test would carry on. The do/while makes it a single statement.
#define SKIP_UNLESS_WINDOWS_BUILD()                    \
    do {                                               \
        const std::string why = windowsBuildMissing(); \
        if (!why.empty()) GTEST_SKIP() << why;         \
    } while (0)

// Covers the Windows build too, since wineMissing asks for that first, so a test needs just one of
// the two macros.
#define SKIP_UNLESS_WINE()                     \
    do {                                       \
        const std::string why = wineMissing(); \
        if (!why.empty()) GTEST_SKIP() << why; \
    } while (0)

// Quotes one word for the POSIX shell. Within single quotes nothing but the quote itself is
// special, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readText(const std::string& path) {
    const Bytes b = fileBytes(path);
    return std::string(b.begin(), b.end());
}

// Console output of a Windows program ends its lines with CR LF.
std::string withoutCarriageReturns(std::string s) {
    // Drops each CR wherever it stands, not just before a LF. runCommand applies it to the output
    // of both platforms, so the two sides of a comparison are treated alike.
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// The code stays -1 for a run that did not end by exiting, a value that no test here expects.
struct ProcessResult {
    int code = -1;
    std::string out, err;
};

// Joins the words into one shell line and captures both streams in files inside dir. The
// environment text goes in unquoted, so that it can hold assignments or a leading "cd ... &&", and
// its caller must quote the paths in it. Each run in the same dir overwrites run.out and run.err,
// which is why their contents are copied into the result before returning.
ProcessResult runCommand(const std::vector<std::string>& argv, const std::string& environment, const ScratchDir& dir) {
    std::string command = environment;
    for (const std::string& a : argv) command += " " + quote(a);
    const std::string outFile = dir.file("run.out"), errFile = dir.file("run.err");
    // Standard input comes from /dev/null, so a program that tries to read it sees the end at once
    // and cannot hold up the test run.
    command += " >" + quote(outFile) + " 2>" + quote(errFile) + " </dev/null";
    // std::system gives a wait status, not an exit code. WEXITSTATUS has a meaning only after
    // WIFEXITED says the process exited normally.
    const int status = std::system(command.c_str());
    ProcessResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = withoutCarriageReturns(readText(outFile));
    r.err = withoutCarriageReturns(readText(errFile));
    return r;
}

// Runs the Windows host under wine, in the folder cwd when one is given.
ProcessResult runWindows(std::vector<std::string> args, const ScratchDir& dir, const std::string& cwd = "") {
    // args is a copy, so the caller's list stays as it was. Wine comes first and the program it is
    // to run second.
    args.insert(args.begin(), {kWine, exePath()});
    const std::string into = cwd.empty() ? "" : "cd " + quote(cwd) + " && ";
    // WINEDEBUG=-all silences wine's own messages, which would otherwise mix with the stderr text
    // the tests look at. The empty override turns off the mscoree and mshtml libraries, so wine
    // does not stop to offer installing its .NET and HTML packages in the prefix.
    return runCommand(
        args, into + "WINEPREFIX=" + quote(winePrefix()) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='", dir);
}

// The Linux counterpart of runWindows, which gives the reference results. It runs in the test's
// own folder and environment.
ProcessResult runLinux(std::vector<std::string> args, const ScratchDir& dir) {
    args.insert(args.begin(), kExePath);
    return runCommand(args, "", dir);
}

// The registration resource as the build generated it, before it was linked into the module. It is
// both the expected value for reads and the pattern by which the resource is found inside the
// module.
Bytes generatedPipl() { return fileBytes(GLIMMERFLIGHT_PIPL_BIN); }

// The bytes after "resource bytes: N" in `inspect` output.
Bytes dumpedBytes(const std::string& text) {
    // Reads the dump back into bytes: for "resource bytes: 3" followed by "0a ff 10" it returns
    // 10, 255, 16. Without the marker the result is empty, which fails the comparison with the
    // generated resource.
    const std::string marker = "resource bytes: ";
    const size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    std::istringstream in(text.substr(at + marker.size()));
    size_t count = 0;
    in >> count;
    // The count was read as decimal, and the stream turns to hexadecimal only from here on. The
    // size test comes before the extraction, so nothing after the last byte is consumed; a dump
    // that is too short ends the loop early and gives fewer bytes than announced.
    Bytes bytes;
    for (unsigned value; bytes.size() < count && in >> std::hex >> value;) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(WinModuleFile, ExportsMainEntryAlone) {
    SKIP_UNLESS_WINDOWS_BUILD();
    if (kObjdump.empty()) GTEST_SKIP() << "x86_64-w64-mingw32-objdump is not installed";
    ScratchDir dir;
    // objdump -p prints the headers of the file, among them the export and import tables, as text.
    // The tests parse that text, so they depend on its wording.
    const ProcessResult r = runCommand({kObjdump, "-p", aexPath()}, "", dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t table = r.out.find("[Ordinal/Name Pointer] Table");
    ASSERT_NE(table, std::string::npos) << "no export table:\n" << r.out;
    std::istringstream lines(r.out.substr(table));
    std::string line;
    // The first line is the table's own title and is thrown away. The names follow, one per line,
    // up to the first blank line.
    std::getline(lines, line);
    std::vector<std::string> names;
    // The name starts two characters after the closing bracket: "[   0] MainEntry" gives
    // "MainEntry".
    while (std::getline(lines, line) && line.find_first_not_of(" \t") != std::string::npos)
        names.push_back(line.substr(line.find(']') + 2));
    // Comparing whole lists makes one additional exported symbol fail the test, just as a missing
    // MainEntry does.
    EXPECT_EQ(names, std::vector<std::string>{"MainEntry"});
}

// Both programs must run on a bare Windows: no C++ runtime, libgcc or
// winpthread DLL, nothing but the system's own libraries.
TEST(WinModuleFile, ImportsOnlyWindowsSystemLibraries) {
    SKIP_UNLESS_WINDOWS_BUILD();
    if (kObjdump.empty()) GTEST_SKIP() << "x86_64-w64-mingw32-objdump is not installed";
    // The names are in lower case because Windows ignores case in library names and import tables
    // spell them differently; what objdump prints goes through lower() before it is looked up. A
    // new system library used by either program has to be added here.
    const std::set<std::string> system = {"kernel32.dll", "user32.dll",        "msvcrt.dll",   "ole32.dll",
                                          "oleaut32.dll", "windowscodecs.dll", "advapi32.dll", "shell32.dll"};
    // The required names keep the test from passing on nothing: if no import line were recognised,
    // the set would be empty and the check against the system list would have nothing to refuse.
    struct Row {
        const char* name;
        std::string path;
        std::set<std::string> required;
    };
    const Row rows[] = {
        {"the effect module", aexPath(), {"kernel32.dll"}},
        {"the command-line host", exePath(), {"kernel32.dll", "ole32.dll"}},
    };
    ScratchDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProcessResult r = runCommand({kObjdump, "-p", row.path}, "", dir);
        ASSERT_EQ(r.code, 0) << r.err;
        std::set<std::string> imported;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // The marker is 10 characters long, so the name begins at + 10: "DLL Name:
            // KERNEL32.dll" is stored as "kernel32.dll".
            const size_t at = line.find("DLL Name: ");
            if (at != std::string::npos) imported.insert(lower(line.substr(at + 10)));
        }
        for (const std::string& dll : imported) EXPECT_EQ(system.count(dll), 1u) << dll << " is not part of Windows";
        for (const std::string& dll : row.required) EXPECT_EQ(imported.count(dll), 1u) << dll << " not imported";
    }
}

// Type "PIPL", id 16000, US English, and the manifest as resource 24/2.
TEST(WinModuleFile, ResourcesAsTheHostLooksThemUp) {
    SKIP_UNLESS_WINDOWS_BUILD();
    if (kWindres.empty()) GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed";
    ScratchDir dir;
    // windres runs backwards here: it reads the resources out of the linked module and prints them
    // as resource script, in which the checks below search for text.
    const ProcessResult r =
        runCommand({kWindres, "--input-format=coff", "-i", aexPath(), "--output-format=rc"}, "", dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t pipl = r.out.find("16000 \"PIPL\"");
    const size_t manifest = r.out.find("2 24");
    ASSERT_NE(pipl, std::string::npos) << r.out;
    ASSERT_NE(manifest, std::string::npos) << r.out;
    // In a resource script a LANGUAGE line holds for what follows it, so the nearest one before
    // the resource is the one that applies.
    const size_t language = r.out.rfind("LANGUAGE ", pipl);
    ASSERT_NE(language, std::string::npos) << r.out;
    // The 14 characters include the line end, so "LANGUAGE 9, 10" would not match. The language
    // number is the sublanguage shifted left by 10 plus the language: 1 * 1024 + 9 = 1033.
    EXPECT_EQ(r.out.compare(language, 14, "LANGUAGE 9, 1\n"), 0) << "1033 is LANG_ENGLISH 9, SUBLANG_ENGLISH_US 1";
    // Searching back from the manifest must reach the same LANGUAGE line as before, which shows
    // that no other language was set between the two resources.
    EXPECT_EQ(r.out.rfind("LANGUAGE ", manifest), language) << "the manifest too is US English";
    const std::string manifestText = r.out.substr(manifest);
    // Quotes inside a string are doubled in resource script, hence the pairs around asInvoker and
    // false.
    EXPECT_NE(manifestText.find("level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""), std::string::npos) << manifestText;

    // The same bytes read straight from the file by the Linux build's inspect.
    const ProcessResult inspect = runLinux({"inspect", aexPath()}, dir);
    ASSERT_EQ(inspect.code, 0) << inspect.err;
    EXPECT_EQ(dumpedBytes(inspect.out), generatedPipl());
}

namespace {

// Reads a little-endian number, the byte order of PE files. There is no range check: b must hold
// four bytes from at on.
uint32_t u32At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, lowest byte first, so u32At reads the same value back. The size
// of b does not change.
void putU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the fields of the built module that the corruptions below change lie.
struct ModuleLayout {
    // These are offsets into the file, not values read from it: sectionCount, for example, is
    // where the count is stored. They can be used only when found is true, since layoutOf may
    // return with some of them set and the rest still 0.
    size_t pe = 0, sectionCount = 0, resourceDirectory = 0, rsrcRaw = 0, piplData = 0, piplDataEntry = 0;
    bool found = false;
};

// Walks the PE headers to the .rsrc section and finds the resource itself by searching for its
// known bytes. It is meant for the intact module from the build: the offsets it reads are followed
// without checks beyond the minimum size.
ModuleLayout layoutOf(const Bytes& m, const Bytes& pipl) {
    ModuleLayout l;
    if (m.size() < 64) return l;
    // The word at 0x3C gives the offset of the PE signature. The signature takes 4 bytes and the
    // file header 20, so the section count lies at + 6 and the optional header at + 24.
    l.pe = u32At(m, 0x3C);
    l.sectionCount = l.pe + 6;
    const size_t optional = l.pe + 24;
    // The fixed part of a PE32+ optional header is 112 bytes, and each data directory after it
    // takes 8: an address, then a size.
    l.resourceDirectory = optional + 112 + 8 * 2;  // PE32+ data directory 2
    // The section table follows the optional header, whose size is the 16-bit number at + 20, so
    // it is read instead of assumed.
    const size_t sections = optional + (m[l.pe + 20] | m[l.pe + 21] << 8);
    const auto data = std::search(m.begin(), m.end(), pipl.begin(), pipl.end());
    if (data == m.end()) return l;
    l.piplData = static_cast<size_t>(data - m.begin());
    const size_t count = static_cast<size_t>(m[l.sectionCount] | m[l.sectionCount + 1] << 8);
    for (size_t i = 0; i < count; ++i) {
        // A section header is 40 bytes long: the name at its start, the address in memory at + 12
        // and the offset in the file at + 20.
        const size_t at = sections + 40 * i;
        if (std::string(reinterpret_cast<const char*>(&m[at]), 5) != ".rsrc") continue;
        const uint32_t va = u32At(m, at + 12);
        l.rsrcRaw = u32At(m, at + 20);
        // Turns the file offset into the address the loader uses. With the data at 0x5430, the
        // section at 0x5400 in the file and at 0x9000 in memory, the result is 0x9030.
        const uint32_t rva = static_cast<uint32_t>(l.piplData - l.rsrcRaw + va);
        // A resource data entry begins with the address and the size of its data. These eight
        // bytes are built and searched for, which finds the entry without walking the resource
        // directory tree; its size field is then at piplDataEntry + 4.
        Bytes entry(8);
        putU32(entry, 0, rva);
        putU32(entry, 4, static_cast<uint32_t>(pipl.size()));
        const auto e = std::search(m.begin(), m.end(), entry.begin(), entry.end());
        if (e == m.end()) return l;
        l.piplDataEntry = static_cast<size_t>(e - m.begin());
        l.found = true;
    }
    return l;
}

}  // namespace

// `inspect` reads any file it is given: a damaged module is refused with a
// reason, never read past its end (the sanitizer run checks the reads).
TEST(WinModuleFile, ResourceReaderRefusesDamagedModules) {
    SKIP_UNLESS_WINDOWS_BUILD();
    const Bytes module = fileBytes(aexPath());
    const ModuleLayout l = layoutOf(module, generatedPipl());
    // Must hold before any damage is done: with offsets left at 0 the changes would hit the start
    // of the file and the rows would test something else.
    ASSERT_TRUE(l.found);
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* says;
    };
    // Each row makes one change and names the refusal it must lead to. Bytes 14 and 15 of the root
    // directory are its count of entries with numeric ids. The last row keeps 100 of the 306
    // resource bytes, so the section itself runs past the end of the file and is reported before
    // the resource data is looked at.
    const Row rows[] = {
        {"empty file", [](Bytes& m) { m.clear(); }, "is not a Windows module"},
        {"only the first header", [](Bytes& m) { m.resize(64); }, "is not a Windows module"},
        {"header offset past the end", [](Bytes& m) { putU32(m, 0x3C, 0xFFFFFF00u); }, "is not a Windows module"},
        {"65535 sections", [&](Bytes& m) { m[l.sectionCount] = m[l.sectionCount + 1] = 0xFF; },
         "damaged section table"},
        {"resources outside every section", [&](Bytes& m) { putU32(m, l.resourceDirectory, 0x7FFFFFF0u); },
         "damaged resource section"},
        {"resources larger than their section", [&](Bytes& m) { putU32(m, l.resourceDirectory + 4, 0xFFFFFFFFu); },
         "damaged resource section"},
        {"no resources", [&](Bytes& m) { putU32(m, l.resourceDirectory, 0); }, "has no resources"},
        {"root directory with 65535 entries", [&](Bytes& m) { m[l.rsrcRaw + 14] = m[l.rsrcRaw + 15] = 0xFF; },
         "has no registration resource"},
        {"resource data larger than the file", [&](Bytes& m) { putU32(m, l.piplDataEntry + 4, 0xFFFFFF00u); },
         "its data lies outside the file"},
        {"file cut inside the resource data", [&](Bytes& m) { m.resize(l.piplData + 100); },
         "damaged resource section"},
    };
    ScratchDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an undamaged copy, so the changes do not add up.
        Bytes damaged = module;
        row.damage(damaged);
        const std::string path = dir.file("damaged.aex");
        // The stream is a temporary that is closed at the end of this statement, so the whole file
        // is written before readPiplResource opens it. Truncating matters because the rows share
        // one path and differ in length.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        Bytes bytes;
        const HostError error = readPiplResource(path, bytes);
        // The kinds are compared as ints so that a failure can print them.
        EXPECT_EQ(static_cast<int>(error.kind), static_cast<int>(HostError::Kind::Failure));
        EXPECT_NE(error.message.find("effect module " + path + " "), std::string::npos) << error.message;
        EXPECT_NE(error.message.find(row.says), std::string::npos) << error.message;
    }
}

TEST(WinWine, InspectReadsTheGeneratedResourceThroughTheLoader) {
    SKIP_UNLESS_WINE();
    ScratchDir dir;
    const ProcessResult r = runWindows({"inspect", aexPath()}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const Bytes expected = generatedPipl();
    // The size is pinned because the text expected below spells out 306. A change to the
    // registration resource has to update both, and the patch offsets used further down as well.
    ASSERT_EQ(expected.size(), 306u);
    EXPECT_EQ(dumpedBytes(r.out), expected);
    PiplInfo info;
    std::string error;
    ASSERT_TRUE(decodePipl(expected.data(), expected.size(), info, error)) << error;
    // Compares the complete output. The description and dump are formatted here from the generated
    // bytes, so a difference comes from what the Windows program read or how it printed it.
    EXPECT_EQ(r.out, "module: " + aexPath() + "\n" + describePipl(info) + "resource bytes: 306\n" + hexDump(expected));
}

namespace {

// A copy of the built module with its registration resource altered in place.
struct Patched {
    const char* name;
    // Offset into the resource's bytes and the new bytes; or, for the type
    // name, a patch of the resource directory's UTF-16 "PIPL".
    bool typeName;
    // Counted from the start of the pattern that patchModule searches for: the resource itself or,
    // with typeName, the length word before the name.
    size_t offset;
    // A string, so that it can carry zero bytes; such rows give the length explicitly, since a
    // plain literal would end at the first zero.
    std::string bytes;
    const char* says;     // what loading it reports
    const char* inspect;  // what `inspect` reports on stdout (exit 0) or, when it fails, on stderr
    bool inspectFails;
};

// Writes a patched copy of from and leaves from as it is. The new bytes replace as many old ones,
// so no size or offset elsewhere in the module has to be adjusted. Returns false, writing nothing,
// when the place to patch is not certain.
bool patchModule(const std::string& from, const std::string& to, const Patched& p) {
    Bytes module = fileBytes(from);
    Bytes pattern;
    size_t offset = p.offset;
    if (p.typeName) {
        // A name in the resource directory is a 16-bit length followed by UTF-16 characters
        // without a terminator. Offset 8 in this pattern is therefore the L, and writing X there
        // turns PIPL into PIPX.
        pattern = {4, 0, 'P', 0, 'I', 0, 'P', 0, 'L', 0};
    } else {
        pattern = generatedPipl();
    }
    const auto found = std::search(module.begin(), module.end(), pattern.begin(), pattern.end());
    if (found == module.end() || std::search(found + 1, module.end(), pattern.begin(), pattern.end()) != module.end())
        return false;  // absent or not unique: the patch would be a guess
    std::copy(p.bytes.begin(), p.bytes.end(), found + static_cast<std::ptrdiff_t>(offset));
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    return true;
}

}  // namespace

TEST(WinWine, LoaderRefusesBrokenModulesNamingTheStep) {
    SKIP_UNLESS_WINE();
    // The replacements are as long as what they overwrite. Kinds are stored in reverse order, so
    // the bytes RTLF are reported as FLTR, and ff ff ff 7f is the little-endian form of
    // 2147483647.
    const Patched rows[] = {
        {"no registration resource", true, 8, std::string("X\0", 2), "has no registration resource (PIPL 16000)",
         "has no registration resource (PIPL 16000)", true},
        {"wrong entry point name", false, 142, "MainEntrX", "has no entry point MainEntrX",
         "\nentry point (Windows x64): MainEntrX\n", false},
        {"kind that is no effect", false, 26, "RTLF", "is not an effect: its registration resource gives kind \"FLTR\"",
         "\nkind: FLTR (not an effect)\n", false},
        {"damaged property count", false, 6, std::string("\xff\xff\xff\x7f", 4), "has a damaged registration resource",
         "has a damaged registration resource: the property list claims 2147483647 properties", true},
    };
    ScratchDir dir;
    for (const Patched& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index in the array gives each patched module its own file name.
        const std::string module = dir.file(std::string("patched-") + std::to_string(&row - rows) + ".aex");
        ASSERT_TRUE(patchModule(aexPath(), module, row));
        const ProcessResult r = runWindows({"about", "--effect", module}, dir);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("effect module " + module + " " + row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");

        // about needs a working effect and so fails for each row, while inspect only has to decode
        // the resource. It succeeds for the wrong entry point and the wrong kind, which it prints
        // as they stand, and fails where the resource is absent or damaged.
        const ProcessResult shown = runWindows({"inspect", module}, dir);
        EXPECT_EQ(shown.code, row.inspectFails ? 1 : 0) << shown.out << shown.err;
        EXPECT_NE((row.inspectFails ? shown.err : shown.out).find(row.inspect), std::string::npos)
            << shown.out << shown.err;
    }
    SCOPED_TRACE("no module file");
    const std::string absent = dir.file("absent.aex");
    const ProcessResult r = runWindows({"about", "--effect", absent}, dir);
    EXPECT_EQ(r.code, 1);
    // Only the text up to the colon is compared; the reason after it is left open.
    EXPECT_NE(r.err.find("cannot load effect module " + absent + ": "), std::string::npos) << r.err;
}

// The commands that only talk to the module print the same on both platforms:
// the about text and the six controls come from the same shell code.
TEST(WinWine, AboutAndControlsMatchTheLinuxBuild) {
    SKIP_UNLESS_WINE();
    ScratchDir dir;
    for (const char* command : {"about", "params", "--version", "--help"}) {
        SCOPED_TRACE(command);
        const ProcessResult onLinux = runLinux({command}, dir);
        const ProcessResult onWindows = runWindows({command}, dir);
        ASSERT_EQ(onLinux.code, 0) << onLinux.err;
        EXPECT_EQ(onWindows.code, 0) << onWindows.err;
        // Two empty outputs would be equal too, so the Linux side must have printed something.
        EXPECT_FALSE(onLinux.out.empty());
        EXPECT_EQ(onWindows.out, onLinux.out);
    }
}

// A module named without its full path is taken from the current folder and
// nowhere else: not from the program's folder, which holds a Glimmerflight.aex too.
TEST(WinWine, RelativeModulePathsAreTakenFromTheCurrentFolderOnly) {
    SKIP_UNLESS_WINE();
    ScratchDir dir;
    // Both name a file that exists only relative to the program's folder.
    for (const char* elsewhere : {"Glimmerflight.aex", "resources/../Glimmerflight.aex"}) {
        // The run starts in the scratch folder, which is still empty of modules, so a success
        // could only mean that the module was taken from elsewhere.
        SCOPED_TRACE(elsewhere);
        const ProcessResult r = runWindows({"about", "--effect", elsewhere}, dir, dir.path);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.err.find(std::string("cannot load effect module ") + elsewhere + ": "), std::string::npos) << r.err;
    }

    ASSERT_EQ(std::system(("mkdir " + quote(dir.file("sub")) + " && cp " + quote(aexPath()) + " " +
                           quote(dir.file("sub/Glimmerflight.aex")))
                              .c_str()),
              0);
    // The counterpart to the loop above: the same kind of relative path must load when the file is
    // there, with either slash and with dots in the path.
    for (const char* relative : {"sub/Glimmerflight.aex", "sub\\Glimmerflight.aex", "./sub/../sub/Glimmerflight.aex"}) {
        SCOPED_TRACE(relative);
        const ProcessResult r = runWindows({"about", "--effect", relative}, dir, dir.path);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("Glimmerflight, v2.1"), std::string::npos) << r.out;
    }
}

namespace {

// Small synthetic layers: colour ramps, a transparent band and partial alpha,
// with 16-bit samples that are not multiples of 257. Depths below 8 pack
// several pixels into a byte; with transparentColour, the colour of pixel
// (1, 1) is declared transparent (a tRNS chunk).
uint32_t sampleAt(int x, int y, int channel) {
    // The factors are unsigned, so products wrap instead of overflowing, and the mask keeps 16
    // bits. Pixel (1, 1) has 1789 + 311 = 2100 in channel 0. Alpha is 0 where y % 7 is 3, which in
    // the usual 23 rows means rows 3, 10 and 17.
    switch (channel) {
        case 0:
            return (x * 1789u + y * 311u) & 0xFFFF;
        case 1:
            return (x * 97u * y + 4099u) & 0xFFFF;
        case 2:
            return (y * 2741u + 13u) & 0xFFFF;
        default:
            return y % 7 == 3 ? 0 : (x * 3001u + y * 1201u + 3000u) & 0xFFFF;
    }
}

// Builds the picture in memory as packed PNG rows for writeRawPng. The content depends on nothing
// but the arguments, so each run of a case sees the same input.
RawPng fixture(int colourType, int bitDepth, bool transparentColour = false, int height = 23) {
    RawPng p;
    p.width = 37;
    p.height = height;
    p.colourType = colourType;
    p.bitDepth = bitDepth;
    const bool alpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
    const bool gray = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
    const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    // A palette holds no more colours than its indices can name, and at most 16: 4 entries at 2
    // bits, 16 at 8 bits. With i up to 15 the colour formulas below stay within a byte.
    const int entries = palette ? std::min(16, 1 << bitDepth) : 0;
    for (int i = 0; i < entries; ++i) {
        p.palette.insert(p.palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5)});
        // Entry 1 is fully transparent; the others fall from 255 to 150, so the palette brings
        // partial alpha as well.
        p.paletteAlpha.push_back(static_cast<uint8_t>(i == 1 ? 0 : 255 - i * 7));
    }
    // A sample of the file's depth from a 16-bit one.
    auto scaled = [&](uint32_t v) { return bitDepth == 16 ? v : v >> (16 - bitDepth); };
    // The transparent colour must be given at the file's own depth to equal the stored samples:
    // red 2100 is declared as 8 in an 8-bit file. Gray shares the value of channel 0.
    if (transparentColour) {
        p.hasTrnsColour = true;
        p.trnsGray = p.trnsRed = static_cast<uint16_t>(scaled(sampleAt(1, 1, 0)));
        p.trnsGreen = static_cast<uint16_t>(scaled(sampleAt(1, 1, 1)));
        p.trnsBlue = static_cast<uint16_t>(scaled(sampleAt(1, 1, 2)));
    }
    for (int y = 0; y < p.height; ++y) {
        std::vector<uint32_t> samples;
        for (int x = 0; x < p.width; ++x) {
            if (palette) {
                // Each row is shifted by three entries against the one above, so the indices vary
                // in both directions.
                samples.push_back(static_cast<uint32_t>((x + y * 3) % entries));
                continue;
            }
            // Samples are interleaved per pixel in the order PNG wants: gray or red, green, blue,
            // then alpha.
            samples.push_back(scaled(sampleAt(x, y, 0)));
            if (!gray) samples.insert(samples.end(), {scaled(sampleAt(x, y, 1)), scaled(sampleAt(x, y, 2))});
            if (alpha) samples.push_back(scaled(sampleAt(x, y, 3)));
        }
        std::vector<uint8_t> row;
        if (bitDepth >= 8) {
            for (uint32_t v : samples) {
                // PNG stores 16-bit samples with the high byte first.
                if (bitDepth == 16) row.push_back(static_cast<uint8_t>(v >> 8));
                row.push_back(static_cast<uint8_t>(v));
            }
        } else {
            // Rows end on a whole byte: 37 pixels of 4 bits are 148 bits, which round up to 19
            // bytes. They start as zeros because the samples are merged in with OR.
            row.assign((samples.size() * bitDepth + 7) / 8, 0);
            // The leftmost pixel takes the highest bits of a byte. At 4 bits sample 0 is shifted
            // by 4 and sample 1 by 0, both into byte 0.
            for (size_t i = 0; i < samples.size(); ++i)
                row[i * bitDepth / 8] |= static_cast<uint8_t>(samples[i] << (8 - bitDepth - (i * bitDepth) % 8));
        }
        p.rows.push_back(row);
    }
    return p;
}

// One command line and its input picture. frames has to agree with the --frames option, or with
// the default when there is none, because the test opens exactly those output files.
struct RenderCase {
    const char* name;
    int colourType;
    int bitDepth;
    std::vector<std::string> options;
    std::vector<int> frames;  // the frames the run writes
    bool transparentColour = false;
    int height = 23;
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
const RenderCase kRenderCases[] = {
    {"rgba8_defaults", PNG_COLOR_TYPE_RGB_ALPHA, 8, {}, {0}},
    {"rgb8_frame2", PNG_COLOR_TYPE_RGB, 8, {"--frames", "2", "--scatter", "40"}, {2}},
    {"rgba16_scatter", PNG_COLOR_TYPE_RGB_ALPHA, 16, {"--frames", "1", "--scatter", "250", "--grid", "2"}, {1}},
    {"rgb16_phase", PNG_COLOR_TYPE_RGB, 16, {"--frames", "3", "--phase", "30", "--size", "260"}, {3}},
    {"rgba8_as_16", PNG_COLOR_TYPE_RGB_ALPHA, 8, {"--depth", "16", "--frames", "1"}, {1}},
    {"rgba16_as_8", PNG_COLOR_TYPE_RGB_ALPHA, 16, {"--depth", "8", "--frames", "1", "--blend", "35%"}, {1}},
    {"downsample_2x3", PNG_COLOR_TYPE_RGB_ALPHA, 8, {"--downsample", "2x3", "--frames", "4", "--grid", "1"}, {4}},
    {"downsample_16bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, {"--downsample", "3", "--frames", "2"}, {2}},
    {"pixel_aspect_2_1", PNG_COLOR_TYPE_RGB_ALPHA, 8, {"--par", "2/1", "--frames", "2", "--grid", "1"}, {2}},
    {"pixel_aspect_10_11_16bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, {"--par", "10/11", "--frames", "5"}, {5}},
    {"keyframed_speed_from_frame_3",
     PNG_COLOR_TYPE_RGB_ALPHA,
     8,
     {"--frames", "3:5", "--speed", "0=1,4=-2.5", "--scatter", "150"},
     {3, 4, 5}},
    {"keyframed_speed_late_start_16bit",
     PNG_COLOR_TYPE_RGB,
     16,
     {"--frames", "40", "--speed", "0=0.5,20=3,30=-1", "--fps", "30000/1001"},
     {40}},
    // Colour types the imaging component's converter brings to RGBA.
    {"gray8", PNG_COLOR_TYPE_GRAY, 8, {"--frames", "1"}, {1}},
    {"gray_alpha8_converted", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {"--frames", "1"}, {1}},
    {"palette_with_alpha_converted", PNG_COLOR_TYPE_PALETTE, 8, {"--frames", "1"}, {1}},
    {"gray16", PNG_COLOR_TYPE_GRAY, 16, {"--frames", "1"}, {1}},
    {"gray_alpha16_converted", PNG_COLOR_TYPE_GRAY_ALPHA, 16, {"--frames", "1"}, {1}},
    {"gray1_converted", PNG_COLOR_TYPE_GRAY, 1, {"--frames", "1", "--grid", "1"}, {1}},
    {"gray4_converted", PNG_COLOR_TYPE_GRAY, 4, {"--frames", "1", "--grid", "1"}, {1}},
    {"palette2_with_alpha_converted", PNG_COLOR_TYPE_PALETTE, 2, {"--frames", "1", "--grid", "1"}, {1}},
    {"gray8_transparent_colour", PNG_COLOR_TYPE_GRAY, 8, {"--frames", "1", "--grid", "1"}, {1}, true},
    {"rgb8_transparent_colour", PNG_COLOR_TYPE_RGB, 8, {"--frames", "1", "--grid", "1"}, {1}, true},
    {"rgb16_transparent_colour", PNG_COLOR_TYPE_RGB, 16, {"--frames", "1", "--grid", "1"}, {1}, true},
    // Tall enough that the pixels cross the host's buffer bands in both directions.
    {"tall_rgba16_in_bands", PNG_COLOR_TYPE_RGB_ALPHA, 16, {"--frames", "2", "--blend", "40%"}, {2}, false, 9000},
    {"tall_rgb8_in_bands", PNG_COLOR_TYPE_RGB, 8, {"--frames", "2", "--blend", "40%"}, {2}, false, 9000},
};

// googletest finds this by its name and uses it to print a parameter; without it a failing case
// would be shown as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class WinWineRender : public ::testing::TestWithParam<RenderCase> {};

// The pattern is the printf format itself, so it holds a single %d: "linux_%d.png" with frame 4
// gives "linux_4.png". The whole path has to fit in 63 characters.
std::string frameFile(const std::string& pattern, int frame) {
    char name[64];
    std::snprintf(name, sizeof name, pattern.c_str(), frame);
    return name;
}

}  // namespace

// The same command line through the Linux build and through the Windows build
// under wine gives the same pixels; the files differ since the encoders do.
TEST_P(WinWineRender, SamePixelsAsTheLinuxBuild) {
    SKIP_UNLESS_WINE();
    const RenderCase& c = GetParam();
    ScratchDir dir;
    const std::string input = dir.file("in.png");
    writeRawPng(input, fixture(c.colourType, c.bitDepth, c.transparentColour, c.height));
    const std::vector<std::string> common = {"render", input, "--quiet"};

    std::vector<std::string> linuxArgs = common, windowsArgs = common;
    linuxArgs.insert(linuxArgs.end(), {"-o", dir.file("linux_%d.png")});
    linuxArgs.insert(linuxArgs.end(), c.options.begin(), c.options.end());
    // The Windows run names the module explicitly, while the Linux run uses what it takes by
    // default. The case's own options are the same on both sides.
    windowsArgs.insert(windowsArgs.end(), {"-o", dir.file("windows_%d.png"), "--effect", aexPath()});
    windowsArgs.insert(windowsArgs.end(), c.options.begin(), c.options.end());

    const ProcessResult onLinux = runLinux(linuxArgs, dir);
    ASSERT_EQ(onLinux.code, 0) << onLinux.err;
    const ProcessResult onWindows = runWindows(windowsArgs, dir);
    ASSERT_EQ(onWindows.code, 0) << onWindows.err;

    for (int frame : c.frames) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const PngImage expected = loadPng(frameFile(dir.file("linux_%d.png"), frame));
        const PngImage actual = loadPng(frameFile(dir.file("windows_%d.png"), frame));
        EXPECT_EQ(actual.width, expected.width);
        EXPECT_EQ(actual.height, expected.height);
        EXPECT_EQ(actual.bitDepth, expected.bitDepth);
        // This stops the test when the sizes differ, since the loop below indexes both pictures by
        // the length of one.
        ASSERT_EQ(actual.samples.size(), expected.samples.size());
        // first starts one past the end, which stands for no difference; the message below checks
        // for it before indexing.
        size_t differing = 0, first = actual.samples.size();
        for (size_t i = 0; i < actual.samples.size(); ++i)
            if (actual.samples[i] != expected.samples[i]) {
                // The old count is 0 only at the first difference, so first keeps that position
                // while the count goes on.
                if (differing++ == 0) first = i;
            }
        // Four samples make a pixel, so sample 10 is channel 2 of pixel 2.
        EXPECT_EQ(differing, 0u) << "first at sample " << first << " (pixel " << first / 4 << ", channel " << first % 4
                                 << "): windows " << (first < actual.samples.size() ? actual.samples[first] : 0)
                                 << ", linux " << (first < expected.samples.size() ? expected.samples[first] : 0);
        // A frame of nothing but transparent black would agree trivially.
        EXPECT_TRUE(std::any_of(expected.samples.begin(), expected.samples.end(), [](uint16_t v) { return v != 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, WinWineRender, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

namespace {

// Other still formats: Windows reads them with WIC's own decoders, Linux with
// OpenImageIO; for the lossless ones the layers, and so the frames, agree.
TEST(WinWineStill, BmpAndTiffGiveTheSamePixelsAsTheLinuxBuild) {
    SKIP_UNLESS_WINE();
    if (runShell("command -v oiiotool").code != 0) GTEST_SKIP() << "oiiotool is not installed (package openimageio-tools)";
    const struct {
        const char* name;
        const char* file;
        const char* depth;  // oiiotool's -d
        int pngDepth;
    } rows[] = {
        {"bmp", "in.bmp", "uint8", 8},
        {"tiff 8-bit", "in.tif", "uint8", 8},
        {"tiff 16-bit", "in16.tif", "uint16", 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const std::string png = dir.file("in.png");
        // Opaque RGB: the formats' alpha conventions are not what is compared here.
        writeRawPng(png, fixture(PNG_COLOR_TYPE_RGB, row.pngDepth, false, 23));
        const std::string input = dir.file(row.file);
        // The picture is converted once and both programs read that one file, so a difference in
        // the frames cannot come from the conversion.
        ASSERT_EQ(runShell("oiiotool '" + png + "' -d " + row.depth + " -o '" + input + "'").code, 0);
        const std::vector<std::string> common = {"render", input, "--quiet", "--frames", "2", "--grid", "2"};
        std::vector<std::string> linuxArgs = common, windowsArgs = common;
        linuxArgs.insert(linuxArgs.end(), {"-o", dir.file("linux.png")});
        windowsArgs.insert(windowsArgs.end(), {"-o", dir.file("windows.png"), "--effect", aexPath()});
        const ProcessResult onLinux = runLinux(linuxArgs, dir);
        ASSERT_EQ(onLinux.code, 0) << onLinux.err;
        const ProcessResult onWindows = runWindows(windowsArgs, dir);
        ASSERT_EQ(onWindows.code, 0) << onWindows.err;
        const PngImage expected = loadPng(dir.file("linux.png"));
        const PngImage actual = loadPng(dir.file("windows.png"));
        EXPECT_EQ(actual.bitDepth, expected.bitDepth);
        // Compared as a plain truth value, so a failure does not print the sample lists.
        EXPECT_TRUE(actual.samples == expected.samples);
        EXPECT_TRUE(std::any_of(expected.samples.begin(), expected.samples.end(), [](uint16_t v) { return v != 0; }));
    }
}

// The chunks of a PNG file before its image data, type and data, after IHDR.
std::vector<std::pair<std::string, std::vector<uint8_t>>> chunksBeforeImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    // Chunks start after the 8-byte signature. Each has 12 bytes around its data: length, type and
    // checksum. IHDR, with 13 bytes of data at offset 8, puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
        const std::string type(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
        // A chunk that claims more than the file holds ends the walk before its data is copied,
        // leaving the chunks found so far.
        if (type == "IDAT" || at + 12 + length > file.size()) break;
        if (type != "IHDR") chunks.emplace_back(type, std::vector<uint8_t>(file.begin() + long(at) + 8,
                                                                          file.begin() + long(at + 8 + length)));
        at += 12 + length;
    }
    return chunks;
}

// The ICC profile of a PNG file, as libpng inflates it; empty for none.
std::vector<uint8_t> iccProfileOf(const std::string& path) {
    std::vector<uint8_t> profile;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return profile;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to setjmp, which then returns nonzero. The block is
    // skipped and the cleanup below still runs, so an unreadable file gives an empty profile.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_charp name = nullptr;
        int method = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        // The data belongs to the info struct, so it is copied before that struct is destroyed.
        if (png_get_iCCP(png, info, &name, &method, &data, &length) != 0) profile.assign(data, data + length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return profile;
}

// The Windows build's PNG files say what their samples hold with the Linux
// build's colour chunks before the image data (in whichever order: the Linux
// build's two writers differ in it); the profile of a Rec. 709 file is the
// same profile, however deflated.
TEST(WinWinePng, ColourChunksAsTheLinuxBuild) {
    SKIP_UNLESS_WINE();
    const struct {
        const char* name;
        int bitDepth;
        std::vector<std::string> options;
        // Listed in alphabetical order, because the chunks read from the files are sorted before
        // the comparison.
        std::vector<std::string> chunks;  // the colour chunks, by type
    } rows[] = {
        {"sRGB, 8-bit", 8, {}, {"cHRM", "gAMA", "sRGB"}},
        {"linear, 16-bit", 16, {"--output-colorspace", "linear"}, {"cHRM", "gAMA"}},
        {"Rec. 709, 8-bit", 8, {"--output-colorspace", "rec709"}, {"cHRM", "iCCP"}},
        {"Rec. 709, 16-bit", 16, {"--output-colorspace", "rec709"}, {"cHRM", "iCCP"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const std::string input = dir.file("in.png");
        writeRawPng(input, fixture(PNG_COLOR_TYPE_RGB_ALPHA, row.bitDepth, false, 7));
        std::vector<std::string> linuxArgs = {"render", input, "--quiet", "--blend", "1", "-o", dir.file("linux.png")};
        std::vector<std::string> windowsArgs = {"render", input, "--quiet", "--blend", "1", "-o", dir.file("windows.png"),
                                                "--effect", aexPath()};
        linuxArgs.insert(linuxArgs.end(), row.options.begin(), row.options.end());
        windowsArgs.insert(windowsArgs.end(), row.options.begin(), row.options.end());
        const ProcessResult onLinux = runLinux(linuxArgs, dir);
        ASSERT_EQ(onLinux.code, 0) << onLinux.err;
        const ProcessResult onWindows = runWindows(windowsArgs, dir);
        ASSERT_EQ(onWindows.code, 0) << onWindows.err;
        // cICP is collected although no row expects it, so a file that carried one would fail the
        // comparison of types.
        const auto colourChunks = [](const std::string& path) {
            std::vector<std::pair<std::string, std::vector<uint8_t>>> colour;
            for (auto& chunk : chunksBeforeImage(path))
                if (chunk.first == "gAMA" || chunk.first == "cHRM" || chunk.first == "sRGB" || chunk.first == "iCCP" ||
                    chunk.first == "cICP")
                    colour.push_back(chunk);
            // Sorting by type, then data, takes the writers' differing order out of the
            // comparison.
            std::sort(colour.begin(), colour.end());
            return colour;
        };
        const auto expected = colourChunks(dir.file("linux.png"));
        const auto actual = colourChunks(dir.file("windows.png"));
        std::vector<std::string> types;
        for (const auto& chunk : actual) types.push_back(chunk.first);
        EXPECT_EQ(types, row.chunks);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].first, expected[i].first);
            // An iCCP chunk holds the compressed profile, and its bytes depend on the encoder. Its
            // content is compared below after inflating.
            if (actual[i].first != "iCCP") {
                EXPECT_EQ(actual[i].second, expected[i].second) << actual[i].first;
            }
        }
        const std::vector<uint8_t> profile = iccProfileOf(dir.file("windows.png"));
        EXPECT_EQ(profile, iccProfileOf(dir.file("linux.png")));
        // A profile must be there exactly for the rec709 rows. The test for empty options comes
        // first because back() needs at least one element. It also keeps the comparison above from
        // passing on two missing profiles.
        EXPECT_EQ(profile.empty(), row.options.empty() || row.options.back() != "rec709");
        EXPECT_TRUE(loadPng(dir.file("windows.png")).samples == loadPng(dir.file("linux.png")).samples);
    }
}

}  // namespace
