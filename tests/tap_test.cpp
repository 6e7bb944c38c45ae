// SPDX-License-Identifier: MIT
// The nine operations, trapped crash signals and real faults.
#include "case_table.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

const std::string x100(100, 'x');
const std::string x200(200, 'x');
const std::string x1000(1000, 'x');

// A step is a letter, a number and an optional text after a colon: "p3" plans 3 and "o0:second" is
// a failing point. "o0" has no text and "o0:" an empty one, and both print without a dash. Without
// a closing "x" the program does not turn failures into its status, which is why ok_pass_and_fail
// expects 0.
const std::vector<tap_case> plan_and_ok = {
    {"plan_positive", {"p3"}, "1..3\n", 0},
    {"plan_zero_writes_nothing", {"p0"}, "", 0},
    {"plan_negative_writes_nothing", {"p-1"}, "", 0},
    {"plan_twice", {"p3", "p3"}, "1..3\n1..3\n", 0},
    {"ok_pass_and_fail", {"p2", "o1:First test", "o0:second"},
     "1..2\nok 1 - First test\nnot ok 2 - second\n", 0},
    {"ok_null_and_empty_description", {"o0", "o0:", "o1"}, "not ok 1\nnot ok 2\nok 3\n", 0},
    {"ok_any_nonzero_passes", {"o7:x", "o-1:y"}, "ok 1 - x\nok 2 - y\n", 0},
    {"ok_text_goes_out_unchanged", {"o1:a # b\tc"}, "ok 1 - a # b\tc\n", 0},
    {"ok_numbers_before_any_plan", {"o1", "p2", "o1"}, "ok 1\n1..2\nok 2\n", 0},
    {"ok_longer_than_a_line_buffer", {"o1:" + x1000}, "ok 1 - " + x1000 + "\n", 0},
    {"ok_formats",
     {"formats"},
     "ok 1 - s|c|4000000000|-7|-2147483648|%|(null)\n"
     "ok 2 - 1    42|ab |1099511627776|ff\n"
     "# pi=3 3.14\n"
     "Bail out! Signal 25 thrown\n",
     255},
    {"ok_after_a_thread", {"after_a_thread"},
     "ok 1 - x=3\nnot ok 2 - formatted\nok 3 # skip why\n", 0},
};

// Crash signals are trapped only once a line has been written. "k6" alone dies by SIGABRT, while
// "o1", "k6" gives a bail-out and 255. Signal 10 is not trapped even then: the process is killed
// and its buffered lines are lost, so the expected output is empty. The digits in the steps are
// Linux signal numbers.
const std::vector<tap_case> bail_out = {
    {"bail_out_after_buffered_lines", {"p2", "o1", "b:no server"},
     "1..2\nok 1\nBail out! no server\n", 255},
    {"bail_out_empty_reason_keeps_space", {"b:"}, "Bail out! \n", 255},
    {"bail_out_before_plan", {"o1", "b:stop"}, "ok 1\nBail out! stop\n", 255},
    {"signal_outside_table_keeps_default", {"p1", "o1", "k10"}, "", killed(SIGUSR1)},
    {"abort_before_any_line_keeps_default", {"k6"}, "", killed(SIGABRT)},
    {"segv_before_any_line_keeps_default", {"t:x", "e", "k11"}, "", killed(SIGSEGV)},
    {"abort_after_a_line_without_plan", {"o1", "k6"}, "ok 1\n" + bail(6), 255},
    {"segv_after_a_diag_without_plan", {"d:hi", "k11"}, "# hi\n" + bail(11), 255},
    {"abort_after_a_skip_without_plan", {"s1", "k6"}, "ok 1 # skip \n" + bail(6), 255},
    {"crash_in_fast_format", {"crash_in_fast_format"}, before + bail(11), 255},
    // The line being formatted never reaches the stream in part.
    {"crash_in_slow_format", {"crash_in_slow_format"}, before + bail(11), 255},
    {"crash_in_long_line", {"crash_in_long_line"}, before + bail(11), 255},
};

// A skip reason keeps at most 79 bytes, and a character that crosses the limit goes entirely. 78 +
// 2 bytes make 80, so the last character is dropped; 77 + 3 also make 80; 77 + 2 make 79, which
// fits, and only the x behind it is lost.
const std::string x78(78, 'x');
const std::string x126(126, 'x');

// Texts that are NULL, skip_all's line end, and cuts inside UTF-8 characters.
const std::vector<tap_case> texts = {
    {"null_texts", {"d", "p2", "t:a", "t", "o1", "o0", "b"}, "# \n1..2\nok 1\nnot ok 2\nBail out! \n", 255},
    {"skip_all_null", {"a"}, "1..0 # skip \n", 0},
    {"skip_all_empty", {"a:"}, "1..0 # skip \n", 0},
    {"skip_all_own_newline", {"a:done\n"}, "1..0 # skip done\n", 0},
    {"skip_all_long_reason", {"a:" + x1000}, "1..0 # skip " + x1000 + "\n", 0},
    {"skip_cut_before_two_bytes", {"s1:" + x78 + "\xc3\xa9"}, "ok 1 # skip " + x78 + "\n", 0},
    {"skip_cut_before_three_bytes", {"s1:" + x78.substr(1) + "\xe2\x82\xac"},
     "ok 1 # skip " + x78.substr(1) + "\n", 0},
    {"skip_two_bytes_that_fit", {"s1:" + x78.substr(1) + "\xc3\xa9x"},
     "ok 1 # skip " + x78.substr(1) + "\xc3\xa9\n", 0},
    {"todo_cut_before_two_bytes", {"t:" + x126 + "\xc3\xa9", "o1"}, "ok 1 # todo " + x126 + "\n", 0},
};

// "x" exits with exit_status(), "y" calls it and goes on. A wrong number of points is reported in
// place of the failures, not along with them. "p0" counts as no plan, so the plan is written at
// the end, whereas "p-1" writes nothing but is still held against the count.
const std::vector<tap_case> exit_status_cases = {
    {"fewer_than_planned", {"p3", "o1", "x"},
     "1..3\nok 1\n# 3 tests planned but only 1 executed\n", 1},
    {"more_than_planned", {"p2", "o1", "o1", "o1", "x"},
     "1..2\nok 1\nok 2\nok 3\n# 2 tests planned but 3 executed\n", 1},
    {"failures", {"p3", "o1", "o0", "o1", "x"}, "1..3\nok 1\nnot ok 2\nok 3\n# Failed 1 tests!\n", 1},
    {"passed", {"p3", "o1", "o1", "o1", "x"}, "1..3\nok 1\nok 2\nok 3\n", 0},
    {"late_plan", {"p0", "o1", "o1", "x"}, "ok 1\nok 2\n1..2\n", 0},
    {"nothing_at_all", {"x"}, "", 0},
    {"negative_plan_is_declared", {"p-1", "o1", "x"}, "ok 1\n# -1 tests planned but 1 executed\n", 1},
    {"mismatch_hides_failures", {"p3", "o0", "x"},
     "1..3\nnot ok 1\n# 3 tests planned but only 1 executed\n", 1},
    {"todo_failures_pass", {"p2", "t:later", "o0:a", "e", "o1:b", "x"},
     "1..2\nnot ok 1 - a # todo later\nok 2 - b\n", 0},
    {"second_call_writes_no_second_plan", {"o1", "y", "x"}, "ok 1\n1..1\n", 0},
    {"late_plan_arms_trapping", {"o1", "y", "k6"}, "ok 1\n1..1\n" + bail(6), 255},
    {"diag", {"d:hello", "p1", "d:", "o1"}, "# hello\n1..1\n# \nok 1\n", 0},
};

const std::vector<tap_case> skip_and_todo = {
    {"skip_lines", {"p5", "o1", "o1", "o1", "s2:no network", "o0", "x"},
     "1..5\nok 1\nok 2\nok 3\nok 4 # skip no network\nok 5 # skip no network\nnot ok 6\n"
     "# 5 tests planned but 6 executed\n",
     1},
    {"skip_null_and_empty_reason", {"s1", "s1:"}, "ok 1 # skip \nok 2 # skip \n", 0},
    {"skip_zero_and_negative", {"s0:x", "s-1:x", "o1"}, "ok 1\n", 0},
    {"skip_reason_cut_at_79", {"s2:" + x100},
     "ok 1 # skip " + x100.substr(0, 79) + "\nok 2 # skip " + x100.substr(0, 79) + "\n", 0},
    {"skips_never_fail", {"p2", "s2:x", "x"}, "1..2\nok 1 # skip x\nok 2 # skip x\n", 0},
    {"skip_inside_todo", {"t:later", "s1:why", "o1"}, "ok 1 # skip why\nok 2 # todo later\n", 0},
    {"skip_all", {"a:no database"}, "1..0 # skip no database\n", 0},
    {"skip_all_after_failures", {"p3", "o0", "a:no db\n"},
     "1..3\nnot ok 1\n1..0 # skip no db\n", 1},
    {"skip_all_after_passes", {"p3", "o1", "t:x", "o0", "a:no db"}, "1..3\nok 1\nnot ok 2 # todo x\n1..0 # skip no db\n", 0},
    {"todo_reason_cut_at_127", {"t:" + x200, "o0"},
     "not ok 1 # todo " + x200.substr(0, 127) + "\n", 0},
    {"todo_replaced", {"t:a", "t:b", "o0"}, "not ok 1 # todo b\n", 0},
    {"todo_empty_reason_closes", {"t:a", "t:", "o0", "x"}, "not ok 1\n1..1\n# Failed 1 tests!\n", 1},
    {"todo_end", {"t:a", "e", "e", "o0"}, "not ok 1\n", 0},
};

// Builds one case per trapped signal from its number: SIGABRT, 6 on Linux, gives "raise_6" with
// the steps "p1", "o1", "k6". The point has to come before the raise, as trapping starts with the
// first line written.
std::vector<tap_case> trapped_signals() {
    std::vector<tap_case> cases;
    for (int s : {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP})
        cases.push_back({"raise_" + std::to_string(s), {"p1", "o1", "k" + std::to_string(s)},
                         "1..1\nok 1\n" + bail(s), 255});
    return cases;
}

// More than a million bytes, far beyond one stdio buffer, so the case shows that lines already
// flushed and lines still buffered both come out, once and in order, before the bail-out.
std::string many_points() {
    std::string out = "1..20000\n";
    for (int i = 1; i <= 20000; ++i)
        out += "ok " + std::to_string(i) + " - point " + std::to_string(i) +
               " of a run larger than one stdio buffer\n";
    return out + bail(6);
}

// These programs cause the signal by a real fault or limit rather than by raising it. In the cases
// with a second fault at exit the first bail-out stands alone: abort_at_exit_after_fault reports
// 11, not 6. A fault after skip_all is still reported and turns the status into 255, because no
// bail-out has been written yet.
const std::vector<tap_case> real_faults = {
    {"null_write", {"null_write"}, before + bail(11), 255},
    {"abort", {"abort"}, before + bail(6), 255},
    {"trap_instruction", {"trap"}, before + bail(4), 255},
    {"divide_by_zero", {"divide_by_zero"}, before + bail(8), 255},
    {"bus_error", {"bus_error"}, before + bail(7), 255},
    {"breakpoint", {"breakpoint"}, before + bail(5), 255},
    {"file_too_large", {"file_too_large"}, before + bail(25), 255},
    {"cpu_time_exceeded", {"cpu_time_exceeded"}, before + bail(24), 255},
    {"bad_system_call", {"bad_system_call"}, before + bail(31), 255},
    {"stack_overflow", {"stack_overflow"}, before + bail(11), 255},
    {"more_than_a_buffer", {"more_than_a_buffer"}, many_points(), 255},
    {"fault_again_at_exit", {"fault_again_at_exit"}, before + bail(11), 255},
    {"abort_at_exit_after_fault", {"abort_at_exit_after_fault"}, before + bail(11), 255},
    {"fault_at_exit_after_bail_out", {"fault_at_exit_after_bail_out"},
     before + "Bail out! stop\n", 255},
    {"fault_at_exit_after_skip_all", {"fault_at_exit_after_skip_all"},
     before + "1..0 # skip nothing to do\n" + bail(11), 255},
};

TAP_CASES(PlanAndOk, plan_and_ok);
TAP_CASES(BailOut, bail_out);
TAP_CASES(TrappedSignals, trapped_signals());
TAP_CASES(ExitStatus, exit_status_cases);
TAP_CASES(SkipAndTodo, skip_and_todo);
TAP_CASES(Texts, texts);
TAP_CASES(RealFaults, real_faults);

class Demo : public testing::TestWithParam<sink> {};

TEST_P(Demo, ReportsTheAbort) {
    const outcome got = run({TAP_DEMO}, GetParam());
    // Nothing is said about the unmet plan of 3, since a bail-out ends the run without the final
    // count.
    EXPECT_EQ(got.out, "1..3\nok 1 - First test\nBail out! Signal 6 thrown\n");
    // The crash report follows on stderr (report_test.cpp checks it whole).
    EXPECT_EQ(got.err.rfind("# Signal 6 (SIGABRT, Aborted): raised by the process itself\n", 0), 0u) << got.err;
    EXPECT_EQ(got.status, 255);
}

// Indexed by the enum value, so the names must keep the order and number of the values in `sink`.
std::string sink_name(const testing::TestParamInfo<sink> &info) {
    const char *const names[] = {"pipe", "file", "terminal"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Sinks, Demo, testing::Values(sink::pipe, sink::file, sink::terminal),
                         sink_name);

TEST(Example, RunsAsTheReadmeShows) {
    const outcome got = run({TAP_EXAMPLE});
    EXPECT_EQ(got.out, "1..6\n"
                       "ok 1 - addition\n"
                       "ok 2 - length of tap\n"
                       "ok 3 - version string\n"
                       "ok 4 # skip no network here\n"
                       "not ok 5 - floating sum # todo rounding is not done yet\n"
                       "#   Failed (TODO) test 'floating sum'\n"
                       "#   at example.c line 13.\n"
                       "#          got: '0.30000000000000004'\n"
                       "#     expected: '0.3'\n"
                       "# 5 of 6 checks done\n"
                       "ok 6\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

} // namespace
