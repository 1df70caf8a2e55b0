// Shared libraries: opened by path only, a symbol resolved or refused with the
// system's reason, and a bare name never looked up in the system's folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/dynamic_library.h"
#include "tests/support/built_programs.h"
#include "tests/support/files.h"

namespace {

TEST(DynamicLibrary, OpensByPathAndResolvesWhatItExports) {
    DynamicLibrary library;
    ASSERT_EQ(library.open(kProbePath).message, "");
    EXPECT_TRUE(library.isOpen());
    std::string reason;
    void* entry = library.symbol("MainEntry", reason);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(library.symbol("NoSuchEntry", reason), nullptr);
    EXPECT_NE(reason.find("NoSuchEntry"), std::string::npos) << reason;
    // Moved, the library stays open in its new owner only.
    DynamicLibrary moved = std::move(library);
    EXPECT_FALSE(library.isOpen());
    EXPECT_NE(moved.symbol("MainEntry", reason), nullptr);
    moved.close();
    EXPECT_FALSE(moved.isOpen());
    EXPECT_EQ(moved.symbol("MainEntry", reason), nullptr);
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
