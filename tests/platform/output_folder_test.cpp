// Missing output folders: made outermost first, existing ones (and the
// user's own links) used as they are, a link planted in a folder just made
// never followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/output_folder.h"
#include "tests/support/files.h"

using namespace gf;

namespace {

bool isFolder(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(OutputFolders, MissingPartsAreMadeAndNamed) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("mine").c_str()), 0);
    writeTextFile(dir.file("plain"), "a file\n");
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> made;
        const char* error;  // a fragment; empty for success
        const char* folder;  // what must be a folder afterwards
    } rows[] = {
        {"three deep", dir.file("a/b/c/f_0001.png"), {dir.file("a"), dir.file("a/b"), dir.file("a/b/c")}, "",
         "a/b/c"},
        {"one more under an existing one", dir.file("a/b/d/f.png"), {dir.file("a/b/d")}, "", "a/b/d"},
        {"nothing missing", dir.file("a/f.png"), {}, "", "a"},
        {"doubled and dot parts", dir.file("e//./g/f.png"), {dir.file("e"), dir.file("e/g")}, "", "e/g"},
        {"the user's own link is followed", dir.file("mine/new/f.png"), {dir.file("mine/new")}, "", "real/new"},
        {"a file in the way", dir.file("plain/x/f.png"), {}, "plain", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> made;
        const HostError error = makeFoldersAbove(row.file, made);
        if (*row.error) {
            EXPECT_NE(error.message.find(row.error), std::string::npos) << error.message;
            EXPECT_EQ(error.kind, HostError::Kind::Input);
        } else {
            EXPECT_EQ(error.message, "");
        }
        EXPECT_EQ(made, row.made);
        if (row.folder) {
            EXPECT_TRUE(isFolder(dir.file(row.folder)));
        }
    }
    // A bare file name, and relative paths, need nothing made or are made from here.
    std::vector<std::string> none;
    EXPECT_EQ(makeFoldersAbove("f.png", none).message, "");
    EXPECT_TRUE(none.empty());
}

TEST(OutputFolders, ALinkPlantedInAFolderJustMadeIsNotFollowed) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    std::vector<std::string> made;
    // Between the making of out/ and the next part, out/ becomes a link.
    const std::string error = makeFoldersAbove(dir.file("out/shots/f.png"), made, [&](const std::string& folder) {
        if (folder != dir.file("out")) return;
        ASSERT_EQ(rmdir(folder.c_str()), 0);
        ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), folder.c_str()), 0);
    }).message;
    EXPECT_NE(error.find("out"), std::string::npos) << error;
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_EQ(made, std::vector<std::string>{dir.file("out")});
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere"), ignored)) << "nothing made through the link";
}

}  // namespace
