// The built frei0r module driven as a frei0r host drives it (dlopen, the
// f0r_* entry points): what it tells hosts, bad values, negative times,
// frames out of order and again, and instances updating at once on threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

namespace {

// Loads the built plugin with dlopen, looks up its f0r_* functions by name and checks what they
// report and render. One library handle is shared by the whole process, while an instance wrapper
// owns a plugin instance with its own input and output pixels. A test sets controls, asks for
// frames by time in seconds, and compares the pixels exactly with the input layer or with frames
// from another instance. The reference for reordered, repeated and concurrent renders is an
// instance that rendered the same frames in order and undisturbed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Module {
    void* lib = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
    void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

    // F is deduced from the member passed in, so the untyped address from dlsym is cast to that
    // entry point's own signature. A name that is not exported fails the check with the name in
    // the message.
    template <class F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        EXPECT_NE(reinterpret_cast<void*>(f), nullptr) << name;
    }
    Module() {
        // RTLD_NOW resolves the library's undefined functions here, so an unresolved one makes the
        // load fail instead of a later call. On failure lib stays null and nothing is bound, which
        // is what the fixture tests for.
        lib = dlopen(GLIMMERFLIGHT_FREI0R_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        bind(init, "f0r_init");
        bind(deinit, "f0r_deinit");
        bind(pluginInfo, "f0r_get_plugin_info");
        bind(paramInfo, "f0r_get_param_info");
        bind(construct, "f0r_construct");
        bind(destruct, "f0r_destruct");
        bind(setParam, "f0r_set_param_value");
        bind(getParam, "f0r_get_param_value");
        bind(update, "f0r_update");
        // Runs once the pointers are bound and before an instance can be constructed, since
        // callers reach the pointers through the finished object.
        init();
    }
    ~Module() {
        if (!lib) return;
        // deinit is code inside the library, so it has to run before dlclose may unmap it.
        deinit();
        dlclose(lib);
    }
};

// A function-local static loads the library at the first call, and the language makes that
// initialisation happen once even with several threads calling. It is unloaded at process exit,
// after the instances local to the tests have been destroyed.
Module& module() {
    static Module m;
    return m;
}

// A layer with colour and alpha that vary, so stars differ from each other.
std::vector<uint32_t> layerOf(unsigned w, unsigned h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    auto* b = reinterpret_cast<uint8_t*>(px.data());
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            uint8_t* p = b + (static_cast<size_t>(y) * w + x) * 4;
            // The ramp ends exactly at 255: with w = 48, x = 47 gives 47 * 255 / 47. A width or
            // height of one divides by 1 instead of by zero.
            p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
            // Blocks 5 pixels wide and 3 high are transparent where their diagonal index divides
            // by 4; the rest have alpha 160 to 223. Pixel (0, 0) gets 0, and (5, 0) gets 160 + 5 =
            // 165.
            p[3] = static_cast<uint8_t>(((x / 5 + y / 3) % 4 == 0) ? 0 : 160 + (x & 63));
        }
    return px;
}

// Owns one plugin instance and its two pixel buffers. The member order matters: out takes its size
// from in, so in must be declared, and thus built, first.
struct Instance {
    f0r_instance_t inst;
    unsigned w, h;
    std::vector<uint32_t> in, out;
    Instance(unsigned width, unsigned height)
        : inst(module().construct(width, height)), w(width), h(height), in(layerOf(width, height)),
          out(in.size()) {}
    ~Instance() {
        if (inst) module().destruct(inst);
    }
    // frei0r passes a double parameter as a pointer to it, so the address of the local copy is
    // handed over for the length of the call.
    void set(int index, double v) { module().setParam(inst, &v, index); }
    double get(int index) {
        // A start value that none of the tests expects, so a call that writes nothing back shows
        // up as a mismatch.
        double v = -99.0;
        module().getParam(inst, &v, index);
        return v;
    }
    // The returned reference is to this instance's output buffer, which the next call overwrites.
    // Callers that keep a frame copy it, as push_back does.
    const std::vector<uint32_t>& frame(double seconds) {
        module().update(inst, seconds, in.data(), out.data());
        return out;
    }
};

class Frei0rModule : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the null function
        // pointers of a failed load are not called.
        if (!module().lib) FAIL() << "cannot load " << GLIMMERFLIGHT_FREI0R_PATH << ": " << dlerror();
    }
};

TEST_F(Frei0rModule, TellsHostsTheEffectsSixControlsAsDoubles) {
    f0r_plugin_info_t info{};
    module().pluginInfo(&info);
    EXPECT_STREQ(info.name, "Glimmerflight");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, 6);
    // Names as the effect registers them (MLT takes them as they are), and
    // the native defaults as their doubles.
    struct Expected {
        const char* name;
        double unitDefault;
    };
    const Expected expected[] = {{"Scatter", 0.505},     {"Speed", 0.6},          {"Phase", 0.0},
                                 {"Grid Spacing", 3.0 / 31.0}, {"Size", 80.0 / 380.0}, {"Blend w. Original", 0.0}};
    Instance fresh(16, 8);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].name);
        f0r_param_info_t p{};
        module().paramInfo(&p, i);
        EXPECT_STREQ(p.name, expected[i].name);
        EXPECT_EQ(p.type, F0R_PARAM_DOUBLE);
        EXPECT_NE(p.explanation, nullptr);
        // The frei0r parameter info has no field for a default, so it is read from an instance
        // whose controls were never set.
        EXPECT_NEAR(fresh.get(i), expected[i].unitDefault, 1e-12);
    }
}

TEST_F(Frei0rModule, BadValuesAreClampedOrTheDefaultAndRenderAsThat) {
    struct Case {
        const char* name;
        int index;
        double bad;
        double unitAfter;  // what the host reads back
    };
    // The largest int32 taken as 16.16 degrees, in turns: about 32768 / 360 = 91.02. So 250 turns
    // is cut to this, while -3 turns, or -1080 degrees, fits and is kept. The other controls end
    // at 0 and 1.
    const double phaseTop = std::numeric_limits<int32_t>::max() / 65536.0 / 360.0;
    const Case cases[] = {
        {"Scatter NaN", 0, kNaN, 0.505},     {"Scatter 250", 0, 250.0, 1.0},
        {"Speed -3", 1, -3.0, 0.0},          {"Speed 250", 1, 250.0, 1.0},
        {"Speed NaN", 1, kNaN, 0.6},         {"Phase -3 turns", 2, -3.0, -3.0},
        {"Phase 250 turns", 2, 250.0, phaseTop}, {"Phase NaN", 2, kNaN, 0.0},
        {"Grid -3", 3, -3.0, 0.0},           {"Grid 250", 3, 250.0, 1.0},
        {"Size -3", 4, -3.0, 0.0},           {"Blend 250", 5, 250.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, so no control or earlier frame carries over. One gets the bad
        // value, the other the value expected after clamping, and six frames in a row must match,
        // not just the number read back.
        Instance bad(48, 32), clamped(48, 32);
        bad.set(c.index, c.bad);
        EXPECT_NEAR(bad.get(c.index), c.unitAfter, 1e-12);
        clamped.set(c.index, c.unitAfter);
        for (int f = 0; f < 6; ++f) ASSERT_EQ(bad.frame(f / 25.0), clamped.frame(f / 25.0)) << "frame " << f;
    }
}

TEST_F(Frei0rModule, TimesBeforeZeroShowTheLayerUnchanged) {
    // NaN compares false with everything, so a plain "less than zero" test would not catch the
    // negative NaN in this list.
    for (const double t : {-1.0 / 25.0, -1000.0, -kNaN, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(t);
        Instance i(31, 17);
        EXPECT_EQ(i.frame(t), i.in);
    }
    // ...and the effect itself at time zero does not (a fixture that shows it).
    Instance i(31, 17);
    EXPECT_NE(i.frame(0.0), i.in);
}

// Frames 0..count-1 at 25 per second, in order, with Speed set per frame.
std::vector<std::vector<uint32_t>> inOrder(int count, const std::vector<double>& speeds, unsigned w, unsigned h) {
    Instance i(w, h);
    std::vector<std::vector<uint32_t>> frames;
    for (int f = 0; f < count; ++f) {
        // Speed is parameter 1 and is set before the update, so it already applies to the frame
        // being rendered.
        i.set(1, speeds[static_cast<size_t>(f)]);
        frames.push_back(i.frame(f / 25.0));
    }
    return frames;
}

TEST_F(Frei0rModule, AtConstantSpeedAnyOrderGivesTheInOrderFrames) {
    const int count = 24;
    const std::vector<double> speeds(count, 0.8);
    const auto want = inOrder(count, speeds, 40, 24);
    // The value picks the order: 0 shuffles, 4 takes every fourth frame, and -1 runs backwards.
    for (const int stride : {0, 4, -1}) {
        SCOPED_TRACE(stride == 0 ? "shuffled" : stride == 4 ? "every fourth" : "backwards");
        std::vector<int> order;
        if (stride == 4) {
            // Gives 0, 4, ... 20, then 1, 5, ... 21 and so on, as four parallel workers would see
            // the frames, but here on one instance.
            for (int k = 0; k < 4; ++k)
                for (int f = k; f < count; f += 4) order.push_back(f);
        } else {
            for (int f = 0; f < count; ++f) order.push_back(stride < 0 ? count - 1 - f : f);
            // The fixed seed gives the same order on every run with the same standard library, so
            // a failure can be repeated.
            if (stride == 0) std::shuffle(order.begin(), order.end(), std::mt19937(7));
        }
        // Each order starts on a new instance, so it cannot draw on times or Speeds noted during
        // the previous order.
        Instance i(40, 24);
        i.set(1, 0.8);
        for (const int f : order) ASSERT_EQ(i.frame(f / 25.0), want[static_cast<size_t>(f)]) << "frame " << f;
    }
}

TEST_F(Frei0rModule, AFrameAskedForAgainIsTheSameFrameAtChangingSpeed) {
    // melt renders its last frame twice; Speed changes every frame here, so a
    // repeat that summed the travel again would differ.
    const int count = 12;
    std::vector<double> speeds;
    for (int f = 0; f < count; ++f) speeds.push_back(0.55 + 0.03 * f);
    const auto want = inOrder(count, speeds, 40, 24);
    Instance i(40, 24);
    for (int f = 0; f < count; ++f) {
        i.set(1, speeds[static_cast<size_t>(f)]);
        ASSERT_EQ(i.frame(f / 25.0), want[static_cast<size_t>(f)]) << "frame " << f;
        // Same time and same Speed as the call before. The next pass also checks that the repeat
        // did not disturb the frame after it.
        ASSERT_EQ(i.frame(f / 25.0), want[static_cast<size_t>(f)]) << "frame " << f << " again";
    }
}

TEST_F(Frei0rModule, InstancesUpdatingAtOnceOnThreadsGiveTheirFramesAlone) {
    struct Setup {
        unsigned w, h;
        double scatter, speed, grid;
    };
    // Frames large enough that the renders overlap for many rows; the last
    // two are large enough for band threads, which only one render at a time
    // gets while the others draw on their own thread.
    const Setup setups[] = {{256, 144, 0.505, 0.75, 0.0},  {199, 211, 0.5075, 0.35, 0.0322580645},
                            {240, 135, 0.503, 0.9, 0.0},   {173, 160, 0.51, 0.2, 0.0},
                            {320, 256, 0.506, 0.8, 0.0},   {300, 280, 0.504, 0.3, 0.0322580645}};
    constexpr size_t kInstances = sizeof setups / sizeof setups[0];
    const int count = 30;
    auto run = [&](const Setup& s) {
        Instance i(s.w, s.h);
        i.set(0, s.scatter);
        i.set(1, s.speed);
        i.set(3, s.grid);
        std::vector<std::vector<uint32_t>> frames;
        for (int f = 0; f < count; ++f) frames.push_back(i.frame(f / 24.0));
        return frames;
    };
    // together gets its full size before a thread starts, so each thread assigns to its own
    // element and the outer vector never moves. alone is filled on this thread first, with nothing
    // else rendering.
    std::vector<std::vector<std::vector<uint32_t>>> alone, together(kInstances);
    for (const Setup& s : setups) alone.push_back(run(s));
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        // k is captured by value because the loop changes it while threads run. The other captures
        // are references, valid because the threads are joined inside the same round.
        for (size_t k = 0; k < kInstances; ++k) threads.emplace_back([&, k] { together[k] = run(setups[k]); });
        for (std::thread& t : threads) t.join();
        for (size_t k = 0; k < kInstances; ++k)
            for (int f = 0; f < count; ++f)
                ASSERT_EQ(together[k][static_cast<size_t>(f)], alone[k][static_cast<size_t>(f)])
                    << "instance " << k << " frame " << f << " round " << round;
    }
}

TEST_F(Frei0rModule, AnySizeFromOnePixelUp) {
    // The pixels are not compared here: the sizes exercise rows and columns shorter than a star or
    // a block of work, and the calls just have to return.
    for (const auto& size : std::vector<std::pair<unsigned, unsigned>>{{1, 1}, {1, 9}, {9, 1}, {3, 7}, {17, 5}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        Instance i(size.first, size.second);
        ASSERT_NE(i.inst, nullptr);
        for (int f = 0; f < 3; ++f) i.frame(f / 25.0);
    }
    // A width of zero must be refused with a null instance.
    EXPECT_EQ(module().construct(0, 10), nullptr);
}

}  // namespace
