// A job turned back into the render arguments that parse to it, for the
// farm's chunk command lines.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/render_options.h"

namespace gf {

// Writes a RenderJob out as a list of arguments, one string per element with no shell quoting. An
// option appears only when its field says it was given or differs from its default, so the list
// stays short and the parser's defaults fill in the rest. The farm code relies on this twice:
// checkJob parses the list again, and runFarm makes the chunks' render command from it.
std::string colourText(const BackgroundColour& colour) {
    // Seven characters and the closing null: red 255, green 128, blue 0 gives "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// The unset marks differ by field: negative for the start numbers and crf, 0 for depth and the
// thread counts, an empty string for texts. A field whose default changes needs its test here
// changed too.
std::vector<std::string> argumentsFor(const RenderJob& job) {
    std::vector<std::string> args;
    // An input that reads as an option goes after "--", at the end.
    const bool inputLast = !job.input.empty() && job.input[0] == '-' && job.input != "-";
    // A lone "-" is not taken for an option, so it keeps its place at the front.
    if (!job.input.empty() && !inputLast) args.push_back(job.input);
    auto add = [&args](const char* option, const std::string& value) {
        args.push_back(option);
        args.push_back(value);
    };
    auto ratio = [](int64_t a, int64_t b, const char* separator) {
        return std::to_string(a) + separator + std::to_string(b);
    };
    if (!job.output.empty()) add("-o", job.output);
    if (job.framesGiven) add("--frames", ratio(job.firstFrame, job.lastFrame, ":"));
    if (job.fpsGiven) add("--fps", ratio(job.fpsNum, job.fpsDen, "/"));
    if (job.inputStart >= 0) add("--input-start", std::to_string(job.inputStart));
    // A name, when there is one, wins over the enum, which then holds only a filler value (see
    // takeColourSpace).
    const auto space = [](ColourSpace own, const std::string& name) {
        return name.empty() ? std::string(colourSpaceName(own)) : name;
    };
    if (job.inputColourGiven) add("--input-colorspace", space(job.inputColour, job.inputColourName));
    if (job.outputColourGiven) add("--output-colorspace", space(job.outputColour, job.outputColourName));
    if (job.outputStart >= 0) add("--output-start", std::to_string(job.outputStart));
    if (job.depth != 0) add("--depth", std::to_string(job.depth));
    for (int c = 0; c < kControlCount; ++c)
        if (!job.controlTexts[c].empty()) add(kControlOptions[c].option, job.controlTexts[c]);
    if (job.downsampleX != 1 || job.downsampleY != 1) add("--downsample", ratio(job.downsampleX, job.downsampleY, "x"));
    if (job.parNum != 1 || job.parDen != 1) add("--par", ratio(job.parNum, job.parDen, "/"));
    if (!job.effect.empty()) add("--effect", job.effect);
    if (job.maxPixels != kPngMaxPixels) add("--max-pixels", std::to_string(job.maxPixels));
    if (job.memoryLimit != 0) add("--memory-limit", std::to_string(job.memoryLimit));
    if (job.backgroundGiven) add("--background", colourText(job.background));
    if (job.crf >= 0) add("--crf", std::to_string(job.crf));
    if (job.chromaGiven) add("--chroma", job.chroma444 ? "444" : "420");
    if (job.jobs != 0) add("--jobs", std::to_string(job.jobs));
    if (job.renderThreads != 0) add("--render-threads", std::to_string(job.renderThreads));
    if (job.instances != 0) add("--instances", std::to_string(job.instances));
    if (job.pngCompression != kFrameDefaultCompression) add("--png-compression", std::to_string(job.pngCompression));
    if (job.exrCompression != ExrCompression::zip)
        add("--exr-compression", kExrCompressionNames[static_cast<int>(job.exrCompression)]);
    if (job.stats) args.push_back("--stats");
    if (job.preroll) args.push_back("--preroll");
    // The bar style is what "auto" parses to, so it is left out.
    if (job.progress == ProgressStyle::lines) add("--progress", "lines");
    if (job.progress == ProgressStyle::json) add("--progress", "json");
    if (job.quiet) args.push_back("--quiet");
    if (job.noOverwrite) args.push_back("--no-overwrite");
    if (inputLast) {
        args.push_back("--");
        args.push_back(job.input);
    }
    return args;
}

}  // namespace gf
