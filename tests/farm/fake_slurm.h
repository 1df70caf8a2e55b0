// A stand-in for the Slurm clients: answers from a table (or, in order, from
// a script of answers per client, the table's answer once it runs out) and
// a record of every call.
#ifndef GLIMMERFLIGHT_TESTS_FARM_FAKE_SLURM_H
#define GLIMMERFLIGHT_TESTS_FARM_FAKE_SLURM_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "farm/slurm.h"

namespace gf {

struct FakeSlurm {
    std::map<std::string, CommandResult> answers;               // by program
    std::map<std::string, std::deque<CommandResult>> script;    // by program, one per call
    std::vector<std::vector<std::string>> calls;

    SlurmClient client() {
        SlurmClient c;
        c.run = [this](const std::string& program, const std::vector<std::string>& args) {
            std::vector<std::string> call = {program};
            call.insert(call.end(), args.begin(), args.end());
            calls.push_back(call);
            std::deque<CommandResult>& next = script[program];
            if (next.empty()) return answers[program];
            const CommandResult answer = next.front();
            next.pop_front();
            return answer;
        };
        return c;
    }
    // The calls of one program, without its name.
    std::vector<std::vector<std::string>> callsOf(const std::string& program) const {
        std::vector<std::vector<std::string>> found;
        for (const auto& call : calls)
            if (call[0] == program) found.emplace_back(call.begin() + 1, call.end());
        return found;
    }
};

}  // namespace gf

#endif
