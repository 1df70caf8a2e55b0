// Progress: a bar redrawn in place with carriage returns, or lines for logs
// and tools.
#include "pipeline/progress.h"

#include <cstdio>

namespace gf {

namespace {
// Rounds to the nearest second and counts a negative time as zero, so 59.6 reads "1:00" and not
// "0:60".
std::string clockText(double seconds) {
    if (seconds < 0) seconds = 0;
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    // Hours appear from 3600 s up, with minutes then padded: 3725 gives "1:02:05", while 75 gives
    // "1:15".
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}
}  // namespace

// Counts from construction, so any pre-roll is included; callers that want the render alone
// subtract prerollSeconds.
double ProgressDisplay::elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ProgressDisplay::prerollFrame(int64_t done, int64_t total) {
    prerollDone = done;
    prerollTotal = total;
    // Freezes the pre-roll's length at its last frame. It stays 0 when there is no pre-roll, so
    // the subtractions in report and summary need no special case.
    if (done == total) prerollSeconds = elapsedSeconds();
    // The forced draw at the end finds prerollDone equal to prerollTotal, so it already shows the
    // frame bar.
    draw(done == total);
}

void ProgressDisplay::beginFrame(int64_t frame) {
    currentFrame = frame;
    // Cleared before drawing, or the previous frame's rows would count as part of this one.
    rowsDone = 0;
    rowsTotal = 0;
    draw(true);
}

void ProgressDisplay::rows(int32_t current, int32_t total) {
    rowsDone = current;
    rowsTotal = total;
    draw(false);
}

void ProgressDisplay::endFrame(int64_t frame) {
    ++framesDone;
    rowsDone = rowsTotal;
    // The last frame skips the redraw limit, so the bar is sure to end full.
    draw(framesDone == totalFrames);
    report(frame);
}

void ProgressDisplay::report(int64_t frame) {
    // The bar is handled by draw, which returns for the two styles served here.
    if (style != ProgressStyle::lines && style != ProgressStyle::json) return;
    const Clock::time_point now = Clock::now();
    // Frames per second of the render itself, after any pre-roll.
    const double seconds = elapsedSeconds() - prerollSeconds;
    const double rate = seconds > 0 ? static_cast<double>(framesDone) / seconds : 0.0;
    const double left = static_cast<double>(totalFrames - framesDone);
    char text[200];
    if (style == ProgressStyle::json) {
        // The time left is null until there is a rate to estimate it from.
        char eta[32] = "null";
        // With 10 of 40 frames done in 5 s the rate is 2 and the time left 30 / 2 = 15.0.
        if (rate > 0) std::snprintf(eta, sizeof eta, "%.1f", left / rate);
        std::snprintf(text, sizeof text, "{\"frame\":%lld,\"done\":%lld,\"total\":%lld,\"rate\":%.3f,\"eta\":%s}",
                      static_cast<long long>(frame), static_cast<long long>(framesDone),
                      static_cast<long long>(totalFrames), rate, eta);
        err << text << '\n' << std::flush;
        return;
    }
    // A log gets a line every lineEvery, none for the last frame: the summary follows.
    if (framesDone >= totalFrames || now - lastLine < lineEvery) return;
    // Moves only when a line is printed. It begins at start, so the first line waits a full
    // lineEvery.
    lastLine = now;
    std::snprintf(text, sizeof text, "glimmerflight: %lld/%lld frames, %.2f frames/s, ", static_cast<long long>(framesDone),
                  static_cast<long long>(totalFrames), rate);
    err << text << (rate > 0 ? "~" + clockText(left / rate) + " left" : std::string("time left unknown")) << '\n'
        << std::flush;
}

void ProgressDisplay::clear() {
    // A zero lastLength means nothing is on the line, which makes a repeated call harmless.
    if (style != ProgressStyle::bar || lastLength == 0) return;
    err << '\r' << std::string(lastLength, ' ') << '\r' << std::flush;
    lastLength = 0;
}

void ProgressDisplay::draw(bool force) {
    if (style != ProgressStyle::bar) return;
    const Clock::time_point now = Clock::now();
    // Redraws at most every 100 ms unless forced, however often rows is called.
    if (!force && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;

    if (prerollDone < prerollTotal) {
        std::string line = "pre-roll " + std::to_string(prerollDone) + "/" + std::to_string(prerollTotal) +
                           " frames (1 x 1, discarded)  " + clockText(elapsedSeconds()) + " elapsed";
        // Measured before padding, so the next draw blanks only what this text covers: 44
        // characters after 50 get 6 spaces.
        const size_t length = line.size();
        if (length < lastLength) line += std::string(lastLength - length, ' ');
        err << '\r' << line << std::flush;
        lastLength = length;
        return;
    }

    double rowPart = rowsTotal > 0 ? static_cast<double>(rowsDone) / rowsTotal : 0.0;
    if (rowPart > 1.0) rowPart = 1.0;
    // 3 of 10 frames with row 50 of 100 gives 3.5, a fraction of 0.35.
    const double done = framesDone < totalFrames ? static_cast<double>(framesDone) + rowPart
                                                 : static_cast<double>(totalFrames);
    // A run of no frames shows a full bar instead of dividing by zero.
    const double fraction = totalFrames > 0 ? done / static_cast<double>(totalFrames) : 1.0;
    constexpr int kBarWidth = 24;
    // Rounds down, so 0.35 fills 8 of 24 cells and the bar is full only at the end.
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " +
                       std::to_string(framesDone) + "/" + std::to_string(totalFrames) + " frames";
    if (framesDone < totalFrames) {
        line += ", frame " + std::to_string(currentFrame);
        if (rowsTotal > 0) line += " row " + std::to_string(rowsDone) + "/" + std::to_string(rowsTotal);
    }
    const double elapsed = elapsedSeconds();
    line += "  " + clockText(elapsed) + " elapsed";
    // Needs some work done to divide by: 3.5 frames in 7 s with 6.5 to go gives 13 s.
    if (done > 0 && framesDone < totalFrames)
        line += ", ~" + clockText(elapsed / done * (static_cast<double>(totalFrames) - done)) + " left";
    const size_t length = line.size();
    if (length < lastLength) line += std::string(lastLength - length, ' ');
    err << '\r' << line << std::flush;
    lastLength = length;
}

std::string ProgressDisplay::summary() const {
    const double elapsed = elapsedSeconds();
    char text[160];
    const double rendering = elapsed - prerollSeconds;
    std::snprintf(text, sizeof text, "%lld frame%s written in %.2f s, %.3f s per frame",
                  static_cast<long long>(framesDone), framesDone == 1 ? "" : "s", rendering,
                  framesDone > 0 ? rendering / static_cast<double>(framesDone) : 0.0);
    // Copied out here because text is reused for the pre-roll part.
    std::string line = text;
    if (prerollTotal > 0) {
        std::snprintf(text, sizeof text, ", after a pre-roll of %lld frame%s in %.2f s",
                      static_cast<long long>(prerollTotal), prerollTotal == 1 ? "" : "s", prerollSeconds);
        line += text;
    }
    return line;
}

}  // namespace gf
