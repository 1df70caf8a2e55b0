// A program started from an argument vector for a test.
#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

// Starts a program with posix_spawn, its output and errors in one log file, and polls until it
// ends or a time limit passes. The constructor does all the starting and leaves the process id in
// pid; wait reaps the child and returns the raw status, which exitCodeOf turns into an exit code.
// Deadlines in wait and waitUntil are on the steady clock, so a change of the wall clock does not
// move them.
extern char** environ;

namespace gf {

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
}  // namespace

Child::Child(const std::vector<std::string>& args, const std::string& logPath, const std::vector<std::string>& extraEnv,
             int stdinFd)
    : log(logPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The comparison includes the '=', so an extra PATH=/x replaces PATH=/bin but leaves
        // PATHEXT=y alone. Inherited entries that match are dropped here, which keeps each
        // overridden name from appearing twice.
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Both arrays point into the strings of args and env, which must stay unchanged until the
    // spawn; each ends with the null pointer that posix_spawn requires.
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicated after descriptor 1 is opened, so both share one file offset and neither stream
    // overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (args.empty() || posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

int Child::wait(double seconds, struct rusage* usage) {
    const Clock::time_point end = after(seconds);
    int status = 0;
    struct rusage ignored;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, usage ? usage : &ignored);
        if (done == pid) return status;
        if (done < 0) return -1;
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends, and it reaps the child so that
            // no zombie remains.
            wait4(pid, &status, 0, usage ? usage : &ignored);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string Child::output() const {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool waitUntil(double seconds, const std::function<bool()>& ready) {
    const Clock::time_point end = after(seconds);
    while (Clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the deadline, so the condition is tested at least once even when seconds
    // is zero.
    return ready();
}

}  // namespace gf
