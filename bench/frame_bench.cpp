// Frame render benchmarks, each reported as a multiple of the memory floor
// (clear, fill and blend of the same worlds) measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "host/render_context.h"
#include "render/band_pool.h"
#include "render/frame_render.h"
#if GLIMMERFLIGHT_BENCH_PNG
#include <unistd.h>

#include <cstdlib>

#include "imageio/world_image.h"
#include "imageio/png_io.h"
#include "imageio/png_writer.h"
#include "imageio/png_io_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#endif

using namespace gf;

namespace {

struct FrameSize {
    const char* name;
    int32_t width;
    int32_t height;
};
const FrameSize kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

// Size400Grid1 is not in kScenes, so it gets no plain frame benchmark. Only the band benchmarks
// use it.
enum class Scene { Defaults, GridSpacing1, Size400, Transparent, Frame10000, Size400Grid1 };
struct SceneInfo {
    Scene scene;
    const char* name;
};
// registerAll picks the band scenes from here by index (0, 1 and 2), so reordering the rows
// changes what those benchmarks render.
const SceneInfo kScenes[] = {{Scene::Defaults, "defaults"},
                             {Scene::GridSpacing1, "grid1"},
                             {Scene::Size400, "size400"},
                             {Scene::Transparent, "transparent"},
                             {Scene::Frame10000, "frame10000"}};

// Seconds per iteration of the last measured run of every benchmark, by name.
std::map<std::string, double> gSeconds;
// The map sorts by name, so this list keeps the order in which results first came in, and the
// tables print in that order.
std::vector<std::string> gOrder;

// Gives for example "1080p/8bit". The same text is part of the benchmark names and is used to find
// the matching floor, so both sides must build it here.
std::string key(const FrameSize& size, bool deep) { return std::string(size.name) + "/" + (deep ? "16bit" : "8bit"); }

// The library may run one benchmark several times while it settles the iteration count. The later
// figure replaces the earlier one, and the name is listed only once.
void record(const std::string& name, double seconds) {
    if (gSeconds.find(name) == gSeconds.end()) gOrder.push_back(name);
    gSeconds[name] = seconds;
}

// Runs body once per iteration, timed on its own (setup left out), and
// records the mean; false when body failed.
template <class Body>
bool timedLoop(benchmark::State& state, const std::string& name, Body body) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = body();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Benchmarks registered with UseManualTime take their time from this call, not from the
        // library's own clock.
        state.SetIterationTime(seconds);
        total += seconds;
        // Leaving early skips record, so a failed run adds no figure. The caller has to report the
        // error.
        if (!ok) return false;
        // Stands after the second clock reading, so it is not part of the measured time.
        benchmark::ClobberMemory();
    }
    // The mean is per iteration: 0.5 s over 100 iterations is recorded as 0.005.
    record(name, total / static_cast<double>(state.iterations()));
    return true;
}

// What every frame must pay in memory traffic: the output cleared, the depth
// buffer filled and the source blended into the output, through the host's own
// callbacks on the worlds of the frame.
void floorPass(BenchHost& host, PF_EffectWorld* depth) {
    static const PF_Pixel nothingRecorded = {0x00, 0xCA, 0x9A, 0x3B};
    // No colour and no rectangle: the whole output is cleared.
    host.utils.fill(host.in.effect_ref, nullptr, nullptr, &host.output.world);
    host.utils.fill(host.in.effect_ref, &nothingRecorded, nullptr, depth);
    // The output is both a source and the destination, so the blend reads two worlds and writes
    // one.
    host.utils.blend(host.in.effect_ref, &host.output.world, &host.input.world, 32768, &host.output.world);
    benchmark::DoNotOptimize(host.output.world.data);
    // Together with the line above, this keeps the compiler from dropping writes whose results
    // nobody reads.
    benchmark::ClobberMemory();
}

// Returns the recorded floor if its benchmark ran. A figure measured here is not stored, so
// another call measures again and printSummary finds no floor for that size and depth.
double floorSeconds(const FrameSize& size, bool deep) {
    const std::string name = "floor/" + key(size, deep);
    auto it = gSeconds.find(name);
    if (it != gSeconds.end()) return it->second;
    // Not measured in this run yet (a filter left it out): take the fastest of a few passes.
    BenchHost host;
    host.setLayer(size.width, size.height, deep, LayerPattern::Opaque);
    PF_EffectWorld* depth = host.scratch(size.width, size.height);
    // Starts above any real pass, so the first pass replaces it. Keeping the minimum drops passes
    // slowed by cold memory or other processes.
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        floorPass(host, depth);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    return best;
}

// One clock interval spans the whole loop, unlike timedLoop, which times each iteration. The
// floors are registered with UseRealTime and need no manual time.
void benchFloor(benchmark::State& state, FrameSize size, bool deep) {
    BenchHost host;
    host.setLayer(size.width, size.height, deep, LayerPattern::Opaque);
    PF_EffectWorld* depth = host.scratch(size.width, size.height);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) floorPass(host, depth);
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    record("floor/" + key(size, deep), total / static_cast<double>(state.iterations()));
    // The 64-bit cast comes first, so the whole product is computed in 64 bits. One 1080p 8-bit
    // iteration counts 1920 * 1080 * 4 * 5 = 41,472,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size.width * size.height * (deep ? 8 : 4) * 5);
}

// Only the layer and at most two controls are changed; the others keep the defaults the host
// registered. Call it on a fresh host, because it does not set a control back.
void prepare(BenchHost& host, const FrameSize& size, bool deep, Scene scene) {
    host.setLayer(size.width, size.height, deep,
                  scene == Scene::Transparent ? LayerPattern::Transparent : LayerPattern::Opaque);
    if (scene == Scene::GridSpacing1 || scene == Scene::Size400Grid1) host.defs[4].u.sd.value = 1;
    // The control holds 16.16 fixed point, so 400 is stored as 26,214,400.
    if (scene == Scene::Size400 || scene == Scene::Size400Grid1) host.defs[5].u.fd.value = 400 << 16;
}

// Every iteration renders the same frame: frame 24 after frame 23 (the
// incremental path), or frame 10000 with no usable cache (the re-integration).
void restore(BenchHost& host, Scene scene) {
    // The stored time of -1 belongs to no frame, and the travel is reset with it.
    if (scene == Scene::Frame10000) {
        host.setFrame(10000);
        host.setSequence(-1, 0.0);
    } else {
        host.setFrame(24);
        // The stored time is the one setFrame gives frame 23, exactly one step before the current
        // frame. The travel is 23 units in 16.16 fixed point, 1,507,328.
        host.setSequence(23 * host.in.local_time_step, 23.0 * 65536.0);
    }
}

// The order matters: prepare allocates the worlds, restore sets frame and sequence, one untimed
// render warms up, and only then does the timed loop start.
void benchFrame(benchmark::State& state, FrameSize size, bool deep, Scene scene, std::string name) {
    BenchHost host;
    prepare(host, size, deep, scene);
    restore(host, scene);
    if (host.render() != PF_Err_NONE) {  // warm the scratch pool and the caches
        state.SkipWithError("the render failed");
        return;
    }
    const bool ok = timedLoop(state, name, [&] {
        // Runs before each render so that every iteration starts from the same sequence state,
        // whatever the last render left there. It is inside the timed body, but is only a few
        // small writes.
        restore(host, scene);
        return host.render() == PF_Err_NONE;
    });
    if (!ok) {
        state.SkipWithError("the render failed");
        return;
    }
    // Valid only after timedLoop has recorded this name. A 6 ms frame over a 2 ms floor gives 3.
    state.counters["xFloor"] = gSeconds[name] / floorSeconds(size, deep);
}

// One frame with its splats on a pool of the given number of band threads,
// reported also as a multiple of the speed with one thread in the same run.
void benchBands(benchmark::State& state, FrameSize size, bool deep, Scene scene, int threads, std::string name,
                std::string oneThread) {
    BenchHost host;
    prepare(host, size, deep, scene);
    // Built once outside the timed body, so creating the pool is not charged to the frames.
    BandPool pool(threads);
    host.kit.workThreadCount = threads;  // the host's fills on as many threads
    // Calls the renderer directly instead of host.render(), because the pool has to be passed in.
    // The depth chosen here must match the worlds prepare allocated.
    auto renderOnce = [&] {
        restore(host, scene);
        EffectHost::Serving serving(host.kit);
        RenderContext ctx(&host.kit.in, &host.kit.out, host.kit.params, &host.output.world);
        const PF_Err err = deep ? renderFrame16(ctx, &pool) : renderFrame8(ctx, &pool);
        // The error code is already held in err, so the suites are released whether the render
        // succeeded or not.
        ctx.suites.releaseAll();
        return err == PF_Err_NONE;
    };
    // The first call is an untimed warm-up. If it fails, the timed loop is not started.
    if (!renderOnce() || !timedLoop(state, name, renderOnce)) {
        state.SkipWithError("the render failed");
        return;
    }
    // The counter is left out when a filter skipped the one-thread run. Otherwise 8 ms on one
    // thread against 2 ms on this pool gives 4.
    auto one = gSeconds.find(oneThread);
    if (one != gSeconds.end()) state.counters["xOneThread"] = one->second / gSeconds[name];
}

#if GLIMMERFLIGHT_BENCH_PNG
// The frames the command-line host encodes: a rendered star field at the
// defaults, and the source layer itself (what Blend w. Original 100 % writes).
enum class PngFrame { Stars, Layer };

// The directory is made on the first call and its name kept, so later calls share it. If creation
// fails the name stays empty and the next call tries again.
std::string scratchDirectory() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/glimmerflight-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with a
        // terminating zero, not the string's constant text.
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) dir = buffer.data();
    }
    return dir;
}

// Renders on a host of its own that is gone on return, so the caller times only the PNG work on
// the finished picture.
void framePicture(const FrameSize& size, bool deep, PngFrame frame, PngImage& image) {
    BenchHost host;
    prepare(host, size, deep, Scene::Defaults);
    restore(host, Scene::Defaults);
    host.render();
    imageFromWorld(frame == PngFrame::Stars ? host.output.world : host.input.world, image);
}

void benchEncode(benchmark::State& state, FrameSize size, bool deep, PngFrame frame, std::string name) {
    PngImage image;
    framePicture(size, deep, frame, image);
    const std::string path = scratchDirectory() + "/encode.png";
    // Lives outside the lambda so that the message of a failed write is still there after the
    // loop.
    std::string err;
    timedLoop(state, name, [&] {
        err = writePng(path, image).message;
        return err.empty();
    });
    // The file has to go before the program ends, because main can remove the scratch directory
    // only when it is empty.
    std::remove(path.c_str());
    if (!err.empty()) state.SkipWithError(err.c_str());
}

// The frames the writers are compared on: stars at the defaults, stars at
// Grid Spacing 1, stars at Size 400 (the densest), and the source layer (what
// --blend 1 writes).
enum class WriterFrame { Stars, Grid1, Size400, Layer };
const char* writerFrameName(WriterFrame f) {
    switch (f) {
    case WriterFrame::Stars: return "stars";
    case WriterFrame::Grid1: return "grid1";
    case WriterFrame::Size400: return "size400";
    // Without a default label the compiler can warn when a new frame kind is added and not handled
    // here.
    case WriterFrame::Layer: break;
    }
    return "layer";
}
// Layer maps to the default scene, since the input layer is the same for all the scenes used here.
Scene writerScene(WriterFrame f) {
    return f == WriterFrame::Grid1 ? Scene::GridSpacing1 : (f == WriterFrame::Size400 ? Scene::Size400 : Scene::Defaults);
}

// The PNG writer of our own against libpng with zlib on the same frame: time
// per frame and bytes per frame.
void benchWriter(benchmark::State& state, FrameSize size, bool deep, WriterFrame frame, bool ours, int level,
                 PngRowFilter filter, int threads, std::string name) {
    BenchHost host;
    prepare(host, size, deep, writerScene(frame));
    // Defaults is right for every frame kind here: restore treats only Frame10000 differently, so
    // all of them render frame 24.
    restore(host, Scene::Defaults);
    host.render();
    // A reference into host, so host must outlive the timed loop.
    const PF_EffectWorld& world = frame == WriterFrame::Layer ? host.input.world : host.output.world;
    PngWriter writer;
    PngWriteOptions options;
    // These options reach only our writer. The libpng branch takes the level alone and ignores
    // filter and threads.
    options.compression = level;
    options.filter = filter;
    options.bandThreads = threads;
    std::vector<uint8_t> file;
    PngImage image;
    const std::string path = scratchDirectory() + "/writer.png";
    std::string err;
    size_t bytes = 0;
    timedLoop(state, name, [&] {
        if (ours) {
            // The encoded file stays in memory, so the byte count is simply its size.
            err = writer.encode(world, options, file).message;
            bytes = file.size();
        } else {
            // libpng takes samples: the conversion is part of its cost.
            imageFromWorld(world, image);
            err = writePng(path, image, level).message;
            // The size is read from the file on disk: after a seek to the end, the position is the
            // length. If the file cannot be opened, the last count stands.
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (f) {
                std::fseek(f, 0, SEEK_END);
                bytes = static_cast<size_t>(std::ftell(f));
                std::fclose(f);
            }
        }
        return err.empty();
    });
    std::remove(path.c_str());
    if (!err.empty()) state.SkipWithError(err.c_str());
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The writer's floor: libdeflate alone at the writer's level on the very
// bytes the writer deflates (its filtered rows, in its bands), with the sum
// the stream carries. What the writer spends beyond it is its own.
void benchDeflateFloor(benchmark::State& state, FrameSize size, bool deep, WriterFrame frame, std::string name) {
    // Encodes once with our writer, recovers the filtered rows from its output, then times
    // libdeflate alone on those rows.
    BenchHost host;
    prepare(host, size, deep, writerScene(frame));
    restore(host, Scene::Defaults);
    host.render();
    const PF_EffectWorld& world = frame == WriterFrame::Layer ? host.input.world : host.output.world;
    PngWriter writer;
    std::vector<uint8_t> file;
    std::string err = writer.encode(world, PngWriteOptions{}, file).message;
    // The image data chunks joined, inflated back to the filtered rows.
    std::vector<uint8_t> stream;
    // Starts after the 8-byte PNG signature. A chunk has 12 bytes besides its data: length, type
    // and checksum.
    for (size_t at = 8; err.empty() && at + 12 <= file.size();) {
        // PNG stores the length with the highest byte first, so it is put together byte by byte,
        // whatever the machine's byte order.
        const uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                                uint32_t(file[at + 2]) << 8 | uint32_t(file[at + 3]);
        // The compressed stream may be split over several chunks, so their data is appended in
        // file order before inflating.
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        // A 13-byte header chunk at 8 puts the next chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    // Each row carries one filter byte before its pixels: 1920 * 4 + 1 = 7681 at 1080p in 8 bit.
    const size_t lineBytes = static_cast<size_t>(world.width) * (deep ? 8 : 4) + 1;
    std::vector<uint8_t> rows(lineBytes * static_cast<size_t>(world.height));
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    // With no place given for the actual size, libdeflate succeeds only if the output fills rows
    // exactly, so a wrong row size shows up as an error.
    if (err.empty() && libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), rows.data(), rows.size(),
                                                  nullptr) != LIBDEFLATE_SUCCESS)
        err = "cannot inflate the writer's stream";
    libdeflate_free_decompressor(inflater);
    // Rounds the band size up to whole rows. With 7681-byte rows, a band size of 100,000 would
    // give 14 rows, 107,534 bytes.
    const size_t bandBytes = lineBytes * ((kPngBandBytes + lineBytes - 1) / lineBytes);
    libdeflate_compressor* deflater = libdeflate_alloc_compressor(pngDeflateLevel(kPngWriterDefaultCompression));
    // Sized for the worst case of a full band, so one buffer serves every band and compression
    // does not run out of room.
    std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(deflater, bandBytes));
    size_t bytes = 0;
    if (err.empty()) {
        timedLoop(state, name, [&] {
            bytes = 0;
            for (size_t at = 0; at < rows.size(); at += bandBytes) {
                // The last band may be shorter than the others.
                const size_t n = std::min(bandBytes, rows.size() - at);
                // The result is not needed, only the time it takes. Each band starts from 1, the
                // initial value of Adler-32.
                libdeflate_adler32(1, rows.data() + at, n);
                bytes += libdeflate_deflate_compress(deflater, rows.data() + at, n, packed.data(), packed.size());
            }
            return bytes != 0;
        });
    }
    libdeflate_free_compressor(deflater);
    if (!err.empty()) state.SkipWithError(err.c_str());
    state.counters["bytes"] = static_cast<double>(bytes);
}

// How an input file is read: by readPng (our reader where it can), by
// libpng alone, or the floor: libdeflate inflating the file's image data.
enum class DecodeWay { ReadPng, Libpng, Inflate };

// All three ways work on the same file, written once before the timing, so their figures can be
// compared directly.
void benchDecode(benchmark::State& state, FrameSize size, bool deep, PngFrame frame, DecodeWay way, std::string name) {
    PngImage image;
    framePicture(size, deep, frame, image);
    const std::string path = scratchDirectory() + "/decode.png";
    std::string err = writePng(path, image).message;
    std::vector<uint8_t> stream, rows(static_cast<size_t>(size.height) * (size_t(size.width) * (deep ? 8 : 4) + 1));
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    // Only the inflate floor needs the stream taken out beforehand. Reading the file and finding
    // its chunks is thus left out of that figure.
    if (err.empty() && way == DecodeWay::Inflate) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::vector<uint8_t> file;
        // If the file did not open, the loop ends at once and the empty buffer gives the chunk
        // loop below nothing to do.
        for (int c; f && (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<uint8_t>(c));
        if (f) std::fclose(f);
        for (size_t at = 8; at + 12 <= file.size();) {
            const uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                                    uint32_t(file[at + 2]) << 8 | uint32_t(file[at + 3]);
            if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
                stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
            at += 12 + length;
        }
    }
    if (err.empty()) {
        timedLoop(state, name, [&] {
            if (way == DecodeWay::Inflate)
                return libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), rows.data(), rows.size(),
                                                  nullptr) == LIBDEFLATE_SUCCESS;
            // A new image for every iteration, so allocating the samples is part of the measured
            // read.
            PngImage read;
            err = way == DecodeWay::Libpng ? readPngThroughLibpng(path, read).message : readPng(path, read).message;
            return err.empty();
        });
    }
    libdeflate_free_decompressor(inflater);
    std::remove(path.c_str());
    if (!err.empty()) state.SkipWithError(err.c_str());
}
#endif

// Registration order matters. Floors come first so that floorSeconds finds them recorded, and the
// names built here are searched again by printSummary and printGoals.
void registerAll() {
    for (const FrameSize& size : kSizes) {
        for (bool deep : {false, true}) {
            const std::string name = "floor/" + key(size, deep);
            benchmark::RegisterBenchmark(name.c_str(), benchFloor, size, deep)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (const FrameSize& size : kSizes) {
        for (bool deep : {false, true}) {
            for (const SceneInfo& s : kScenes) {
                const std::string name = "frame/" + key(size, deep) + "/" + s.name;
                auto* b = benchmark::RegisterBenchmark(name.c_str(), benchFrame, size, deep, s.scene, name);
                // Manual time is what timedLoop reports. A benchmark registered this way must set
                // it in its loop.
                b->Unit(benchmark::kMillisecond)->UseManualTime();
                if (s.scene == Scene::Size400 || s.scene == Scene::GridSpacing1) b->MinTime(0.2);
            }
        }
    }
    const int all = effectProcessors();
    std::vector<int> threadCounts = {1, 2, 4, 8};
    // Adds the machine's own count only if it is not listed yet, which avoids registering a name
    // twice: 8 processors keep four entries, 12 make five.
    if (all != 1 && all != 2 && all != 4 && all != 8) threadCounts.push_back(all);
    struct BandScene {
        FrameSize size;
        bool deep;
        SceneInfo scene;
    };
    const BandScene bandScenes[] = {{kSizes[0], false, kScenes[0]},
                                    {kSizes[0], false, kScenes[1]},
                                    {kSizes[0], false, kScenes[2]},
                                    {kSizes[0], true, kScenes[2]},
                                    // The densest frame: every grid point a large star.
                                    {kSizes[0], false, SceneInfo{Scene::Size400Grid1, "size400grid1"}},
                                    {FrameSize{"4320p", 7680, 4320}, false, kScenes[0]}};
    for (const BandScene& b : bandScenes) {
        // printGoals spells out one of these names in full, so a change to this pattern has to be
        // made there too.
        const std::string base = "bands/" + key(b.size, b.deep) + "/" + b.scene.name + "/threads:";
        // One thread comes first in the list, so its time is recorded before the larger pools
        // compare themselves with it.
        for (int threads : threadCounts) {
            const std::string name = base + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), benchBands, b.size, b.deep, b.scene.scene, threads, name,
                                         base + "1")
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(0.3);
        }
    }
#if GLIMMERFLIGHT_BENCH_PNG
    // Indexed by the numeric value of PngRowFilter, so the names must stay in the order of that
    // enumeration.
    const char* filterNames[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    // Only the variable's presence counts. Even an empty value turns on all six filters.
    const char* onlyWriters = std::getenv("GLIMMERFLIGHT_BENCH_ALL_FILTERS");
    auto registerWriter = [](const FrameSize& size, bool deep, WriterFrame frame, bool ours, int level,
                             PngRowFilter filter, int threads, const std::string& name) {
        benchmark::RegisterBenchmark(name.c_str(), benchWriter, size, deep, frame, ours, level, filter, threads, name)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(size.width > 4000 ? 0.3 : 0.2);
    };
    for (WriterFrame frame : {WriterFrame::Stars, WriterFrame::Grid1, WriterFrame::Layer}) {
        const std::string base = std::string("png-writer/1080p/8bit/") + writerFrameName(frame) + "/";
        // The filter and the thread count are placeholders here, since the libpng branch does not
        // use them.
        for (int level : {1, 6})
            registerWriter(kSizes[0], false, frame, false, level, PngRowFilter::None,
                           1, base + "libpng-zlib:" + std::to_string(level));
        // printGoals finds these rows by their "floor:libdeflate-4" ending and swaps it for the
        // name of our writer's run.
        benchmark::RegisterBenchmark((base + "floor:libdeflate-4").c_str(), benchDeflateFloor, kSizes[0], false, frame,
                                     base + "floor:libdeflate-4")
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(0.2);
        for (int f = 0; f < 6; ++f) {
            const PngRowFilter filter = static_cast<PngRowFilter>(f);
            // By default each frame kind gets six runs of our writer, one per level. With all
            // filters it gets 36.
            if (!onlyWriters && filter != kPngWriterDefaultFilter) continue;
            for (int level : {1, 2, 3, 4, 5, 6})
                registerWriter(kSizes[0], false, frame, true, level, filter, 1,
                               base + "ours:" + std::to_string(level) + "/" + filterNames[f]);
        }
    }
    {
        // The 16-bit Size 400 frame and the 8K frames, 8 and 16 bit: libpng at
        // zlib's levels 1 and 6 against ours at the default level, on one
        // thread and in bands on every thread.
        struct Big {
            FrameSize size;
            bool deep;
            WriterFrame frame;
        };
        const FrameSize k8{"4320p", 7680, 4320};
        const Big bigs[] = {{kSizes[0], true, WriterFrame::Size400},
                            {k8, false, WriterFrame::Stars},
                            {k8, true, WriterFrame::Stars}};
        for (const Big& b : bigs) {
            const std::string base = "png-writer/" + key(b.size, b.deep) + "/" + writerFrameName(b.frame) + "/";
            for (int level : {1, 6})
                registerWriter(b.size, b.deep, b.frame, false, level, PngRowFilter::None, 1,
                               base + "libpng-zlib:" + std::to_string(level));
            for (int threads : {1, effectProcessors()})
                registerWriter(b.size, b.deep, b.frame, true, kPngWriterDefaultCompression, kPngWriterDefaultFilter,
                               threads, base + "ours:" + std::to_string(kPngWriterDefaultCompression) +
                                            "/threads:" + std::to_string(threads));
        }
    }
    for (const FrameSize& size : kSizes) {
        for (bool deep : {false, true}) {
            for (PngFrame frame : {PngFrame::Stars, PngFrame::Layer}) {
                const std::string tail = key(size, deep) + (frame == PngFrame::Stars ? "/stars" : "/layer");
                const std::string encode = "png-encode/" + tail;
                // The plain name is our reader's run. The other two ways append a suffix to it,
                // which lets printGoals get back from the floor's name to this one.
                const std::string decode = "png-decode/" + tail;
                benchmark::RegisterBenchmark(encode.c_str(), benchEncode, size, deep, frame, encode)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->MinTime(0.2);
                benchmark::RegisterBenchmark(decode.c_str(), benchDecode, size, deep, frame, DecodeWay::ReadPng, decode)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->MinTime(0.2);
                for (DecodeWay way : {DecodeWay::Libpng, DecodeWay::Inflate}) {
                    const std::string n = decode + (way == DecodeWay::Libpng ? "/libpng" : "/floor:libdeflate");
                    benchmark::RegisterBenchmark(n.c_str(), benchDecode, size, deep, frame, way, n)
                        ->Unit(benchmark::kMillisecond)
                        ->UseManualTime()
                        ->MinTime(0.2);
                }
            }
        }
    }
#endif
}

// One Markdown table for the README: time per frame and multiple of the floor.
void printSummary() {
    std::printf("\n| benchmark | ms per frame | x floor |\n|---|---:|---:|\n");
    for (const std::string& name : gOrder) {
        const double s = gSeconds[name];
        // Zero means no recorded floor. The row is then printed with its last column empty instead
        // of dividing by zero.
        double floor = 0;
        for (const FrameSize& size : kSizes) {
            for (bool deep : {false, true}) {
                const std::string k = key(size, deep);
                // Finds the key after a slash, as in "frame/1080p/8bit/defaults", or at the very
                // start. The 4320p names match neither size in kSizes, so they get no multiple.
                if (name.find("/" + k) != std::string::npos || name.rfind(k, 0) == 0) {
                    auto it = gSeconds.find("floor/" + k);
                    if (it != gSeconds.end()) floor = it->second;
                }
            }
        }
        if (floor > 0) {
            std::printf("| %s | %.3f | %.2f |\n", name.c_str(), s * 1e3, s / floor);
        } else {
            std::printf("| %s | %.3f | |\n", name.c_str(), s * 1e3);
        }
    }
}

// Each goal's figure beside the floor measured in the same run.
void printGoals() {
    // Each row needs every run it compares. If a filter left one out, the row is skipped.
    std::printf("\n| goal | ms | floor | floor ms | x floor | goal |\n|---|---:|---|---:|---:|---:|\n");
    for (const std::string& name : gOrder) {
        const std::string suffix = "floor:libdeflate-4";
        // The length test must come first: the sizes are unsigned, and a shorter name would make
        // the subtraction wrap round.
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string base = name.substr(0, name.size() - suffix.size());
        // Level 4 and the adaptive filter are spelled out, so this run must be among those
        // registerAll registers or the row disappears.
        auto ours = gSeconds.find(base + "ours:4/adaptive");
        if (ours == gSeconds.end()) continue;
        // The multiple is our time over the floor's: 10 ms against 8 ms gives 1.25.
        std::printf("| %sours:4 | %.2f | libdeflate level 4 on its filtered rows | %.2f | %.2f | 1.25 |\n",
                    base.c_str(), ours->second * 1e3, gSeconds[name] * 1e3, ours->second / gSeconds[name]);
    }
    for (const std::string& name : gOrder) {
        const std::string suffix = "/floor:libdeflate";
        // The prefix test limits this to the decoding runs. The "floor:libdeflate-4" names of the
        // writers do not end in this suffix either.
        if (name.rfind("png-decode/", 0) != 0 || name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // Cutting the suffix leaves the name of our reader's run, and adding "/libpng" to that
        // gives the third figure.
        const std::string base = name.substr(0, name.size() - suffix.size());
        auto ours = gSeconds.find(base);
        auto libpng = gSeconds.find(base + "/libpng");
        if (ours == gSeconds.end() || libpng == gSeconds.end()) continue;
        std::printf("| %s (libpng: %.2f ms) | %.2f | libdeflate inflating its image data | %.2f | %.2f | |\n",
                    base.c_str(), libpng->second * 1e3, ours->second * 1e3, gSeconds[name] * 1e3,
                    ours->second / gSeconds[name]);
    }
    // Every render thread on one frame against one thread, on the densest frame.
    const std::string dense = "bands/1080p/8bit/size400grid1/threads:";
    auto one = gSeconds.find(dense + "1");
    auto all = gSeconds.find(dense + std::to_string(effectProcessors()));
    // With one processor both lookups find the same entry, and the row is left out. The ratio is
    // the other way up from the rows above: 30 ms on one thread against 5 ms gives 6.
    if (one != gSeconds.end() && all != gSeconds.end() && all != one)
        std::printf("| %s%d (x one thread, higher is better) | %.2f | one render thread | %.2f | %.2f | >= 6 |\n",
                    dense.c_str(), effectProcessors(), all->second * 1e3, one->second * 1e3,
                    one->second / all->second);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    // Takes the library's own flags out of argv, so whatever the next line finds left over is a
    // mistake in the call.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The tables read what the runs recorded, so they have to come after the run.
    printSummary();
    printGoals();
#if GLIMMERFLIGHT_BENCH_PNG
    // rmdir removes only an empty directory, which is why each benchmark deletes its own file. If
    // no PNG benchmark ran, the first call here creates the directory and it is removed at once.
    if (!scratchDirectory().empty()) rmdir(scratchDirectory().c_str());
#endif
    return 0;
}
