// sbatch's options as its getopt_long table has them, and the few of them
// that a farm submission passes on.
#include "farm/sbatch_options.h"

#include <cstring>
#include <vector>

namespace gf {

namespace {

// Turns one word given by the user into a single sbatch option under its full long name, or into
// the text of a refusal. readSbatchOption hands a word with two leading dashes to readLong and one
// with a single dash to readShort. Both look the option up in kOptions, return an empty string on
// success and set normal only then. The table decides whether a name is known, whether it takes a
// value and whether it may be passed on, so an option missing from it is refused.
enum class Arg { none, required, optional };

// A row that is not passed on still has work to do: it can make an abbreviation ambiguous, and it
// lets the refusal name the option instead of calling it unknown.
struct SbatchOption {
    const char* name;  // long name without the dashes
    char letter;       // short form, 0 when none
    // With none, an equals sign is refused even if nothing follows it; with required, an empty
    // value is refused; with optional, the option may stand alone.
    Arg arg;
    bool passed;       // on the allow-list
};

// Every option of sbatch 22.05, so that an abbreviation is resolved against
// the same set of names sbatch resolves it against.
constexpr SbatchOption kOptions[] = {
    {"account", 'A', Arg::required, true},
    {"acctg-freq", 0, Arg::required, false},
    {"array", 'a', Arg::required, false},
    {"batch", 0, Arg::required, false},
    {"bb", 0, Arg::required, false},
    {"bbf", 0, Arg::required, false},
    {"begin", 'b', Arg::required, false},
    {"chdir", 'D', Arg::required, false},
    {"cluster-constraint", 0, Arg::required, false},
    {"clusters", 'M', Arg::required, false},
    {"comment", 0, Arg::required, true},
    {"constraint", 'C', Arg::required, true},
    {"container", 0, Arg::required, false},
    {"contiguous", 0, Arg::none, false},
    {"core-spec", 'S', Arg::required, false},
    {"cores-per-socket", 0, Arg::required, false},
    {"cpu-freq", 0, Arg::required, false},
    {"cpus-per-gpu", 0, Arg::required, false},
    {"cpus-per-task", 'c', Arg::required, false},
    {"deadline", 0, Arg::required, false},
    {"delay-boot", 0, Arg::required, false},
    {"dependency", 'd', Arg::required, false},
    {"distribution", 'm', Arg::required, false},
    {"error", 'e', Arg::required, false},
    {"exclude", 'x', Arg::required, true},
    {"exclusive", 0, Arg::optional, true},
    {"export", 0, Arg::required, false},
    {"export-file", 0, Arg::required, false},
    {"extra-node-info", 'B', Arg::required, false},
    {"get-user-env", 0, Arg::optional, false},
    {"gid", 0, Arg::required, false},
    {"gpu-bind", 0, Arg::required, false},
    {"gpu-freq", 0, Arg::required, false},
    {"gpus", 'G', Arg::required, true},
    {"gpus-per-node", 0, Arg::required, true},
    {"gpus-per-socket", 0, Arg::required, false},
    {"gpus-per-task", 0, Arg::required, true},
    {"gres", 0, Arg::required, true},
    {"gres-flags", 0, Arg::required, false},
    {"help", 'h', Arg::none, false},
    {"hint", 0, Arg::required, false},
    {"hold", 'H', Arg::none, true},
    {"ignore-pbs", 0, Arg::none, false},
    {"input", 'i', Arg::required, false},
    {"job-name", 'J', Arg::required, false},
    {"kill-on-invalid-dep", 0, Arg::required, false},
    {"licenses", 'L', Arg::required, true},
    {"mail-type", 0, Arg::required, false},
    {"mail-user", 0, Arg::required, false},
    {"mcs-label", 0, Arg::required, false},
    {"mem", 0, Arg::required, true},
    {"mem-bind", 0, Arg::required, false},
    {"mem-per-cpu", 0, Arg::required, true},
    {"mem-per-gpu", 0, Arg::required, true},
    {"mincpus", 0, Arg::required, false},
    {"network", 0, Arg::required, false},
    {"nice", 0, Arg::optional, true},
    {"no-kill", 'k', Arg::optional, false},
    {"no-requeue", 0, Arg::none, false},
    {"nodefile", 'F', Arg::required, false},
    {"nodelist", 'w', Arg::required, true},
    {"nodes", 'N', Arg::required, false},
    {"ntasks", 'n', Arg::required, false},
    {"ntasks-per-core", 0, Arg::required, false},
    {"ntasks-per-gpu", 0, Arg::required, false},
    {"ntasks-per-node", 0, Arg::required, false},
    {"ntasks-per-socket", 0, Arg::required, false},
    {"open-mode", 0, Arg::required, false},
    {"output", 'o', Arg::required, false},
    {"overcommit", 'O', Arg::none, false},
    {"oversubscribe", 's', Arg::none, false},
    {"parsable", 0, Arg::none, false},
    {"partition", 'p', Arg::required, false},
    {"power", 0, Arg::required, false},
    {"prefer", 0, Arg::required, true},
    {"priority", 0, Arg::required, false},
    {"profile", 0, Arg::required, false},
    {"propagate", 0, Arg::optional, false},
    {"qos", 'q', Arg::required, true},
    {"quiet", 'Q', Arg::none, false},
    {"reboot", 0, Arg::none, false},
    {"requeue", 0, Arg::none, true},
    {"reservation", 0, Arg::required, true},
    {"signal", 0, Arg::required, false},
    {"sockets-per-node", 0, Arg::required, false},
    {"spread-job", 0, Arg::none, false},
    {"switches", 0, Arg::required, false},
    {"test-only", 0, Arg::none, false},
    {"thread-spec", 0, Arg::required, false},
    {"threads-per-core", 0, Arg::required, false},
    {"time", 't', Arg::required, false},
    {"time-min", 0, Arg::required, false},
    {"tmp", 0, Arg::required, true},
    {"uid", 0, Arg::required, false},
    {"usage", 0, Arg::none, false},
    {"use-min-nodes", 0, Arg::none, false},
    {"verbose", 'v', Arg::none, false},
    {"version", 'V', Arg::none, false},
    {"wait", 'W', Arg::none, false},
    {"wait-all-nodes", 0, Arg::required, false},
    {"wckey", 0, Arg::required, true},
    {"wrap", 0, Arg::required, false},
};

// Gives "-o (--output)" for an option with a letter and "--wrap" for one without, so a user who
// typed a cluster or an abbreviation sees what it was read as.
std::string shown(const SbatchOption& o) {
    std::string text = "--" + std::string(o.name);
    if (o.letter) text = std::string("-") + o.letter + " (" + text + ")";
    return text;
}

// Case matters: 'a' is array and 'A' is account. Each letter must stay unique in the table,
// because the first row that has it wins.
const SbatchOption* byLetter(char letter) {
    for (const SbatchOption& o : kOptions)
        if (o.letter == letter) return &o;
    return nullptr;
}

// The option a long name or abbreviation stands for, as getopt_long picks
// it: the exact name, else the only name it begins. candidates gets the
// names when it is ambiguous.
const SbatchOption* byName(const std::string& name, std::string& candidates) {
    // With this table "acco" begins only account and finds it, while "acc" begins both account and
    // acctg-freq, so it yields nullptr and both names in candidates.
    const SbatchOption* found = nullptr;
    int matches = 0;
    for (const SbatchOption& o : kOptions) {
        // An exact name wins even when longer names begin with it: "mem" is found although
        // mem-bind, mem-per-cpu and mem-per-gpu exist.
        if (name == o.name) return &o;
        // An empty name would match every row here, so the caller has to rule it out first.
        if (std::strncmp(o.name, name.c_str(), name.size()) == 0) {
            found = &o;
            ++matches;
            candidates += (candidates.empty() ? "--" : ", --") + std::string(o.name);
        }
    }
    // After a single match candidates holds that one name too, so it means something only when the
    // result is nullptr; empty then says that nothing matched.
    return matches == 1 ? found : nullptr;
}

std::string notPassed(const std::string& word, const std::string& what) {
    return "--sbatch-arg '" + word + "' is " + what +
           ", which the farm does not pass to sbatch (it takes --account, --qos, --constraint, --exclusive, "
           "--mem, --gres, --nice, --reservation and the like; see docs/security.md)";
}

std::string readLong(const std::string& word, std::string& normal) {
    // The first equals sign ends the name and later ones belong to the value: "--comment=a=b" has
    // the name comment and the value "a=b". The name starts at index 2, hence the length eq - 2.
    const size_t eq = word.find('=');
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    // Kept apart from the value's text, since "--exclusive" and "--exclusive=" both have an empty
    // value but are written back differently.
    const bool valued = eq != std::string::npos;
    std::string candidates;
    const SbatchOption* o = name.empty() ? nullptr : byName(name, candidates);
    if (!o) {
        if (!candidates.empty())
            return "--sbatch-arg '" + word + "': --" + name + " could be any of " + candidates;
        return "--sbatch-arg '" + word + "': sbatch has no option --" + name;
    }
    // Checked before the value, so an option that is not passed on is refused for that reason and
    // not for a missing value.
    if (!o->passed) return notPassed(word, shown(*o));
    const std::string value = valued ? word.substr(eq + 1) : std::string();
    if (o->arg == Arg::none && valued) return "--sbatch-arg '" + word + "': --" + o->name + " takes no value";
    // sbatch would take the next word of its command line as the value.
    if (o->arg == Arg::required && value.empty())
        return "--sbatch-arg '" + word + "': write the value in the same word, as --" + o->name + "=VALUE";
    // Built from the table's name, not the typed one: "--acco=proj" becomes "--account=proj".
    normal = "--" + std::string(o->name) + (valued ? "=" + value : std::string());
    return {};
}

// "-Aproj" or a cluster such as "-vo/x" (-v, then -o with the value "/x"):
// every letter up to one that takes a value must be an option passed on.
std::string readShort(const std::string& word, std::string& normal) {
    // Refused options are gathered rather than returned at once, so the message for "-vo/x" names
    // both -v and -o.
    std::string refused;
    std::vector<std::string> parts;
    for (size_t i = 1; i < word.size(); ++i) {
        const SbatchOption* o = byLetter(word[i]);
        if (!o) return "--sbatch-arg '" + word + "': sbatch has no option -" + std::string(1, word[i]);
        if (!o->passed) refused += (refused.empty() ? "" : " and ") + shown(*o);
        // An option without a value lets the next letter be read as another option; one that can
        // take a value ends the cluster.
        if (o->arg == Arg::none) {
            parts.push_back("--" + std::string(o->name));
            continue;
        }
        // The rest of the word is the value; a short option's optional value
        // is only ever taken from the same word.
        const std::string value = word.substr(i + 1);
        // Skipped once something was refused: "-vA" is reported for -v, not for the missing
        // account.
        if (o->arg == Arg::required && value.empty() && refused.empty())
            return "--sbatch-arg '" + word + "': write the value in the same word, as -" + std::string(1, word[i]) +
                   "VALUE or --" + o->name + "=VALUE";
        // An equals sign after a short option is part of its value, so "-A=proj" becomes
        // "--account==proj", which a long-option reader again splits at the first sign.
        parts.push_back("--" + std::string(o->name) + (value.empty() ? std::string() : "=" + value));
        break;
    }
    // Comes before the count of parts, so a cluster holding a refused option gets the refusal and
    // not the advice to split it.
    if (!refused.empty()) return notPassed(word, refused);
    // "-HAproj" gives two parts, --hold and --account=proj, and normal can carry only one.
    if (parts.size() != 1)
        return "--sbatch-arg '" + word + "': give one option per --sbatch-arg";
    normal = parts[0];
    return {};
}

}  // namespace

HostError readSbatchOption(const std::string& word, std::string& normal) {
    // The length test also ensures that word[1] exists for the choice below. A bare "--" is
    // refused because it ends option reading instead of naming an option.
    if (word.size() < 2 || word[0] != '-' || word == "--")
        return HostError::usage("--sbatch-arg '" + word +
                                "' is not an sbatch option (one option per --sbatch-arg, such as --qos=low)");
    std::string refusal = word[1] == '-' ? readLong(word, normal) : readShort(word, normal);
    return refusal.empty() ? HostError::none() : HostError::usage(std::move(refusal));
}

}  // namespace gf
