// SPDX-License-Identifier: MIT
// Isolated and parallel runs stopped from outside, or by a crash of the
// parent: what is whole and in order comes out, no line cut, no child
// left running, and the run ends as the signal says.
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct stop_case {
    std::string name;
    const char *mode; // TAP_ISOLATE=1 or TAP_JOBS=N
    const char *by;   // who stops the run: the parent, or one of the subtests' children
    int signal_number;
    std::string out;
    int status;
    bool racing = false; // the first subtest may still run when the stop comes: the lines are a start of `out`
};

void PrintTo(const stop_case &c, std::ostream *os) { *os << c.name; }

// The first subtest has ended; the second has written a line and half of
// another, then waits; the third waits too, and the parent's 4th point
// comes after them.
const std::string whole = "1..4\n# Subtest: done\n    ok 1 - fine\n    1..1\nok 1 - done\n"
                          "# Subtest: waits\n    ok 1 - started\n";

std::vector<stop_case> stop_cases() {
    std::vector<stop_case> cases;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string n = std::to_string(s);
        cases.push_back({"isolated_stopped_in_a_subtest_" + n, "TAP_ISOLATE=1", "waits", s, whole, -s});
        cases.push_back({"parallel_stopped_in_the_second_" + n, "TAP_JOBS=2", "waits", s, whole, -s, true});
        cases.push_back({"parallel_stopped_in_a_later_one_" + n, "TAP_JOBS=2", "later", s, whole, -s});
        cases.push_back({"parallel_stopped_between_" + n, "TAP_JOBS=2", "parent", s, whole, -s});
        cases.push_back({"three_jobs_stopped_between_" + n, "TAP_JOBS=3", "parent", s, whole, -s, true});
    }
    cases.push_back({"parallel_parent_crashes", "TAP_JOBS=2", "parent", SIGSEGV,
                     whole + "Bail out! Signal 11 thrown\n", 255});
    return cases;
}

class Stopped : public testing::TestWithParam<stop_case> {};

// A process the stopped run left behind is still there: the test ends it.
bool left_running(const std::string &pids, int wait_ms) {
    std::ifstream in(pids);
    bool left = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (int pid; in >> pid;) {
        while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(1000); // an orphan's reaping by init is not instant
        if (kill(pid, 0) == 0) {
            left = true;
            kill(pid, SIGKILL);
        }
    }
    return left;
}

// Children left running keep the output's pipes open: after a bound they
// are ended, so that the run is read to its end and the test fails.
struct reaper {
    explicit reaper(const std::string &pids)
        : t([this, pids] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!done && std::chrono::steady_clock::now() < deadline)
                  usleep(1000);
              if (!done)
                  killed_any = left_running(pids, 0);
          }) {}
    bool stop() {
        done = true;
        if (t.joinable())
            t.join();
        return killed_any;
    }
    ~reaper() { stop(); }
    std::atomic<bool> done{false};
    std::atomic<bool> killed_any{false};
    std::thread t;
};

TEST_P(Stopped, WritesWholeLinesAndEndsItsChildren) {
    const stop_case &c = GetParam();
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        const std::string pids = testing::TempDir() + "tap_stop_pids_" + std::to_string(getpid());
        std::remove(pids.c_str());
        options how;
        how.env = {c.mode, "TAP_CRASH_REPORT=0", std::string("STOP_BY=") + c.by,
                   "STOP_SIGNAL=" + std::to_string(c.signal_number), "STOP_PIDS=" + pids};
        if (std::string(c.by) == "parent" && c.signal_number != SIGSEGV)
            how.send = c.signal_number;
        how.give_up_ms = 20000;
        outcome got;
        bool hung;
        {
            reaper bound(pids);
            got = run({program, "stopped_run"}, how);
            hung = bound.stop();
        }
        EXPECT_FALSE(hung) << program;
        if (c.racing) {
            EXPECT_EQ(c.out.compare(0, got.out.size(), got.out), 0) << program << ": " << got.out;
            EXPECT_TRUE(got.out.size() >= 5 && got.out.back() == '\n') << program << ": " << got.out;
        } else {
            EXPECT_EQ(got.out, c.out) << program;
        }
        EXPECT_EQ(got.err, "") << program;
        EXPECT_EQ(got.status, c.status) << program;
        EXPECT_FALSE(left_running(pids, 1000)) << program;
        std::remove(pids.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Isolated, Stopped, testing::ValuesIn(stop_cases()),
                         [](const testing::TestParamInfo<stop_case> &info) { return info.param.name; });

// Lines of the isolated_forever program, in order: its own, then a block,
// then the next.
void expect_whole_blocks(const std::string &out, int points) {
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n') << "cut last line";
    const std::string point = "ok 1 - a point with a line long enough to fill a pipe soon";
    ASSERT_EQ(out.compare(0, 10, "# forever\n"), 0);
    const size_t n = static_cast<size_t>(points), lines = n + 3;
    long long block = 0;
    size_t at = 10, k = 0; // the line's place in its block
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string text = out.substr(at, end - at);
        at = end + 1;
        std::string want = k == 0 ? "# Subtest: forever" : k <= n ? "    " + point : "    1.." + std::to_string(n);
        if (k == n + 2)
            want = "ok " + std::to_string(++block) + " - forever";
        if (k >= 1 && k <= n)
            want.replace(7, 1, std::to_string(k));
        ASSERT_EQ(text, want);
        k = (k + 1) % lines;
    }
}

// Nobody reads stdout, and its pipe fills while the parent passes the
// blocks on, the stream's own buffer full or not, by block size, and with
// buffers of the program's larger than a pipe takes at once: a stop still
// ends the run within its bound, with whole lines.
TEST(Stopped, WhileNobodyReadsEndsTheRun) {
    const struct {
        int signal_number;
        int points;
        int buffer; // of the program's own, if not 0
        int jobs;
        int count = -1;         // subtests before the run ends, if not for ever
        const char *isolate = "1";
    } rows[] = {{SIGTERM, 5, 0, 1},     {SIGTERM, 13, 0, 1},    {SIGINT, 20, 0, 1}, {SIGHUP, 33, 0, 1},
                {SIGTERM, 20, 8192, 1}, {SIGINT, 13, 16384, 1}, {SIGHUP, 20, 131072, 1},
                {SIGTERM, 20, 0, 4},    {SIGINT, 13, 8192, 2},
                // the run's end writes a buffer of 1 MiB
                {SIGTERM, 20, 1 << 20, 1, 200, "1"}, {SIGINT, 20, 1 << 20, 1, 200, "0"}};
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        for (const auto &row : rows) {
            options how;
            how.read_at_end = true;
            how.send = row.signal_number;
            how.send_after_us = 300000;
            how.give_up_ms = 300 + 3000; // the stop's bound is 2 s: a second for the reader, one for the children
            how.env = {"TAP_CRASH_REPORT=0", "POINTS=" + std::to_string(row.points),
                       "TAP_JOBS=" + std::to_string(row.jobs), std::string("TAP_ISOLATE=") + row.isolate,
                       "COUNT=" + std::to_string(row.count)};
            if (row.buffer)
                how.env.push_back("BUFSZ=" + std::to_string(row.buffer));
            const outcome got = run({program, "isolated_forever"}, how);
            EXPECT_EQ(got.status, killed(row.signal_number)) << program << " " << row.points << " " << row.jobs;
            EXPECT_EQ(got.err, "") << program;
            expect_whole_blocks(got.out, row.points);
        }
    }
}

} // namespace
