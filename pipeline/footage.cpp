// Inputs of every kind and outputs by ending.
#include "pipeline/footage.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "controls/numbers.h"
#include "pipeline/render_job.h"
#include "platform/platform.h"
#include "imageio/colour_spaces.h"
#include "imageio/still_input.h"
#include "imageio/world_image.h"

namespace gf {

// Turns the path a job names into a still, a numbered sequence or a clip, and delivers its frames
// as images or layers. openInput drives the opening: it sets the colour reading, opens the file,
// settles the job's rate and frame range, and checks them. For a clip, start must then run before
// frame or clipLayer, which both read through the reader it makes. The size learnt at opening is
// what later sequence frames are compared with. The remaining functions derive output formats,
// video settings, sound spans and messages from the settled job.
const char kSupportedEndings[] =
    ".png, .tif, .tiff, .exr, .dpx, .jpg, .jpeg (one file, or one per frame with %d or %0Nd), "
    ".mp4, .webm, .mov, .gif (one video)";

// Video endings are tried first, and still is filled only when video comes back as none, so
// callers must look at video before still.
HostError outputFormatFor(const std::string& path, VideoFormat& video, StillFormat& still) {
    video = videoFormatFor(path);
    if (video != VideoFormat::none) return HostError::none();
    if (stillFormatFor(path, still)) return HostError::none();
    return HostError::usage("-o: '" + path + "' has no output ending known here; the supported endings are " +
                            kSupportedEndings);
}

// Control i is paired with tracks[i], so tracks must be in the order of controls and hold an entry
// for each one printed. Every option must start with its two dashes, which are cut off.
std::string controlsText(const std::vector<ControlInfo>& controls, const ControlTrack* tracks, int64_t frame) {
    std::string text;
    for (size_t i = 0; i < controls.size() && i < size_t(kControlCount); ++i) {
        const int32_t raw = tracks[i].valueAt(static_cast<double>(frame));
        if (!text.empty()) text += ' ';
        text += controls[i].option.substr(2);  // without the "--"
        text += '=';
        text += controls[i].form == ControlForm::Integer ? std::to_string(raw) : formatFixed(raw);
    }
    return text;
}

namespace {

// Missing and unreadable paths both give false without throwing. Folders are not regular files, so
// they give false as well.
bool isExistingFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

// Footage that cannot be read as far as asked is the input's fault (exit 2),
// whatever the reader calls it; a stop stays a stop.
HostError asInputFault(HostError status) {
    // An interrupt passes through unchanged; turned into an input error, a user's stop would look
    // like a bad file.
    if (!status.failed() || status.isInterrupted()) return status;
    return HostError::input(std::move(status.message));
}

// Only width and height of image are read, so callers may pass an otherwise empty one.
std::string sizeMismatch(int64_t frame, const PngImage& image, int32_t width, int32_t height) {
    return "frame " + std::to_string(frame) + " of the input is " + std::to_string(image.width) + " x " +
           std::to_string(image.height) + " pixels, not " + std::to_string(width) + " x " + std::to_string(height) +
           " like its first; every frame of a sequence or clip must have one size";
}

}  // namespace

// The kind is decided in a fixed order: a folder is refused, an existing file with a clip's name
// is a clip, a path that does not exist but has a frame field is a sequence, and the rest is a
// still. An existing file literally named a%04d.png is therefore read as a still.
HostError FootageInput::open(const std::string& argument, int64_t inputStart, int64_t firstFrame, int64_t limitPixels,
                             const PngHeaderCheck& stillCheck) {
    path = argument;
    maxPixels = limitPixels;
    {
        std::error_code error;
        // Must come first: a folder is not a regular file, so it would otherwise fall through to
        // the sequence or still reader and fail with a less helpful message.
        if (std::filesystem::is_directory(std::filesystem::u8path(argument), error))
            return HostError::input(argument + " is a folder, not " + (isClipName(argument) ? "a clip" : "an image") +
                                    "; give a file, or a frame pattern such as " + argument + "/frame_%04d.png");
    }
    const bool exists = isExistingFile(argument);
    if (exists && isClipName(argument)) {
        kind = InputKind::clip;
        // Only ffprobe runs now, ffmpeg not before start(). Both are looked for here so that a
        // missing one is reported before any work is done.
        const std::string ffprobe = findProgramOnPath("ffprobe");
        ffmpeg = findProgramOnPath("ffmpeg");
        if (ffprobe.empty() || ffmpeg.empty())
            return HostError::input("the clip " + argument +
                                    " needs ffmpeg and ffprobe, which are not on the PATH; install them "
                                    "(on Debian: apt-get install ffmpeg) or give an image sequence");
        const HostError error = probeClip(ffprobe, argument, clip);
        if (error.failed()) return asInputFault(error);
        // Multiplied in 64 bits, since 65536 x 65536 is 4294967296 and would overflow 32.
        if (int64_t(clip.width) * clip.height > maxPixels)
            return HostError::input("cannot read the clip " + argument + ": " + std::to_string(clip.width) + " x " +
                                    std::to_string(clip.height) + " pixels is more than the " +
                                    std::to_string(maxPixels) + " accepted (--max-pixels)");
        width = clip.width;
        height = clip.height;
        deep = clip.deep;
        return HostError::none();
    }
    if (!exists && hasSequenceField(argument)) {
        kind = InputKind::sequence;
        SequencePattern pattern;
        HostError error = parseSequencePattern(argument, pattern);
        if (error.failed()) return asInputFault(error).within("input ");
        error = findSequence(pattern, inputStart, sequence);
        if (error.failed()) return asInputFault(error);
        // The size and depth come from the first frame the render reads.
        // firstFrame is the first file number asked for (-1: none asked).
        const int64_t probe =
            firstFrame >= sequence.first && firstFrame <= sequence.last ? firstFrame - sequence.first : 0;
        if (sequence.present.count(sequence.first + probe) == 0) return HostError::none();  // checkFrames names it
        error = readStillFile(sequence.pathOf(probe), first, maxPixels, stillCheck, floatColour());
        // Converted at once, because frame() later hands this picture out as it is. The depth
        // below is read after this step, which may raise an 8-bit picture to 16.
        if (!error.failed()) error = toEffectColour(first);
        if (error.failed()) return asInputFault(error);
        width = first.width;
        height = first.height;
        deep = first.bitDepth == 16;
        return HostError::none();
    }
    // Paths that do not exist and have no frame field end up here too, so the still reader is the
    // one to report them.
    kind = InputKind::still;
    HostError error = readStill(argument, first, maxPixels, stillCheck, floatColour());
    if (!error.failed()) error = toEffectColour(first);
    if (error.failed()) return asInputFault(error);
    width = first.width;
    height = first.height;
    deep = first.bitDepth == 16;
    return HostError::none();
}

// Converts image in place to sRGB encoding and overwrites clippedPixels with this picture's count.
// The first rule that fits wins: already encoded, then a named colour space, then the file's own
// declaration, then colour.
HostError FootageInput::toEffectColour(PngImage& image) {
    // The reader has already encoded these samples; converting again would apply the curve twice,
    // so only the count is taken over.
    if (image.effectEncoded) {
        clippedPixels = image.clippedPixels;
        return HostError::none();
    }
    if (!colourName.empty()) return toEffectFromColourSpace(image, colourName, clippedPixels);
    // sRGB-encoding dark light needs more than 8 bits: such a picture is
    // taken at 16.
    // A file that declares its encoding (a float TIFF) is read as it says.
    const ColourSpace from =
        !colourGiven && image.declaredColour >= 0 ? static_cast<ColourSpace>(image.declaredColour) : colour;
    // Multiplying by 257 spreads 0..255 exactly over 0..65535: 128 becomes 32896 and 255 becomes
    // 65535. The bit depth has to change with the samples, before convertColour works on the
    // picture.
    if (from != ColourSpace::srgb && image.bitDepth == 8) {
        for (uint16_t& v : image.samples) v = static_cast<uint16_t>(v * 257u);
        image.bitDepth = 16;
    }
    const int64_t fullScale = convertColour(image, from, ColourSpace::srgb);
    // A float file's own count, made before its samples were held at full
    // scale; in an integer file full scale is white, not clipped light,
    // unless the file holds linear light.
    clippedPixels = image.clippedPixels >= 0 ? image.clippedPixels : from == ColourSpace::linear ? fullScale : 0;
    return HostError::none();
}

// A still has no count of its own and gives 0; openInput returns before asking for one. A clip's
// count depends on the rate asked for, so that rate must be settled first.
int64_t FootageInput::frameCount(uint32_t fpsNum, uint32_t fpsDen) const {
    switch (kind) {
        case InputKind::still: return 0;
        case InputKind::sequence: return sequence.frameCount();
        case InputKind::clip: return clipFramesAt(clip, fpsNum, fpsDen);
    }
    return 0;
}

// Takes frames counted from 0, not file numbers, so a sequence's range must have been through
// toSequenceFrames. A still passes unchecked.
HostError FootageInput::checkFrames(int64_t firstFrame, int64_t lastFrame, uint32_t fpsNum, uint32_t fpsDen) const {
    if (kind == InputKind::sequence) {
        // Missing files are reported before any header is opened, so the size loop runs only over
        // a range that passed.
        const HostError error = checkSequenceFrames(sequence, firstFrame, lastFrame);
        if (error.failed()) return asInputFault(error);
        // One size throughout, from the files' headers, before any render.
        for (int64_t f = firstFrame; f <= lastFrame; ++f) {
            int32_t w = 0, h = 0;
            const HostError sizeError = readStillSize(sequence.pathOf(f), w, h);
            if (sizeError.failed()) return asInputFault(sizeError);
            // A width of 0 means that opening learnt no size, so there is nothing to compare with.
            if (width != 0 && (w != width || h != height)) {
                PngImage shown;
                shown.width = w;
                shown.height = h;
                return HostError::input(sizeMismatch(f, shown, width, height));
            }
        }
        return HostError::none();
    }
    if (kind == InputKind::clip) {
        const int64_t count = frameCount(fpsNum, fpsDen);
        const int64_t changed = firstFrameOfOtherSize(clip, fpsNum, fpsDen);
        // A negative value means the size never changes. If it changes at frame 50, asking for
        // 0..49 passes, 0..50 is refused naming frame 50, and 60..70 is refused naming 60, the
        // first frame asked for.
        if (changed >= 0 && changed <= lastFrame) {
            PngImage shown;
            shown.width = clip.changedWidth;
            shown.height = clip.changedHeight;
            return HostError::input(sizeMismatch(changed < firstFrame ? firstFrame : changed, shown, width, height));
        }
        // Frames count from 0, so with 240 frames 239 is the last one accepted and 240 is refused.
        if (lastFrame >= count)
            return HostError::input("--frames: frame " + std::to_string(lastFrame) +
                                    " is past the end; the input clip has " + std::to_string(count) + " frames at " +
                                    std::to_string(fpsNum) + "/" + std::to_string(fpsDen) + " frames per second (0.." +
                                    std::to_string(count - 1) + ")");
    }
    return HostError::none();
}

// Needed only for clips, where it must precede frame() and clipLayer(): both use reader without
// testing it. The thread count is set before the reader starts. Calling it again replaces the
// earlier reader.
HostError FootageInput::start(uint32_t fpsNum, uint32_t fpsDen, bool deepFrames, int64_t firstFrame) {
    if (kind != InputKind::clip) return HostError::none();
    reader = std::make_unique<ClipReader>();
    reader->threads = decoderThreads;
    return asInputFault(reader->start(ffmpeg, path, clip, fpsNum, fpsDen, deepFrames, firstFrame));
}

HostError FootageInput::frame(int64_t f, PngImage& image) {
    switch (kind) {
        // The image is left untouched: a still's picture stays in first, where open put it.
        case InputKind::still:
            return HostError::none();
        case InputKind::sequence: {
            std::string error;
            // The kept picture goes to the first call whatever f is, so that call must ask for the
            // frame open() probed, which is the job's first frame.
            if (!first.samples.empty()) {
                image = std::move(first);  // the frame read to learn the size
                // A moved-from image has no guaranteed contents. Resetting it makes the samples
                // surely empty, so the next call reads its own file.
                first = PngImage{};
            } else {
                // A frame of another size is refused from its header, before
                // its pixels take memory the run did not plan for.
                const auto sameSize = [&](int32_t w, int32_t h, int) {
                    // Before any size is known every header is accepted; the size is then taken
                    // from the picture just read.
                    if (width == 0 || (w == width && h == height)) return HostError::none();
                    PngImage shown;
                    shown.width = w;
                    shown.height = h;
                    return HostError::input(sizeMismatch(f, shown, width, height));
                };
                HostError read = readStillFile(sequence.pathOf(f), image, maxPixels, sameSize, floatColour());
                if (!read.failed()) read = toEffectColour(image);
                if (read.failed()) return asInputFault(read);
            }
            if (width == 0) {
                width = image.width;
                height = image.height;
            }
            // Compares the picture actually delivered, where the check above saw only a header.
            if (image.width != width || image.height != height)
                return HostError::input(sizeMismatch(f, image, width, height));
            return HostError::none();
        }
        case InputKind::clip:
            return asInputFault(reader->read(f, image));
    }
    return HostError::none();
}

namespace {

// One layer row from every step-th pixel of a clip row: RGBA of From
// samples (little-endian) to the world's ARGB of Out samples through
// convert, the conversions layerFromImage makes of the same samples.
template <typename From, typename Out, typename Convert>
void clipRowToLayer(const uint8_t* from, int32_t width, int32_t step, uint8_t* to, Convert convert) {
    // In bytes: four samples per pixel times the step. For 16-bit samples and step 2 that is 2 x 4
    // x 2 = 16.
    const size_t stride = size_t(step) * 4 * sizeof(From);
    for (int32_t x = 0; x < width; ++x, from += stride) {
        uint32_t rgba[4];
        for (int c = 0; c < 4; ++c) {
            // The two bytes are joined by hand, low byte first, so the result depends neither on
            // the machine's byte order nor on the row's alignment: 0x34, 0x12 gives 0x1234.
            rgba[c] = sizeof(From) == 1 ? from[c] : uint32_t(from[2 * c] | (from[2 * c + 1] << 8));
        }
        // Alpha moves from last to first, as the world's pixels are ARGB.
        const Out argb[4] = {convert(rgba[3]), convert(rgba[0]), convert(rgba[1]), convert(rgba[2])};
        std::memcpy(to + size_t(x) * sizeof argb, argb, sizeof argb);
    }
}

// The plain 8-bit row, every pixel: RGBA to ARGB is a byte turn of each
// pixel's little-endian word, which the compiler makes vector code.
void clipRowToLayer8(const uint8_t* from, int32_t width, uint8_t* to) {
    for (int32_t x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, from + size_t(x) * 4, 4);
        // Rotates the word by one byte. Bytes 01 02 03 04 load as 0x04030201, become 0x03020104
        // and are stored as 04 01 02 03, so alpha comes first. This holds only on a little-endian
        // machine.
        v = (v << 8) | (v >> 24);
        std::memcpy(to + size_t(x) * 4, &v, 4);
    }
}

}  // namespace

HostError FootageInput::clipLayer(int64_t f, int32_t downsampleX, int32_t downsampleY, bool deepLayer,
                                  HostWorld& layer) {
    // Rounded up, so that a last partial step keeps its pixel: 10 columns at a step of 3 give 4,
    // from columns 0, 3, 6 and 9. Both steps must be 1 or more. These locals hide the members of
    // the same name.
    const int32_t width = (reader->width + downsampleX - 1) / downsampleX;
    const int32_t height = (reader->height + downsampleY - 1) / downsampleY;
    // A layer of this size and depth again keeps its memory: every pixel is
    // written below, and the padding stays as it was made.
    if (layer.world.data == nullptr || layer.world.width != width || layer.world.height != height ||
        layer.deep() != deepLayer)
        layer.allocate(width, height, deepLayer);
    const bool sixteen = reader->deep;
    const auto takeRow = [&](int32_t y, const uint8_t* row) {
        // Drops the rows between steps. At a step of 3, rows 0, 3 and 6 land in layer rows 0, 1
        // and 2, which matches the rounded-up height above.
        if (y % downsampleY != 0) return;
        uint8_t* to = layer.row(y / downsampleY);
        // Chosen by the depths of the layer and the clip together, so each sample is converted
        // once, straight to its final depth.
        if (deepLayer && sixteen) {
            clipRowToLayer<uint16_t, uint16_t>(row, width, downsampleX, to, [](uint32_t v) { return png16ToWorld16(v); });
        } else if (deepLayer) {
            clipRowToLayer<uint8_t, uint16_t>(row, width, downsampleX, to, [](uint32_t v) { return png8ToWorld16(v); });
        } else if (sixteen) {
            clipRowToLayer<uint16_t, uint8_t>(row, width, downsampleX, to, [](uint32_t v) { return png16ToWorld8(v); });
        } else if (downsampleX == 1) {
            // The fast row has no step and copies neighbouring pixels, so it fits only when every
            // column is kept.
            clipRowToLayer8(row, width, to);
        } else {
            clipRowToLayer<uint8_t, uint8_t>(row, width, downsampleX, to,
                                             [](uint32_t v) { return static_cast<uint8_t>(v); });
        }
    };
    return asInputFault(reader->readRows(f, takeRow));
}

// Euclid's algorithm: 64/48 leaves the remainder 16, then 0, so both are divided by 16 to give
// 4/3. When both are 0 the divisor becomes 1, which avoids dividing by zero. num must not be
// negative, as it is widened to an unsigned value.
void lowestTerms(int32_t num, uint32_t den, int32_t& outNum, uint32_t& outDen) {
    uint64_t a = static_cast<uint64_t>(num), b = den;
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    const uint64_t g = a ? a : 1;
    outNum = static_cast<int32_t>(static_cast<uint64_t>(num) / g);
    outDen = static_cast<uint32_t>(den / g);
}

namespace {

// --frames as a sequence's own file numbers, made frames counted from its
// first file (the effect's time starts there).
HostError toSequenceFrames(const ImageSequence& sequence, RenderJob& options) {
    const std::string range = "; the sequence has frames " + std::to_string(sequence.first) + ".." +
                              std::to_string(sequence.last) + " (its file numbers)";
    if (options.firstFrame < sequence.first)
        return HostError::input("--frames: frame " + std::to_string(options.firstFrame) +
                                " lies before the sequence's first" + range);
    if (options.lastFrame > sequence.last)
        return HostError::input("--frames: frame " + std::to_string(options.lastFrame) + " is past the end" + range);
    // Shifted only after both bounds have passed, so a refusal leaves the range as typed. With
    // files 101 to 200, frames 110..120 become 9..19.
    options.firstFrame -= sequence.first;
    options.lastFrame -= sequence.first;
    return HostError::none();
}

}  // namespace

// What is added to a job frame to number its output. With outputStart 1 and first frame 9 it is
// -8, so frame 9 is written as 1; without a start, a sequence from file 101 writes frame 9 as 110.
// It reads firstFrame, so settle the range first.
int64_t outputNumberOffset(const RenderJob& options) {
    if (options.outputStart >= 0) return options.outputStart - options.firstFrame;
    return options.frameNumberBase;
}

// Changes options as it goes: rate, then frames, then number base and offset, each step using the
// ones before. A failure can leave them partly settled, so such a job should not be run on.
HostError openInput(RenderJob& options, FootageInput& input, const PngHeaderCheck& stillCheck, bool listOnly) {
    // The colour fields are set before open(), because open() already converts the first picture
    // with them.
    input.colour = options.inputColourGiven ? options.inputColour : conventionalColourSpace(options.input);
    input.colourGiven = options.inputColourGiven;
    input.colourName = options.inputColourName;
    // At this point firstFrame is still a sequence's file number, which is the form open()
    // expects.
    HostError error = input.open(options.input, options.inputStart, options.framesGiven ? options.firstFrame : -1,
                                 options.maxPixels, stillCheck);
    if (error.failed()) return error;
    // A still leaves here with the job's own rate and range unchanged; the checks below are for
    // sequences and clips.
    if (input.still()) {
        if (options.inputStart >= 0) return HostError::input("--input-start applies only to an image sequence");
        options.pattern.offset = outputNumberOffset(options);
        return HostError::none();
    }
    if (input.kind == InputKind::clip && options.inputStart >= 0)
        return HostError::input("--input-start applies only to an image sequence");
    if (input.kind == InputKind::clip && options.inputColourGiven &&
        (options.inputColour != ColourSpace::srgb || !options.inputColourName.empty()))
        return HostError::input("--input-colorspace applies only to stills and image sequences; a clip's colours are "
                                "read as its tags say");
    if (input.kind == InputKind::clip && !options.fpsGiven) {
        if (input.clip.fpsNum > 42949672u || input.clip.fpsDen > 21474836u)
            return HostError::input("the clip's frame rate " + std::to_string(input.clip.fpsNum) + "/" +
                                    std::to_string(input.clip.fpsDen) + " is beyond the host's time base; give --fps");
        // Must come before the frame count below, which is worked out at this rate.
        options.fpsNum = input.clip.fpsNum;
        options.fpsDen = input.clip.fpsDen;
    }
    // Without --frames the whole input is taken: 240 frames give 0..239. A range given for a clip
    // already counts from 0 and needs no shift.
    if (!options.framesGiven) {
        options.firstFrame = 0;
        options.lastFrame = input.frameCount(options.fpsNum, options.fpsDen) - 1;
    } else if (input.kind == InputKind::sequence) {
        error = toSequenceFrames(input.sequence, options);
        if (error.failed()) return error;
    }
    if (input.kind == InputKind::sequence) options.frameNumberBase = input.sequence.first;
    options.pattern.offset = outputNumberOffset(options);
    error = input.checkFrames(options.firstFrame, options.lastFrame, options.fpsNum, options.fpsDen);
    if (error.failed()) return error;
    // One path without a frame field can hold a single still or a whole video, but not several
    // stills. A listing writes no frames, so it is exempt.
    if (options.video == VideoFormat::none && !options.pattern.hasField && options.lastFrame != options.firstFrame &&
        !listOnly)
        return HostError::input(
            "-o: the input has " + std::to_string(options.lastFrame - options.firstFrame + 1) +
            " frames, which need a frame field (%d or %0Nd) in the output path, or pick one with --frames");
    return asInputFault(checkFrameTimes(options));
}

// The sound fields are left at their defaults; clipAudioSpan fills them. The picture is made
// opaque when a background was asked for, and also when the format cannot store alpha.
VideoSettings videoSettingsFor(const RenderJob& job, int32_t width, int32_t height, bool deep) {
    VideoSettings settings;
    settings.format = job.video;
    settings.width = width;
    settings.height = height;
    settings.deep = deep;
    settings.opaque = job.backgroundGiven || !videoFormatHasAlpha(job.video);
    settings.background = job.background;
    settings.fpsNum = job.fpsNum;
    settings.fpsDen = job.fpsDen;
    settings.crf = job.crf;
    settings.chroma444 = job.chroma444;
    lowestTerms(job.parNum, job.parDen, settings.parNum, settings.parDen);
    return settings;
}

// Leaves settings untouched when there is no clip or the clip has no sound, so it can be called
// for every input.
void clipAudioSpan(const FootageInput& input, int64_t firstFrame, int64_t lastFrame, uint32_t fpsNum, uint32_t fpsDen,
                   VideoSettings& settings) {
    if (input.kind != InputKind::clip || input.clip.audioCodecs.empty()) return;
    const int64_t frames = lastFrame - firstFrame + 1;
    settings.audioSource = input.path;
    settings.audioCodecs = input.clip.audioCodecs;
    // The sound's time counts from the file's start, the frames from the
    // first picture's, which may come later.
    const double pictureStart = input.clip.startSeconds - input.clip.formatStartSeconds;
    // Frames 48..95 at 24/1, with pictures starting 0.5 s into the file, give a start of 48 / 24 +
    // 0.5 = 2.5 s and a length of 2 s. A negative difference counts as 0. Converting to double
    // first keeps the fractions.
    settings.audioStart = double(firstFrame) * fpsDen / fpsNum + (pictureStart > 0 ? pictureStart : 0);
    settings.audioSeconds = double(frames) * fpsDen / fpsNum;
}

// Empty when there is nothing to tell. Each sequence frame read from its file overwrites
// clippedPixels, so ask before reading on if the words about the first frame are to hold.
std::string inputNote(const FootageInput& input, const RenderJob& options) {
    if (input.kind != InputKind::clip && input.clippedPixels > 0)
        return std::to_string(input.clippedPixels) + " pixels of " +
               (input.kind == InputKind::still ? std::string("the input") : std::string("its first frame")) +
               " hold light at or above 1.0, which the effect's samples clip to 1.0";
    if (input.kind != InputKind::clip || !input.clip.variableRate()) return {};
    char text[256];
    // The rate is printed upside down to give a frame's time: at 25/1, frame 50 shows what the
    // clip shows at 50 x 1/25 = 2 s.
    std::snprintf(text, sizeof text,
                  "the clip's frame rate varies (%.3f frames per second on average, %u/%u nominal); frame f shows "
                  "what it shows at f x %u/%u s, %lld frames in all",
                  double(input.clip.averageNum) / input.clip.averageDen, input.clip.fpsNum, input.clip.fpsDen,
                  options.fpsDen, options.fpsNum,
                  static_cast<long long>(input.frameCount(options.fpsNum, options.fpsDen)));
    return text;
}

// A video is a single file, so only one path is tested; stills are tested for every frame. The
// paths use the pattern's offset, so openInput must have run. A path that cannot be examined
// counts as absent.
HostError checkNoOverwrite(const RenderJob& options) {
    const int64_t last = options.video == VideoFormat::none ? options.lastFrame : options.firstFrame;
    if (options.noOverwrite) {
        for (int64_t frame = options.firstFrame; frame <= last; ++frame) {
            const std::string path = options.pattern.pathFor(frame);
            std::error_code ignored;
            if (std::filesystem::exists(std::filesystem::u8path(path), ignored))
                return HostError::usage(path + " exists and --no-overwrite keeps it; nothing rendered");
        }
    }
    return HostError::none();
}

}  // namespace gf

