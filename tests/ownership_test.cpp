// SPDX-License-Identifier: MIT
// Who owns the run and each subtest, what a forked child may write into
// them, skipping a subtest, calls that would break the stream, the crash
// point inside subtests, and dies_ok's child outside the run.
#include "case_table.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Process ids vary from run to run.
std::string without_pids(const std::string &text) {
    // Two different ids both turn into "process PID", so the rows check the wording around an id
    // but never which process it names. The pattern needs the word, one space and the digits; an
    // id printed any other way stays as it is and breaks the comparison.
    return std::regex_replace(text, std::regex("process [0-9]+"), "process PID");
}

// One run of a test program and the exact bytes, status included, that it must leave. The members
// after status have defaults, so most rows stop there. A row that sets env or cxx_only must also
// spell out the members before it, as callable_throws does with "" and {}.
struct own_case {
    std::string name;
    std::string program;
    std::string out;
    int status;
    // A row that leaves this out demands that nothing at all be written to standard error.
    std::string err = "";
    std::vector<std::string> env = {};
    // Set for rows whose program exists only in the C++ build; own_runs() then makes no C run of
    // them.
    bool cxx_only = false;
};

// The id is already written as PID here because the text is compared after without_pids(). The
// table below uses this string in its initializer, and objects in one file are initialized in
// order of definition, so it has to stay above.
const std::string late = "# late, from process PID for the closed subtest 'A': ";

// Output is compared whole, so a program with several processes must write in a fixed order. In
// subtests_in_two_children the numbers 1 and 2 each stand twice in the first block, because each
// child opened its own subtest and counts its own points, while the run itself goes on to 3.
// Status follows the judgement, not just the points: child_plans_and_skips passes each of its
// points and still expects 1 for its one misuse.
const std::vector<own_case> cases = {
    // skip_all and subtest_skip keep a failure written before them.
    {"skip_all_after_failure", "skip_all_after_failure",
     "1..2\nok 1 - before\n# Subtest: network\n" + in(1, "not ok 1 - resolver answers\n1..0 # skip no route\n") +
         "not ok 2 - network\n# Failed 1 tests!\n",
     1},
    {"subtest_skip_returns", "subtest_skips",
     "1..5\n# Subtest: network\n" + in(1, "ok 1 - link up\n1..0 # skip no route to host\n") +
         "ok 1 - network # skip no route to host\n# Subtest: disk\n" + in(1, "not ok 1 - mounted\n1..0 # skip read-only\n") +
         "not ok 2 - disk\n# Subtest: flaky\n" + in(1, "not ok 1 - answers # todo later\n1..0 # skip no route\n") +
         "ok 3 - flaky # skip no route\n# Subtest: outer\n" + in(1, "# Subtest: inner\n") + in(2, "1..0 # skip \n") +
         in(1, "ok 1 - inner # skip \nok 2 - in outer\n1..2\n") +
         "ok 4 - outer\n# subtest_skip() with no subtest open\nok 5 - after\n# 1 0 0\n# Failed 1 tests!\n" + misused(1),
     1},
    {"subtest_end_unbalanced", "ends_unbalanced",
     "1..1\n# Subtest: a\n" + in(1, "ok 1\n1..1\n") +
         "ok 1 - a\n# subtest_end() with no subtest open\n# subtest_end() with no subtest open\n" + misused(2),
     1},
    {"callable_throws", "callable_throws",
     "1..5\n# Subtest: runtime\n" + in(1, "ok 1 - before\nnot ok 2 - threw std::runtime_error: boom\n1..2\n# Failed 1 tests!\n") +
         "not ok 1 - runtime\n# Subtest: int\n" + in(1, "not ok 1 - threw int\n1..1\n# Failed 1 tests!\n") +
         "not ok 2 - int\n# Subtest: left open\n" + in(1, "# Subtest: inner\n") + in(2, "ok 1 - x\n1..1\n") +
         in(1, "ok 1 - inner\nnot ok 2 - threw std::logic_error: two\n# lines\n1..2\n# Failed 1 tests!\n") +
         "not ok 3 - left open\n# Subtest: outer\n" + in(1, "# Subtest: thrower\n") +
         in(2, "not ok 1 - threw std::out_of_range: index\n1..1\n# Failed 1 tests!\n") +
         in(1, "not ok 1 - thrower\nok 2 - goes on\n1..2\n# Failed 1 tests!\n") + "not ok 4 - outer\n# Subtest: after\n" +
         in(1, "ok 1 - runs\n1..1\n") + "ok 5 - after\n# 0 0 0 0 1\n# Failed 4 tests!\n",
     1, "", {}, true},
    {"callable_subtest_skip", "callable_subtest_skip",
     "# Subtest: skipped\n" + in(1, "ok 1 - a\n1..0 # skip no disk\n") + "ok 1 - skipped # skip no disk\n# Subtest: failed\n" +
         in(1, "not ok 1 - b\n1..0 # skip no net\n") + "not ok 2 - failed\n# 1 0 0\n1..2\n# Failed 1 tests!\n",
     1, "", {}, true},
    // The run belongs to the process that wrote first; a child writes no
    // plan line and closes nothing its parent opened.
    {"launcher_forks_first", "launcher_forks_first", "ok 1 - a\nok 2 - b\n1..2\n", 0},
    {"child_plans_and_skips", "child_plans_and_skips",
     "1..4\nok 1 - parent\n# plan(5) in process PID ignored: the plan is written by the process that owns the run\n"
     "ok 2 - child\n# skip_all in process PID: no disk\n# Subtest: group\n" +
         in(1, "ok 1 - child in group\n# skip_all in process PID: no net\nok 2 - parent in group\n1..2\n") +
         "ok 3 - group\nok 4 - last\n" + misused(1),
     1},
    {"child_ends_parents_subtest", "child_ends_parents_subtest",
     "1..1\n# Subtest: group\n" +
         in(1, "ok 1 - child\n# subtest_end() in process PID: subtest 'group' was opened by process PID, which closes "
               "it\nok 2 - parent\n1..2\n") +
         "ok 1 - group\n" + misused(1),
     1},
    // A subtest's points are numbered and judged in the process that opened it.
    {"subtests_in_two_children", "subtests_in_two_children",
     "1..3\n# Subtest: passes\n# Subtest: fails\n" +
         in(1, "ok 1 - first\nok 1 - first\nok 2 - second\nnot ok 2 - second\n1..2\n") + "ok 1 - passes\n" +
         in(1, "1..2\n# Failed 1 tests!\n") + "not ok 2 - fails\nok 3 - parent\n# Failed 1 tests!\n",
     1},
    {"child_outlives_its_subtest", "child_outlives_its_subtest",
     "1..2\n# Subtest: A\n" + in(1, "ok 1 - a1\n1..1\n") + "ok 1 - A\n# Subtest: B\n" +
         in(1, "ok 1 - b1\n" + late + "not ok 2 - late from the child\n" + late + "ok 3 - late and passing\n" + late +
                   "# late words\nok 2 - b2\n1..2\n") +
         "ok 2 - B\n" + misused(2),
     1},
    // TAP_CRASH=fail: where it happened, numbered from the run's count.
    {"crash_fail_in_subtests", "crash_in_subtests",
     "1..4\nok 1\nok 2\nok 3\n# Subtest: outer\n" + in(1, "1..3\nok 1 - o1\n# Subtest: inner\n") +
         in(2, "ok 1 - in\nnot ok 2 - Signal 6 thrown\n1..2\n# Failed 1 tests!\n") +
         in(1, "not ok 2 - inner\n# 3 tests planned but only 2 executed\n") + "not ok 4 - outer\n",
     255, "", {"TAP_CRASH=fail"}},
    {"crash_fail_after_children", "crash_after_children",
     "1..5\nok 1 - parent\nok 2 - child\nok 3 - child\n# Subtest: group\n" +
         in(1, "ok 1 - child in group\nnot ok 2 - Signal 6 thrown\n1..2\n# Failed 1 tests!\n") + "not ok 4 - group\n",
     255, "", {"TAP_CRASH=fail"}},
    // dies_ok: the statement's process is outside the run.
    {"death_own_points_and_bail_out", "death_own_points",
     "1..4\nok 1 - points, then exits 1\nok 2 - bails out\nok 3 - a point, then bails out\nok 4 - after\n", 0},
    {"death_own_points_survive", "death_own_points_survives",
     "1..2\nnot ok 1 - points, then exits 0\nok 2 - after\n# Failed 1 tests!\n", 1,
     "#   Failed test 'points, then exits 0'\n#   at death.c line 4100.\n#     did not die: exited with status 0\n"},
    {"death_sigchld_ignored", "death_sigchld_ignored", "1..2\nok 1 - aborts\nok 2 - exits 2\n", 0},
    {"death_sigchld_reaped", "death_sigchld_reaped",
     "1..3\nok 1 - aborts\nok 2 - exits 2\nok 3 - the program's handler reaped its own child\n", 0},
    {"death_grandchild_holds_stderr", "death_grandchild",
     "1..2\nok 1 - aborts, its child sleeping\nok 2 - the grandchild has ended\n", 0},
    {"death_nul_bytes_escaped", "death_nul_bytes", "1..1\nnot ok 1 - NUL bytes\n# Failed 1 tests!\n", 1,
     "#   Failed test 'NUL bytes'\n#   at death.c line 4200.\n#     did not die: exited with status 0\n"
     "#     its last lines on stderr:\n#       a\\0b\\\\0c\n"},
};

using own_param = std::tuple<language, own_case>;
class Ownership : public testing::TestWithParam<own_param> {};

TEST_P(Ownership, WritesExactBytes) {
    // Both names refer into the parameter that GoogleTest holds; nothing is copied, and the row is
    // const.
    const auto &[lang, c] = GetParam();
    options how;
    // The row's variables are copied first, so adding one more for each run leaves the shared
    // table unchanged.
    how.env = c.env;
    how.env.push_back("TAP_CRASH_REPORT=0");
    how.give_up_ms = 20000;
    // The first element picks the C or the C++ build of the same programs, and the second is the
    // argument that names the program to run.
    const outcome got = run({lang == language::c ? TAP_CASES_C : TAP_CASES_CXX, c.program}, how);
    // Only the captured text is rewritten, since the table holds PID already. Both streams need
    // it, and each check is an EXPECT, so one failure still shows the other stream and the status.
    EXPECT_EQ(without_pids(got.out), c.out);
    EXPECT_EQ(without_pids(got.err), c.err);
    EXPECT_EQ(got.status, c.status);
}

// Crosses each row with the languages it can run in. Filtering here means a C++ row never shows up
// as a skipped C test, unlike in porting_test.cpp, where the test body does the skipping.
std::vector<own_param> own_runs() {
    std::vector<own_param> runs;
    for (const own_case &c : cases)
        for (language lang : both_languages)
            if (!c.cxx_only || lang == language::cxx)
                runs.emplace_back(lang, c);
    return runs;
}

// GoogleTest wants unique names made of letters, digits and underscores, so the row's name must
// keep to those. The prefix tells the two builds of one row apart, as in c_death_nul_bytes_escaped
// and cxx_death_nul_bytes_escaped.
INSTANTIATE_TEST_SUITE_P(Children, Ownership, testing::ValuesIn(own_runs()), [](const testing::TestParamInfo<own_param> &info) {
    return std::string(std::get<0>(info.param) == language::c ? "c_" : "cxx_") + std::get<1>(info.param).name;
});

// A worker killed by its parent while it writes, through a slow reader or
// not, lines short and over 4 KiB: every run whole, numbered in sequence,
// its plan met and judged as its points were (one failure, the parent's).
struct killed_case {
    const char *name;
    // Reaches the program through the environment as LINE_BYTES.
    int line_bytes;
    int slow_read_ms;
};

class KilledWhileWriting : public testing::TestWithParam<killed_case> {};

TEST_P(KilledWhileWriting, LeavesEveryRunWhole) {
    const killed_case &c = GetParam();
    // The kill may land at another point of a write each time, so one round proves little. Even
    // rounds run the C build and odd ones the C++ build, ten of each.
    for (int round = 0; round < 20; ++round) {
        options how;
        how.env = {"TAP_CRASH_REPORT=0", "LINE_BYTES=" + std::to_string(c.line_bytes)};
        how.slow_read_ms = c.slow_read_ms;
        how.give_up_ms = 20000;
        const outcome got = run({round % 2 ? TAP_CASES_CXX : TAP_CASES_C, "killed_while_writing"}, how);
        std::istringstream lines(got.out);
        std::string line;
        // Starting the plan at -1 makes a run without a plan line fail the comparison below, even
        // if it wrote no points, since the count is never negative.
        long number = 0, failed = 0, planned = -1;
        while (std::getline(lines, line)) {
            std::smatch m;
            // For "not ok 12 - x" the first group holds "not " and the second "12"; for "ok 12"
            // the first is unmatched. The anchor and the closing space or line end refuse a number
            // that runs into other text.
            if (std::regex_search(line, m, std::regex("^(not )?ok ([0-9]+)( |$)"))) {
                // The increment sits inside the assertion and happens once for each point line, so
                // a lost, repeated or swapped number ends the test at that line.
                ASSERT_EQ(std::stol(m[2]), ++number) << "round " << round;
                failed += m[1].matched;
            } else if (line.compare(0, 3, "1..") == 0) {
                planned = std::stol(line.substr(3));
            } else {
                // Whatever is neither a point nor a plan must be a comment, so the tail of a torn
                // line is caught here. An empty line fails too, as its first character reads as
                // the null character. The message shows 40 characters at most, which keeps a 9 KB
                // line out of the log.
                ASSERT_EQ(line[0], '#') << "round " << round << ": " << line.substr(0, 40);
            }
        }
        EXPECT_EQ(planned, number) << "round " << round;
        EXPECT_EQ(failed, 1) << "round " << round;
        // The one failure must be the point before the last: with 12 points in the run, the text
        // looked for is "not ok 11 - after 1". The newline in front ties it to the start of a
        // line.
        EXPECT_NE(got.out.find("\nnot ok " + std::to_string(number - 1) + " - after 1\n"), std::string::npos);
        // The expected line is 18 bytes long with its newline, so the number must change along
        // with the text.
        EXPECT_EQ(got.out.substr(got.out.size() - 18), "# Failed 1 tests!\n") << "round " << round;
        EXPECT_EQ(got.status, 1) << "round " << round;
        EXPECT_EQ(got.err, "");
    }
}

// POSIX promises an undivided write to a pipe only up to PIPE_BUF, which is 4096 bytes on Linux. A
// line of 9000 bytes can therefore be split where one of 10 cannot, and the rows cover both sides
// of that limit.
const killed_case killed_cases[] = {
    {"short_lines", 10, 1},
    {"short_lines_slow_reader", 10, 2},
    {"lines_of_9_KB", 9000, 0},
    {"lines_of_9_KB_slow_reader", 9000, 2},
};

INSTANTIATE_TEST_SUITE_P(Children, KilledWhileWriting, testing::ValuesIn(killed_cases),
                         [](const testing::TestParamInfo<killed_case> &info) { return std::string(info.param.name); });

} // namespace
