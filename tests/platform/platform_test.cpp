// The operating system's services the hosts rely on: the processors a run
// may use, and temporary files put in place without following links.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/temp_file.h"
#include "tests/support/files.h"

using namespace gf;

namespace {

TEST(Processors, TheAffinityMaskCounts) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int available = CPU_COUNT(&all);
    EXPECT_EQ(usableProcessors(), available);
    if (available < 2) GTEST_SKIP() << "one processor only";
    // On a thread of its own, so that this process keeps its mask: the first two allowed processors.
    int seen = 0;
    std::thread([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        int added = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++added;
            }
        if (sched_setaffinity(0, sizeof two, &two) == 0) seen = usableProcessors();
    }).join();
    EXPECT_EQ(seen, 2);
}


// The temporary never replaces what appeared at the final name meanwhile
// unless it is a file, and leaves nothing of itself behind either way.
TEST(TempFiles, CommitRefusesWhatAppearedMeanwhile) {
    struct Row {
        const char* name;
        std::function<bool(const std::string& path, const std::string& victim)> plant;  // false: no final name
        bool committed;
    };
    const Row rows[] = {
        {"nothing there", [](const std::string&, const std::string&) { return false; }, true},
        {"a file there", [](const std::string& p, const std::string&) { writeTextFile(p, "old"); return true; }, true},
        {"a link to a victim", [](const std::string& p, const std::string& v) { return symlink(v.c_str(), p.c_str()) == 0; },
         false},
        {"a FIFO", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600) == 0; }, false},
        {"a folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const std::string victim = dir.file("victim");
        writeTextFile(victim, "keep");
        mkdir(dir.file("out").c_str(), 0755);
        const std::string path = dir.file("out/frame.png");
        TempFile file;
        ASSERT_EQ(createTempFile(path, file).message, "");
        ASSERT_TRUE(file.open());
        if (file.fd >= 0) {
            ASSERT_EQ(write(static_cast<int>(file.fd), "new", 3), 3);
        }
        row.plant(path, victim);
        const HostError error = commitTempFile(file, path);
        EXPECT_EQ(!error.failed(), row.committed) << error.message;
        // A refusal is about the name the user gave, not a failed write.
        if (!row.committed) {
            EXPECT_EQ(error.kind, HostError::Kind::Input);
        }
        EXPECT_FALSE(file.open());
        EXPECT_EQ(fileBytes(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
        const std::vector<std::string> names = [&] {
            std::vector<std::string> n;
            for (const auto& e : std::filesystem::directory_iterator(dir.file("out"))) n.push_back(e.path().filename());
            return n;
        }();
        EXPECT_EQ(names, std::vector<std::string>{"frame.png"}) << "no temporary left";
        if (row.committed) {
            struct stat info;
            ASSERT_EQ(lstat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(fileBytes(path), std::vector<uint8_t>({'n', 'e', 'w'}));
        }
    }
}

}  // namespace
