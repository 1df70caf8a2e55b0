// A program started from an argument vector for a test, its output and
// error in one file, waited for with a bound; and waiting for a condition.
#ifndef GLIMMERFLIGHT_TESTS_SUPPORT_CHILD_H
#define GLIMMERFLIGHT_TESTS_SUPPORT_CHILD_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct rusage;

namespace gf {

struct Child {
    pid_t pid = -1;  // -1 when it could not be started
    std::string log;

    // args[0] is the program's path. extraEnv entries are NAME=VALUE, added
    // to (and overriding) this process's. Standard input is stdinFd, or
    // /dev/null without one.
    Child(const std::vector<std::string>& args, const std::string& logPath, const std::vector<std::string>& extraEnv = {},
          int stdinFd = -1);

    // Waits at most the given time; the status as waitpid gives it, or -1 (the
    // child is then killed).
    int wait(double seconds, struct rusage* usage = nullptr);
    std::string output() const;
};

// The exit code in a wait status, or -1 when the child did not exit.
int exitCodeOf(int status);

// Waits until the predicate holds, at most seconds; true when it did.
bool waitUntil(double seconds, const std::function<bool()>& ready);

}  // namespace gf

#endif
