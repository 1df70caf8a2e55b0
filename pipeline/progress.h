// Progress of a render: a bar redrawn in place on a terminal, plain lines
// every few seconds for a log, or one JSON object per frame for tools; and
// the summary line after it.
#ifndef GLIMMERFLIGHT_PIPELINE_PROGRESS_H
#define GLIMMERFLIGHT_PIPELINE_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace gf {

// How progress is shown while frames render.
enum class ProgressStyle {
    none,   // nothing until the summary
    bar,    // one line redrawn in place (a terminal)
    lines,  // a plain line every lineEvery: frames done, rate, time left (a log)
    json,   // {"frame":F,"done":N,"total":T,"rate":R,"eta":S} per frame, one a line
};

struct ProgressDisplay {
    using Clock = std::chrono::steady_clock;

    std::ostream& err;
    ProgressStyle style;
    int64_t totalFrames;
    int64_t framesDone = 0;
    int64_t currentFrame = 0;
    int32_t rowsDone = 0, rowsTotal = 0;
    // The pre-roll before the first frame: frames rendered and discarded.
    int64_t prerollDone = 0, prerollTotal = 0;
    double prerollSeconds = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point lastDraw{};
    size_t lastLength = 0;
    std::chrono::milliseconds lineEvery{5000};
    Clock::time_point lastLine = start;

    ProgressDisplay(std::ostream& stream, ProgressStyle how, int64_t frames)
        : err(stream), style(how), totalFrames(frames) {}
    // The bar or nothing, as callers that know only whether there is a terminal ask.
    ProgressDisplay(std::ostream& stream, bool bar, int64_t frames)
        : ProgressDisplay(stream, bar ? ProgressStyle::bar : ProgressStyle::none, frames) {}

    // One more pre-roll frame of total done.
    void prerollFrame(int64_t done, int64_t total);
    void beginFrame(int64_t frame);
    void rows(int32_t current, int32_t total);
    // Frame (a frame number) is done and written or queued.
    void endFrame(int64_t frame);
    // Removes the bar so that a message can take its line.
    void clear();
    double elapsedSeconds() const;
    // "12 frames written in 3.40 s, 0.283 s per frame", with ", after a
    // pre-roll of 100 frames in 0.01 s" when there was one.
    std::string summary() const;

private:
    void draw(bool force);
    void report(int64_t frame);
};

}  // namespace gf

#endif
