// Shared libraries: opened by path only, a symbol resolved or refused with the
// system's reason, and a bare name never looked up in the system's folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/dynamic_library.h"
#include "tests/support/built_programs.h"
#include "tests/support/files.h"

using namespace gf;

namespace {

TEST(DynamicLibrary, OpensByPathAndResolvesWhatItExports) {
    DynamicLibrary library;
    ASSERT_EQ(library.open(kProbePath).message, "");
    EXPECT_TRUE(library.isOpen());
    void* entry = nullptr;
    EXPECT_EQ(library.symbol("MainEntry", entry).message, "");
    EXPECT_NE(entry, nullptr);
    const HostError missing = library.symbol("NoSuchEntry", entry);
    EXPECT_EQ(missing.kind, HostError::Kind::Input);
    EXPECT_EQ(entry, nullptr);
    EXPECT_NE(missing.message.find("NoSuchEntry"), std::string::npos) << missing.message;
    // Moved, the library stays open in its new owner only.
    DynamicLibrary moved = std::move(library);
    EXPECT_FALSE(library.isOpen());
    EXPECT_FALSE(moved.symbol("MainEntry", entry).failed());
    EXPECT_NE(entry, nullptr);
    moved.close();
    EXPECT_FALSE(moved.isOpen());
    EXPECT_TRUE(moved.symbol("MainEntry", entry).failed());
    EXPECT_EQ(entry, nullptr);
}

TEST(DynamicLibrary, RefusesWhatIsNotThereOrNotALibrary) {
    ScratchDir dir;
    writeTextFile(dir.file("text.so"), "not a library\n");
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        {"empty path", ""},
        {"no such file", dir.file("missing.so")},
        {"not a library", dir.file("text.so")},
        // A bare name is the current folder's file, not the system's libc.
        {"bare name of a system library", "libc.so.6"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DynamicLibrary library;
        const HostError opened = library.open(row.path);
        EXPECT_EQ(opened.kind, HostError::Kind::Input);
        EXPECT_NE(opened.message, "");
        EXPECT_FALSE(library.isOpen());
    }
}

}  // namespace
