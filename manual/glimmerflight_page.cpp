// What the manual page of glimmerflight says beyond its commands and
// options: the description, exit statuses, environment, files and examples.
#include "manual/glimmerflight_page.h"

#include <cctype>
#include <set>
#include <stdexcept>

#include "imageio/still_input_decoder.h"
#include "imageio/still_library.h"

namespace gf {

namespace {

// Every option word (-o, --depth) in a command line or a text.
std::set<std::string> optionWords(const std::string& text) {
    std::set<std::string> words;
    for (size_t i = 0; i < text.size(); ++i) {
        // A dash starts an option at the beginning of the text or after a blank, so the one in
        // 95=-1 or in a file name is passed over. A newline does not count as a blank: an option
        // on a continued line is found because the line is indented.
        const bool starts = text[i] == '-' && (i == 0 || text[i - 1] == ' ');
        if (!starts) continue;
        size_t end = i + 1;
        // The second dash is optional, so -o and --depth go through the same scan, and nameStart
        // points at the first character after the dashes.
        if (end < text.size() && text[end] == '-') ++end;
        const size_t nameStart = end;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        // The name must begin with a letter. A bare -- has no name and -1 begins with a digit, so
        // neither is taken for an option.
        if (end > nameStart && std::isalpha(static_cast<unsigned char>(text[nameStart]))) {
            words.insert(text.substr(i, end - i));
        }
        // The scan stopped at the end of the text or at a character that is neither a letter, a
        // digit nor a dash, so the loop's own increment skips nothing that could start an option.
        // In "--fps=30" it stops at the equals sign and the word kept is "--fps".
        i = end;
    }
    return words;
}

}  // namespace

std::map<std::string, std::string> glimmerflightCommandSummaries() {
    return {
        {"render",
         "Renders frames of the effect applied to INPUT (a picture, an image sequence or a clip), at the controls "
         "and keyframes that the options give, into still files named by OUTPUT or into one video. The effect "
         "module is loaded once and driven as a host would drive it."},
        {"--help", "Prints the usage: the commands and every render option, with the ranges and defaults of the "
                   "effect's controls as the effect module reports them."},
        {"--version", "Prints the program's version."},
    };
}

std::vector<std::string> glimmerflightAbout() {
    return {
        "Glimmerflight turns the pixels of a picture into a field of soft, depth-sorted stars that fly towards "
        "the viewer: each cell of a grid laid over the picture becomes one star with the colour of that pixel.",
        "glimmerflight, the command-line host of the effect module, reads a picture, an image sequence or a "
        "video clip, has the effect render it frame by frame, and writes PNG, TIFF, OpenEXR, DPX or JPEG frames "
        "or, through ffmpeg, one video. The module is the same effect code as the Windows plug-in and the "
        "frei0r filter for ffmpeg, MLT and GStreamer, and the same command line always writes the same bytes.",
    };
}

// The facts supply what depends on the program and its installation, and the prose is fixed here.
// The options and examples must be filled in before the check at the end, which reads them back
// from the page.
ManualPage glimmerflightPage(const GlimmerflightFacts& facts) {
    ManualPage page;
    page.program = "glimmerflight";
    page.version = facts.version;
    page.date = facts.date;
    page.summary = "render the Glimmerflight star field effect from pictures, sequences or clips into frames or "
                   "videos";
    page.description = glimmerflightAbout();
    std::string inputs = "INPUT is one of these.";
    // Each kind adds one sentence to the paragraph: the term "picture" with the text "a still
    // file" gives " Picture: a still file." The text must therefore come without a closing dot.
    for (const ManualEntry& kind : facts.inputKinds) {
        std::string name = kind.term;
        // An empty term has no first character to change. The cast to unsigned char is needed
        // because toupper is undefined for negative char values.
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        inputs += " " + name + ": " + kind.text + ".";
    }
    page.description.push_back(inputs);
    // The endings are set in the middle of a sentence, so they too must come without a closing
    // dot.
    page.description.push_back("OUTPUT is named by its ending: " + facts.outputEndings +
                               ". Missing folders of OUTPUT are made, and the summary names them.");
    page.description.push_back(
        "Frames are RGBA with straight colour where the format keeps alpha, at the input's bits per channel "
        "unless --depth says otherwise. Each file is written under a temporary name and then renamed, so that a "
        "frame is either complete or absent. On a terminal a progress bar runs on the standard error; elsewhere "
        "a line every few seconds says how many frames are done (see --progress).");
    page.commands = facts.commands;
    page.commandOptions = facts.commandOptions;
    page.options = facts.options;
    page.optionNotes = {
        "Each control option takes one value or keyframes FRAME=VALUE[,FRAME=VALUE...] (frames ascending), "
        "interpolated linearly between keys and held before the first and after the last. An option takes its "
        "value as the next argument or after an equals sign (--fps=30); -- ends the options of render.",
    };
    page.exitStatus = facts.exitStatus;
    page.environment = {
        {"PATH", "Where ffmpeg is looked for when the output is a video; entries that are not absolute folders "
                 "are skipped, so a program in the current folder is never run. No variable is needed to find "
                 "the effect module."},
        {"OCIO", "The OpenColorIO configuration whose colour spaces the colour space options of stills may "
                 "name besides srgb, linear and rec709; its scene_linear role is taken as linear light with the "
                 "Rec. 709 primaries. Unset: only those three."},
    };
    // Keeps the slash, so a file name can be appended directly:
    // "/usr/lib/glimmerflight/Glimmerflight.so" gives "/usr/lib/glimmerflight/". Without a slash
    // rfind returns npos, adding 1 wraps it to 0, and the folder is empty, which leaves the names
    // below bare.
    const std::string moduleFolder = facts.installedModule.substr(0, facts.installedModule.rfind('/') + 1);
    page.files = {
        {facts.installedModule, "The effect module. The program looks first for a file of this name in its own "
                                "folder (as in a build tree), then here, at the same place relative to the "
                                "program's folder wherever the installation lies. --effect PATH chooses another "
                                "module; a bare file name there means one in the current folder, never one from "
                                "the library search path."},
        {moduleFolder + kStillLibraryName,
         "The still-format module (OpenImageIO), looked for beside the program and then here, the same way, "
         "and loaded only when a run reads or writes a still other than PNG; never from the current folder."},
        {moduleFolder + kStillDecoderName,
         "The still decoder: a small program beside the still-format module that decodes every still but PNG in "
         "a process of its own, with limits on its memory and time, so that a damaged file ends it and not the "
         "run."},
    };
    // An empty path means that the filter was not built, and the page then does not mention it.
    if (!facts.frei0rModule.empty()) {
        page.files.push_back({facts.frei0rModule, "The same effect as a frei0r filter, where ffmpeg, MLT "
                                                  "(Kdenlive, Shotcut) and GStreamer look for frei0r modules."});
    }
    // Lines of at most 68 characters: man indents examples by 11 columns.
    page.examples = {
        {"glimmerflight render in.png -o out.png", "Frame 0 at the default controls:"},
        {"glimmerflight render in.png -o out/f_%04d.png \\\n    --frames 0:47 --depth 16",
         "Two seconds at 24 frames per second, 16 bits per channel, one numbered file per frame:"},
        {"glimmerflight render in.png -o out/f_%04d.png \\\n    --frames 0:95 --speed 0=0,48=2,95=-1",
         "Speed keyframed: from rest to 2 at frame 48, then back to -1 at frame 95:"},
        {"glimmerflight render in.png -o flight.mp4 --frames 0:71 \\\n    --fps 30000/1001 --background '#101830'",
         "A video at 29.97 frames per second laid over a night blue, encoded by ffmpeg:"},
        {"glimmerflight params", "The effect's six controls with their ranges and defaults:"},
    };
    page.seeAlso = {"ffmpeg(1)"};

    // The examples must keep to the options that exist.
    std::set<std::string> known;
    // Both lists count as known, and so do the aliases, because the examples write -o in its short
    // form. An option renamed in the program's table therefore makes the check below fail until
    // the examples follow.
    for (const auto* list : {&page.options, &page.commandOptions}) {
        for (const ManualOption& option : *list) {
            known.insert(option.name);
            if (!option.alias.empty()) known.insert(option.alias);
        }
    }
    for (const ManualExample& example : page.examples) {
        // Only option words are compared. Command names, operands and values in an example are not
        // looked at, nor are the options named in the prose above.
        for (const std::string& word : optionWords(example.commandLine)) {
            // Throwing means that no page is returned at all, and the message carries both the
            // word and the whole command line so that the example can be found.
            if (!known.count(word)) throw std::runtime_error("example uses an unknown option " + word + ": " +
                                                             example.commandLine);
        }
    }
    return page;
}

}  // namespace gf
