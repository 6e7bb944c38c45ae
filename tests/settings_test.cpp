// SPDX-License-Identifier: MIT
// The environment a run reads: every variable's bad values end the run
// before its first line, naming the variable and the value; the good ones,
// Bazel's test protocol among them, shape the run as they say.
#include "run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A row is one run of the cases program plus what must come of it. The two defaulted fields still
// assert something: a row that leaves them out requires an empty directory and a silent stderr.
struct setting_case {
    std::string name;
    std::vector<std::string> ops;  // see cases.c
    std::vector<std::string> env;  // "@/" stands for a fresh directory of the case's own
    std::string out;
    int status;
    // Compared as an ordered list with what files_in returns, so a row with several names has to
    // give them sorted.
    std::vector<std::string> left = {}; // the files in that directory after the run
    std::string err = "";
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of setting_case.
// Without it a failure would print the row as raw bytes.
void PrintTo(const setting_case &c, std::ostream *os) { *os << c.name; }

// Builds the row for a rejected value. For example bad("crash_other", "TAP_CRASH", "1", "fail or
// bail") expects exactly "Bail out! TAP_CRASH '1' is not fail or bail" and status 255.
setting_case bad(const std::string &name, const std::string &variable, const std::string &value,
                 const std::string &is_not) {
    // These ops print a plan and a passing point when the value is accepted, so expecting the
    // bail-out line alone also proves that nothing was written before it.
    return {name, {"p1", "o1"}, {variable + "=" + value},
            "Bail out! " + variable + " '" + value + "' is not " + is_not + "\n", 255};
}

// Strings and tables here are initialized at run time in the order they are defined, so a constant
// must stay above the tables that copy it.
const std::string seconds = "a number of seconds above 0";
// What the ops p1 and o1 print when the environment lets them run.
const std::string ran = "1..1\nok 1\n";

// The values no variable takes, and those close to them that it does.
const std::vector<setting_case> values = {
    bad("death_timeout_abc", "TAP_DEATH_TIMEOUT", "abc", seconds),
    bad("death_timeout_negative", "TAP_DEATH_TIMEOUT", "-1", seconds),
    bad("death_timeout_inf", "TAP_DEATH_TIMEOUT", "inf", seconds),
    bad("death_timeout_nan", "TAP_DEATH_TIMEOUT", "nan", seconds),
    bad("death_timeout_empty", "TAP_DEATH_TIMEOUT", "", seconds),
    bad("death_timeout_exponent", "TAP_DEATH_TIMEOUT", "1e400", seconds),
    bad("death_timeout_zero", "TAP_DEATH_TIMEOUT", "0", seconds),
    bad("death_timeout_space", "TAP_DEATH_TIMEOUT", "2 ", seconds),
    {"death_timeout_fraction", {"p1", "o1"}, {"TAP_DEATH_TIMEOUT=0.5"}, ran, 0},
    bad("crash_upper_case", "TAP_CRASH", "FAIL", "fail or bail"),
    bad("crash_trailing_space", "TAP_CRASH", "fail ", "fail or bail"),
    bad("crash_empty", "TAP_CRASH", "", "fail or bail"),
    bad("crash_other", "TAP_CRASH", "1", "fail or bail"),
    {"crash_fail", {"p2", "o1", "k11"}, {"TAP_CRASH=fail", "TAP_CRASH_REPORT=0"},
     "1..2\nok 1\nnot ok 2 - Signal 11 thrown\n", 255},
    {"crash_bail", {"p2", "o1", "k11"}, {"TAP_CRASH=bail", "TAP_CRASH_REPORT=0"},
     "1..2\nok 1\nBail out! Signal 11 thrown\n", 255},
    bad("crash_report_yes", "TAP_CRASH_REPORT", "yes", "0 or 1"),
    bad("crash_report_empty", "TAP_CRASH_REPORT", "", "0 or 1"),
    bad("isolate_empty", "TAP_ISOLATE", "", "0 or 1"),
    bad("list_word", "TAP_LIST", "on", "0 or 1"),
    bad("jobs_space", "TAP_JOBS", " 2", "a number of jobs"),
    bad("timeout_nan", "TAP_TIMEOUT", "nan", "a number of seconds"),
    bad("shard_empty", "TAP_SHARD", "", "a shard i/n with 1 <= i <= n"),
    bad("repeat_negative", "TAP_REPEAT", "-5", "a number of runs"),
    {"subtest_bad_pattern", {"p1", "o1"}, {"TAP_SUBTEST=a{"},
     "Bail out! TAP_SUBTEST 'a{' does not compile: Unmatched \\{\n", 255},
    // A bad value is found before any line, whichever comes first.
    {"bad_before_a_comment", {"d:first", "p1"}, {"TAP_CRASH=fail "}, "Bail out! TAP_CRASH 'fail ' is not fail or bail\n",
     255},
};

// TAP_REPEAT's runs are isolated: with isolation turned off there would be
// one run, and a flaky subtest would pass.
const std::vector<setting_case> repeats = {
    {"repeat_not_isolated", {"flaky"}, {"TAP_REPEAT=5", "TAP_ISOLATE=0"},
     "Bail out! TAP_REPEAT '5' repeats isolated subtests, and TAP_ISOLATE is 0\n", 255},
    {"repeat_not_isolated_plain", {"p1", "o1"}, {"TAP_REPEAT=5", "TAP_ISOLATE=0"},
     "Bail out! TAP_REPEAT '5' repeats isolated subtests, and TAP_ISOLATE is 0\n", 255},
    {"one_run_not_isolated", {"p1", "o1"}, {"TAP_REPEAT=1", "TAP_ISOLATE=0"}, ran, 0},
};

// Indents by one subtest level, four spaces a line. Calls nest: a line passed through twice gets
// eight. Text after the last newline is dropped, so the input has to end in one.
std::string in(const std::string &text) {
    std::string out;
    size_t start = 0;
    // The copied piece includes its newline, and the next search starts just past it, so an empty
    // line is indented too.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out += "    " + text.substr(start, nl + 1 - start);
    return out;
}

// The output of a selected subtest. The nested one is called "parser inside" whatever the outer
// name is, so a row that selects by "writ" also shows that the pattern is not applied to nested
// subtests: "parser inside" does not match it and still runs.
std::string runs(const std::string &name, int number) {
    return "# Subtest: " + name + "\n" +
           in("ok 1 - " + name + " works\n# Subtest: parser inside\n" + in("ok 1\n1..1\n") +
              "ok 2 - parser inside\n1..2\n") +
           "ok " + std::to_string(number) + " - " + name + "\n";
}

std::string skipped(const std::string &name, int number) {
    return "ok " + std::to_string(number) + " - " + name + " # skip not selected\n";
}

// Shards deal subtests out in turn: with two shards, index 0 gets the first and third, and index 1
// gets the second, which is `middle`.
const std::string first_and_last = runs("parser", 1) + skipped("writer", 2) + runs("errors", 3) + "1..3\n";
const std::string middle = skipped("parser", 1) + runs("writer", 2) + skipped("errors", 3) + "1..3\n";
const std::string none = skipped("parser", 1) + skipped("writer", 2) + skipped("errors", 3) + "1..3\n";
const std::string bail_11 = "1..2\nok 1\nBail out! Signal 11 thrown\n";

// Bazel's index counts from 0 while TAP_SHARD counts from 1, so index "1" of "2" selects what
// TAP_SHARD=2/2 does.
std::vector<std::string> shards(const std::string &index, const std::string &total) {
    return {"TEST_SHARD_INDEX=" + index, "TEST_TOTAL_SHARDS=" + total, "TEST_SHARD_STATUS_FILE=@/status"};
}

// Appends and never replaces, so a variable may appear twice. The row status_file_nowhere relies
// on that: its expected message names the later TEST_SHARD_STATUS_FILE, not the one from shards().
std::vector<std::string> with(std::vector<std::string> env, const std::string &more) {
    env.push_back(more);
    return env;
}

// Patterns apply before shards, as shard_and_test_only pins down: the pattern keeps parser and
// errors, and index 1 of 2 is the second of those, errors. Dealing out all three first would give
// that shard writer, which the pattern rejects, and nothing would run.
const std::vector<setting_case> bazel = {
    {"first_of_two_shards", {"selection"}, shards("0", "2"), first_and_last, 0, {"status"}},
    {"second_of_two_shards", {"selection"}, shards("1", "2"), middle, 0, {"status"}},
    {"one_shard", {"selection"}, shards("0", "1"), runs("parser", 1) + runs("writer", 2) + runs("errors", 3) + "1..3\n",
     0, {"status"}},
    // The program's own shard is not Bazel's: the status file says nothing.
    {"tap_shard_wins", {"selection"}, with(shards("0", "2"), "TAP_SHARD=2/2"), middle, 0},
    {"shard_index_not_below", {"p1", "o1"}, shards("2", "2"),
     "Bail out! TEST_SHARD_INDEX '2' is not below TEST_TOTAL_SHARDS '2'\n", 255},
    {"shard_index_alone", {"p1", "o1"}, {"TEST_SHARD_INDEX=0"},
     "Bail out! TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS\n", 255},
    {"total_shards_alone", {"p1", "o1"}, {"TEST_TOTAL_SHARDS=2"},
     "Bail out! TEST_TOTAL_SHARDS is set without TEST_SHARD_INDEX\n", 255},
    bad("total_shards_zero", "TEST_TOTAL_SHARDS", "0", "a number of shards"),
    bad("total_shards_word", "TEST_TOTAL_SHARDS", "two", "a number of shards"),
    bad("shard_index_negative", "TEST_SHARD_INDEX", "-1", "a shard index from 0"),
    {"status_file_nowhere", {"p1", "o1"}, with(shards("0", "2"), "TEST_SHARD_STATUS_FILE=@/none/status"),
     "Bail out! TEST_SHARD_STATUS_FILE '@/none/status' cannot be created: No such file or directory\n", 255},
    {"test_only", {"selection"}, {"TESTBRIDGE_TEST_ONLY=writ"}, middle, 0},
    {"tap_subtest_wins", {"selection"}, {"TESTBRIDGE_TEST_ONLY=writ", "TAP_SUBTEST=^(parser|errors)$"},
     first_and_last, 0},
    {"test_only_selects_none", {"selection"}, {"TESTBRIDGE_TEST_ONLY=nothing"},
     none + "# TESTBRIDGE_TEST_ONLY 'nothing' selected no subtest\n", 1},
    {"test_only_bad_pattern", {"p1", "o1"}, {"TESTBRIDGE_TEST_ONLY=("},
     "Bail out! TESTBRIDGE_TEST_ONLY '(' does not compile: Unmatched ( or \\(\n", 255},
    {"shard_and_test_only", {"selection"}, with(shards("1", "2"), "TESTBRIDGE_TEST_ONLY=^(parser|errors)$"),
     skipped("parser", 1) + skipped("writer", 2) + runs("errors", 3) + "1..3\n", 0, {"status"}},
    // The premature-exit file stays unless the run ends cleanly.
    {"premature_exit_status", {"p1", "o1", "y"}, {"TEST_PREMATURE_EXIT_FILE=@/premature"}, ran, 0},
    {"premature_failed_run", {"p1", "o0", "x"}, {"TEST_PREMATURE_EXIT_FILE=@/premature"},
     "1..1\nnot ok 1\n# Failed 1 tests!\n", 1},
    {"premature_skip_all", {"a:offline"}, {"TEST_PREMATURE_EXIT_FILE=@/premature"}, "1..0 # skip offline\n", 0},
    {"premature_crash", {"p2", "o1", "k11"}, {"TEST_PREMATURE_EXIT_FILE=@/premature", "TAP_CRASH_REPORT=0"}, bail_11,
     255, {"premature"}},
    {"premature_bail_out", {"p2", "o1", "b:down"}, {"TEST_PREMATURE_EXIT_FILE=@/premature"},
     "1..2\nok 1\nBail out! down\n", 255, {"premature"}},
    {"premature_no_exit_status", {"p1", "o1"}, {"TEST_PREMATURE_EXIT_FILE=@/premature"}, ran, 0, {"premature"}},
    {"premature_isolated_bail_out", {"ends_bail"}, {"TEST_PREMATURE_EXIT_FILE=@/premature", "TAP_ISOLATE=1"},
     "1..4\n# Subtest: before\n    ok 1 - fine\n    1..1\nok 1 - before\n# Subtest: ends by bail\n    ok 1 - first\n"
     "Bail out! no database\n",
     255, {"premature"}, "# to stderr\n"},
    {"premature_in_a_directory", {"p1", "o1"}, {"TEST_PREMATURE_EXIT_FILE=@/"},
     "Bail out! TEST_PREMATURE_EXIT_FILE '@/' cannot be created: Is a directory\n", 255},
    {"premature_a_device", {"p1", "o1"}, {"TEST_PREMATURE_EXIT_FILE=/dev/null"},
     "Bail out! TEST_PREMATURE_EXIT_FILE '/dev/null' is not a regular file\n", 255},
};

// Edits `text` in place. `from` must not be empty: an empty string is found at every position, and
// the loop would keep inserting.
void replace_all(std::string &text, const std::string &from, const std::string &to) {
    // Stepping over the replacement keeps it from being searched again, so a `to` that contains
    // `from` cannot loop forever.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Names that start with a dot are left out, "." and ".." among them. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order, and the test compares lists element by element.
    std::sort(names.begin(), names.end());
    return names;
}

// Picks the C or the C++ build of the cases program; both must behave the same on a row.
enum class lang { c, cxx };
using param = std::tuple<lang, setting_case>;

class Settings : public testing::TestWithParam<param> {};

// Puts a fresh directory in place of "@/" on the way in and folds it back to "@/" in stdout, so
// the tables can hold fixed text although the path differs from run to run.
TEST_P(Settings, EndOrShapeTheRun) {
    const auto &[l, c] = GetParam();
    // An array rather than a pointer to a literal, because mkdtemp writes the name it chose over
    // the X's.
    char dir[] = "/tmp/tap_settings_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    options how;
    // Taken by value, since replace_all changes its argument and the table is const.
    for (std::string e : c.env) {
        replace_all(e, "@/", std::string(dir) + "/");
        how.env.push_back(e);
    }
    // A run that hangs is killed after 30 seconds. Its status is then a negative signal number,
    // which matches no row.
    how.give_up_ms = 30000;
    std::vector<std::string> argv = {l == lang::c ? TAP_CASES_C : TAP_CASES_CXX};
    argv.insert(argv.end(), c.ops.begin(), c.ops.end());
    const outcome got = run(argv, how);
    std::string out = got.out;
    // Messages quote the path the program was given, as in "'@/none/status' cannot be created".
    // Only stdout is folded back; stderr is compared as it came.
    replace_all(out, std::string(dir) + "/", "@/");
    // Listed before the clean-up, which deletes the evidence.
    const std::vector<std::string> left = files_in(dir);
    for (const std::string &name : left)
        unlink((std::string(dir) + "/" + name).c_str());
    // rmdir removes nothing but an empty directory, hence the unlinks first.
    rmdir(dir);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(left, c.left);
}

// gtest wants unique names made of letters, digits and underscores, so row names must keep to
// those. The prefix separates the two builds of a row: c_crash_empty and cxx_crash_empty.
std::string name_of(const testing::TestParamInfo<param> &info) {
    const auto &[l, c] = info.param;
    return std::string(l == lang::c ? "c_" : "cxx_") + c.name;
}

// Combine pairs both builds with each row, so a new row adds two tests.
INSTANTIATE_TEST_SUITE_P(Values, Settings,
                         testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(values)), name_of);
// Three rows here make six tests.
INSTANTIATE_TEST_SUITE_P(Repeat, Settings,
                         testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(repeats)), name_of);
// The first argument becomes part of the test's full name, so a row name has to be unique within
// its own table, not across the three.
INSTANTIATE_TEST_SUITE_P(Bazel, Settings,
                         testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(bazel)), name_of);

} // namespace
