// The progress bar on a terminal and the summary line after a render.
#ifndef GLIMMERFLIGHT_CLI_PROGRESS_H
#define GLIMMERFLIGHT_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

struct ProgressDisplay {
    using Clock = std::chrono::steady_clock;

    std::ostream& err;
    bool showBar;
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

    ProgressDisplay(std::ostream& stream, bool bar, int64_t frames) : err(stream), showBar(bar), totalFrames(frames) {}

    // One more pre-roll frame of total done.
    void prerollFrame(int64_t done, int64_t total);
    void beginFrame(int64_t frame);
    void rows(int32_t current, int32_t total);
    void endFrame();
    // Removes the bar so that a message can take its line.
    void clear();
    double elapsedSeconds() const;
    // "12 frames written in 3.40 s, 0.283 s per frame", with ", after a
    // pre-roll of 100 frames in 0.01 s" when there was one.
    std::string summary() const;

private:
    void draw(bool force);
};

#endif
