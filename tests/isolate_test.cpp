// SPDX-License-Identifier: MIT
// Isolated subtests: whatever ends a subtest's child costs that subtest
// only; bad TAP_* values end the run before its first line.
#include "case_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Runs small test programs as child processes and compares the bytes they write to stdout and
// stderr, and the status they end with, to tables of expected results. A row holds a program's
// arguments, its TAP_* environment and the three results; helper functions build rows that differ
// only in a few words, and parallel() derives new rows from finished ones. The tables are paired
// with the C or C++ build of the programs and go through one parameterized test, while plain tests
// at the end handle what a row can't express, such as stacks that vary or a kill in mid-run. The
// tables read each other while they are initialized, so a constant has to stand above those that
// use it.
struct isolated_case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
    std::string err;
    int status;
    // Last and with a default, so that rows written as a braced list can leave it out and get a
    // pipe.
    sink to = sink::pipe;
};

// googletest finds this by argument-dependent lookup and prints the case's name in failure
// messages, also when the case is one half of a tuple.
void PrintTo(const isolated_case &c, std::ostream *os) { *os << c.name; }

// The crash report is off because stderr is compared byte for byte: the timeout test further down
// leaves that variable out and finds thread stacks on stderr. Rows get their own copy of this
// vector, so adding a variable to one row leaves the others alone.
const std::vector<std::string> isolated = {"TAP_ISOLATE=1", "TAP_CRASH_REPORT=0"};

// The "ends" programs: a subtest, the one under test, a point, a subtest.
const std::string ends_head = "1..4\n# Subtest: before\n" + in("ok 1 - fine\n1..1\n") + "ok 1 - before\n";
// These lines show that the run went on after the subtest under test: point 3 is the parent's own,
// and subtest 4 starts after it. The closing count of failures isn't part of it, since the
// skip_all row ends with nothing failed.
const std::string ends_tail = "ok 3 - between\n# Subtest: after\n" + in("ok 1 - runs\n1..1\n") + "ok 4 - after\n";

// Builds the row for an ending that costs the subtest one extra failing point. `what` is the text
// of that point and of the stderr line, and `before` is what the child wrote after its first
// point. The extra point is number 2, because the body's own "last" is never reached; the subtest
// then fails as point 2 of the run, and the status is 1.
isolated_case ended(const std::string &ending, const std::string &what, const std::string &before = "") {
    const std::string name = "ends by " + ending;
    // The program for _exit5 is registered as ends__exit, while the subtest's title still has the
    // full word: "ends_" + "_exit" picks the program, and "ends by _exit5" is what it prints.
    return {"ended_by_" + ending, {"ends_" + (ending == "_exit5" ? std::string("_exit") : ending)}, isolated,
            ends_head + "# Subtest: " + name + "\n" + in("ok 1 - first\n") + before +
                in("not ok 2 - " + what + "\n1..2\n# Failed 1 tests!\n") + "not ok 2 - " + name + "\n" +
                ends_tail + "# Failed 1 tests!\n",
            "# to stderr\n# Subtest '" + name + "' ended: " + what + "\n", 1};
}

// The program's own lines, still in stdout's buffer at each fork: once
// each, in their place; the crashed child's own line is its block's.
isolated_case own_lines(const std::string &name, sink to) {
    // Name and sink are all that the two callers vary, so a pipe and a file must give identical
    // bytes. The program makes no plan, which is why 1..2 comes after its last own line.
    return {name, {"own_lines"}, isolated,
            "# own line 1\n# Subtest: crashes\n" +
                in("ok 1 - before\n# own line in the child\nnot ok 2 - Signal 11 thrown\n1..2\n# Failed 1 tests!\n") +
                "not ok 1 - crashes\n# own line 2\n# Subtest: fine\n" + in("ok 1 - one\n1..1\n") +
                "ok 2 - fine\n# own line 3\n1..2\n# Failed 1 tests!\n",
            "# Subtest 'crashes' ended: Signal 11 thrown\n", 1, to};
}

// SIGCHLD ignored, or reaped by a handler of the program's: each subtest is
// still judged by how its child ended, and the program's own child is
// reaped as the program asked.
isolated_case sigchld(const std::string &by, const std::string &own) {
    // The program compares SIGCHLD_BY with "ignore" alone, and another word installs its handler.
    // `own` is the text of point 4, which the program words differently for the two ways. The plan
    // of 4 is three subtests plus that point, and just the crashing subtest fails.
    return {"sigchld_by_" + by, {"sigchld_taken"}, {"TAP_ISOLATE=1", "TAP_CRASH_REPORT=0", "SIGCHLD_BY=" + by},
            "1..4\n# Subtest: passes\n" + in("ok 1 - one\n1..1\n") + "ok 1 - passes\n# Subtest: crashes\n" +
                in("ok 1 - one\nnot ok 2 - Signal 11 thrown\n1..2\n# Failed 1 tests!\n") +
                "not ok 2 - crashes\n# Subtest: passes too\n" + in("ok 1 - one\n1..1\n") + "ok 3 - passes too\nok 4 - " +
                own + "\n# Failed 1 tests!\n",
            "# Subtest 'crashes' ended: Signal 11 thrown\n", 1};
}

// Written out with its indentation instead of being put together by the helpers, so it also checks
// the layout they assume. The hanging subtest has no point of its own, so its timeout is point 1;
// the crashing one had passed a point, so its signal is point 2.
const std::string example_out = "1..4\n"
                                "# Subtest: first\n"
                                "    ok 1 - one\n"
                                "    1..1\n"
                                "ok 1 - first\n"
                                "# Subtest: crashes\n"
                                "    ok 1 - before\n"
                                "    not ok 2 - Signal 11 thrown\n"
                                "    1..2\n"
                                "    # Failed 1 tests!\n"
                                "not ok 2 - crashes\n"
                                "# Subtest: hangs\n"
                                "    not ok 1 - timed out after 1 s\n"
                                "    1..1\n"
                                "    # Failed 1 tests!\n"
                                "not ok 3 - hangs\n"
                                "# Subtest: last\n"
                                "    ok 1 - still runs\n"
                                "    1..1\n"
                                "ok 4 - last\n"
                                "# Failed 2 tests!\n";

// These rows run one subtest at a time in both builds, and parallel() takes the ones with
// TAP_ISOLATE=1 in their environment for a second use. A row that needs isolation but gets it in
// another way isn't picked up there.
const std::vector<isolated_case> both = {
    {"the_issues_example", {"isolated_example"}, {"TAP_ISOLATE=1", "TAP_TIMEOUT=1", "TAP_CRASH_REPORT=0"},
     example_out, "# Subtest 'crashes' ended: Signal 11 thrown\n# Subtest 'hangs' ended: timed out after 1 s\n", 1},
    ended("segv", "Signal 11 thrown"),
    ended("abort", "Signal 6 thrown"),
    ended("exit3", "exited with status 3"),
    ended("exit0", "exited with status 0"),
    ended("_exit5", "exited with status 5"),
    ended("partial", "Signal 11 thrown", "half a line\n"),
    // The bound is every subtest's, the passing ones' too: long enough
    // that a loaded machine does not end them.
    [] {
        // The seconds in this text and in TAP_TIMEOUT below have to change together, since the
        // program prints the bound it was given. The lambda is there to add a variable to the
        // finished row, which ended() has no parameter for.
        isolated_case c = ended("hang", "timed out after 2 s");
        c.env.push_back("TAP_TIMEOUT=2");
        return c;
    }(),
    {"a_hang_without_isolation_writes_the_point_and_bails_out", {"ends_hang"},
     {"TAP_TIMEOUT=2", "TAP_CRASH_REPORT=0"},
     ends_head + "# Subtest: ends by hang\n" + in("ok 1 - first\nnot ok 2 - timed out after 2 s\n") +
         "Bail out! Timed out after 2 s\n",
     "# to stderr\n", 255},
    {"a_failing_body_closes_itself", {"ends_fail"}, isolated,
     ends_head + "# Subtest: ends by fail\n" + in("ok 1 - first\nnot ok 2 - fails\nok 3 - last\n1..3\n# Failed 1 tests!\n") +
         "not ok 2 - ends by fail\n" + ends_tail + "# Failed 1 tests!\n",
     "# to stderr\n", 1},
    {"a_plan_in_the_body_counts", {"ends_planned"}, isolated,
     ends_head + "# Subtest: ends by planned\n" +
         in("ok 1 - first\n1..3\nok 2 - planned one\nnot ok 3 - exited with status 0\n# Failed 1 tests!\n") +
         "not ok 2 - ends by planned\n" + ends_tail + "# Failed 1 tests!\n",
     "# to stderr\n# Subtest 'ends by planned' ended: exited with status 0\n", 1},
    {"bail_out_ends_the_run_once_unindented", {"ends_bail"}, isolated,
     ends_head + "# Subtest: ends by bail\n" + in("ok 1 - first\n") + "Bail out! no database\n", "# to stderr\n", 255},
    {"skip_all_skips_that_subtest", {"ends_skip_all"}, isolated,
     ends_head + "# Subtest: ends by skip_all\n" + in("ok 1 - first\n1..0 # skip no network\n") +
         "ok 2 - ends by skip_all # skip no network\n" + ends_tail,
     "# to stderr\n", 0},
    {"memory_stays_in_the_child", {"memory_stays"}, isolated,
     "# Subtest: changes\n" + in("ok 1 - changed here\n1..1\n") + "ok 1 - changes\nok 2 - not in the parent\n1..2\n", "",
     0},
    {"asked_by_the_program_with_a_crash_two_deep", {"asked"}, {"TAP_CRASH_REPORT=0"},
     "# Subtest: outer\n" + in("# Subtest: inner\n" + in("ok 1 - deep\nnot ok 2 - Signal 11 thrown\n1..2\n# Failed 1 tests!\n") +
                                "not ok 1 - inner\n1..1\n# Failed 1 tests!\n") +
         "not ok 1 - outer\nok 2 - goes on\n1..2\n# Failed 1 tests!\n",
     "# Subtest 'outer' ended: Signal 11 thrown\n", 1},
    sigchld("ignore", "own child reaped by the system"),
    sigchld("handler", "own child reaped by the program's handler"),
    own_lines("own_lines_to_a_pipe", sink::pipe),
    own_lines("own_lines_to_a_file", sink::file),
    {"turned_off_by_the_environment", {"asked"}, {"TAP_CRASH_REPORT=0", "TAP_ISOLATE=0"},
     "# Subtest: outer\n" + in("# Subtest: inner\n") + in(in("ok 1 - deep\n")) + "Bail out! Signal 11 thrown\n", "",
     255},
};

// The "nested" programs: the ending comes inside subtests open in the
// isolated one; each closes failed as subtest_end would, innermost first.
isolated_case nested(int deep, const std::string &ending, const std::string &what) {
    // The same title appears in the subtest's first line, its closing point and the stderr line.
    // It names the outermost subtest even when the ending came two levels further in.
    const std::string name = "ends " + std::to_string(deep) + " deep by " + ending;
    // How level 1 closes: "at 1" was its point 1 and the skipped subtest its point 2, so level 2
    // fails as point 3 and the plan written at the end is 1..3.
    const std::string failed = "not ok 3 - level 2\n1..3\n# Failed 1 tests!\n";
    // Level 2 plans four points before anything else, then fails one and passes one. The ending
    // adds a third, directly when `deep` is 2 or as the failed level 3 when it is 3. Either way
    // three of four planned points ran, and the expected closing line speaks of the plan and not
    // of the failures.
    std::string level2 = "1..4\nnot ok 1 - fails\nok 2 - at 2\n";
    if (deep == 2)
        level2 += "not ok 3 - " + what + "\n# 4 tests planned but only 3 executed\n";
    else
        level2 += "# Subtest: level 3\n" + in("ok 1 - at 3\nnot ok 2 - " + what + "\n1..2\n# Failed 1 tests!\n") +
                  "not ok 3 - level 3\n# 4 tests planned but only 3 executed\n";
    // The program's name is put together from the two arguments: 2 and "abort" give nested2_abort.
    // A new pair therefore needs a program registered under that name.
    return {"nested_" + std::to_string(deep) + "_deep_" + ending, {"nested" + std::to_string(deep) + "_" + ending},
            isolated,
            "# Subtest: " + name + "\n" +
                in("ok 1 - at 1\n# Subtest: skipped\n" + in("1..0 # skip no disk\n") +
                   "ok 2 - skipped # skip no disk\n# Subtest: level 2\n" + in(level2) + failed) +
                "not ok 1 - " + name + "\nok 2 - goes on\n1..2\n# Failed 1 tests!\n",
            "# Subtest '" + name + "' ended: " + what + "\n", 1};
}

// The depths and endings here are the ones for which a nested program exists. parallel() runs the
// same rows again with two jobs.
const std::vector<isolated_case> nested_ends = {
    nested(2, "abort", "Signal 6 thrown"),
    nested(3, "segv", "Signal 11 thrown"),
    nested(2, "exit3", "exited with status 3"),
    [] {
        // As with the hang above, the seconds here must agree with the variable added in the next
        // line.
        isolated_case c = nested(2, "hang", "timed out after 1 s");
        c.env.push_back("TAP_TIMEOUT=1");
        return c;
    }(),
};

// The block that TAP_REPEAT shows for one chosen run. flaky(7, false) gives "# run 7", a failed
// "works", its plan and count, and a failed closing point. The rows add the lines after it
// themselves, because the summary of failed runs comes between the closing point and the program's
// own "# 10 runs".
std::string flaky(int run, bool passed) {
    return "1..1\n# Subtest: flaky\n" + in("# run " + std::to_string(run) + "\n" + (passed ? "" : "not ") + "ok 1 - works\n1..1\n" +
                                           (passed ? "" : "# Failed 1 tests!\n")) +
           (passed ? "" : "not ") + "ok 1 - flaky\n";
}

// TAP_REPEAT's runs after the second are judged by their own child too.
std::string slow_run(int run, const std::string &end) {
    // An empty `end` stands for a run that reached its second point. Otherwise the text of the
    // ending takes that point's number, so the plan is 1..2 in both cases.
    return "1..1\n# Subtest: slow\n" +
           in("# run " + std::to_string(run) + "\nok 1 - a\n" +
              (end.empty() ? "ok 2 - b\n1..2\n" : "not ok 2 - " + end + "\n1..2\n# Failed 1 tests!\n")) +
           (end.empty() ? "ok 1 - slow\n" : "not ok 1 - slow\n");
}

// "between" has no skip mark because it is a point of the program itself, outside any subtest, and
// so it still runs while the subtests are only listed.
const std::string listed = "1..4\nok 1 - before # skip listed\nok 2 - ends by fail # skip listed\nok 3 - between\n"
                           "ok 4 - after # skip listed\n";
// The point after the failure is expected too: a failed point doesn't stop the body.
const std::string fail_block = "# Subtest: ends by fail\n" +
                               in("ok 1 - first\nnot ok 2 - fails\nok 3 - last\n1..3\n# Failed 1 tests!\n") +
                               "not ok 2 - ends by fail\n";

// The flaky program fails in runs 7 and 9 and crashes in run 12, so 10 runs have 2 failures and 12
// have 3, and the block shown is that of run 7 both times. Its "# 10 runs" comes from a counter in
// shared memory and proves that the runs went on after the first failure. Shards count subtests
// and not points: 1/2 takes "before" and "after", the first and third, and 2/2 takes "ends by
// fail". With a pattern, only the selected ones count, so "after" becomes the second.
const std::vector<isolated_case> selection = {
    {"repeat_all_runs_pass_one_point", {"flaky"}, {"TAP_REPEAT=5"}, flaky(1, true) + "# 5 runs\n", "", 0},
    {"repeat_fails_with_the_first_failing_run", {"flaky"}, {"TAP_REPEAT=10"},
     flaky(7, false) + "#   failed 2 of 10 runs; first in run 7\n# 10 runs\n# Failed 1 tests!\n", "", 1},
    {"repeat_counts_a_crash_as_a_failed_run", {"flaky"}, {"TAP_REPEAT=12", "TAP_CRASH_REPORT=0"},
     flaky(7, false) + "#   failed 3 of 12 runs; first in run 7\n# 12 runs\n# Failed 1 tests!\n", "", 1},
    {"repeat_once_is_one_isolated_run", {"flaky"}, {"TAP_REPEAT=1"}, flaky(1, true) + "# 1 runs\n", "", 0},
    {"repeat_three_slow_runs_pass", {"repeated_end"}, {"TAP_REPEAT=3"}, slow_run(1, "") + "# 3 runs\n", "", 0},
    {"repeat_says_what_ended_the_third_run", {"repeated_end"},
     {"TAP_REPEAT=5", "END_ON=3", "END_HOW=abort", "TAP_CRASH_REPORT=0"},
     slow_run(3, "Signal 6 thrown") + "#   failed 1 of 5 runs; first in run 3\n# 5 runs\n# Failed 1 tests!\n",
     "# Subtest 'slow' ended: Signal 6 thrown\n", 1},
    {"repeat_times_out_the_third_run", {"repeated_end"},
     {"TAP_REPEAT=4", "END_ON=3", "END_HOW=hang", "TAP_TIMEOUT=1", "TAP_CRASH_REPORT=0"},
     slow_run(3, "timed out after 1 s") + "#   failed 1 of 4 runs; first in run 3\n# 4 runs\n# Failed 1 tests!\n",
     "# Subtest 'slow' ended: timed out after 1 s\n", 1},
    {"list_names_every_subtest_and_runs_none", {"ends_fail"}, {"TAP_LIST=1"}, listed, "", 0},
    {"list_off_runs_in_process_where_changes_stay", {"memory_stays"}, {"TAP_LIST=0"},
     "# Subtest: changes\n" + in("ok 1 - changed here\n1..1\n") +
         "ok 1 - changes\nnot ok 2 - not in the parent\n1..2\n# Failed 1 tests!\n",
     "", 1},
    {"shard_1_of_2", {"ends_fail"}, {"TAP_SHARD=1/2"},
     ends_head + "ok 2 - ends by fail # skip not selected\n" + ends_tail, "", 0},
    {"shard_2_of_2", {"ends_fail"}, {"TAP_SHARD=2/2"},
     "1..4\nok 1 - before # skip not selected\n" + fail_block +
         "ok 3 - between\nok 4 - after # skip not selected\n# Failed 1 tests!\n",
     "# to stderr\n", 1},
    {"shard_among_what_the_pattern_selects", {"ends_fail"}, {"TAP_SHARD=2/2", "TAP_SUBTEST=^(before|after)$"},
     "1..4\nok 1 - before # skip not selected\nok 2 - ends by fail # skip not selected\nok 3 - between\n"
     "# Subtest: after\n" + in("ok 1 - runs\n1..1\n") + "ok 4 - after\n",
     "", 0},
    {"a_pattern_that_selects_nothing_fails_the_run", {"ends_fail"}, {"TAP_SUBTEST=nomatch"},
     "1..4\nok 1 - before # skip not selected\nok 2 - ends by fail # skip not selected\nok 3 - between\n"
     "ok 4 - after # skip not selected\n# TAP_SUBTEST 'nomatch' selected no subtest\n",
     "", 1},
};

// The bodies are lambdas, some of which throw, so these rows go to the C++ build alone. The line
// "# 1 0 0 0 1 0" holds the verdicts in the order of the subtests: the fifth is the skipped one,
// which counts as passed. In the row with three jobs, "# 0 1 0" stands after the block of the
// crash because reading the last verdict has to wait for it.
const std::vector<isolated_case> cxx_only = {
    {"callable_form_and_its_verdicts", {"callable_ends"}, isolated,
     "1..6\n# Subtest: passes\n" + in("ok 1 - fine\n1..1\n") + "ok 1 - passes\n# Subtest: throws\n" +
         in("ok 1 - before\nnot ok 2 - threw std::runtime_error: boom\n1..2\n# Failed 1 tests!\n") +
         "not ok 2 - throws\n# Subtest: throws an odd type\n" +
         in("not ok 1 - threw (anonymous namespace)::odd\n1..1\n# Failed 1 tests!\n") +
         "not ok 3 - throws an odd type\n# Subtest: crashes\n" +
         in("ok 1 - before\nnot ok 2 - Signal 11 thrown\n1..2\n# Failed 1 tests!\n") + "not ok 4 - crashes\n" +
         "# Subtest: skips\n" + in("1..0 # skip no disk\n") + "ok 5 - skips # skip no disk\n# Subtest: fails\n" +
         in("not ok 1 - no\n1..1\n# Failed 1 tests!\n") + "not ok 6 - fails\n# 1 0 0 0 1 0\n# Failed 4 tests!\n",
     "# Subtest 'crashes' ended: Signal 11 thrown\n",
     1},
    {"verdicts_read_later_wait_for_their_subtest", {"verdicts_later"}, {"TAP_JOBS=3", "TAP_CRASH_REPORT=0"},
     "# Subtest: fails\n" + in("not ok 1 - slow no\n1..1\n# Failed 1 tests!\n") + "not ok 1 - fails\n# Subtest: passes\n" +
         in("ok 1 - yes\n1..1\n") + "ok 2 - passes\n# Subtest: ignored\n" + in("ok 1 - nobody asks\n1..1\n") +
         "ok 3 - ignored\n# Subtest: crashes\n" + in("not ok 1 - Signal 11 thrown\n1..1\n# Failed 1 tests!\n") +
         "not ok 4 - crashes\n# 0 1 0\n1..4\n# Failed 2 tests!\n",
     "# Subtest 'crashes' ended: Signal 11 thrown\n", 1},
    {"a_crash_in_a_subtest_open_inside", {"nested_crash"}, isolated,
     "# Subtest: aborts\n" +
         in("ok 1 - x\n# Subtest: inner\n" + in("ok 1 - y\nnot ok 2 - Signal 6 thrown\n1..2\n# Failed 1 tests!\n") +
            "not ok 2 - inner\n1..2\n# Failed 1 tests!\n") +
         "not ok 1 - aborts\n1..1\n# Failed 1 tests!\n",
     "# Subtest 'aborts' ended: Signal 6 thrown\n", 1},
    // Without isolation too the body's exception is its failing point: it
    // never reaches the program's own catch.
    {"an_exception_without_isolation_is_a_failing_point", {"callable_throw_caught"}, {"TAP_CRASH_REPORT=0"},
     "# Subtest: throws\n" + in("ok 1 - before\nnot ok 2 - threw std::runtime_error: boom\n1..2\n# Failed 1 tests!\n") +
         "not ok 1 - throws\n1..1\n# Failed 1 tests!\n",
     "", 1},
};

// The parent's own points after parts 2 and 4 take numbers 3 and 6, so part 3 is point 4 and part
// 5 is point 7. Two subtests fail: part 3 by its second point, and part 5 by a signal raised after
// both of its points, which makes the signal point 3.
const std::string delays_out =
    "1..8\n# Subtest: part 1\n" + in("ok 1 - first of 1\nok 2 - second of 1\n1..2\n") + "ok 1 - part 1\n# Subtest: part 2\n" +
    in("ok 1 - first of 2\nok 2 - second of 2\n1..2\n") + "ok 2 - part 2\nok 3 - between, after 2\n# Subtest: part 3\n" +
    in("ok 1 - first of 3\nnot ok 2 - second of 3\n1..2\n# Failed 1 tests!\n") + "not ok 4 - part 3\n# Subtest: part 4\n" +
    in("ok 1 - first of 4\nok 2 - second of 4\n1..2\n") + "ok 5 - part 4\nok 6 - between, after 4\n# Subtest: part 5\n" +
    in("ok 1 - first of 5\nok 2 - second of 5\nnot ok 3 - Signal 11 thrown\n1..3\n# Failed 1 tests!\n") +
    "not ok 7 - part 5\n# Subtest: part 6\n" + in("ok 1 - first of 6\nok 2 - second of 6\n1..2\n") + "ok 8 - part 6\n"
    "# Failed 2 tests!\n";
// The line on how part 5 ended comes after that child's own stderr and before part 6's, so stderr
// too keeps the order of the subtests.
const std::string delays_err = "# stderr of 1\n# stderr of 2\n# stderr of 3\n# stderr of 4\n# stderr of 5\n"
                               "# Subtest 'part 5' ended: Signal 11 thrown\n# stderr of 6\n";

// One file for both: each block's lines keep their order between them.
std::string delays_merged() {
    // Starts from the stdout text and puts the stderr lines where one shared file should have
    // them, so a change to delays_out carries over as long as the lines searched for below keep
    // their wording.
    std::string merged = delays_out;
    for (int k = 1; k <= 6; ++k) {
        // A child writes its stderr line between its two points, so the line belongs right after
        // the first one.
        const std::string after = "    ok 1 - first of " + std::to_string(k) + "\n";
        merged.insert(merged.find(after) + after.size(), "# stderr of " + std::to_string(k) + "\n");
    }
    // 18 is the length of "not ok 7 - part 5" with its newline, so the text lands at the start of
    // the next line. The number has to follow if the searched line changes.
    merged.insert(merged.find("not ok 7 - part 5\n") + 18, "# Subtest 'part 5' ended: Signal 11 thrown\n");
    return merged;
}

// The same bytes as one at a time: the isolated cases again, three at once.
std::vector<isolated_case> parallel() {
    std::vector<isolated_case> cases;
    // The loop takes each row by value, because the name, environment and output are edited below
    // and the table must stay as it is for its own tests.
    for (isolated_case c : both) {
        // Hides the vector of the same name inside this loop.
        bool isolated = false;
        for (const std::string &e : c.env)
            isolated |= e == "TAP_ISOLATE=1";
        // Rows that expect a subtest to run in the parent's process can't be used here: the
        // random_delays rows below set no TAP_ISOLATE and still expect a crash to cost one subtest
        // only, so TAP_JOBS isolates by itself.
        if (!isolated)
            continue;
        c.name = "three_jobs_" + c.name;
        c.env.push_back("TAP_JOBS=3");
        // With several jobs, subtests may still run when the program would fork its own child, and
        // SIGCHLD is then not yet back as the program set it. NO_OWN_CHILD makes the program stop
        // before that point, so its plan drops from 4 to 3.
        if (c.args[0] == "sigchld_taken") { // without the program's own child
            c.env.push_back("NO_OWN_CHILD=1");
            c.out.replace(0, 4, "1..3");
            const size_t own = c.out.find("ok 4 - ");
            // Removes point 4 from its first character through its newline, hence the + 1. The
            // count of failures after it stays, since the crashing subtest still fails.
            c.out.erase(own, c.out.find('\n', own) + 1 - own);
        }
        cases.push_back(c);
    }
    for (isolated_case c : nested_ends) {
        c.name = "two_jobs_" + c.name;
        c.env.push_back("TAP_JOBS=2");
        cases.push_back(c);
    }
    const std::vector<std::string> jobs3 = {"TAP_JOBS=3", "TAP_CRASH_REPORT=0"};
    cases.push_back({"random_delays", {"random_delays"}, jobs3, delays_out, delays_err, 1});
    // One job and three jobs are held to the same two texts, so the number of jobs must not show
    // in the output.
    cases.push_back({"random_delays_one_job", {"random_delays"}, {"TAP_JOBS=1", "TAP_CRASH_REPORT=0"}, delays_out,
                     delays_err, 1});
    // Stderr is expected to be empty because its lines arrive in the merged output.
    cases.push_back({"random_delays_one_file", {"random_delays"}, jobs3, delays_merged(), "", 1, sink::merged});
    // As many jobs as there may be, stdout and stderr apart: three
    // descriptors each to wait on.
    std::string most;
    // 300 subtests are more than the 256 jobs, so some can start only after others have ended. The
    // pause of 300 ms keeps the early ones alive long enough to overlap.
    for (int k = 1; k <= 300; ++k)
        most += "# Subtest: small\n" + in("ok 1 - one\n1..1\n") + "ok " + std::to_string(k) + " - small\n";
    cases.push_back({"the_most_jobs_at_once", {"many_small"}, {"TAP_JOBS=256", "SUBTESTS=300", "PAUSE_MS=300"},
                     most + "1..300\n", "", 0});
    return cases;
}

// A value that does not parse ends the run, naming the variable and value.
isolated_case bad(const std::string &variable, const std::string &value, const std::string &is_not) {
    // Variable and value make up the test's name: TAP_SHARD with 3/2 becomes TAP_SHARD_3_2. Two
    // values of one variable that differ only in punctuation would get the same name, which
    // googletest refuses.
    std::string name = variable + "_" + value;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    // The "Bail out!" line is the whole expected output, so a plan or a point written before the
    // values are checked would fail the row.
    return {name, {"p1", "o1"}, {variable + "=" + value},
            "Bail out! " + variable + " '" + value + "' is not " + is_not + "\n", "", 255};
}

const std::string shard = "a shard i/n with 1 <= i <= n";
// "1e3", ".5" and "inf" are numbers to strtod, so these rows demand stricter parsing than that. A
// fraction such as 0.5 is a valid timeout, and 0 is a valid number of jobs; tests below use both.
const std::vector<isolated_case> bad_values = {
    bad("TAP_JOBS", "x", "a number of jobs"),      bad("TAP_JOBS", "-1", "a number of jobs"),
    bad("TAP_JOBS", "1.5", "a number of jobs"),    bad("TAP_JOBS", "", "a number of jobs"),
    bad("TAP_JOBS", "99999", "a number of jobs"),  bad("TAP_TIMEOUT", "-1", "a number of seconds"),
    bad("TAP_TIMEOUT", "abc", "a number of seconds"), bad("TAP_TIMEOUT", "1e3", "a number of seconds"),
    bad("TAP_TIMEOUT", ".5", "a number of seconds"), bad("TAP_TIMEOUT", "inf", "a number of seconds"),
    bad("TAP_SHARD", "3/2", shard),                bad("TAP_SHARD", "0/2", shard),
    bad("TAP_SHARD", "1", shard),                  bad("TAP_SHARD", "1/x", shard),
    bad("TAP_REPEAT", "0", "a number of runs"),    bad("TAP_REPEAT", "two", "a number of runs"),
    bad("TAP_ISOLATE", "yes", "0 or 1"),           bad("TAP_LIST", "2", "0 or 1"),
};

enum class lang { c, cxx };
using param = std::tuple<lang, isolated_case>;

// The instantiations put a prefix before this name, as in Ends/Isolated. That keeps them apart
// from the plain TEST(Isolated, ...) cases, which have another fixture class: googletest wants one
// class for each suite.
class Isolated : public testing::TestWithParam<param> {};

// Runs the row's program in the build that the parameter names and compares the three results. The
// checks are EXPECTs so that one failure shows wrong stdout, stderr and status together.
TEST_P(Isolated, WritesExactBytes) {
    const auto &[l, c] = GetParam();
    std::vector<std::string> argv = {l == lang::c ? TAP_CASES_C : TAP_CASES_CXX};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    options how;
    how.env = c.env;
    how.to = c.to;
    // Far above the timeouts of one and two seconds in the tables, so that the program's own bound
    // is what ends a hang.
    how.give_up_ms = 30000;
    const outcome got = run(argv, how);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
}

// The language goes in front because Combine runs a row once for each build, and the two tests
// would otherwise have the same name: shard_1_of_2 becomes c_shard_1_of_2 and cxx_shard_1_of_2.
std::string name_of(const testing::TestParamInfo<param> &info) {
    const auto &[l, c] = info.param;
    return std::string(l == lang::c ? "c_" : "cxx_") + c.name;
}

INSTANTIATE_TEST_SUITE_P(Ends, Isolated, testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(both)),
                         name_of);
INSTANTIATE_TEST_SUITE_P(Nested, Isolated,
                         testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(nested_ends)), name_of);
INSTANTIATE_TEST_SUITE_P(Selection, Isolated,
                         testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(selection)), name_of);
INSTANTIATE_TEST_SUITE_P(Parallel, Isolated,
                         testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(parallel())), name_of);
// Only the C++ build is paired here, as the table's programs need exceptions and lambdas.
INSTANTIATE_TEST_SUITE_P(Callable, Isolated, testing::Combine(testing::Values(lang::cxx), testing::ValuesIn(cxx_only)),
                         name_of);
INSTANTIATE_TEST_SUITE_P(BadValue, Isolated,
                         testing::Combine(testing::Values(lang::c, lang::cxx), testing::ValuesIn(bad_values)), name_of);

// A block goes out as it comes, not when its child ends: the parent,
// killed once the child's first point is read, while the child sleeps
// three seconds, has written nothing more.
TEST(Isolated, StreamsABlockAsItComes) {
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        options how;
        how.env = isolated;
        // The text includes the indentation and the newline, so it matches the complete first line
        // of the child's block.
        how.kill_once_read = "    ok 1 - first\n";
        how.give_up_ms = 30000;
        const outcome got = run({program, "slow_child"}, how);
        // No second point, no inner plan and no closing line: had the block been held back until
        // the child ended, they would have arrived along with the first point.
        EXPECT_EQ(got.out, "1..1\n# Subtest: slow\n    ok 1 - first\n") << program;
        EXPECT_EQ(got.status, killed(SIGKILL)) << program;
    }
}

// Runs whose subtests take a random while each, one to four at once, on
// separate pipes or one: always the bytes of one at a time, written out.
TEST(Isolated, RepeatedParallelRunsGiveTheSameBytes) {
    for (sink to : {sink::pipe, sink::merged}) {
        options how;
        how.to = to;
        how.give_up_ms = 30000;
        // Even rounds use the C build and odd ones the C++ build, so each build meets each number
        // of jobs twice per sink, 24 runs in all. The children seed their delays with their
        // process ids, so the timing differs from run to run.
        for (int round = 0; round < 4; ++round) {
            for (const char *jobs : {"TAP_JOBS=2", "TAP_JOBS=4", "TAP_JOBS=0"}) {
                how.env = {jobs, "TAP_CRASH_REPORT=0"};
                const outcome got = run({round % 2 ? TAP_CASES_CXX : TAP_CASES_C, "random_delays"}, how);
                EXPECT_EQ(got.out, to == sink::merged ? delays_merged() : delays_out) << jobs;
                EXPECT_EQ(got.err, to == sink::merged ? "" : delays_err) << jobs;
                EXPECT_EQ(got.status, 1) << jobs;
            }
        }
    }
}

// Every thread of a hung subtest's process is named where it hung, with or
// without isolation; the point and the stream are as for one thread.
TEST(Isolated, TimeoutWritesTheStackOfEveryThread) {
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        for (const char *isolate : {"TAP_ISOLATE=1", "TAP_ISOLATE=0"}) {
            options how;
            // TAP_CRASH_REPORT is left alone here, since the stacks are what this test looks for.
            how.env = {isolate, "TAP_TIMEOUT=0.5"};
            how.give_up_ms = 30000;
            const outcome got = run({program, "hang_two_threads"}, how);
            // "TAP_ISOLATE=" is 12 characters long, so index 12 is the value itself.
            const bool isolated = isolate[12] == '1';
            const std::string point = "# Subtest: hangs twice\n" + in("ok 1 - thread started\nnot ok 2 - timed out after 0.5 s\n");
            // Both ways share the subtest's lines up to the timeout. An isolated subtest is then
            // closed as failed and the run finishes with status 1; in the parent's own process the
            // run bails out with 255.
            EXPECT_EQ(got.out, isolated ? point + in("1..2\n# Failed 1 tests!\n") +
                                              "not ok 1 - hangs twice\n1..1\n# Failed 1 tests!\n"
                                        : point + "Bail out! Timed out after 0.5 s\n");
            EXPECT_EQ(got.status, isolated ? 1 : 255);
            const std::string &err = got.err;
            // Stderr is checked in pieces, as thread ids and stack frames differ between runs.
            // Position 0 means that nothing may come before this heading.
            EXPECT_EQ(err.find("# Timed out after 0.5 s; where each thread was:\n# Main thread (id "), 0u) << err;
            EXPECT_NE(err.find("\n# Thread "), std::string::npos) << err;
            // One stack has to show the second thread's start function, and the next check wants
            // the subtest's own function from the main thread.
            EXPECT_NE(err.find(" sleeper"), std::string::npos) << err;
            EXPECT_NE(err.find(" hang_two_threads"), std::string::npos) << err;
            size_t stacks = 0;
            // Stepping `at` forward by one after a match keeps the search from finding the same
            // heading again. Exactly two are wanted, for the main thread and the sleeper, so a
            // stack that is missing or written twice fails.
            for (size_t at = 0; (at = err.find("# Stack, innermost first:\n", at)) != std::string::npos; ++at)
                ++stacks;
            EXPECT_EQ(stacks, 2u) << err;
            if (isolated) {
                EXPECT_NE(err.find("# Subtest 'hangs twice' ended: timed out after 0.5 s\n"), std::string::npos) << err;
            }
        }
    }
}

#ifdef TAP_ASAN
// A sanitizer that ends a subtest's child: its report on stderr, the
// subtest's failing point, and the run goes on.
TEST(Isolated, SanitizerEndsTheSubtestOnly) {
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        options how;
        // TAP_ISOLATE isn't set because the program asks for isolation itself.
        how.env = {"ASAN_OPTIONS=handle_segv=1:detect_leaks=0", "TAP_CRASH_REPORT=0"};
        const outcome got = run({program, "isolated_overflow"}, how);
        EXPECT_EQ(got.out, "# Subtest: overflows\n" + in("ok 1 - before\nnot ok 2 - Sanitizer error\n1..2\n# Failed 1 tests!\n") +
                               "not ok 1 - overflows\n# Subtest: after\n" + in("ok 1 - runs\n1..1\n") +
                               "ok 2 - after\n1..2\n# Failed 1 tests!\n");
        // The program writes to index 8 of a block of 8 bytes, one past its end. The rest of the
        // sanitizer's report varies, so only its kind is looked for, while stdout above is
        // compared exactly.
        EXPECT_NE(got.err.find("AddressSanitizer: heap-buffer-overflow"), std::string::npos) << got.err;
        EXPECT_NE(got.err.find("# Subtest 'overflows' ended: Sanitizer error\n"), std::string::npos) << got.err;
        EXPECT_EQ(got.status, 1);
    }
}
#endif

} // namespace
