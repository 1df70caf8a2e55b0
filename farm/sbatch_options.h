// Which sbatch options a user may add to the farm's submissions
// (--sbatch-arg): an allow-list of options that only ask Slurm for
// resources or accounting, read the way sbatch reads its own command line
// (getopt_long: unambiguous abbreviations of long options, clusters of
// short options), so that no spelling of --output, --array or --wrap gets
// through.
#ifndef GLIMMERFLIGHT_FARM_SBATCH_OPTIONS_H
#define GLIMMERFLIGHT_FARM_SBATCH_OPTIONS_H

#include <string>

#include "hostkit/host_error.h"

namespace gf {

// Reads one --sbatch-arg word. On success sets normal to the option under its full long name ("--account=proj" for
// "-Aproj" or "--acc=proj"), which is what the farm hands to sbatch, so
// that sbatch's own reading of abbreviations cannot differ from this one.
// Otherwise fails as Usage with the reason, naming the option the word
// stands for.
HostError readSbatchOption(const std::string& word, std::string& normal);

}  // namespace gf

#endif
