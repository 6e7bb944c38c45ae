// SPDX-License-Identifier: MIT
// Forked children write points of the run: one numbering, one verdict.
#include "case_table.h"

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names state the rule under test and the op names the program. A bail-out in a child gives
// the parent's process 255 and no failure count, even with points of the plan still missing.
const std::vector<tap_case> children = {
    {"child_fails", {"child_fails"}, "1..3\nok 1 - parent\nnot ok 2 - child\nok 3 - after\n# Failed 1 tests!\n", 1},
    {"child_passes_and_its_exit_status_writes_nothing", {"child_passes"},
     "1..4\nok 1 - parent\nok 2 - child\nok 3 # skip in the child\nok 4 - the child passed\n", 0},
    {"child_exit_status_is_the_runs_so_far", {"child_status_after_a_failure"},
     "1..2\nnot ok 1 - parent fails\nok 2 - the child says the run failed\n# Failed 1 tests!\n", 1},
    {"child_bail_out_ends_the_parent_at_its_next_call", {"child_bails_out"},
     "1..3\nok 1 - parent\nok 2 - child\nBail out! child gave up\n", 255},
    {"child_bail_out_ends_the_parent_at_exit", {"child_bails_out_at_exit"},
     "1..2\nok 1 - parent\nBail out! child gave up\n", 255},
    {"child_crash_keeps_the_default_action", {"child_crashes"},
     "1..3\nok 1 - parent\nok 2 - child\nok 3 - the child died by SIGABRT\n", 0},
    {"child_in_a_subtest", {"child_in_a_subtest"},
     "1..2\nok 1 - parent\n# Subtest: forked\n    ok 1 - before\n    not ok 2 - child\n    ok 3 - after\n"
     "    1..3\n    # Failed 1 tests!\nnot ok 2 - forked\n# Failed 1 tests!\n",
     1},
};

TAP_CASES(Children, children);

// Threads of the parent and two children write at once: the order between
// them varies, but the numbers run 1, 2, 3... and every point is there.
TEST(Children, WithThreadsShareOneNumbering) {
    // The order of the lines differs from run to run, so no fixed text can be compared; the lines
    // are checked one by one.
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        const outcome got = run({program, "children_and_threads"});
        std::istringstream lines(got.out);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "1..2502");
        long number = 0, from_children = 0, from_threads = 0;
        while (std::getline(lines, line)) {
            // Counted up before use, so the first line must start with "ok 1 - ". A gap, a
            // repeated number or two lines run together breaks the match.
            const std::string want = "ok " + std::to_string(++number) + " - ";
            // ASSERT stops at the first bad line, as each later number would be off too.
            ASSERT_EQ(line.compare(0, want.size(), want), 0) << line;
            const std::string description = line.substr(want.size());
            from_children += description == "child";
            from_threads += description == "thread";
        }
        EXPECT_EQ(number, 2502);
        // Two children with 500 points each, and the same for the threads; the 502 lines left over
        // are the parent's.
        EXPECT_EQ(from_children, 1000);
        EXPECT_EQ(from_threads, 1000);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }
}

} // namespace
