// SPDX-License-Identifier: MIT
// A stream that no fault corrupts: line breaks in texts, counts past 32
// bits, crashes after the program's own output, slow readers, signals the
// program handles or ignores, and stop signals at random moments.
#include "case_table.h"

#include <csignal>
#include <random>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string x600(600, 'x');

// A line break in a text never starts a line a harness would read.
const std::vector<tap_case> line_breaks = {
    {"forged_point", {"o0:x\nok 99 - forged", "x"}, "not ok 1 - x\n# ok 99 - forged\n1..1\n# Failed 1 tests!\n", 1},
    {"todo_stays_on_its_point", {"t:soon", "o0:parser\nhandles input", "x"},
     "not ok 1 - parser # todo soon\n# handles input\n1..1\n", 0},
    {"carriage_return", {"o1:a\rb"}, "ok 1 - a\n# b\n", 0},
    {"crlf_and_trailing_crlf", {"o1:a\r\nb\r\n"}, "ok 1 - a\n# b\n", 0},
    {"trailing_newline_ends_the_line", {"o1:done\n", "t:later\n", "o0:x"}, "ok 1 - done\nnot ok 2 - x # todo later\n", 0},
    {"empty_first_line", {"o1:\nx"}, "ok 1 - \n# x\n", 0},
    {"blank_lines_inside", {"o1:a\n\nb"}, "ok 1 - a\n# \n# b\n", 0},
    {"diag_lines", {"d:a\nb", "d:c\n", "d:e\n\n"}, "# a\n# b\n# c\n# e\n# \n", 0},
    {"skip_reason_on_every_line", {"s2:no\nnet"}, "ok 1 # skip no\n# net\nok 2 # skip no\n# net\n", 0},
    {"todo_reason_after_description", {"t:not\nyet", "o0:p\nq"}, "not ok 1 - p # todo not\n# q\n# yet\n", 0},
    {"bail_out_reason", {"o1", "b:stop\nnow"}, "ok 1\nBail out! stop\n# now\n", 255},
    {"skip_all_reason", {"a:x\ny\n"}, "1..0 # skip x\n# y\n", 0},
    {"longer_than_a_line_buffer", {"o1:" + x600 + "\n" + x600}, "ok 1 - " + x600 + "\n# " + x600 + "\n", 0},
    {"in_values", {"breaks_in_values"},
     "ok 1 - a\n# b|3\nok 2 - x\n# y\nok 3 -    ab\n# ff\n# one\n# two\nnot ok 4 - \n", 0},
    {"long_text_after_a_break_in_values", {"long_breaks_in_values"},
     "ok 1 - value\n# " + x600 + std::string(5000, 'y') + "\nok 2 - \n# " + x600 + "|7\n# \n# " + x600 + "z\n", 0},
    {"other_control_characters_stay", {"o1:a\tb\x01" "c"}, "ok 1 - a\tb\x01" "c\n", 0},
};

// Whatever wrote before it, a crash's bail-out starts a line of its own,
// after every line so far.
const std::vector<tap_case> crashes = {
    {"after_own_partial_line", {"crash_after_own_partial_line"}, before + "checking widget... \n" + bail(11), 255},
    {"after_own_partial_line_flushed", {"p2", "o1:a", "P:partial ", "flush", "k6"}, "1..2\nok 1 - a\npartial \n" + bail(6), 255},
    {"after_own_partial_line_unbuffered", {"unbuffered", "p2", "o1:a", "P:partial ", "k6"},
     "1..2\nok 1 - a\npartial \n" + bail(6), 255},
    {"after_own_partial_line_and_a_fork", {"p2", "o1:a", "P:checking... ", "fork", "k6"},
     "1..2\nok 1 - a\nchecking... \n" + bail(6), 255},
    {"after_whole_lines_flushed", {"p2", "o1:a", "P:own\n", "flush", "k6"}, "1..2\nok 1 - a\nown\n" + bail(6), 255},
    {"bail_out_after_own_partial_line", {"p1", "P:partial ", "flush", "b:stop"}, "1..1\npartial \nBail out! stop\n", 255},
    {"after_whole_lines_unbuffered", {"unbuffered", "p2", "o1:a", "k6"}, "1..2\nok 1 - a\n" + bail(6), 255},
    {"while_other_thread_holds_stdout", {"fault_while_other_holds_stdout"}, before + "held \n" + bail(11), 255},
    {"exit_code_cannot_lift_the_bound", {"hang_at_exit_without_alarm"}, before + bail(6), 255},
};

// A signal the program ignores, or handles itself, stays its own.
std::vector<tap_case> own_dispositions() {
    std::vector<tap_case> cases = {
        {"own_handler_recovers", {"recovers_from_segv"}, "1..2\nok 1 - before\nok 2 - recovered\n", 0},
        {"own_handler_before_plan", {"h6", "p1", "k6", "o1", "x"}, "handled 06\n1..1\nok 1\n", 0},
        {"own_handler_after_plan", {"p1", "h11", "k11", "o1", "x"}, "handled 11\n1..1\nok 1\n", 0},
    };
    for (int s : {SIGQUIT, SIGTRAP, SIGXFSZ, SIGSEGV}) {
        const std::string n = std::to_string(s);
        cases.push_back({"ignored_" + n, {"i" + n, "p1", "k" + n, "o1:after", "x"}, "1..1\nok 1 - after\n", 0});
    }
    return cases;
}

const std::vector<tap_case> counts = {
    {"failures_past_int_max", {"failures_past_int_max"},
     "not ok 2147483647 - a\nok 2147483648 - b\nok 2147483649 # skip c\n1..2147483649\n# Failed 2147483648 tests!\n", 1},
    {"executed_past_int_max", {"plan_short_past_int_max"},
     "1..3\nok 2147483648 - d\n# 3 tests planned but 2147483648 executed\n", 1},
    {"numbers_of_every_length", {"numbers_of_every_length"},
     "ok 9\nok 10\nok 99\nok 100\nok 99999\nok 100000\nok 9999999999\nok 10000000000\n"
     "ok 999999999999999999\nok 1000000000000000000\nok 9223372036854775807\n", 0},
};
const std::vector<language> cxx = {language::cxx};

TAP_CASES(LineBreaks, line_breaks);
TAP_CASES(Crashes, crashes);
TAP_CASES(OwnDispositions, own_dispositions());
TAP_CASES_IN(Counts, cxx, pipe_and_file, counts);

// A handler the program's own constructor installs is the program's too.
TEST(OwnDispositions, HandlerFromAConstructorRecovers) {
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        options how;
        how.env = {"TAP_TEST_HANDLER_AT_LOAD=1"};
        const outcome got = run({program, "recovers_from_segv"}, how);
        EXPECT_EQ(got.out, "1..2\nok 1 - before\nok 2 - recovered\n") << program;
        EXPECT_EQ(got.err, "") << program;
        EXPECT_EQ(got.status, 0) << program;
    }
}

// A reader slower than the bound on a crashed run still gets every line.
TEST(SlowReader, GetsEveryLineAndTheBailOut) {
    std::string want = "1..6300\n";
    for (int i = 1; i <= 6000; ++i)
        want += "ok " + std::to_string(i) + " - line " + std::to_string(i) + "\n";
    want += bail(SIGABRT);
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        options how;
        how.slow_read_ms = 300;
        const outcome got = run({program, "many_lines_then_abort"}, how);
        EXPECT_EQ(got.out, want);
        EXPECT_EQ(got.status, 255);
    }
}

// What a signal leaves must be whole lines, numbered 1, 2, 3... with no
// line twice; each thread's own count goes up too.
void expect_whole_ordered_lines(const std::string &out, bool bail_out_last, const std::string &trace) {
    ASSERT_TRUE(out.empty() || out.back() == '\n') << trace << ": cut last line";
    size_t at = 0;
    long long number = 0, last[2] = {0, 0};
    bool bailed = false;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string text = out.substr(at, end - at);
        at = end + 1;
        ASSERT_FALSE(bailed) << trace << ": a line after the bail-out: " << text;
        if (text == "Bail out! Signal 3 thrown") {
            bailed = true;
            continue;
        }
        long long own_count = 0;
        int own_used = 0;
        if (sscanf(text.c_str(), "# own %lld%n", &own_count, &own_used) == 1 &&
            static_cast<size_t>(own_used) == text.size()) {
            ASSERT_EQ(own_count, last[0]) << trace << ": the program's own line out of place";
            continue;
        }
        // "ok N - T K", T the thread and K its own count.
        long long n = 0, k = 0;
        char thread = 0;
        int used = 0;
        const bool whole = sscanf(text.c_str(), "ok %lld - %c %lld%n", &n, &thread, &k, &used) == 3 &&
                           static_cast<size_t>(used) == text.size() && (thread == 'a' || thread == 'b');
        ASSERT_TRUE(whole) << trace << ": not a whole line: " << text;
        ASSERT_EQ(n, ++number) << trace;
        long long &own = last[thread == 'a' ? 0 : 1];
        ASSERT_EQ(k, own + 1) << trace;
        own = k;
    }
    ASSERT_EQ(bailed, bail_out_last) << trace;
}

struct signal_run {
    const char *binary;
    const char *program;
    sink to;
    int signal_number;
};

class RandomSignals : public testing::TestWithParam<signal_run> {};

TEST_P(RandomSignals, LeaveWholeOrderedLines) {
    const signal_run &r = GetParam();
    std::mt19937 random(12345u + static_cast<unsigned>(r.signal_number));
#ifdef TAP_ASAN
    // The sanitizer's start-up alone takes tens of milliseconds: moments
    // within the first 30 would all come before the first line.
    std::uniform_int_distribution<int> moment(500, 300000);
#else
    std::uniform_int_distribution<int> moment(500, 30000);
#endif
    int checked = 0; // runs the signal reached after the first line
    for (int i = 0; i < 100; ++i) {
        options how;
        how.to = r.to;
        how.send = r.signal_number;
        how.send_after_us = moment(random);
        how.env = {"TAP_CRASH_REPORT=0"}; // the stream is what is checked here
        const outcome got = run({r.binary, r.program}, how);
        const std::string trace = std::string(r.program) + " run " + std::to_string(i) + " after " +
                                  std::to_string(how.send_after_us) + " us";
        const bool core = r.signal_number == SIGQUIT;
        if (got.out.empty() && got.status == killed(r.signal_number))
            continue; // it came before the first line armed the trapping
        ASSERT_EQ(got.status, core ? 255 : killed(r.signal_number)) << trace;
        ASSERT_EQ(got.err, "") << trace;
        expect_whole_ordered_lines(got.out, core, trace);
        ++checked;
    }
    EXPECT_GT(checked, 0) << "every signal came before the first line";
}

INSTANTIATE_TEST_SUITE_P(Stream, RandomSignals,
                         testing::Values(signal_run{TAP_CASES_C, "write_forever", sink::pipe, SIGTERM},
                                         signal_run{TAP_CASES_C, "write_forever", sink::file, SIGTERM},
                                         signal_run{TAP_CASES_C, "write_forever_two_threads", sink::pipe, SIGTERM},
                                         signal_run{TAP_CASES_C, "write_forever_two_threads", sink::file, SIGTERM},
                                         signal_run{TAP_CASES_C, "write_forever", sink::pipe, SIGQUIT},
                                         signal_run{TAP_CASES_C, "write_forever_two_threads", sink::pipe, SIGQUIT},
                                         signal_run{TAP_CASES_C, "write_forever", sink::pipe, SIGINT},
                                         signal_run{TAP_CASES_CXX, "write_forever", sink::pipe, SIGTERM},
                                         signal_run{TAP_CASES_CXX, "write_forever_two_threads", sink::file, SIGQUIT}));

// A second request to stop, or the retry of one that waited for the
// program's own stdio call, while the run is ending with its crash report:
// the run still ends, by one of the two, with whole lines.
struct two_signal_run {
    const char *binary;
    const char *program;
    sink to;
    int first, second;
};

// A handler that runs on a thread still starting draws AddressSanitizer's
// own three-line warning about the stack it is on.
bool from_asan(const std::string &err, size_t at) {
#ifdef TAP_ASAN
    const std::string line = err.substr(at, err.find('\n', at) - at);
    return (line.compare(0, 2, "==") == 0 && line.find("WARNING: ASan is ignoring requested __asan_handle_no_return") != std::string::npos) ||
           line == "False positive error reports may follow" ||
           line == "For details see https://github.com/google/sanitizers/issues/189";
#else
    (void)err;
    (void)at;
    return false;
#endif
}

class StopsWhileEnding : public testing::TestWithParam<two_signal_run> {};

TEST_P(StopsWhileEnding, EndWithWholeLines) {
    const two_signal_run &r = GetParam();
    std::mt19937 random(777u + static_cast<unsigned>(r.first * 31 + r.second));
    std::uniform_int_distribution<int> moment(500, 30000), later(0, 200000);
    for (int i = 0; i < 40; ++i) {
        options how;
        how.to = r.to;
        how.send = r.first;
        how.send_after_us = moment(random);
        how.send_again = r.second;
        how.send_again_after_us = r.second ? later(random) : 0;
        how.give_up_ms = 20000;
        const outcome got = run({r.binary, r.program}, how);
        const std::string trace = std::string(r.program) + " run " + std::to_string(i) + " after " +
                                  std::to_string(how.send_after_us) + " us, then " +
                                  std::to_string(how.send_again_after_us) + " us";
        ASSERT_TRUE(got.status == killed(r.first) || (r.second && got.status == killed(r.second)))
            << trace << ": status " << got.status;
        for (size_t at = 0; at < got.err.size(); at = got.err.find('\n', at) + 1)
            ASSERT_TRUE(got.err.compare(at, 2, "# ") == 0 || from_asan(got.err, at)) << trace << ": stderr " << got.err;
        expect_whole_ordered_lines(got.out, false, trace);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stream, StopsWhileEnding,
    testing::Values(two_signal_run{TAP_CASES_C, "write_forever", sink::pipe, SIGINT, SIGINT},
                    two_signal_run{TAP_CASES_C, "write_forever_two_threads", sink::file, SIGTERM, SIGINT},
                    two_signal_run{TAP_CASES_C, "write_forever_with_own_lines", sink::pipe, SIGTERM, 0},
                    two_signal_run{TAP_CASES_C, "write_forever_with_own_lines", sink::file, SIGINT, 0},
                    two_signal_run{TAP_CASES_C, "write_forever_with_own_lines", sink::pipe, SIGHUP, SIGTERM},
                    two_signal_run{TAP_CASES_CXX, "write_forever_two_threads", sink::pipe, SIGINT, SIGHUP}));

} // namespace
