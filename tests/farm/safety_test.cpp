// What the farm takes from others: the sbatch options a user adds, the farm
// record it reads back, and the farm folder on shared storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "farm/sbatch_options.h"
#include "tests/cli_test_util.h"

namespace {

// Every spelling sbatch reads as an option the farm sets, or as one that
// writes files or runs commands, is refused naming that option.
TEST(FarmSbatchArg, RefusedInEverySpellingNamingTheOption) {
    const struct {
        const char* word;
        const char* names;
    } rows[] = {
        {"--output=/tmp/clobber", "--output"},
        {"--outp=/tmp/clobber", "--output"},
        {"--o=/tmp/clobber", "--o could be any of"},
        {"--acc=proj", "could be any of --account, --acctg-freq"},
        {"--arr=0-3", "--array"},
        {"--wra=touch /tmp/x", "--wrap"},
        {"--error=/tmp/x", "--error"},
        {"--err=/tmp/x", "--error"},
        {"--open-m=append", "--open-mode"},
        {"--chd=/", "--chdir"},
        {"--dep=afterok:1", "--dependency"},
        {"--exp=ALL,LD_PRELOAD=/tmp/x.so", "--export"},
        {"--uid=0", "--uid"},
        {"-o/tmp/x", "-o (--output)"},
        {"-vo/x", "-v (--verbose) and -o (--output)"},
        {"-Qe/x", "-Q (--quiet) and -e (--error)"},
        {"-Jname", "-J (--job-name)"},
        {"-HD/tmp", "-D (--chdir)"},
        {"-a0-3", "-a (--array)"},
        {"--no-such-option=1", "no option --no-such-option"},
        {"-X", "no option -X"},
        {"script.sh", "not an sbatch option"},
        {"--", "not an sbatch option"},
        {"-", "not an sbatch option"},
        // A value left for the next word would swallow the farm's own next
        // argument or its script.
        {"--account", "--account=VALUE"},
        {"-A", "-AVALUE"},
        {"--hold=1", "takes no value"},
        {"-HAproj", "one option per"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        std::string normal = "untouched";
        const std::string refusal = readSbatchOption(row.word, normal);
        EXPECT_NE(refusal.find(row.names), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
        EXPECT_EQ(normal, "untouched");
    }
}

// The options on the list pass, under their full long name whatever the
// spelling, so sbatch cannot read them differently.
TEST(FarmSbatchArg, PassedUnderTheFullName) {
    const struct {
        const char* word;
        const char* normal;
    } rows[] = {
        {"--account=proj", "--account=proj"},
        {"--acco=proj", "--account=proj"},
        {"-Aproj", "--account=proj"},
        {"--qos=low", "--qos=low"},
        {"-qlow", "--qos=low"},
        {"--constraint=avx2&gpu", "--constraint=avx2&gpu"},
        {"--exclusive", "--exclusive"},
        {"--exclusive=user", "--exclusive=user"},
        {"--mem=8G", "--mem=8G"},
        {"--mem-per-c=2G", "--mem-per-cpu=2G"},
        {"--gres=gpu:1", "--gres=gpu:1"},
        {"--nice", "--nice"},
        {"--nice=100", "--nice=100"},
        {"--reservation=night", "--reservation=night"},
        {"--hold", "--hold"},
        {"-H", "--hold"},
        {"--comment=two words", "--comment=two words"},
        {"-wnode[1-3]", "--nodelist=node[1-3]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        std::string normal;
        EXPECT_EQ(readSbatchOption(row.word, normal), "");
        EXPECT_EQ(normal, row.normal);
    }
}

}  // namespace
