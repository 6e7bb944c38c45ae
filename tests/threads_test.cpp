// SPDX-License-Identifier: MIT
// Test programs with threads and child processes.
#include "case_table.h"

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks output written by competing threads and around fork. Where the threads write equal texts,
// the complete output is predictable and goes into a case table. Where their lines differ, the
// order is open, so the Mixed tests check the shape of each line and let check_numbering confirm
// that the points count up without gaps. Both ways would show torn, lost or repeated lines.
std::string numbered(int from, int to, const std::string &line) {
    std::string out;
    // The first letter of `line` picks the result, and the part from its first space on follows
    // the number: "n - x" with i = 1 gives "not ok 1 - x". A `line` without a space would make
    // substr throw.
    for (int i = from; i <= to; ++i)
        out += (line[0] == 'n' ? "not ok " : "ok ") + std::to_string(i) + line.substr(line.find(' '));
    return out;
}

// Lines come whole and numbered in order, and the counts are exact.
const std::vector<tap_case> threads = {
    {"four_writers", {"four_writers"}, "1..80000\n" + numbered(1, 80000, "ok - in a thread\n"), 0},
    {"four_failing", {"four_failing"},
     "1..4000\n" + numbered(1, 4000, "n - failing in a thread\n") + "# Failed 4000 tests!\n", 1},
};

// One bail-out, and it is the last line.
const std::vector<tap_case> thread_faults = {
    {"two_faults", {"two_faults"}, before + bail(11), 255},
    {"thread_stack_overflow", {"thread_stack_overflow"}, before + "ok 2 - in a thread\n" + bail(11), 255},
};

// A child dies or exits as it would without the library, and the parent's
// lines come out once.
const std::vector<tap_case> children = {
    {"death_test", {"death_test"}, "1..2\nok 1 - before fork\nok 2 - the child died by SIGABRT\n", 0},
    {"child_exits", {"child_exits"}, "1..2\nok 1 - before fork\nok 2 - the child exited\n", 0},
    {"child_faults_after_many_lines", {"child_faults_after_many_lines"},
     [] {
         // A child that flushed its copy of the buffer would repeat some of these lines and break
         // the exact match.
         std::string out = "1..1001\n";
         for (int i = 1; i <= 1000; ++i)
             out += "ok " + std::to_string(i) + " - point " + std::to_string(i) + " before fork\n";
         return out + "ok 1001 - the child died by SIGSEGV\n";
     }(),
     0},
};

TAP_CASES(Threads, threads);
TAP_CASES(ThreadFaults, thread_faults);
TAP_CASES(Children, children);

// Points numbered 1, 2, ... in the order of their lines, every line one of
// the shapes a thread writes.
int check_numbering(const std::vector<std::string> &lines, size_t from, size_t to, const std::regex &shape) {
    // Group 2 is the number. Notes do not match and are passed over without using one.
    static const std::regex point("(not )?ok ([0-9]+)( .*)?");
    int expected = 0;
    for (size_t i = from; i < to; ++i) {
        std::smatch m;
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function that
        // returns void.
        EXPECT_TRUE(std::regex_match(lines[i], shape)) << "line " << i << ": " << lines[i];
        if (std::regex_match(lines[i], m, point)) {
            EXPECT_EQ(std::stoi(m[2]), ++expected) << "line " << i;
        }
    }
    return expected;
}

class Mixed : public testing::TestWithParam<std::tuple<language, sink>> {};

TEST_P(Mixed, ThreadsWritingEveryKindOfLine) {
    const auto [lang, to] = GetParam();
    const outcome got = run({lang == language::c ? TAP_CASES_C : TAP_CASES_CXX, "mixed_writers"}, to);
    const std::vector<std::string> lines = lines_of(got.out);
    // The size is unsigned, so the `size() - 2` below would wrap around on shorter output.
    ASSERT_GE(lines.size(), 2u);
    const std::regex shape("(not )?ok [0-9]+ - point [0-9]+ of a thread|# note [0-9]+ from a thread|"
                           "ok [0-9]+ # skip skipped from a thread");
    // Per thread: 2000 points, 285 of them failing, and 20 skips of 2.
    EXPECT_EQ(check_numbering(lines, 0, lines.size() - 2, shape), 4 * 2040);
    EXPECT_EQ(lines[lines.size() - 2], "1..8160");
    // 2000 / 7 gives 285 failures per thread, times 4 is 1140. Skips do not count as failures.
    EXPECT_EQ(lines.back(), "# Failed 1140 tests!");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 1);
}

TEST_P(Mixed, FaultWhileOthersWrite) {
    const auto [lang, to] = GetParam();
    const outcome got = run({lang == language::c ? TAP_CASES_C : TAP_CASES_CXX, "fault_while_writing"}, to);
    const std::vector<std::string> lines = lines_of(got.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(got.out.substr(0, before.size()), before);
    EXPECT_EQ(lines.back() + "\n", bail(11));
    // Checked on the raw output, as the comparison above adds the line end itself.
    EXPECT_EQ(got.out.back(), '\n');
    check_numbering(lines, 1, lines.size() - 1, std::regex("ok [0-9]+ - (before|writer)"));
    // rfind with position 0 tests only for a prefix: it returns 0 if the report starts with this
    // text.
    EXPECT_EQ(got.err.rfind("# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at 0x0\n# Thread", 0), 0u)
        << got.err;
    EXPECT_EQ(got.status, 255);
}

// Calls everything but a pipe "file", which holds only as long as the sinks come from
// pipe_and_file.
std::string mixed_name(const testing::TestParamInfo<std::tuple<language, sink>> &info) {
    return std::string(std::get<0>(info.param) == language::c ? "c_" : "cxx_") +
           (std::get<1>(info.param) == sink::pipe ? "pipe" : "file");
}

INSTANTIATE_TEST_SUITE_P(Threads, Mixed,
                         testing::Combine(testing::ValuesIn(both_languages), testing::ValuesIn(pipe_and_file)),
                         mixed_name);

} // namespace
