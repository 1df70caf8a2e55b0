// The usage text of the farm and encode commands, the same in every build so
// that --help reads alike on every platform.
#include "cli/commands.h"

// Holds the usage text of two commands as one string, joined by the compiler from adjacent
// literals, each ending its own line. Nothing here is computed: the defaults and ranges are typed
// in, so a change to a limit or an exit status in the code has to be repeated by hand. For
// example, takePoll enforces the 1..3600 of --poll, and kExitRunning is the 3 given for --status.
// A const array at namespace scope is private to its file unless an extern declaration precedes
// it, so one must be seen before this line for other files to link to it.
const char kFarmUsage[] =
    "Farm (Slurm) usage:\n"
    "  glimmerflight farm INPUT.png -o OUTPUT --frames A:B [render options] [farm options]\n"
    "  glimmerflight farm --status JOB\n"
    "Cuts frames A..B into chunks and renders them as one Slurm array job, one task\n"
    "per chunk, each with --preroll, so every frame is byte-identical to one\n"
    "sequential render of the whole range. A video OUTPUT is rendered as PNG frames\n"
    "first and encoded by a dependent job. OUTPUT and its folder must be on storage\n"
    "that every node sees (the farm's scripts, logs and frames go to a folder\n"
    "OUTPUT.farm beside it). Exit 0 only when every frame was found complete.\n"
    "  --chunk N            frames per chunk (default 24)\n"
    "  --cpus-per-task C    processors per chunk, handed to its --jobs (default 4)\n"
    "  --partition P        Slurm partition (default: the cluster's default)\n"
    "  --time LIMIT         time limit per chunk, as sbatch --time takes it\n"
    "  --sbatch-arg ARG     one more sbatch argument (repeatable), e.g. --sbatch-arg=--qos=low\n"
    "  --poll S             seconds between looks at the queue, 1..3600 (default 5)\n"
    "  --no-wait            submit, print the job id and return\n"
    "  --resume             submit only the chunks whose frames are missing or incomplete\n"
    "  --status JOB         how the chunks of an earlier submission stand; exit 0 when\n"
    "                       finished with every frame there, 1 on failure, 3 while running\n"
    "  --quiet              no progress lines\n"
    "  glimmerflight encode FRAMES --frames A:B -o VIDEO [--fps N[/D]] [--background #RRGGBB]\n"
    "                       [--remove-frames]: PNG frames (FRAMES with a frame field) into a\n"
    "                       video, as render -o VIDEO would have made it\n";
