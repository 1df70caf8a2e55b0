// Numbered image files read as the frames of one input: the name pattern,
// the numbers present in its folder, and the frames a render asks for.
#ifndef GLIMMERFLIGHT_IMAGEIO_IMAGE_SEQUENCE_H
#define GLIMMERFLIGHT_IMAGEIO_IMAGE_SEQUENCE_H

#include <cstdint>
#include <set>
#include <string>

#include "hostkit/host_error.h"

namespace gf {

// A file name with one number field: "%d", "%0Nd" (N 1..9, zero-padded to N
// digits) or a run of N '#' (the same as "%0Nd"); "%%" is a percent sign.
// The field must lie in the file's name, not in its folder.
struct SequencePattern {
    std::string prefix, suffix;
    int width = 0;  // zero-padded width, 0 for "%d"

    std::string pathFor(int64_t number) const;
};

// True when text has a number field ("%d", "%0Nd" or '#'). An input that
// names an existing file is a still whatever its name holds; the caller checks
// that first.
bool hasSequenceField(const std::string& text);
// Returns none on success, otherwise a usage error saying why.
HostError parseSequencePattern(const std::string& text, SequencePattern& pattern);

struct ImageSequence {
    SequencePattern pattern;
    int64_t first = 0;  // the number read for frame 0
    int64_t last = 0;   // the highest number present
    std::set<int64_t> present;

    int64_t frameCount() const { return last - first + 1; }
    std::string pathOf(int64_t frame) const { return pattern.pathFor(first + frame); }
};

// Lists the pattern's folder for the files it names exactly (a number written
// as the pattern writes it, so "%04d" finds "0007" but not "07" or "00007").
// first is start when start >= 0, otherwise the lowest number present.
// Returns none on success, otherwise an input error saying why (no such folder,
// no file of the pattern, nothing from start on).
HostError findSequence(const SequencePattern& pattern, int64_t start, ImageSequence& sequence);

// Frames firstFrame..lastFrame must all be there: asking past the end is
// refused with the number of frames the sequence has, a gap inside with the
// missing file's name (input; usage for a frame past the end). Returns none
// when every file is present.
HostError checkSequenceFrames(const ImageSequence& sequence, int64_t firstFrame, int64_t lastFrame);

}  // namespace gf

#endif
