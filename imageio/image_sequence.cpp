// Image sequences: patterns, the numbers present, and the frames asked for.
#include "imageio/image_sequence.h"

#include <filesystem>
#include <system_error>

namespace gf {

namespace {

// Splits a numbered file pattern into prefix, digit width and suffix, finds the files it names,
// and checks that the frames asked for exist. parseSequencePattern comes first, because
// findSequence needs the split pattern; findSequence gathers the numbers in an ordered set, whose
// ends bound the sequence. checkSequenceFrames then looks up frame f as number first + f in that
// set, without going back to the disk. Failures come back as a HostError, and the output arguments
// are assigned only on success.
const char kFieldForms[] = "a number field is %d, %0Nd with N 1..9, or one # per digit (%% for a percent sign)";

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where the folder part of a path ends (after its last separator), 0 when none.
size_t nameStart(const std::string& path) {
    // Counting down to 1 and reading i - 1 keeps the unsigned index from wrapping. "shots/a_"
    // gives 6.
    for (size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1])) return i;
    return 0;
}

}  // namespace

std::string SequencePattern::pathFor(int64_t number) const {
    std::string digits = std::to_string(number);
    // The width is a minimum: at width 4, 7 becomes "0007" and 12345 stays whole. Width 0, from
    // %d, never pads.
    if (digits.size() < static_cast<size_t>(width)) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return prefix + digits + suffix;
}

bool hasSequenceField(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#') return true;
        // Looser than the parser: "a%5d.png" counts as a field here, and parseSequencePattern then
        // refuses it with a reason. A lone percent sign at the very end does not count.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] != '%') return true;
        // Skips the second sign of a pair, so that the "%d" inside "%%d" is not taken for a field.
        if (text[i] == '%') ++i;
    }
    return false;
}

HostError parseSequencePattern(const std::string& text, SequencePattern& pattern) {
    const auto refused = [&text](const std::string& why) { return HostError::usage("'" + text + "'" + why); };
    SequencePattern result;
    // Literal text goes to the prefix until the number field is met, then to the suffix.
    std::string* part = &result.prefix;
    bool field = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int width = -1;
        // Index of the field's last character; the loop's own increment then steps past it. In
        // "a_%04d.png" the field starts at 2 and ends at 5, leaving ".png" as the suffix.
        size_t end = i;
        if (c == '#') {
            while (end + 1 < text.size() && text[end + 1] == '#') ++end;
            width = static_cast<int>(end - i + 1);
            if (width > 9) return refused(std::string(": more than 9 '#'; ") + kFieldForms);
        } else if (c == '%') {
            if (i + 1 < text.size() && text[i + 1] == '%') {
                *part += '%';
                ++i;
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == 'd') {
                width = 0;
                end = i + 1;
            } else if (i + 3 < text.size() && text[i + 1] == '0' && text[i + 2] >= '1' && text[i + 2] <= '9' &&
                       text[i + 3] == 'd') {
                width = text[i + 2] - '0';
                end = i + 3;
            } else {
                return refused(std::string(": ") + kFieldForms);
            }
        } else {
            *part += c;
            continue;
        }
        // Checked after the field is recognised, so a malformed second field is reported for its
        // form instead.
        if (field) return refused(" has more than one number field");
        field = true;
        result.width = width;
        part = &result.suffix;
        i = end;
    }
    if (!field) return refused(std::string(" has no number field; ") + kFieldForms);
    // A separator after the field means that the number would vary a folder, while findSequence
    // lists just one.
    if (nameStart(result.suffix) != 0) return refused(": the number field must be in the file name, not its folder");
    pattern = std::move(result);
    return HostError::none();
}

// A negative start means begin at the lowest number present.
HostError findSequence(const SequencePattern& pattern, int64_t start, ImageSequence& sequence) {
    const size_t split = nameStart(pattern.prefix);
    const std::string folder = split ? pattern.prefix.substr(0, split) : std::string("./");
    const std::string namePrefix = pattern.prefix.substr(split);
    const std::string shown = pattern.prefix + (pattern.width ? std::string(size_t(pattern.width), '#') : "%d") +
                              pattern.suffix;

    ImageSequence result;
    result.pattern = pattern;
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::u8path(folder), error);
    if (error) return HostError::input("cannot list the folder of " + shown + ": " + error.message());
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        // Leaves at least one character for the number, and keeps prefix and suffix from matching
        // overlapping parts of a short name.
        if (name.size() <= namePrefix.size() + pattern.suffix.size()) continue;
        if (name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
        if (name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) continue;
        const std::string digits = name.substr(namePrefix.size(), name.size() - namePrefix.size() - pattern.suffix.size());
        // Any 18-digit number fits an int64_t, whose maximum has 19 digits.
        if (digits.size() > 18) continue;
        bool allDigits = true;
        int64_t number = 0;
        for (char d : digits) {
            allDigits = allDigits && d >= '0' && d <= '9';
            number = number * 10 + (d - '0');
        }
        if (!allDigits) continue;
        // Only the name the pattern itself would write for this number.
        SequencePattern bare = pattern;
        bare.prefix = namePrefix;
        // At width 4 this accepts "0007" but not "7" or "00007", so each number stands for one
        // file and its path can be rebuilt from the number alone. The folder is dropped from the
        // prefix because name has none.
        if (bare.pathFor(number) != name) continue;
        std::error_code statError;
        if (std::filesystem::is_directory(it->path(), statError)) continue;
        result.present.insert(number);
    }
    // A listing that broke off midway is refused, since its missing numbers would look like gaps.
    if (error) return HostError::input("cannot list the folder of " + shown + ": " + error.message());
    if (result.present.empty()) return HostError::input("no file matches the input " + shown);
    // A given start need not exist itself: start 5 with files 7 to 9 gives first 5, and
    // checkSequenceFrames reports frame 0 as missing if it is asked for.
    result.first = start >= 0 ? start : *result.present.begin();
    result.last = *result.present.rbegin();
    if (result.last < result.first)
        return HostError::input("no file of " + shown + " from number " + std::to_string(start) +
                                " on (--input-start); the highest is " + std::to_string(result.last));
    sequence = std::move(result);
    return HostError::none();
}

HostError checkSequenceFrames(const ImageSequence& sequence, int64_t firstFrame, int64_t lastFrame) {
    const int64_t count = sequence.frameCount();
    // Asking past the end is a usage error, while a gap inside the range is an input error.
    if (lastFrame >= count)
        return HostError::usage("--frames: frame " + std::to_string(lastFrame) + " is past the end; the input sequence has " +
                                std::to_string(count) + " frames (0.." + std::to_string(count - 1) + ", files " +
                                sequence.pathOf(0) + " to " + sequence.pathOf(count - 1) + ")");
    // Only the frames asked for must exist; gaps elsewhere are allowed. With first at 10, frame 2
    // needs number 12, and the earliest gap is the one reported.
    for (int64_t f = firstFrame; f <= lastFrame; ++f)
        if (sequence.present.count(sequence.first + f) == 0)
            return HostError::input("frame " + std::to_string(f) + " of the input sequence is missing: " +
                                    sequence.pathOf(f));
    return HostError::none();
}

}  // namespace gf
