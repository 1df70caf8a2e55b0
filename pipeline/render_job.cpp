// The render job: its output pattern, its frame times, its controls set
// from what the effect registered, and comparison.
#include "pipeline/render_job.h"

namespace gf {

std::string FramePattern::pathFor(int64_t frame) const {
    // Without a field the parser puts the whole path in prefix and leaves suffix empty.
    if (!hasField) return prefix;
    std::string number = std::to_string(frame + offset);
    // The width is a minimum: frame 5 with offset 1001 and width 6 gives "001006", while 100 with
    // width 2 stays "100". Width 0 never pads.
    if (number.size() < static_cast<size_t>(width)) number.insert(0, static_cast<size_t>(width) - number.size(), '0');
    return prefix + number + suffix;
}

// Splits the path around its frame field in one pass. The result is built locally, so pattern is
// untouched on failure; on success it is replaced whole, which puts offset back to 0.
HostError parseFramePattern(const std::string& path, FramePattern& pattern) {
    FramePattern result;
    // Where literal characters go: prefix until a field is found, suffix after it.
    std::string* part = &result.prefix;
    // A run of '#' is a zero-padded field as in an input sequence, except in
    // a video's file name, which has no frame field.
    const bool hashes = videoFormatFor(path) == VideoFormat::none;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        // In a video's name '#' is copied as ordinary text, though the percent forms below are
        // still parsed.
        if (c == '#' && hashes) {
            size_t end = i;
            while (end + 1 < path.size() && path[end + 1] == '#') ++end;
            const size_t width = end - i + 1;
            // The same limit as the single digit N allows in "%0Nd".
            if (width > 9) return HostError::usage("-o: '" + path + "': more than 9 '#' in a frame field");
            if (result.hasField) return HostError::usage("-o: '" + path + "' has more than one frame field");
            result.hasField = true;
            result.width = static_cast<int>(width);
            part = &result.suffix;
            // Stops on the run's last '#', as the loop steps past it. "shot_####.png" gives prefix
            // "shot_", width 4 and suffix ".png".
            i = end;
            continue;
        }
        if (c != '%') {
            *part += c;
            continue;
        }
        // Tested before the field forms, so "100%%_%d" gives the prefix "100%_" and then a field.
        if (i + 1 < path.size() && path[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        // A frame field: "%d" or "%0Nd".
        size_t j = i + 1;
        int width = 0;
        if (j < path.size() && path[j] == '0') {
            // Exactly one digit from 1 to 9 may follow the zero: "%04d" gives width 4, while
            // "%00d" and "%010d" are refused. The bound on j + 2 covers all three reads.
            if (j + 2 < path.size() && path[j + 1] >= '1' && path[j + 1] <= '9' && path[j + 2] == 'd') {
                width = path[j + 1] - '0';
                // Leaves j on the 'd', where plain "%d" has it too, so both forms end alike.
                j += 2;
            } else {
                return HostError::usage("-o: '" + path +
                                        "': a frame field is %d or %0Nd with N 1..9 (%% for a percent sign)");
            }
        } else if (!(j < path.size() && path[j] == 'd')) {
            return HostError::usage("-o: '" + path +
                                    "': a frame field is %d or %0Nd with N 1..9 (%% for a percent sign)");
        }
        // hasField is shared with the '#' form, so a mix such as "##_%d" is refused as well.
        if (result.hasField) return HostError::usage("-o: '" + path + "' has more than one frame field");
        result.hasField = true;
        result.width = width;
        part = &result.suffix;
        i = j;
    }
    // An empty prefix is fine when a field supplies the name, as in "%d.png".
    if (result.prefix.empty() && !result.hasField) return HostError::usage("-o: empty output path");
    pattern = std::move(result);
    return HostError::none();
}

HostError checkFrameTimes(const RenderJob& o) {
    // Every frame's host time must fit a signed 32-bit integer.
    const TimeUnits units = o.timeUnits();
    // Only the run's highest frame number is tested, and the message gives the last one that would
    // fit at this rate.
    if (!units.reaches(o.lastFrame))
        return HostError::usage("--frames: frame " + std::to_string(o.lastFrame) + " at --fps " + std::to_string(o.fpsNum) + "/" +
               std::to_string(o.fpsDen) + " lies beyond the host's time range (the last frame at this rate is " +
               std::to_string(units.lastFrame()) + ")");
    return HostError::none();
}

// Texts, tracks and registered controls are matched by index. frameNumberBase must be set before
// this runs, since it is subtracted from the keys. Tracks set before a failure keep their new
// values.
HostError resolveControls(const std::vector<ControlInfo>& controls, RenderJob& options) {
    for (int c = 0; c < kControlCount; ++c) {
        // Checked per index, so controls registered beyond kControlCount are ignored.
        if (static_cast<size_t>(c) >= controls.size())
            return HostError::usage("the effect registered too few controls");
        ControlTrack& track = options.tracks[c];
        if (options.controlTexts[c].empty()) {
            // One key at frame 0 holds the default. It is already in the job's own numbering, so
            // it skips the shift below.
            track.keys = {{0, controls[static_cast<size_t>(c)].rawDefault}};
            continue;
        }
        // The parsed keys are then moved to count from frame 0: with a base of 1001, a key given
        // at 1010 lands on 9.
        const HostError error = parseControlTrack(controls[static_cast<size_t>(c)], options.controlTexts[c], track);
        if (error.failed()) return error;
        // Keyframes are numbered as --frames is: a sequence's own numbers.
        for (Keyframe& key : track.keys) key.frame -= options.frameNumberBase;
    }
    return HostError::none();
}

// Fields are listed by hand, so one added to RenderJob must be added here or differences in it go
// unnoticed. Texts and tracks both count: a job with resolved controls differs from the same job
// before resolveControls gave it keys.
bool operator==(const RenderJob& a, const RenderJob& b) {
    for (int c = 0; c < kControlCount; ++c) {
        if (a.controlTexts[c] != b.controlTexts[c]) return false;
        const std::vector<Keyframe>& ka = a.tracks[c].keys;
        const std::vector<Keyframe>& kb = b.tracks[c].keys;
        // Equal sizes are established first, as the loop indexes both lists with one counter.
        if (ka.size() != kb.size()) return false;
        for (size_t k = 0; k < ka.size(); ++k)
            if (ka[k].frame != kb[k].frame || ka[k].raw != kb[k].raw) return false;
    }
    const FramePattern& pa = a.pattern;
    const FramePattern& pb = b.pattern;
    // Paths are compared as text, so two spellings of one file make the jobs differ.
    return a.input == b.input && a.output == b.output && pa.prefix == pb.prefix && pa.suffix == pb.suffix &&
           pa.hasField == pb.hasField && pa.width == pb.width && pa.offset == pb.offset &&
           a.firstFrame == b.firstFrame && a.lastFrame == b.lastFrame && a.fpsNum == b.fpsNum &&
           a.fpsDen == b.fpsDen && a.depth == b.depth && a.downsampleX == b.downsampleX &&
           a.downsampleY == b.downsampleY && a.parNum == b.parNum && a.parDen == b.parDen && a.effect == b.effect &&
           a.video == b.video && a.still == b.still && a.framesGiven == b.framesGiven && a.fpsGiven == b.fpsGiven &&
           a.inputStart == b.inputStart && a.inputColourGiven == b.inputColourGiven &&
           a.outputColourGiven == b.outputColourGiven && a.inputColour == b.inputColour &&
           a.outputColour == b.outputColour && a.inputColourName == b.inputColourName &&
           a.outputColourName == b.outputColourName && a.outputStart == b.outputStart &&
           a.frameNumberBase == b.frameNumberBase && a.crf == b.crf && a.chroma444 == b.chroma444 &&
           a.chromaGiven == b.chromaGiven && a.noOverwrite == b.noOverwrite &&
           a.backgroundGiven == b.backgroundGiven && a.background.red == b.background.red &&
           a.background.green == b.background.green && a.background.blue == b.background.blue &&
           a.maxPixels == b.maxPixels && a.jobs == b.jobs && a.renderThreads == b.renderThreads &&
           a.instances == b.instances && a.memoryLimit == b.memoryLimit && a.pngCompression == b.pngCompression &&
           a.exrCompression == b.exrCompression &&
           a.stats == b.stats && a.preroll == b.preroll && a.quiet == b.quiet && a.progress == b.progress;
}

}  // namespace gf
