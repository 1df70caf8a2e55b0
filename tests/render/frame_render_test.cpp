// The frame render through the fake host: failures on every path, travel on
// both paths, the copy shortcut, the frame geometry, and whole small frames at
// both bit depths. Every render gives back every suite and every world.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/render_context.h"
#include "render/band_pool.h"
#include "render/frame_render.h"
#include "render/star_field.h"
#include "render/star_splat.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

// One render command; a host code thrown on the way out becomes the result.
// The module's pool draws, as through MainEntry; generatorState, when given,
// receives where the star generator ended.
PF_Err renderOnce(FakeHost& host, bool deep, uint32_t* generatorState = nullptr) {
    // The checks after the try block run on both ways out, so a render that fails is held to the
    // same balance of suites and worlds as one that succeeds.
    PF_Err err = PF_Err_NONE;
    try {
        // The context lives inside the try block on purpose: its destructor has run before the
        // counts below are read, on a normal return and also when an exception unwinds the stack.
        // Declared outside, whatever it still held would be counted as a leak.
        RenderContext ctx(&host.in, &host.out, host.params, &host.output.world);
        BandPool* pool = &BandPool::forModule();
        err = deep ? renderFrame16(ctx, pool, generatorState) : renderFrame8(ctx, pool, generatorState);
    } catch (PF_Err thrown) {
        err = thrown;
    }
    EXPECT_EQ(host.liveSuites, 0) << "every suite acquired is released";
    EXPECT_EQ(host.liveWorlds, 0) << "every world created is disposed";
    return err;
}

// Every source pixel visible, each with its own colour.
void paintLayer(FakeHost& host, int32_t width, int32_t height, bool deep) {
    // The factors keep the largest value in range at the sizes used here. For x = y = 15 the
    // 16-bit alpha is 20000 + 10500 = 30500, below 32768, and the 8-bit alpha is 150 + 90 = 240. A
    // layer much larger than 16 x 16 would wrap in the casts and could bring back transparent
    // pixels.
    host.setLayer(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (deep) {
                host.input.px16(x, y) = PF_Pixel16{static_cast<uint16_t>(20000 + 700 * x), static_cast<uint16_t>(1500 * x),
                                                   static_cast<uint16_t>(1500 * y), 9000};
            } else {
                host.input.px8(x, y) = PF_Pixel{static_cast<uint8_t>(150 + 6 * y), static_cast<uint8_t>(15 * x),
                                                static_cast<uint8_t>(15 * y), 90};
            }
        }
    }
}

// A 16 x 16 layer rendered cold at its third frame (time 200, step 100): the
// travel is re-integrated from samples at 0 and 100, Speed 1.0 at both.
void standardFrame(FakeHost& host, bool deep) {
    paintLayer(host, 16, 16, deep);
    // A new state holds lastTime -1 and travel 0. With step 100 the frame that would follow it is
    // time 99, so time 200 cannot be taken for the next frame and the travel is summed from
    // samples.
    host.newSequenceState();
    host.in.current_time = 200;
    host.defs[kParamScatter].u.fd.value = 10 << 16;  // stars stay near their grid points
    host.defs[kParamGridSpacing].u.sd.value = 2;     // grid rows at 2, 6, 10, 14
    host.defs[kParamBlend].u.fd.value = 0x8000;
}
// Two samples of 65536 each, which is Speed 1.0 in 16.16. The sum is a whole number that a double
// holds exactly, so the tests can compare it with EXPECT_EQ.
const double kStandardTravel = 2 * 65536.0;

// Renders the standard frame in a host of its own and returns the bytes as a reference. The
// reference comes from the renderer itself, so comparing with it shows how far a failing render
// got, not that the stars are right; the whole-frame tests below pin the values. The blend has to
// be set after standardFrame, which sets its own.
std::vector<uint8_t> standardPicture(bool deep, PF_Fixed blend) {
    FakeHost host;
    standardFrame(host, deep);
    host.defs[kParamBlend].u.fd.value = blend;
    EXPECT_EQ(renderOnce(host, deep), PF_Err_NONE);
    return host.output.pixelBytes();
}

// Picks one number from the recorded calls of one kind, in the order recorded: 0 gives a, 1 gives
// b, anything else c. As the tests below read them, a checkout has time, step and parameter index,
// a progress call has row and total, a blend has its ratio first, and a world request has width,
// height and format.
std::vector<int64_t> numbersOf(const FakeHost& host, HostCall call, int which) {
    std::vector<int64_t> v;
    for (const RecordedCall& c : host.callsOf(call)) v.push_back(which == 0 ? c.a : which == 1 ? c.b : c.c);
    return v;
}

// The fake host's blend of one channel: first weighted 1 - ratio, second ratio.
int32_t hostBlend(int32_t first, int32_t second, int64_t ratio) {
    // The ratio is 64 bits wide so that the products are too: 32768 x 65536 is already 2^31 and
    // would overflow an int32_t. Adding 32768 before the shift rounds halves up. At ratio 0x4000 a
    // first value of 21845 over 0 gives 16383.75, so 16384.
    return static_cast<int32_t>((first * (65536 - ratio) + second * ratio + 32768) >> 16);
}

// What the output holds after the render, in terms of how far it got: as handed over, cleared,
// copied from the input, stars drawn but not yet mixed with the input, or finished.
enum class Picture { Untouched, Transparent, CopyOfInput, StarsUnblended, Blended };

// One row of the failure table. arrange runs after standardFrame and changes that host just before
// the render; the other fields are what must be seen afterwards. travelStored says whether the
// sequence state has moved on to time 200, damagedMessage whether the user is shown the message
// about the damaged cache.
struct FailureCase {
    const char* name;
    std::function<void(FakeHost&)> arrange;
    PF_Err code;
    Picture picture;
    bool travelStored;
    bool damagedMessage;
};

// Built on the first call and shared by both bit depths. The injected failures use different codes
// from 7 to 16, so a wrong result tells which one came through. The last argument of failOn picks
// the call by its place, counting from 0: Fill 0 clears the output, Fill 1 fills the depth buffer.
// Travel is stored once the samples are read, before the depth buffer is requested, so the
// failures from there on leave it stored.
const std::vector<FailureCase>& failureCases() {
    static const std::vector<FailureCase> cases = {
        {"no sequence-data handle", [](FakeHost& h) { h.out.sequence_data = nullptr; }, 512, Picture::Untouched,
         false, true},
        {"no block behind the handle", [](FakeHost& h) { *h.out.sequence_data = nullptr; }, 512, Picture::Untouched,
         false, true},
        {"no suite broker", [](FakeHost& h) { h.in.pica_basicP = nullptr; }, 516, Picture::Untouched, false, false},
        {"clearing the output fails", [](FakeHost& h) { h.failOn(HostCall::Fill, 7, 0); }, 7, Picture::Untouched,
         false, false},
        {"copy shortcut", [](FakeHost& h) { h.defs[kParamBlend].u.fd.value = 65536; }, 0, Picture::CopyOfInput,
         false, false},
        {"the shortcut's copy fails",
         [](FakeHost& h) {
             // The copy is reached only with a blend at the shortcut's threshold; at the standard
             // 0x8000 the stars would be drawn and the injected failure never met. The output was
             // cleared before the copy, hence the transparent picture.
             h.defs[kParamBlend].u.fd.value = 65536;
             h.failOn(HostCall::Copy, 8);
         },
         8, Picture::Transparent, false, false},
        {"time scale 0", [](FakeHost& h) { h.in.time_scale = 0; }, 0, Picture::Transparent, false, false},
        {"local time step 0", [](FakeHost& h) { h.in.local_time_step = 0; }, 0, Picture::Transparent, false, false},
        {"negative current time", [](FakeHost& h) { h.in.current_time = -1; }, 0, Picture::Transparent, false, false},
        {"second checkout fails", [](FakeHost& h) { h.failOn(HostCall::Checkout, 9, 1); }, 9, Picture::Transparent,
         false, false},
        {"first checkin fails", [](FakeHost& h) { h.failOn(HostCall::Checkin, 10, 0); }, 10, Picture::Transparent,
         false, false},
        {"depth buffer allocation fails", [](FakeHost& h) { h.failOn(HostCall::NewWorld, 11); }, 11,
         Picture::Transparent, true, false},
        {"world suite missing", [](FakeHost& h) { h.worldSuiteMissing = true; }, 516, Picture::Transparent, true,
         false},
        {"suite broker fails the acquisition", [](FakeHost& h) { h.failOn(HostCall::Acquire, 12); }, 516,
         Picture::Transparent, true, false},
        {"filling the depth buffer fails", [](FakeHost& h) { h.failOn(HostCall::Fill, 13, 1); }, 13,
         Picture::Transparent, true, false},
        {"host stops after the last row",
         [](FakeHost& h) {
             // 14 is the last of the grid rows 2, 6, 10 and 14, so the stars are complete when the
             // host's code ends the render, and what is left out is the final blend.
             h.stopAtRow = 14;
             h.stopCode = 14;
         },
         14, Picture::StarsUnblended, true, false},
        {"final blend fails", [](FakeHost& h) { h.failOn(HostCall::Blend, 15); }, 15, Picture::StarsUnblended, true,
         false},
        {"memory runs out in the final blend",
         [](FakeHost& h) {
             // Here the host call throws instead of returning a code, which tests clean-up by
             // unwinding. The conversion to PF_Err matters: a handler matches on the thrown type,
             // and an enumerator thrown as it is would not match a handler for the integer type
             // PF_Err.
             h.onCall = [](const RecordedCall& call) {
                 if (call.call == HostCall::Blend) throw PF_Err(PF_Err_OUT_OF_MEMORY);
             };
         },
         4, Picture::StarsUnblended, true, false},
        {"disposing the depth buffer fails", [](FakeHost& h) { h.failOn(HostCall::DisposeWorld, 16); }, 0,
         Picture::Blended, true, false},
        {"no failure", [](FakeHost&) {}, 0, Picture::Blended, true, false},
    };
    return cases;
}

}  // namespace

// Runs each failure at both depths and checks the returned code, the picture, the stored travel
// and the message together, since an early exit can get one right and another wrong.
TEST(FrameRender, FailureTable) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bit" : "8 bit");
        const std::vector<uint8_t> stars = standardPicture(deep, 0);  // ratio 0 leaves the stars as drawn
        const std::vector<uint8_t> blended = standardPicture(deep, 0x8000);
        // Without these two checks the table could pass for nothing: if the star picture were
        // empty or equal to the blended one, the expected pictures could not be told apart.
        ASSERT_NE(stars, std::vector<uint8_t>(stars.size(), 0)) << "the frame has stars";
        ASSERT_NE(stars, blended) << "blending shows";

        for (const FailureCase& c : failureCases()) {
            SCOPED_TRACE(c.name);
            FakeHost host;
            standardFrame(host, deep);
            const std::vector<uint8_t> handedOver = host.output.pixelBytes();
            // Two cases set the handle, or the block pointer behind it, to null. Both are kept
            // here and put back after the render, before the state is read.
            const PF_Handle handle = host.out.sequence_data;
            void* const block = *handle;
            c.arrange(host);
            // Counted after arrange, so that calls recorded while setting up are left out and an
            // equal count afterwards means the render itself called nothing.
            const size_t callsBefore = host.calls.size();

            EXPECT_EQ(renderOnce(host, deep), c.code);

            host.out.sequence_data = handle;
            *handle = block;
            const std::vector<uint8_t> got = host.output.pixelBytes();
            switch (c.picture) {
                case Picture::Untouched: EXPECT_EQ(got, handedOver); break;
                case Picture::Transparent: EXPECT_TRUE(host.output.allPixelBytes(0)); break;
                case Picture::CopyOfInput: EXPECT_EQ(got, host.input.pixelBytes()); break;
                case Picture::StarsUnblended: EXPECT_EQ(got, stars); break;
                case Picture::Blended: EXPECT_EQ(got, blended); break;
            }
            if (c.travelStored) {
                EXPECT_EQ(host.state().lastTime, 200);
                EXPECT_EQ(host.state().travel, kStandardTravel);
            } else {
                // A render that stops before its travel is complete has to leave the state as
                // created. A time stored without its travel would make the following frame add to
                // a wrong sum.
                EXPECT_EQ(host.state().lastTime, -1);
                EXPECT_EQ(host.state().travel, 0.0);
            }
            if (c.damagedMessage) {
                EXPECT_STREQ(host.out.return_msg, "Glimmerflight cache allocation damaged.");
                EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, PF_OutFlag_DISPLAY_ERROR_MESSAGE);
                EXPECT_EQ(host.calls.size(), callsBefore) << "the output is not even cleared";
            } else {
                // The other failures are reported by their code alone, without asking the host to
                // show a message.
                EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
            }
        }
    }
}

TEST(FrameRender, CopyShortcutFrom65535) {
    struct Case {
        PF_Fixed blend;
        bool copied;
    };
    // Both sides of the threshold: 65535 is still copied, although it is one short of full weight,
    // and 65534 is drawn and blended. 0 shows that the final blend is called even when the input
    // has no weight.
    const Case cases[] = {{65536, true}, {65535, true}, {65534, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("Blend w. Original " + std::to_string(c.blend));
        FakeHost host;
        standardFrame(host, false);
        host.defs[kParamBlend].u.fd.value = c.blend;
        EXPECT_EQ(renderOnce(host, false), PF_Err_NONE);
        // The first fill clears the output on either path; the second is the depth buffer's, which
        // the shortcut does not create.
        EXPECT_EQ(host.count(HostCall::Fill), c.copied ? 1 : 2) << "the output is cleared first";
        EXPECT_EQ(host.count(HostCall::Copy), c.copied ? 1 : 0);
        EXPECT_EQ(host.count(HostCall::NewWorld), c.copied ? 0 : 1);
        EXPECT_EQ(host.count(HostCall::Checkout), c.copied ? 0 : 2);
        // The shortcut reads no Speed and leaves the state alone, so a frame drawn after a copied
        // one finds an older lastTime and, unless it directly follows that time, sums its travel
        // anew.
        EXPECT_EQ(host.state().lastTime, c.copied ? -1 : 200);
        if (c.copied) {
            EXPECT_EQ(host.output.pixelBytes(), host.input.pixelBytes());
            EXPECT_EQ(host.count(HostCall::Blend), 0);
        } else {
            EXPECT_EQ(numbersOf(host, HostCall::Blend, 0), std::vector<int64_t>{c.blend}) << "blended at the raw ratio";
        }
    }
}

// Speed is read raw, in 16.16 units; samples are taken by the host at the times listed.
TEST(FrameRender, TravelOnBothPaths) {
    // lastTime and storedTravel are the state before the render, travel the state after it. An
    // empty sampleTimes means that the host must not be asked for Speed at all.
    struct Case {
        const char* name;
        int32_t currentTime, localTimeStep;
        int32_t lastTime;
        double storedTravel;
        double travel;
        std::vector<int64_t> sampleTimes;
    };
    // Speed passed with the render: 196608; Speed the host reads at time t: 1000 + t.
    const Case cases[] = {
        {"the next frame adds the Speed of this render", 300, 100, 200, 5000.5, 201608.5, {}},
        {"time 0 with step 1 right after creation is the next frame", 0, 1, -1, 0.0, 196608, {}},
        {"time 0 with step 100 right after creation", 0, 100, -1, 0.0, 0.0, {}},
        {"whole frames sample from time 0", 300, 100, -1, 0.0, 1000 + 1100 + 1200, {0, 100, 200}},
        {"2.5 steps take half the sample at three steps", 250, 100, -1, 0.0, 1000 + 1100 + 650, {0, 100, 300}},
        {"the same frame again re-integrates", 200, 100, 200, 99999.0, 1000 + 1100, {0, 100}},
        {"a state from another frame is not trusted", 300, 100, 100, 5.0, 1000 + 1100 + 1200, {0, 100, 200}},
        {"negative step, whole: no samples", 200, -100, -1, 0.0, 0.0, {}},
        {"negative step, fraction: one sample at the step", 250, -100, -1, 0.0, 450, {-100}},
        {"negative step, next frame", 100, -100, 200, 7.0, 196615, {}},
    };
    // A frame counts as the next one when lastTime + step equals the current time; then the
    // render's own Speed is added: 5000.5 + 196608 = 201608.5. Otherwise the sum starts from 0.
    // For time 250 and step 100 that is 1000 + 1100 for two whole steps, plus half of the sample
    // at 300, 1300 / 2 = 650. With step -100 the two whole steps give no samples, and the half
    // takes 900 / 2 = 450 from time -100.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.newSequenceState();
        host.state().lastTime = c.lastTime;
        host.state().travel = c.storedTravel;
        host.in.current_time = c.currentTime;
        host.in.local_time_step = c.localTimeStep;
        // The Speed passed with the render lies far from what the host returns for these times, so
        // the stored travel shows which of the two was used.
        host.defs[kParamSpeed].u.fd.value = 3 << 16;
        host.speedAtTime = [](int32_t t) { return 1000 + t; };

        EXPECT_EQ(renderOnce(host, false), PF_Err_NONE);
        EXPECT_EQ(host.state().lastTime, c.currentTime);
        EXPECT_EQ(host.state().travel, c.travel);
        // Comparing the whole list pins the number and order of the samples. The loops below check
        // nothing when the list is empty, so they lean on this line.
        EXPECT_EQ(numbersOf(host, HostCall::Checkout, 0), c.sampleTimes);
        for (int64_t step : numbersOf(host, HostCall::Checkout, 1)) EXPECT_EQ(step, c.localTimeStep);
        for (int64_t index : numbersOf(host, HostCall::Checkout, 2)) EXPECT_EQ(index, kParamSpeed);
        for (uint32_t scale : host.checkoutTimeScales) EXPECT_EQ(scale, 2400u);
        EXPECT_EQ(host.count(HostCall::Checkin), host.count(HostCall::Checkout));
    }
}

// distance = travel x (step / 2) / time scale shifts the depth phase just as
// -Phase / 360 does, so a Phase of -360 x distance (raw) undoes it exactly and
// the picture is the one of time 0 without travel. With step 100 and 3200 units
// per second, two frames of Speed 1.0 travel 131072: a distance of 2048.
TEST(FrameRender, DistanceShiftsTheDepthPhase) {
    // currentTime, localTimeStep, lastTime and storedTravel lead the render down one of the two
    // travel paths; phase is the raw 16.16 Phase, and undone says whether the picture must equal
    // the one of time 0.
    struct Case {
        const char* name;
        uint32_t timeScale;
        int32_t currentTime, localTimeStep;
        int32_t lastTime;
        double storedTravel;
        PF_Fixed phase;
        bool undone;
    };
    // Distance 2048 x 360 = 737280, with the sign turned for Phase. The incremental rows store
    // 65536 and add this frame's 65536 to reach the same travel. In the row with the large time
    // scale, 3.125 x 360 = 1125; read as a signed number, that scale would turn the distance
    // negative and the Phase would no longer undo it.
    const Case cases[] = {
        {"re-integrated", 3200, 200, 100, -1, 0.0, -737280, true},
        {"incremental", 3200, 200, 100, 100, 65536.0, -737280, true},
        {"a negative step travels the other way", 3200, 100, -100, 200, 65536.0, 737280, true},
        // 134217728 x 50 / 2^31 = 3.125; the time scale is unsigned.
        {"time scale above 2^31", 2147483648u, 200, 100, 100, 134152192.0, -1125, true},
        {"travel without the Phase that undoes it", 3200, 200, 100, -1, 0.0, 0, false},
    };
    // With start set, the case is ignored and the standard scene is rendered at time 0, where a
    // new state with step 100 gives no samples and so no travel. Otherwise the case's times, state
    // and Phase replace the standard ones.
    auto picture = [](const Case& c, bool start) {
        FakeHost host;
        standardFrame(host, false);
        host.defs[kParamBlend].u.fd.value = 0;
        if (!start) {
            host.in.time_scale = c.timeScale;
            host.in.current_time = c.currentTime;
            host.in.local_time_step = c.localTimeStep;
            host.defs[kParamPhase].u.ad.value = c.phase;
            host.state().lastTime = c.lastTime;
            host.state().travel = c.storedTravel;
        } else {
            host.in.current_time = 0;
        }
        EXPECT_EQ(renderOnce(host, false), PF_Err_NONE);
        return host.output.pixelBytes();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> start = picture(c, true);
        // The comparison is itself compared with undone, so the last row demands a different
        // picture. It proves that a distance of 2048 is visible at all; without it the equal rows
        // would also pass if travel had no effect.
        EXPECT_EQ(picture(c, false) == start, c.undone);
    }
}

// The depth buffer: the layer's size, the 8-bit ARGB format, not cleared by the
// host, and every entry "nothing recorded" when no star was drawn.
TEST(FrameRender, DepthBufferRequestAndFill) {
    FakeHost host;
    host.setLayer(7, 5, true);
    host.newSequenceState();
    EXPECT_EQ(renderOnce(host, true), PF_Err_NONE);
    ASSERT_EQ(host.count(HostCall::NewWorld), 1);
    const RecordedCall request = host.callsOf(HostCall::NewWorld)[0];
    EXPECT_EQ(request.a, 7);
    EXPECT_EQ(request.b, 5);
    // The layer is 16-bit, yet the request is for the 8-bit format: its four bytes a pixel hold
    // one int32_t depth entry, whatever the depth of the output.
    EXPECT_EQ(request.c, 0x62677261);
    EXPECT_EQ(host.newWorldClearFlags, std::vector<PF_Boolean>{0});
    EXPECT_EQ(host.releasedSuites, std::vector<std::string>{"PF World Suite 2"}) << "released once, by name and version";
    ASSERT_EQ(host.lastDisposedWorlds.size(), 1u);
    // This is the world as it was when disposed. Its pixels are read after the render has ended,
    // so the test depends on the fake host keeping them that long.
    const PF_EffectWorld depth = host.lastDisposedWorlds[0];
    ASSERT_GT(depth.rowbytes, 7 * 4) << "the fake host pads its rows";
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            // Rows are found through rowbytes, not width x 4 = 28; with padded rows, the packed
            // address would be wrong from the second row on.
            const int32_t entry =
                *reinterpret_cast<const int32_t*>(static_cast<const uint8_t*>(depth.data) + y * depth.rowbytes + 4 * x);
            EXPECT_EQ(entry, 1000000000) << "(" << x << ", " << y << ")";
        }
}

// Frame geometry from the downsampling and the pixel aspect ratio, seen in the
// rows reported (Grid Spacing 4: rows at 4, 12, ...) and the draws made (six per
// grid point) for a transparent 16 x 16 layer.
TEST(FrameRender, FrameSizeFromScaleAndAspect) {
    struct Case {
        const char* name;
        PF_RationalScale downsampleX, downsampleY, aspect;
        std::vector<int64_t> rows;
        int64_t total;
        int points;
    };
    // Frame width is 16 / downsampleX x aspect and height is 16 / downsampleY, with a grid point
    // every 8 units from 4. Pixels twice as wide give 32 x 16, so 4 columns x 2 rows = 8 points.
    // In the last row 2^30 / 2^31 is one half and gives height 32; the denominator would be
    // negative if read as signed.
    const Case cases[] = {
        {"full resolution, square pixels", {1, 1}, {1, 1}, {1, 1}, {4, 12}, 16, 4},
        {"half resolution", {1, 2}, {1, 2}, {1, 1}, {4, 12, 20, 28}, 32, 16},
        {"pixels twice as wide", {1, 1}, {1, 1}, {2, 1}, {4, 12}, 16, 8},
        {"half across, pixels half as wide", {1, 2}, {1, 1}, {1, 2}, {4, 12}, 16, 4},
        {"quarter height", {1, 1}, {1, 4}, {1, 1}, {4, 12, 20, 28, 36, 44, 52, 60}, 64, 16},
        {"denominator above 2^31", {1, 1}, {1073741824, 2147483648u}, {1, 1}, {4, 12, 20, 28}, 32, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.newSequenceState();
        host.in.downsample_x = c.downsampleX;
        host.in.downsample_y = c.downsampleY;
        host.in.pixel_aspect_ratio = c.aspect;
        uint32_t generatorState = 0;
        EXPECT_EQ(renderOnce(host, false, &generatorState), PF_Err_NONE);
        EXPECT_EQ(numbersOf(host, HostCall::Progress, 0), c.rows);
        for (int64_t total : numbersOf(host, HostCall::Progress, 1)) EXPECT_EQ(total, c.total);
        // Repeats the generator from its seed, six steps a grid point, wrapping modulo 2^32. The
        // layer is transparent, so this also shows that invisible points use up their draws. The
        // generator runs through all 2^32 states before repeating, so a wrong number of draws at
        // these counts ends in a different state.
        uint32_t seed = 1024;
        for (int i = 0; i < 6 * c.points; ++i) seed = seed * 1103515245u + 12345u;
        EXPECT_EQ(generatorState, seed);
    }
}

namespace {

// A pixel as the stars leave it before the final blend, with its channels in the order alpha, red,
// green, blue. Pixels not listed are expected to be zero.
template <class Pixel>
struct StarPixel {
    int x, y;
    Pixel px;
};

// Scatter 0, Phase 0, travel 0: both stars share the depth phase 65536 / 3, so
// D = 2 x (21845.333333333332 - 21845.11488) = 0.43690666..., k = 65536 / (65536 + D)
// = 0.9999933, depth D / 10 = 0.0437. Grid Spacing 4 and Size 50 give radius 2k;
// the two grid points (4, 4) and (12, 4) of the 16 x 8 frame sit at 8 -+ 4k, a
// hair towards the centre, so their right (left) neighbours fall inside the inner
// disc and their far neighbours at 2 units lie just inside the rim: alpha 0.
template <class Pixel>
void expectWholeFrame(FakeHost& host, const std::vector<StarPixel<Pixel>>& stars, int64_t ratio) {
    for (int32_t y = 0; y < host.output.world.height; ++y) {
        for (int32_t x = 0; x < host.output.world.width; ++x) {
            // Starting from zero also checks the pixels no star reaches: they must show just the
            // input's share, for example blue 500 at ratio 0x4000 becoming 125.
            Pixel star{0, 0, 0, 0};
            for (const StarPixel<Pixel>& s : stars)
                if (s.x == x && s.y == y) star = s.px;
            const Pixel in = host.input.at<Pixel>(x, y);
            const Pixel got = host.output.at<Pixel>(x, y);
            SCOPED_TRACE("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            // Alpha and colours are blended separately, with no weighting by alpha, so an input
            // pixel with alpha 0 still adds its colour to the result.
            EXPECT_EQ(got.alpha, hostBlend(star.alpha, in.alpha, ratio));
            EXPECT_EQ(got.red, hostBlend(star.red, in.red, ratio));
            EXPECT_EQ(got.green, hostBlend(star.green, in.green, ratio));
            EXPECT_EQ(got.blue, hostBlend(star.blue, in.blue, ratio));
        }
    }
}

// Scatter 0 takes the random offsets out, so the expected pixels can be worked out by hand. The
// blend of 0x4000 gives the input a quarter of the weight and must match the ratio passed to
// expectWholeFrame.
void wholeFrameParams(FakeHost& host) {
    host.newSequenceState();
    host.defs[kParamScatter].u.fd.value = 0;
    host.defs[kParamSize].u.fd.value = 50 << 16;
    host.defs[kParamBlend].u.fd.value = 0x4000;
}

}  // namespace

TEST(FrameRender, WholeFrame16) {
    FakeHost host;
    host.setLayer(16, 8, true);
    // Only the two grid points are visible; the rest shows through the blend.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
            host.input.px16(x, y) = PF_Pixel16{0, static_cast<uint16_t>(1000 * x), static_cast<uint16_t>(3000 * y), 500};
    host.input.px16(4, 4) = PF_Pixel16{32768, 30001, 20001, 10001};
    host.input.px16(12, 4) = PF_Pixel16{24000, 5000, 15000, 25000};
    wholeFrameParams(host);

    EXPECT_EQ(renderOnce(host, true), PF_Err_NONE);
    // The next grid row would be 12, outside a frame 8 high, so a single row is reported.
    EXPECT_EQ(numbersOf(host, HostCall::Progress, 0), std::vector<int64_t>{4});
    expectWholeFrame<PF_Pixel16>(host,
                                 {
                                     {3, 3, {21844, 22500, 15000, 7500}},
                                     {4, 3, {32767, 26250, 17500, 8750}},
                                     {5, 3, {21845, 22500, 15000, 7500}},
                                     {3, 4, {32767, 26250, 17500, 8750}},
                                     {4, 4, {32768, 30001, 20001, 10001}},
                                     {5, 4, {32768, 26251, 17500, 8750}},
                                     {6, 4, {0, 15000, 10000, 5000}},
                                     {3, 5, {21844, 22500, 15000, 7500}},
                                     {4, 5, {32767, 26250, 17500, 8750}},
                                     {5, 5, {21845, 22500, 15000, 7500}},
                                     {11, 3, {16000, 3750, 11250, 18750}},
                                     {12, 3, {23999, 4374, 13124, 21874}},
                                     {13, 3, {15999, 3749, 11249, 18749}},
                                     {10, 4, {0, 2500, 7500, 12500}},
                                     {11, 4, {24000, 4375, 13125, 21875}},
                                     {12, 4, {24000, 5000, 15000, 25000}},
                                     {13, 4, {23999, 4374, 13124, 21874}},
                                     {11, 5, {16000, 3750, 11250, 18750}},
                                     {12, 5, {23999, 4374, 13124, 21874}},
                                     {13, 5, {15999, 3749, 11249, 18749}},
                                 },
                                 0x4000);
    const PF_EffectWorld depth = host.lastDisposedWorlds.at(0);
    auto entry = [&depth](int x, int y) {
        return *reinterpret_cast<const int32_t*>(static_cast<const uint8_t*>(depth.data) + y * depth.rowbytes + 4 * x);
    };
    // trunc((depth - radius) x 256) at the centres, one step less deep beside them.
    EXPECT_EQ(entry(4, 4), -500);
    // Entries count 256 to the unit, so -372 lies 128 entries, half a unit, from the centre's
    // -500.
    EXPECT_EQ(entry(5, 4), -372);
    EXPECT_EQ(entry(11, 4), -372);
    EXPECT_EQ(entry(12, 4), -500);
    // The left star's centre is at 8 - 4k = 4.00003. The point (5, 4) is 0.99997 away and inside
    // the inner disc; (3, 4) is 1.00003 away, in the rim, where the star leaves colour but no
    // depth entry.
    EXPECT_EQ(entry(3, 4), 1000000000);
    EXPECT_EQ(host.state().lastTime, 0);
    EXPECT_EQ(host.state().travel, 0.0);
}

// The same stars on an 8 x 8 layer of pixels twice as wide as high: the frame is
// 16 x 8 full-resolution units, column x of the layer is unit 2x, and the rim band
// is 1.5 units wide (the mean of 2 and 1).
TEST(FrameRender, WholeFrame8WideningPixels) {
    FakeHost host;
    host.setLayer(8, 8, false);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            host.input.px8(x, y) = PF_Pixel{0, static_cast<uint8_t>(30 * x), static_cast<uint8_t>(30 * y), 20};
    // Columns 2 and 6 are units 4 and 12, the two grid points. The other pixels have alpha 0, so
    // their colours can reach the output only through the blend.
    host.input.px8(2, 4) = PF_Pixel{255, 200, 100, 50};
    host.input.px8(6, 4) = PF_Pixel{180, 40, 80, 120};
    host.in.pixel_aspect_ratio = {2, 1};
    wholeFrameParams(host);

    EXPECT_EQ(renderOnce(host, false), PF_Err_NONE);
    expectWholeFrame<PF_Pixel>(host,
                               {
                                   {2, 3, {203, 174, 87, 43}},
                                   {2, 4, {255, 200, 100, 50}},
                                   {3, 4, {0, 100, 50, 25}},
                                   {2, 5, {203, 174, 87, 43}},
                                   {6, 3, {143, 34, 69, 104}},
                                   {5, 4, {0, 20, 40, 60}},
                                   {6, 4, {180, 40, 80, 120}},
                                   {6, 5, {143, 34, 69, 104}},
                               },
                               0x4000);
}

// Scatter, Phase, travel and Size carried through to the two stars of a 16 x 8
// frame (grid points (4, 4) and (12, 4), draws 1-6 and 7-12 from seed 1024),
// rendered cold at time 200: travel 131072, distance 131072 x 50 / 2400. Each
// star's centre, radius, depth and faded alpha follow from the draws by the
// pass's arithmetic; the picture must be the one those two splats make, in order.
TEST(FrameRender, ScatterPhaseTravelAndSizeReachTheStars) {
    // The values one splat is given, with the centre in frame units. The alpha is the source
    // pixel's 255 after fading, while the colours come from the layer unchanged.
    struct Star {
        double centreX, centreY, radius, depth;
        uint8_t alpha;
    };
    struct Case {
        const char* name;
        int32_t scatter, phase, size;  // whole units
        Star stars[2];
    };
    // Radius and depth of a row belong together: depth is D / 10 and the radius is 4k at Size 100,
    // 2k at Size 50. For the first star D = -23519.3, k = 65536 / 42016.7 = 1.55976 and 4k =
    // 6.239. Centres can lie outside the frame, as -3.26 and 17.12 do, and the star still reaches
    // into it.
    const Case cases[] = {
        {"Scatter 5, Phase 45, Size 100",
         5, 45, 100,
         {{0.4147500185551598, 2.3930962151240545, 6.239042516566542, -2351.9296426666674, 255},
          {13.328947763565683, 4.103248314976889, 6.28387961582964, -2381.909642666667, 255}}},
        {"Scatter 3, Phase 90, Size 50: both stars in the near fade",
         3, 90, 50,
         {{-3.2568132325133874, 2.4598370457940284, 4.983259443913343, -3923.3536426666674, 130},
          {17.120151509179365, 4.098930490268893, 5.0175741473673385, -3941.341642666668, 124}}},
    };
    const PF_Pixel colours[2] = {{255, 200, 100, 50}, {255, 40, 80, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected picture is made by calling splatStar directly, so this test checks what the
        // frame render hands to it, not the splat's own arithmetic.
        TestWorld wantOutput(16, 8, false);
        TestWorld wantDepth(16, 8, false);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                wantOutput.px8(x, y) = PF_Pixel{0, 0, 0, 0};
                // The reference has to start from what the render fills in before drawing, a
                // transparent output and an empty depth buffer; otherwise pixels no star touches
                // would differ.
                wantDepth.depth(x, y) = kDepthNothing;
            }
        const StarCanvas canvas{16, 8, 1, 1, 1, 1, 1};
        for (int i = 0; i < 2; ++i) {
            PF_Pixel colour = colours[i];
            colour.alpha = c.stars[i].alpha;
            // Both splats work on the same depth and output, so the second meets what the first
            // left, and swapping them could change the pixels where the stars overlap.
            splatStar(canvas, c.stars[i].radius, c.stars[i].centreX, c.stars[i].centreY, c.stars[i].depth, colour,
                      &wantDepth.world, &wantOutput.world);
        }

        FakeHost host;
        host.setLayer(16, 8, false);
        host.input.px8(4, 4) = colours[0];
        host.input.px8(12, 4) = colours[1];
        host.newSequenceState();
        host.in.current_time = 200;
        host.defs[kParamScatter].u.fd.value = c.scatter << 16;
        host.defs[kParamPhase].u.ad.value = c.phase << 16;
        host.defs[kParamSize].u.fd.value = c.size << 16;
        EXPECT_EQ(renderOnce(host, false), PF_Err_NONE);

        EXPECT_EQ(host.output.pixelBytes(), wantOutput.pixelBytes());
        const PF_EffectWorld depth = host.lastDisposedWorlds.at(0);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                const int32_t entry = *reinterpret_cast<const int32_t*>(static_cast<const uint8_t*>(depth.data) +
                                                                        y * depth.rowbytes + 4 * x);
                // The depth entries are compared as well because a wrong depth need not show in
                // the picture: it matters to the pixels only where the two stars meet.
                EXPECT_EQ(entry, wantDepth.depth(x, y)) << "depth at (" << x << ", " << y << ")";
            }
    }
}
