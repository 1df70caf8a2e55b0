// Writing the batch scripts: quoting and the chunk arithmetic in shell.
#include "farm/batch_script.h"

namespace gf {

std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // A single-quoted string cannot hold a quote, so this closes it, adds an escaped quote and
        // opens it again: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string shellWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        // Even an empty word is quoted to two characters, so line is empty only before the first
        // word.
        if (!line.empty()) line += ' ';
        line += shellQuote(word);
    }
    return line;
}

// The shell arithmetic repeats ChunkPlan::chunk and must change together with it. For frames 10 to
// 50 in chunks of 24, task 1 computes 34 to 57 and cuts the end to 50; task 2 would start at 58
// and exits with 2. A thread count that is not a number, or is 0, becomes 1, and the ceiling is
// 256.
std::string chunkScript(const ChunkScript& s) {
    const std::string first = std::to_string(s.plan.rangeFirst);
    const std::string last = std::to_string(s.plan.rangeLast);
    const std::string size = std::to_string(s.plan.size);
    std::string text =
        "#!/bin/sh\n"
        "# One chunk of a glimmerflight farm render: array task N renders frames\n"
        "# " + first + " + N x " + size + " onwards, " + size + " of them (none past " + last +
        "), after pre-rolling the frames before them.\n"
        "chunk=${SLURM_ARRAY_TASK_ID:-}\n"
        "case $chunk in ''|*[!0-9]*) echo 'not started as a task of a Slurm array job' >&2; exit 2;; esac\n"
        "first=$((" + first + " + chunk * " + size + "))\n"
        "last=$((first + " + size + " - 1))\n"
        "[ \"$last\" -le " + last + " ] || last=" + last + "\n"
        "[ \"$first\" -le " + last + " ] || { echo \"chunk $chunk lies past the last frame\" >&2; exit 2; }\n"
        "threads=${SLURM_CPUS_PER_TASK:-1}\n"
        "case $threads in ''|*[!0-9]*|0) threads=1;; esac\n"
        "[ \"$threads\" -le 256 ] || threads=256\n"
        "echo \"chunk $chunk: frames $first to $last on $(hostname) with $threads threads\"\n"
        "exec " + shellWords(s.render) + " --frames \"$first:$last\" --preroll --jobs \"$threads\"";
    // The text has no line break yet, so this option still belongs to the exec line.
    if (s.renderThreads) text += " --render-threads \"$threads\"";
    text += "\n";
    return text;
}

std::string commandScript(const std::vector<std::string>& command) {
    // With exec the command replaces the shell, so its exit status becomes the script's own.
    return "#!/bin/sh\nexec " + shellWords(command) + "\n";
}

}  // namespace gf
