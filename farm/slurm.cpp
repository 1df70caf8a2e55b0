// Slurm client calls and the reading of job records.
#include "farm/slurm.h"

#include "farm/chunks.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

namespace gf {

namespace {

// The value of key=... in a one-line record: the first field that starts
// the line or follows a space, up to the next space.
bool fieldOf(const std::string& line, const std::string& key, std::string& value) {
    // Looking for NodeList must not stop at "ReqNodeList=", so a hit counts only at the start of
    // the line or after a space. When the key is absent, value is left as it was, and
    // parseJobRecords relies on that for its defaults.
    const std::string prefix = key + "=";
    size_t at = 0;
    while ((at = line.find(prefix, at)) != std::string::npos) {
        if (at == 0 || line[at - 1] == ' ') {
            const size_t start = at + prefix.size();
            const size_t end = line.find(' ', start);
            value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            return true;
        }
        // Steps past the rejected hit; without this the search would find the same place forever.
        at += prefix.size();
    }
    return false;
}

// Cleans the ends only; line breaks inside the text stay, and submit needs them to find the last
// line.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == '\n' || text[start] == ' ')) ++start;
    return text.substr(start);
}

// Gives, for example, "exit status 1: Invalid job id specified". The words "could not be run" are
// among those clusterUnreachable looks for, so the two must change together. At most 400
// characters of the client's output are kept.
std::string said(const CommandResult& result) {
    const std::string text = trimmed(result.output);
    const std::string status =
        result.status < 0 ? std::string("could not be run") : "exit status " + std::to_string(result.status);
    return text.empty() ? status : status + ": " + text.substr(0, 400);
}

}  // namespace

bool parseTaskIds(const std::string& text, std::vector<int64_t>& ids) {
    std::string list = text;
    // The limit is cut off before the brackets are tested, so "[0-9]%4" becomes "[0-9]" and then
    // "0-9".
    const size_t percent = list.find('%');
    if (percent != std::string::npos) list = list.substr(0, percent);
    if (list.size() >= 2 && list.front() == '[' && list.back() == ']') list = list.substr(1, list.size() - 2);
    if (list.empty()) return false;
    // Ids are collected here first, so a list that turns out bad halfway leaves the caller's ids
    // untouched.
    std::vector<int64_t> found;
    const bool listed = forEachRange(list, [&](int64_t a, int64_t b) {
        // Refuses a reversed range and one whose ends lie more than ten million apart, which
        // bounds the memory a single range can take.
        if (b < a || b - a > 10000000) return false;
        for (int64_t i = a; i <= b; ++i) found.push_back(i);
        return true;
    });
    if (!listed) return false;
    // Appends and does not clear, so a caller that wants only these ids passes an empty vector.
    ids.insert(ids.end(), found.begin(), found.end());
    return true;
}

std::vector<JobRecord> parseJobRecords(const std::string& text) {
    std::vector<JobRecord> records;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        // Moved on before any continue below, so a skipped line cannot be read again.
        begin = end + 1;
        JobRecord r;
        if (!fieldOf(line, "JobId", r.jobId)) continue;
        std::string tasks;
        if (fieldOf(line, "ArrayTaskId", tasks)) {
            // A job without ArrayTaskId= keeps an empty taskIds, so its record is returned but
            // matches no task in tallyTasks.
            r.array = true;
            if (!parseTaskIds(tasks, r.taskIds)) continue;
        }
        // The results are ignored on purpose: a missing field keeps its default, and an empty
        // state is later read as failed.
        fieldOf(line, "JobState", r.state);
        fieldOf(line, "Reason", r.reason);
        fieldOf(line, "ExitCode", r.exitCode);
        std::string restarts;
        if (fieldOf(line, "Restarts", restarts) && !parseNumber(restarts, r.restarts)) r.restarts = 0;
        fieldOf(line, "NodeList", r.nodes);
        records.push_back(r);
    }
    return records;
}

// States not listed here, including an empty one, count as failed. A state that Slurm can still
// leave for a run must therefore be listed, or a live task is reported as lost.
TaskState taskStateOf(const JobRecord& r) {
    const std::string& s = r.state;
    if (s == "COMPLETED") return r.exitCode == "0:0" ? TaskState::done : TaskState::failed;
    if (s == "PENDING" || s == "CONFIGURING" || s == "REQUEUED" || s == "REQUEUE_HOLD" || s == "REQUEUE_FED" ||
        s == "RESV_DEL_HOLD" || s == "SUSPENDED" || s == "RESIZING")
        return TaskState::pending;
    // COMPLETING still counts as running, so TaskTally::finished stays false until the record
    // shows a final state.
    if (s == "RUNNING" || s == "COMPLETING" || s == "STAGE_OUT" || s == "SIGNALING") return TaskState::running;
    return TaskState::failed;
}

std::string TaskTally::line() const {
    return std::to_string(done.size()) + " done, " + std::to_string(running.size()) + " running, " +
           std::to_string(pending.size()) + " pending, " + std::to_string(failed.size()) + " failed";
}

TaskTally tallyTasks(const std::vector<JobRecord>& records, const std::vector<int64_t>& expected) {
    // Points into records, which must outlive the map; the tally itself copies what it needs. If
    // two records name the same task, the later one wins.
    std::map<int64_t, const JobRecord*> byTask;
    for (const JobRecord& r : records)
        for (int64_t id : r.taskIds) byTask[id] = &r;
    TaskTally tally;
    // Driven by the expected ids: each lands in exactly one of the four lists, and tasks found
    // only in the records are ignored.
    for (int64_t id : expected) {
        const auto found = byTask.find(id);
        if (found == byTask.end()) {
            tally.failed.push_back(id);
            tally.why[id] = "vanished from the job (cancelled before it started?)";
            continue;
        }
        const JobRecord& r = *found->second;
        if (r.restarts > 0) tally.restarts[id] = r.restarts;
        switch (taskStateOf(r)) {
            case TaskState::done: tally.done.push_back(id); break;
            case TaskState::running: tally.running.push_back(id); break;
            case TaskState::pending: tally.pending.push_back(id); break;
            case TaskState::failed:
                tally.failed.push_back(id);
                // Gives, for example, "FAILED ExitCode=1:0 Reason=NonZeroExitCode"; a reason of
                // "None" is left out.
                tally.why[id] = r.state + " ExitCode=" + r.exitCode + (r.reason.empty() || r.reason == "None"
                                                                          ? std::string()
                                                                          : " Reason=" + r.reason);
                break;
        }
    }
    return tally;
}

// Matches exact, case-sensitive pieces of text, so it depends on the wording of the clients and of
// said.
bool clusterUnreachable(const std::string& complaint) {
    for (const char* sign : {"Unable to contact slurm controller", "Could not establish a configuration source",
                             "Unable to process configuration file", "is not on the PATH", "could not be run",
                             "Socket timed out", "Connection refused", "Zero Bytes were transmitted"})
        if (complaint.find(sign) != std::string::npos) return true;
    return false;
}

bool partitionRefused(const std::string& complaint) {
    return complaint.find("Invalid partition name") != std::string::npos;
}

bool isJobId(const std::string& text) {
    int64_t ignored = 0;
    return parseNumber(text, ignored);
}

HostError SlurmClient::submit(const std::vector<std::string>& args, const std::string& script,
                                std::string& jobId) const {
    std::vector<std::string> all = {"--parsable"};
    // Options must come before the script, since sbatch hands whatever follows the script to the
    // script itself.
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(script);
    const CommandResult result = run("sbatch", all);
    if (result.status != 0) return HostError::failure("sbatch failed: " + said(result));
    // "JOB" or "JOB;CLUSTER"; sbatch may print warnings on lines before it.
    std::string last = trimmed(result.output);
    // Output of "a warning", a line break and "123;alpha" is cut to "123;alpha" and then to "123".
    const size_t newline = last.find_last_of('\n');
    if (newline != std::string::npos) last = last.substr(newline + 1);
    const size_t semicolon = last.find(';');
    if (semicolon != std::string::npos) last = last.substr(0, semicolon);
    // Exit status 0 alone is not enough: jobId is set only once the text has passed as an id.
    if (!isJobId(last)) return HostError::failure("sbatch printed no job id: " + said(result));
    jobId = last;
    return HostError::none();
}

HostError SlurmClient::queued(const std::string& jobId, bool& inQueue, bool& neverSatisfied) const {
    // The -h drops the header line, which the loop below would otherwise count as a queued task.
    const CommandResult result = run("squeue", {"-h", "-j", jobId, "-o", "%i %T %r"});
    inQueue = false;
    neverSatisfied = false;
    if (result.status != 0) {
        // A job that has left the controller's memory altogether.
        if (result.output.find("Invalid job id") != std::string::npos) return HostError::none();
        return HostError::failure("squeue failed: " + said(result));
    }
    size_t begin = 0;
    const std::string& text = result.output;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty()) continue;
        inQueue = true;
        if (line.find("DependencyNeverSatisfied") != std::string::npos) neverSatisfied = true;
    }
    return HostError::none();
}

HostError SlurmClient::records(const std::string& jobId, std::vector<JobRecord>& found, bool& unknown) const {
    const CommandResult result = run("scontrol", {"-o", "show", "job", jobId});
    // Both outputs are reset before the status is looked at, so a failed call leaves no records
    // from an earlier one.
    unknown = false;
    found.clear();
    if (result.status != 0) {
        if (result.output.find("Invalid job id") != std::string::npos) {
            unknown = true;
            return HostError::none();
        }
        return HostError::failure("scontrol failed: " + said(result));
    }
    // The list can be empty here too, when no line parses; only unknown tells that apart from a
    // forgotten job.
    found = parseJobRecords(result.output);
    return HostError::none();
}

HostError SlurmClient::command(const std::string& jobId, std::string& script) const {
    // The multi-line form gives Command= a line of its own, so a path with
    // spaces is read whole.
    const CommandResult result = run("scontrol", {"show", "job", jobId});
    if (result.status != 0) return HostError::failure("scontrol failed: " + said(result));
    // The line break and the indentation tie the match to the start of a line, so "Command="
    // inside another field's value is not taken.
    const std::string key = "   Command=";
    size_t at = result.output.find("\n" + key);
    if (at == std::string::npos) return HostError::failure("scontrol shows no batch script for job " + jobId);
    // The hit is at the line break, which the key does not include, hence the extra 1.
    at += 1 + key.size();
    const size_t end = result.output.find('\n', at);
    script = result.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return HostError::none();
}

// The result is dropped, so a failed scancel goes unreported; a caller that must know asks queued
// or records afterwards.
void SlurmClient::cancel(const std::string& jobId) const { run("scancel", {jobId}); }

}  // namespace gf
