// The frame writer: frames written by several threads are the bytes one
// thread writes, taken worlds come back as written (cleared only when new),
// frames handed over out of order are put in place in order, and a failed
// frame leaves exactly the frames before it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "imageio/frame_writer.h"
#include "imageio/world_image.h"
#include "tests/support/files.h"

using namespace gf;

namespace {

// Every byte of the world's pixels from a hash of the frame and position;
// 16-bit channels kept within 0..32768.
void paint(HostWorld& w, uint32_t frame) {
    const bool deep = (w.world.world_flags & PF_WorldFlag_DEEP) != 0;
    for (int32_t y = 0; y < w.world.height; ++y) {
        for (int32_t x = 0; x < w.world.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                uint32_t v = (frame * 2654435761u) ^ (static_cast<uint32_t>(x) * 40503u) ^
                             (static_cast<uint32_t>(y) * 2246822519u) ^ (static_cast<uint32_t>(c) * 3266489917u);
                v ^= v >> 13;
                v *= 0x5bd1e995u;
                v ^= v >> 15;
                uint8_t* p = static_cast<uint8_t*>(w.world.data) + static_cast<size_t>(y) * w.world.rowbytes;
                if (deep) {
                    const uint16_t s = static_cast<uint16_t>(v % 32769);
                    std::memcpy(p + (static_cast<size_t>(x) * 4 + c) * 2, &s, 2);
                } else {
                    p[static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>(v);
                }
            }
        }
    }
}

std::string frameName(int frame) { return "f_" + std::to_string(frame) + ".png"; }

// The bytes a single frame written on its own gives.
std::vector<uint8_t> soloBytes(const ScratchDir& dir, int32_t width, int32_t height, bool deep, uint32_t frame,
                               int compression) {
    HostWorld w;
    w.allocate(width, height, deep);
    paint(w, frame);
    const std::string path = dir.file("solo.png");
    // One frame encoded on the calling thread alone, to hold the writers'
    // threads to the same bytes.
    FrameEncoder encoder;
    TempFile file;
    StillSettings settings;
    settings.pngCompression = compression;
    EXPECT_EQ(encodeFrameFile(w.world, path, settings, file, encoder).message, "");
    EXPECT_EQ(commitTempFile(file, path).message, "");
    std::vector<uint8_t> bytes = fileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

TEST(FrameWriter, SameBytesWhateverTheThreadCount) {
    struct Threads {
        int jobs;
        bool onSubmit;  // written by the submitting thread, no writer thread
    };
    for (bool deep : {false, true}) {
        for (const Threads row : {Threads{1, false}, Threads{3, false}, Threads{8, false}, Threads{1, true}}) {
            SCOPED_TRACE(std::string(deep ? "16-bit, " : "8-bit, ") + std::to_string(row.jobs) + " jobs" +
                         (row.onSubmit ? ", on submit" : ""));
            ScratchDir dir;
            {
                FrameWriter writer(row.jobs, 1, 23, 17, deep);
                if (row.onSubmit) writer.writeOnSubmit();
                for (int f = 0; f < 12; ++f) {
                    HostWorld& w = writer.take();
                    paint(w, static_cast<uint32_t>(f));
                    writer.submit(f, dir.file(frameName(f)));
                    // Written and in place before submit returns, and every
                    // frame from the one world.
                    if (row.onSubmit) {
                        EXPECT_TRUE(fileExists(dir.file(frameName(f)))) << frameName(f);
                        EXPECT_EQ(&writer.take(), &w);
                        writer.giveBack(w);
                    }
                }
                ASSERT_EQ(writer.finish().message, "");
                if (row.onSubmit) {
                    EXPECT_EQ(writer.writerThreads(), 0);
                }
            }
            for (int f = 0; f < 12; ++f) {
                EXPECT_EQ(fileBytes(dir.file(frameName(f))), soloBytes(dir, 23, 17, deep, static_cast<uint32_t>(f), 1))
                    << frameName(f);
            }
        }
    }
}

// OpenEXR zip frames are planned in blocks as PNG frames are in bands: few
// writers with band threads. The library's own compressions spread a frame
// poorly, so they keep a writer per thread, and so does a frame of too few
// blocks to share.
TEST(FrameWriter, OpenExrWritersPlannedByTheirCompression) {
    struct Row {
        int32_t width, height;
        ExrCompression compression;
        int threads;
        int writers;
    };
    for (const Row row : {Row{1920, 1080, ExrCompression::zip, 15, 2}, Row{1920, 1080, ExrCompression::rle, 15, 15},
                          Row{1920, 1080, ExrCompression::piz, 15, 15}, Row{1920, 1080, ExrCompression::zip, 4, 4},
                          Row{1920, 32, ExrCompression::zip, 15, 15}, Row{3840, 2160, ExrCompression::zip, 15, 2}}) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height) + ", " +
                     std::to_string(row.threads) + " threads, compression " +
                     std::to_string(static_cast<int>(row.compression)));
#if GLIMMERFLIGHT_OPENEXR
        EXPECT_EQ(frameWriters(row.width, row.height, false, StillFormat::exr, row.threads, row.compression),
                  row.writers);
#else
        // Without the library the module writes them, a frame a thread.
        EXPECT_EQ(frameWriters(row.width, row.height, false, StillFormat::exr, row.threads, row.compression),
                  row.threads);
#endif
    }
}

#if GLIMMERFLIGHT_OPENEXR
// Zip frames whose blocks are compressed on each writer's band threads, by
// writers working at once, are the bytes of one thread alone.
TEST(FrameWriter, OpenExrZipSameBytesOnBandThreads) {
    StillSettings settings;
    settings.format = StillFormat::exr;
    settings.colour = ColourSpace::linear;
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        ScratchDir dir;
        auto exrName = [](int f) { return "f_" + std::to_string(f) + ".exr"; };
        {
            FrameWriter writer(2, settings, 29, 83, deep, 0, 4);  // six blocks, the last of three lines
            for (int f = 0; f < 8; ++f) {
                HostWorld& w = writer.take();
                paint(w, static_cast<uint32_t>(f));
                writer.submit(f, dir.file(exrName(f)));
            }
            ASSERT_EQ(writer.finish().message, "");
        }
        for (int f = 0; f < 8; ++f) {
            HostWorld w;
            w.allocate(29, 83, deep);
            paint(w, static_cast<uint32_t>(f));
            const std::string path = dir.file("solo.exr");
            FrameEncoder encoder;
            TempFile file;
            ASSERT_EQ(encodeFrameFile(w.world, path, settings, file, encoder, 1).message, "");
            ASSERT_EQ(commitTempFile(file, path).message, "");
            EXPECT_EQ(fileBytes(dir.file(exrName(f))), fileBytes(path)) << exrName(f);
            std::remove(path.c_str());
        }
    }
}
#endif

// The renderer sets every pixel itself, so the writer does not clear a
// world again: a new one is cleared, a reused one holds the frame last
// written from it.
TEST(FrameWriter, TakenWorldsAreClearedOnlyWhenNew) {
    ScratchDir dir;
    FrameWriter writer(1, 1, 5, 4, false, 1);
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> written;
    for (int f = 0; f < 4; ++f) {
        HostWorld& w = writer.take();
        if (f == 0) {
            for (uint8_t b : w.bytes) ASSERT_EQ(b, 0);
        } else {
            EXPECT_EQ(w.bytes, written) << "frame " << f;
        }
        paint(w, static_cast<uint32_t>(f));
        written = w.bytes;
        writer.submit(f, dir.file(frameName(f)));
    }
    EXPECT_EQ(writer.finish().message, "");
}

// The names of frame files that appeared in a folder, in the order they
// appeared (created or moved in), read from inotify.
struct FolderWatch {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    explicit FolderWatch(const std::string& folder) {
        EXPECT_GE(fd, 0);
        EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~FolderWatch() { close(fd); }
    std::vector<std::string> frameNames() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[1 << 16];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len > 0 ? event->name : "";
                if (name.rfind("f_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                    names.push_back(name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }
};

// Render loops hand their frames over out of order: each row submits its
// frames in a fixed order of its own. The files appear strictly in frame
// order, each the bytes one loop in order writes.
TEST(FrameWriter, FramesHandedOverOutOfOrderAreTheSameFiles) {
    struct Row {
        const char* name;
        std::vector<int> order;  // frames 5..16
    };
    const Row rows[] = {
        {"backwards", {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}},
        {"the first frame last", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 5}},
        {"two loops interleaved, the later ahead", {6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15}},
        {"three loops, one late", {6, 7, 9, 10, 12, 13, 5, 15, 16, 8, 11, 14}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int jobs : {1, 3}) {
            SCOPED_TRACE(std::to_string(jobs) + " writers");
            ScratchDir dir;
            FolderWatch watch(dir.path);
            {
                FrameWriter writer(jobs, 1, 19, 13, false, 3);
                writer.startAt(5);
                for (int f : row.order) {
                    HostWorld& w = writer.take();
                    paint(w, static_cast<uint32_t>(f));
                    writer.submit(w, f, dir.file(frameName(f)));
                }
                ASSERT_EQ(writer.finish().message, "");
            }
            std::vector<std::string> inOrder;
            for (int f = 5; f < 17; ++f) inOrder.push_back(frameName(f));
            EXPECT_EQ(watch.frameNames(), inOrder);
            for (int f = 5; f < 17; ++f)
                EXPECT_EQ(fileBytes(dir.file(frameName(f))), soloBytes(dir, 19, 13, false, static_cast<uint32_t>(f), 1))
                    << frameName(f);
            EXPECT_EQ(dir.names().size(), 12u);
        }
    }
}

// Render loops taking worlds at the same moment share the fixed set: no
// more worlds are made than the writer was given, however many ask at once.
TEST(FrameWriter, LoopsTakingAtOnceMakeNoMoreWorldsThanGiven) {
    ScratchDir dir;
    std::set<const HostWorld*> seen;
    std::mutex seenLock;
    {
        // Large enough that making one takes a while.
        FrameWriter writer(2, 0, 2000, 1000, false, 2);
        writer.startAt(0);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < 6; ++k) {
            threads.emplace_back([&, k] {
                ++ready;
                while (ready.load() < 6) std::this_thread::yield();
                HostWorld& w = writer.take();
                {
                    std::lock_guard<std::mutex> guard(seenLock);
                    seen.insert(&w);
                }
                writer.submit(w, k, dir.file(frameName(k)));
            });
        }
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(writer.finish().message, "");
    }
    EXPECT_LE(seen.size(), 2u);
    EXPECT_EQ(dir.names().size(), 6u);
}

// A frame never handed over (its render stopped) keeps every later frame
// from being put in place, though they were written; none is left behind.
TEST(FrameWriter, AMissingFrameKeepsTheLaterOnesOut) {
    ScratchDir dir;
    {
        FrameWriter writer(3, 1, 8, 8, false);
        writer.startAt(0);
        for (int f : {4, 0, 3, 1}) {
            HostWorld& w = writer.take();
            paint(w, static_cast<uint32_t>(f));
            writer.submit(w, f, dir.file(frameName(f)));
        }
        // Frame 2 was taken and given back unwritten.
        writer.giveBack(writer.take());
        EXPECT_EQ(writer.finish().message, "");
        EXPECT_TRUE(fileExists(dir.file(frameName(1))));
        EXPECT_FALSE(fileExists(dir.file(frameName(3))));
        EXPECT_FALSE(fileExists(dir.file(frameName(4))));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f_0.png", "f_1.png"}));
}

TEST(FrameWriter, AFailedFrameLeavesExactlyTheFramesBeforeIt) {
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        ScratchDir dir;
        // A folder in the place of frame 3: its file cannot be put there.
        ASSERT_EQ(mkdir(dir.file(frameName(3)).c_str(), 0755), 0);
        std::string failure;
        {
            FrameWriter writer(jobs, 1, 8, 8, false);
            int f = 0;
            for (; f < 12 && !writer.failed(); ++f) {
                HostWorld& w = writer.take();
                paint(w, static_cast<uint32_t>(f));
                writer.submit(f, dir.file(frameName(f)));
            }
            failure = writer.finish().message;
        }
        EXPECT_EQ(failure.rfind("frame 3: cannot write " + dir.file(frameName(3)), 0), 0u) << failure;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"f_0.png", "f_1.png", "f_2.png", "f_3.png"}));
    }
}

}  // namespace
