// Progress for logs and tools: plain lines at most every interval, one JSON
// object per frame, nothing at all for none, and a bar only for a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/progress.h"

using namespace gf;

namespace {

// Splits on newlines only. Text that ends in a newline gives no extra empty entry, and a last
// piece without one still counts as a line, so empty text gives an empty list.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Renders frames in the order given through a display of that style.
std::string shown(ProgressStyle style, std::chrono::milliseconds every, const std::vector<int64_t>& order) {
    // The stream is declared before the display that writes to it, so it outlives the display. The
    // text is copied out while the display still exists, so nothing written during its destruction
    // would appear in the result.
    std::ostringstream err;
    // The total is the number of frames in the list, not the highest frame number: frames 12, 10
    // and 11 make a total of 3.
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
    // The interval of an hour shows that JSON output is not held back by it: three frames still
    // give three lines.
    const std::vector<std::string> lines = linesOf(shown(ProgressStyle::json, std::chrono::hours(1), {12, 10, 11}));
    ASSERT_EQ(lines.size(), 3u);
    const long long frames[] = {12, 10, 11};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        long long frame = -1, done = -1, total = -1;
        double rate = -1;
        char eta[16] = "", end = 0;
        // The eta is read as text because it may be a number or null. At most 15 characters are
        // taken, leaving room for the terminator, and a result of 6 means the closing brace was
        // reached too.
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "{\"frame\":%lld,\"done\":%lld,\"total\":%lld,\"rate\":%lf,\"eta\":%15[^}]%c",
                              &frame, &done, &total, &rate, eta, &end),
                  6);
        EXPECT_EQ(end, '}');
        EXPECT_EQ(lines[i].back(), '}');
        EXPECT_EQ(frame, frames[i]);
        EXPECT_EQ(done, static_cast<long long>(i + 1));
        EXPECT_EQ(total, 3);
        EXPECT_GE(rate, 0.0);
        double seconds = -1;
        EXPECT_TRUE(std::string(eta) == "null" || std::sscanf(eta, "%lf", &seconds) == 1) << eta;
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

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = shown(row.style, row.every, {0, 1, 2, 3});
        const std::vector<std::string> lines = linesOf(text);
        EXPECT_EQ(lines.size(), row.lines) << text;
        for (size_t i = 0; i < lines.size(); ++i) {
            // "glimmerflight: 2/4 frames, 812.50 frames/s, ~0:00 left"
            int done = 0, total = 0, minutes = -1, secs = -1;
            double rate = -1;
            // A line without an estimate stops matching at the tilde, so three values are read
            // instead of five.
            const int read = std::sscanf(lines[i].c_str(), "glimmerflight: %d/%d frames, %lf frames/s, ~%d:%d left",
                                         &done, &total, &rate, &minutes, &secs);
            // The phrase is 17 characters long. The size test comes first because the subtraction
            // would wrap around on a shorter line.
            const bool unknown = lines[i].size() > 17 && lines[i].compare(lines[i].size() - 17, 17, "time left unknown") == 0;
            EXPECT_TRUE(read == 5 || (read == 3 && unknown)) << lines[i];
            EXPECT_EQ(done, static_cast<int>(i + 1)) << lines[i];
            EXPECT_EQ(total, 4);
            // The scan accepts extra spaces before numbers, so the start of the line is also
            // compared exactly.
            EXPECT_EQ(lines[i].rfind("glimmerflight: " + std::to_string(i + 1) + "/4 frames", 0), 0u) << lines[i];
        }
        EXPECT_EQ(text.find('\r'), std::string::npos) << "no bar in a log";
    }
}

TEST(Progress, TheBarRedrawsInPlace) {
    const std::string text = shown(ProgressStyle::bar, std::chrono::milliseconds(0), {0, 1});
    // The carriage return at the start is what redraws the bar over itself. With both frames done,
    // all 24 cells are filled.
    EXPECT_NE(text.find("\r[########################] 2/2 frames"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
