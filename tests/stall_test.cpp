// SPDX-License-Identifier: MIT
// Readers that stall: one that pauses still gets every line whole, the
// bail-out last; a stop ends a run whose writes block on a reader that takes
// nothing; a full stderr does not hold the end up. A run that hangs is
// killed after a bound and fails by its status.
#include "case_table.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What points_then_crash writes: points of about 80 bytes, then the crash.
std::string points(int count, bool crash_fails) {
    std::string out = "1.." + std::to_string(count + 1) + "\n";
    char line[128];
    for (int i = 1; i <= count; ++i) {
        snprintf(line, sizeof line, "ok %d - point %04d with a description long enough to be about 75 bytes-padding\n",
                 i, i);
        out += line;
    }
    return out + (crash_fails ? "not ok " + std::to_string(count + 1) + " - Signal 11 thrown\n" : bail(SIGSEGV));
}

struct stall {
    std::string name;
    language lang;
    std::string program;
    size_t after; // the reader pauses once it has read this many bytes
    int pause_ms;
    bool crash_fails;
};

void PrintTo(const stall &s, std::ostream *os) { *os << s.name; }

// With the stream's own 4 KiB buffer the crash comes once the reader has
// taken about 28 KiB (the pipe holds 64); with a 64 KiB buffer it comes at
// once, the pipe full, and the drain of the other 30 KiB waits for the
// reader: a pause after 16 KiB comes in the middle of it.
const std::vector<stall> stalls = {
    {"before_crash_1s", language::c, "points_then_crash", 4096, 1000, false},
    {"before_crash_4s_fail", language::cxx, "points_then_crash", 4096, 4000, true},
    {"right_after_crash_8s", language::c, "points_then_crash", 30000, 8000, false},
    {"right_after_crash_4s", language::cxx, "points_then_crash", 30000, 4000, false},
    {"right_after_crash_1s_fail", language::cxx, "points_then_crash", 30000, 1000, true},
    {"right_after_crash_8s_fail", language::c, "points_then_crash", 30000, 8000, true},
    {"mid_drain_4s", language::c, "points_then_crash_big_buffer", 16384, 4000, false},
    {"mid_drain_8s_fail", language::cxx, "points_then_crash_big_buffer", 16384, 8000, true},
};

// The program of a row, read by a reader that pauses once as the row says.
outcome run_stalled(const stall &s) {
    options how;
    how.pauses = {{s.after, s.pause_ms}};
    how.give_up_ms = s.pause_ms + 30000;
    how.env = {"TAP_CRASH_REPORT=0"};
    if (s.crash_fails)
        how.env.push_back("TAP_CRASH=fail");
    return run({s.lang == language::c ? TAP_CASES_C : TAP_CASES_CXX, s.program}, how);
}

class SlowReader : public testing::TestWithParam<stall> {};

TEST_P(SlowReader, GetsEveryLineWhole) {
    const stall &s = GetParam();
    const outcome got = run_stalled(s);
    EXPECT_EQ(got.out, points(1200, s.crash_fails));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 255);
}

INSTANTIATE_TEST_SUITE_P(Pauses, SlowReader, testing::ValuesIn(stalls),
                         [](const testing::TestParamInfo<stall> &info) { return info.param.name; });

// The crash comes in another thread while main's write waits for a reader
// that has paused: every line once, in order, then the crash's own line.
const std::vector<stall> thread_stalls = {
    {"thread_crash_4s", language::c, "points_while_a_thread_crashes", 0, 4000, false},
    {"thread_crash_8s", language::cxx, "points_while_a_thread_crashes", 0, 8000, false},
    {"thread_crash_8s_fail", language::c, "points_while_a_thread_crashes", 0, 8000, true},
};

class ThreadCrash : public testing::TestWithParam<stall> {};

TEST_P(ThreadCrash, WritesNoLineTwice) {
    const stall &s = GetParam();
    const outcome got = run_stalled(s);
    // How far main got is the scheduler's; what it wrote is not.
    const size_t last = got.out.rfind('\n', got.out.size() - 2);
    ASSERT_NE(last, std::string::npos) << got.out;
    const std::string lines = got.out.substr(0, last + 1);
    const long long written = std::count(lines.begin(), lines.end(), '\n') - 1;
    EXPECT_EQ(lines, points(1200, false).substr(0, lines.size()));
    EXPECT_EQ(got.out.substr(last + 1), s.crash_fails ? "not ok " + std::to_string(written + 1) + " - Signal 11 thrown\n"
                                                      : bail(SIGSEGV));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 255);
}

INSTANTIATE_TEST_SUITE_P(Pauses, ThreadCrash, testing::ValuesIn(thread_stalls),
                         [](const testing::TestParamInfo<stall> &info) { return info.param.name; });

// A signal the process raised itself while another thread writes: the run
// bails out every time, never returns into raise() or abort().
class SelfRaised : public testing::TestWithParam<std::tuple<language, std::string>> {};

TEST_P(SelfRaised, AlwaysBailsOut) {
    const auto &[lang, program] = GetParam();
    for (int i = 0; i < 40; ++i) {
        options how;
        how.env = {"TAP_CRASH_REPORT=0"};
        const outcome got = run({lang == language::c ? TAP_CASES_C : TAP_CASES_CXX, program}, how);
        ASSERT_EQ(got.status, 255) << "run " << i << "\n" << got.out.substr(got.out.size() > 200 ? got.out.size() - 200 : 0);
        ASSERT_GE(got.out.size(), bail(SIGABRT).size());
        ASSERT_EQ(got.out.substr(got.out.size() - bail(SIGABRT).size()), bail(SIGABRT)) << "run " << i;
        ASSERT_EQ(got.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Raised, SelfRaised,
                         testing::Combine(testing::Values(language::c, language::cxx),
                                          testing::Values("raise_while_a_thread_writes", "abort_while_a_thread_writes")),
                         [](const testing::TestParamInfo<std::tuple<language, std::string>> &info) {
                             return std::string(std::get<0>(info.param) == language::c ? "c_" : "cxx_") +
                                    std::get<1>(info.param);
                         });

// Every line whole, "ok N - a N" (and "# own N") in order, or the
// bail-out last.
void expect_whole_lines(const std::string &out, const std::string &last) {
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n') << "cut last line";
    long long number = 0;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string text = out.substr(at, end - at);
        at = end + 1;
        if (text == last) {
            ASSERT_EQ(at, out.size()) << "a line after " << last;
            break;
        }
        long long n = 0, k = 0;
        int used = 0;
        char thread = 0;
        if (sscanf(text.c_str(), "# own %lld%n", &k, &used) == 1 && static_cast<size_t>(used) == text.size()) {
            ASSERT_EQ(k, number) << text;
            continue;
        }
        const bool whole = sscanf(text.c_str(), "ok %lld - %c %lld%n", &n, &thread, &k, &used) == 3 &&
                           static_cast<size_t>(used) == text.size();
        ASSERT_TRUE(whole) << "not a whole line: " << text;
        ASSERT_EQ(n, ++number) << text;
    }
}

struct stop {
    std::string name;
    language lang;
    std::string program;
    int signal_number;
    int status;
};

void PrintTo(const stop &s, std::ostream *os) { *os << s.name; }

const std::vector<stop> stops = {
    {"term", language::c, "write_forever", SIGTERM, killed(SIGTERM)},
    {"int", language::cxx, "write_forever", SIGINT, killed(SIGINT)},
    {"hup", language::c, "write_forever", SIGHUP, killed(SIGHUP)},
    {"alrm", language::cxx, "write_forever", SIGALRM, killed(SIGALRM)},
    {"quit_from_outside", language::c, "write_forever", SIGQUIT, 255},
    {"abrt_from_outside", language::cxx, "write_forever", SIGABRT, 255},
    {"term_own_lines", language::c, "write_forever_with_own_lines", SIGTERM, killed(SIGTERM)},
    {"int_own_lines", language::cxx, "write_forever_with_own_lines", SIGINT, killed(SIGINT)},
    {"quit_own_lines", language::cxx, "write_forever_with_own_lines", SIGQUIT, 255},
    {"term_two_threads", language::c, "write_forever_two_threads", SIGTERM, killed(SIGTERM)},
    {"hup_two_threads", language::cxx, "write_forever_two_threads", SIGHUP, killed(SIGHUP)},
};

class NobodyReads : public testing::TestWithParam<stop> {};

// Nobody reads stdout until the run has ended, and the pipe is full: the
// stop still ends it, and the pipe holds whole lines.
TEST_P(NobodyReads, StopEndsTheRun) {
    const stop &s = GetParam();
    options how;
    how.read_at_end = true;
    how.send = s.signal_number;
    how.send_after_us = 300000;
    how.give_up_ms = 10000;
    how.env = {"TAP_CRASH_REPORT=0"};
    const outcome got = run({s.lang == language::c ? TAP_CASES_C : TAP_CASES_CXX, s.program}, how);
    EXPECT_EQ(got.status, s.status);
    EXPECT_EQ(got.err, "");
    expect_whole_lines(got.out, "");
}

INSTANTIATE_TEST_SUITE_P(Stops, NobodyReads, testing::ValuesIn(stops),
                         [](const testing::TestParamInfo<stop> &info) { return info.param.name; });

// A crash whose lines wait for a reader that takes nothing: it waits, and
// a stop that comes then ends it, leaving whole lines. The pipe holds one
// flush of the stream, so the rest waits.
TEST(NobodyReads, StopWhileACrashWaits) {
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        for (bool crash_fails : {false, true}) {
            options how;
            how.read_at_end = true;
            how.pipe_size = 4096;
            how.send = SIGTERM;
            how.send_after_us = 500000;
            how.give_up_ms = 10000;
            how.env = {"TAP_CRASH_REPORT=0"};
            if (crash_fails)
                how.env.push_back("TAP_CRASH=fail");
            const outcome got = run({program, "few_points_then_crash"}, how);
            const std::string all = points(100, crash_fails);
            EXPECT_EQ(got.status, killed(SIGTERM)) << program;
            EXPECT_EQ(got.err, "");
            ASSERT_FALSE(got.out.empty());
            EXPECT_EQ(got.out, all.substr(0, got.out.size())) << program;
            EXPECT_EQ(got.out.back(), '\n') << program;
            EXPECT_LT(got.out.size(), all.size()) << program;
        }
    }
}

struct full_stderr {
    std::string name;
    std::vector<std::string> ops;
    std::string out;
    int status;
    int send;
};

void PrintTo(const full_stderr &f, std::ostream *os) { *os << f.name; }

const std::vector<full_stderr> full_stderr_runs = {
    {"stop", {"p3", "o1", "o1", "stop", "x"}, "1..3\nok 1\nok 2\n", killed(SIGTERM), SIGTERM},
    {"crash", {"p3", "o1", "o1", "k11"}, "1..3\nok 1\nok 2\n" + bail(SIGSEGV), 255, 0},
    {"abort", {"p3", "o1", "k6"}, "1..3\nok 1\n" + bail(SIGABRT), 255, 0},
};

class FullStderr : public testing::TestWithParam<full_stderr> {};

// The report cannot be written, and the run ends all the same.
TEST_P(FullStderr, DoesNotHoldTheEndUp) {
    const full_stderr &f = GetParam();
    for (const char *binary : {TAP_CASES_C, TAP_CASES_CXX}) {
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), f.ops.begin(), f.ops.end());
        options how;
        how.full_stderr = true;
        how.send = f.send;
        how.give_up_ms = 15000;
        const outcome got = run(argv, how);
        EXPECT_EQ(got.out, f.out) << binary;
        EXPECT_EQ(got.err, "") << binary;
        EXPECT_EQ(got.status, f.status) << binary;
    }
}

INSTANTIATE_TEST_SUITE_P(Report, FullStderr, testing::ValuesIn(full_stderr_runs),
                         [](const testing::TestParamInfo<full_stderr> &info) { return info.param.name; });

} // namespace
