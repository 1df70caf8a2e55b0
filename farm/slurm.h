// Talking to Slurm through its command-line clients (sbatch, squeue,
// scontrol, scancel), each started from an argument vector by a runner the
// caller supplies, and reading what they report about a job.
//
// sbatch --wait is not used: it reports success for a job whose pending
// tasks were cancelled (they vanish from the job) and for a job cancelled
// because its dependency failed. A job is done only when every task it was
// given has a record that says COMPLETED with exit code 0:0.
#ifndef GLIMMERFLIGHT_FARM_SLURM_H
#define GLIMMERFLIGHT_FARM_SLURM_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

// One record of `scontrol -o show job JOB`: a single job, one array task,
// or the pending tasks of an array not yet started (several task ids).
struct JobRecord {
    std::string jobId;            // JobId=
    bool array = false;           // has ArrayTaskId=
    std::vector<int64_t> taskIds;  // the tasks it stands for
    std::string state;            // JobState=
    std::string reason;           // Reason=
    std::string exitCode;         // ExitCode=, "status:signal"
    int64_t restarts = 0;         // Restarts=: times Slurm put it back in the queue
    std::string nodes;            // NodeList=: where it runs or ran
};

// Parses the one-line-per-record output. A record without JobId= or with an
// ArrayTaskId= that is not a list of numbers and ranges is left out.
std::vector<JobRecord> parseJobRecords(const std::string& text);

// "3", "0-9", "0,2-5", "0-9%4", "[0-9]" as the task ids they name; false
// when the text is none of these.
bool parseTaskIds(const std::string& text, std::vector<int64_t>& ids);

enum class TaskState { pending, running, done, failed };

// How one record stands: done only as COMPLETED with ExitCode=0:0.
TaskState taskStateOf(const JobRecord& record);

// The tasks of an array job sorted by how they stand. A task given to the
// job but found in no record has vanished (a pending task cancelled) and
// counts as failed.
struct TaskTally {
    std::vector<int64_t> done, running, pending, failed;
    std::map<int64_t, std::string> why;  // failed task: its state and exit code, or "vanished"
    std::map<int64_t, int64_t> restarts;  // task: how often it was requeued, where it was

    bool finished() const { return running.empty() && pending.empty(); }
    bool succeeded() const { return finished() && failed.empty(); }
    // "12 done, 3 running, 40 pending, 1 failed"
    std::string line() const;
};
TaskTally tallyTasks(const std::vector<JobRecord>& records, const std::vector<int64_t>& expected);

struct CommandResult {
    int status = -1;  // exit status; -1 when the program could not be run
    std::string output;  // standard output and error together
};
// Runs program (a name found on the PATH) with the arguments.
using CommandRunner = std::function<CommandResult(const std::string& program, const std::vector<std::string>& args)>;

// The Slurm clients as used by the farm; a call that fails is a failure
// whose message holds what the client said (clusterUnreachable and
// partitionRefused read it).
struct SlurmClient {
    CommandRunner run;

    // sbatch --parsable ARGS SCRIPT; the new job's id.
    HostError submit(const std::vector<std::string>& args, const std::string& script, std::string& jobId) const;
    // squeue -h -j JOB: whether any of its tasks is still queued or running,
    // and whether one waits on a dependency that can never be satisfied.
    HostError queued(const std::string& jobId, bool& inQueue, bool& neverSatisfied) const;
    // scontrol -o show job JOB. A job Slurm no longer knows gives no
    // records and sets unknown.
    HostError records(const std::string& jobId, std::vector<JobRecord>& records, bool& unknown) const;
    // The batch script of a job Slurm still knows (Command= of scontrol).
    HostError command(const std::string& jobId, std::string& script) const;
    void cancel(const std::string& jobId) const;
};

// Whether what a client said means no cluster answered (no controller, no
// configuration, the client not installed) rather than a refusal of this
// request.
bool clusterUnreachable(const std::string& complaint);
// Whether sbatch refused the partition asked for.
bool partitionRefused(const std::string& complaint);

// True for a job id as sbatch prints it: digits only.
bool isJobId(const std::string& text);

}  // namespace gf

#endif
