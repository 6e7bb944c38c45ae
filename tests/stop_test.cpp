// SPDX-License-Identifier: MIT
// Runs stopped from outside, exit-time code that hangs, results that cannot
// be written, and runs that a sanitizer ends.
#include "case_table.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

const std::string two = "1..3\nok 1\nok 2\n";
const std::vector<std::string> stopped = {"p3", "o1", "o1", "stop", "x"};
const std::string short_of_plan = "# 3 tests planned but only 2 executed\n";

// The lines written so far come out, and the run still ends by the signal.
std::vector<tap_case> stop_signals() {
    std::vector<tap_case> cases;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGALRM})
        cases.push_back({"stopped_by_" + std::to_string(s), stopped, two, killed(s), "", s});
    return cases;
}

const std::vector<tap_case> left_alone = {
    {"own_handler_stays", {"h15", "p3", "o1", "o1", "stop", "x"}, "handled 15\n" + two + short_of_plan, 1,
     "", SIGTERM},
    {"ignored_stays", {"i15", "p3", "o1", "o1", "stop", "x"}, two + short_of_plan, 1, "", SIGTERM},
    {"own_handler_after_plan_stays", {"p3", "h2", "o1", "o1", "stop", "x"},
     "handled 02\n" + two + short_of_plan, 1, "", SIGINT},
    {"before_any_line_default", {"t:x", "stop", "o1", "x"}, "", killed(SIGTERM), "", SIGTERM},
    {"after_a_line_without_plan", {"o1", "stop", "x"}, "ok 1\n", killed(SIGTERM), "", SIGTERM},
    {"own_alarm_watchdog", {"p3", "o1", "o1", "w"}, two, killed(SIGALRM)},
    {"untrapped_signal_default", {"p3", "o1", "o1", "stop", "x"}, "", killed(SIGUSR1), "", SIGUSR1},
};

// The crashed code holds a lock that exit-time code waits for: the process
// still ends, a few seconds after the bail-out.
const std::vector<tap_case> hung_exit = {
    {"hang_at_exit", {"hang_at_exit"}, before + bail(11), 255},
};

TAP_CASES(StopSignals, stop_signals());
TAP_CASES(LeftAlone, left_alone);
TAP_CASES(HungExit, hung_exit);

const std::string no_space = "tap: the test results could not be written to standard output: No space left on device\n";
const std::string closed = "tap: the test results could not be written to standard output: Bad file descriptor\n";

const std::vector<tap_case> to_full_disk = {
    {"passing_run", {"p1", "o1", "x"}, "", 1, no_space},
    {"more_than_a_buffer", {"p1", "o1:" + std::string(10000, 'x'), "x"}, "", 1, no_space},
    {"skip_all", {"a:none"}, "", 1, no_space},
};
const std::vector<tap_case> to_closed_stdout = {
    {"passing_run", {"p1", "o1", "x"}, "", 1, closed},
    {"skip_all", {"a:none"}, "", 1, closed},
};
const std::vector<sink> full = {sink::full};
const std::vector<sink> none = {sink::closed};

TAP_CASES_IN(FullDisk, both_languages, full, to_full_disk);
TAP_CASES_IN(ClosedStdout, both_languages, none, to_closed_stdout);

#ifdef TAP_ASAN
struct sanitized {
    const char *program;
    std::string out;
    const char *report; // a part of AddressSanitizer's report on stderr
};

class Sanitizer : public testing::TestWithParam<sanitized> {};

// The bail-out comes first; the sanitizer's own report and status follow.
TEST_P(Sanitizer, KeepsLinesAndReport) {
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        options how;
        how.env = {"ASAN_OPTIONS=handle_segv=1:detect_leaks=0"};
        const outcome got = run({program, GetParam().program}, how);
        EXPECT_EQ(got.out, GetParam().out);
        EXPECT_NE(got.err.find(GetParam().report), std::string::npos) << got.err;
        EXPECT_EQ(got.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Asan, Sanitizer,
                         testing::Values(sanitized{"null_write", before + bail(11), "AddressSanitizer: SEGV"},
                                         sanitized{"heap_overflow", before + "Bail out! Sanitizer error\n",
                                                   "AddressSanitizer: heap-buffer-overflow"}));
#endif

} // namespace
