// Progress for logs and tools: plain lines at most every interval, one JSON
// object per frame, nothing at all for none, and a bar only for a terminal.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Renders frames in the order given through a display of that style.
std::string shown(ProgressStyle style, std::chrono::milliseconds every, const std::vector<int64_t>& order) {
    std::ostringstream err;
    ProgressDisplay display(err, style, static_cast<int64_t>(order.size()));
    display.lineEvery = every;
    for (int64_t frame : order) {
        display.beginFrame(frame);
        display.rows(5, 10);
        display.endFrame(frame);
    }
    return err.str();
}

TEST(Progress, JsonOneObjectPerFrameInTheOrderDone) {
    const std::vector<std::string> lines = linesOf(shown(ProgressStyle::json, std::chrono::hours(1), {12, 10, 11}));
    ASSERT_EQ(lines.size(), 3u);
    const std::regex object(R"(\{"frame":(\d+),"done":(\d+),"total":3,"rate":\d+\.\d{3},"eta":(null|\d+\.\d)\})");
    const char* frames[] = {"12", "10", "11"};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, object));
        EXPECT_EQ(m[1], frames[i]);
        EXPECT_EQ(m[2], std::to_string(i + 1));
    }
    EXPECT_EQ(lines.back().substr(lines.back().find("\"eta\"")), "\"eta\":0.0}") << "nothing left";
}

TEST(Progress, PlainLinesForALogAtMostOncePerInterval) {
    const struct {
        const char* name;
        ProgressStyle style;
        std::chrono::milliseconds every;
        size_t lines;
    } rows[] = {
        // Every frame but the last, whose place the summary takes.
        {"lines, no wait", ProgressStyle::lines, std::chrono::milliseconds(0), 3},
        {"lines, a fast run", ProgressStyle::lines, std::chrono::hours(1), 0},
        {"none", ProgressStyle::none, std::chrono::milliseconds(0), 0},
    };
    const std::regex line(R"(glimmerflight: \d/4 frames, \d+\.\d\d frames/s, (~\d+:\d\d left|time left unknown))");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = shown(row.style, row.every, {0, 1, 2, 3});
        const std::vector<std::string> lines = linesOf(text);
        EXPECT_EQ(lines.size(), row.lines) << text;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
            EXPECT_EQ(lines[i].rfind("glimmerflight: " + std::to_string(i + 1) + "/4 frames", 0), 0u) << lines[i];
        }
        EXPECT_EQ(text.find('\r'), std::string::npos) << "no bar in a log";
    }
}

TEST(Progress, TheBarRedrawsInPlace) {
    const std::string text = shown(ProgressStyle::bar, std::chrono::milliseconds(0), {0, 1});
    EXPECT_NE(text.find("\r[########################] 2/2 frames"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
