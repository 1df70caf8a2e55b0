// The page's host: frames in order take the effect's incremental path, and
// whatever the page changed between frames, each frame is the one a render
// of that frame alone gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/web_host.h"

using namespace gf;

namespace {

constexpr int32_t kWidth = 48, kHeight = 32;

std::vector<uint16_t> picture() {
    std::vector<uint16_t> s(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>((i * 37 + i / 4 * 11) % 256);
    return s;
}

struct Step {
    int64_t frame;
    double speed;  // the Speed control, in its own units
    uint32_t fpsNum = 24;
};

int speedIndex(const WebHost& host) {
    for (size_t i = 0; i < host.controls().size(); ++i)
        if (host.controls()[i].name == "Speed") return static_cast<int>(i);
    return -1;
}

WebFrameRequest request(const WebHost& host, const Step& step) {
    WebFrameRequest r;
    r.frame = step.frame;
    r.fpsNum = step.fpsNum;
    for (const WebControl& c : host.controls()) r.raws.push_back(c.dephault);
    r.raws[static_cast<size_t>(speedIndex(host))] = static_cast<int32_t>(step.speed * 65536.0);
    return r;
}

void startWithPicture(WebHost& host) {
    ASSERT_EQ(host.start(), "");
    ASSERT_GE(speedIndex(host), 0);
    ASSERT_EQ(host.setPicture(kWidth, kHeight, 8, picture()), "");
}

// The last step's frame rendered by a fresh host, alone.
std::string coldHash(const Step& step) {
    WebHost cold;
    startWithPicture(cold);
    EXPECT_EQ(cold.render(request(cold, step)), "");
    return cold.frameHash();
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool lastInOrder;  // the last frame follows the one before with the same values
};

TEST(WebHost, EveryFrameIsTheFrameAloneAndInOrderFramesSumNothingAgain) {
    const std::vector<Case> cases = {
        {"played in order", {{0, 1.5}, {1, 1.5}, {2, 1.5}, {3, 1.5}, {4, 1.5}, {5, 1.5}}, true},
        {"Speed changed before the next frame", {{8, 1.0}, {9, 1.0}, {10, -3.25}}, false},
        {"Speed changed and back", {{8, 1.0}, {9, 2.0}, {10, 1.0}}, false},
        {"frame rate changed before the next frame", {{8, 1.0}, {9, 1.0, 24}, {10, 1.0, 30}}, false},
        {"scrubbed back", {{20, 0.75}, {21, 0.75}, {6, 0.75}}, false},
        {"same frame again with a new Speed", {{12, 1.0}, {12, 4.5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebHost host;
        startWithPicture(host);
        int64_t before = 0;
        for (const Step& step : c.steps) {
            before = host.checkouts();
            ASSERT_EQ(host.render(request(host, step)), "");
        }
        const Step& last = c.steps.back();
        EXPECT_EQ(host.frameHash(), coldHash(last));
        const int64_t read = host.checkouts() - before;
        if (c.lastInOrder) EXPECT_EQ(read, 0) << "a frame in order summed Speed again";
        else EXPECT_GT(read, 0) << "the frame took the stored travel of other values";
    }
}

}  // namespace

// The page reaches the frames the command line does: past the frames
// hundredths of a frame held (21453 at 30000/1001), up to the last the host
// kit's smallest units hold, and no further.
TEST(WebHost, LongClipFramesRenderUpToTheKitsLastFrame) {
    const struct {
        const char* name;
        int64_t frame;
        uint32_t num, den;
        bool renders;
    } cases[] = {
        {"30000/1001 frame 21454", 21454, 30000, 1001, true},
        {"60000/1001 at 20 minutes", 72000, 60000, 1001, true},
        {"30000/1001 last frame", 2145338, 30000, 1001, true},
        {"30000/1001 one frame too far", 2145339, 30000, 1001, false},
        {"24 one frame too far", int64_t(1) << 30, 24, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebHost host;
        startWithPicture(host);
        WebFrameRequest r = request(host, Step{c.frame, 0.0});
        r.fpsNum = c.num;
        r.fpsDen = c.den;
        EXPECT_EQ(host.render(r).empty(), c.renders);
    }
}
