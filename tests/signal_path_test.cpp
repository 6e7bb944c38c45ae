// SPDX-License-Identifier: MIT
// The signal path under a heap that ends the run (status 99, a line on
// stderr) when called on the alternate signal stack: a crash, TAP_CRASH=fail
// with long and line-broken names, a heap the program corrupted, isolated
// and parallel runs stopped, and timeouts, each in C and C++, end as they
// should without it, at once.
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct path_case {
    std::string name;
    std::vector<std::string> args; // after the program's
    std::vector<std::string> env;
    std::string out;
    std::string err;
    int status;
    bool racing = false; // jobs in parallel: the lines are a start of `out`, whole
};

void PrintTo(const path_case &c, std::ostream *os) { *os << c.name; }

const std::string long_name(2999, 'n');
// A name with a line break: its first line, then its others as comments.
const std::string first_line(10, 'n');
const std::string rest_line(2988, 'n');

std::string indent(size_t depth, const std::string &text) {
    std::string out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out += std::string(4 * depth, ' ') + text.substr(start, nl + 1 - start);
    return out;
}

// "NAME" as the library writes it after `before` at depth `d`: a broken
// one's further line is a comment line.
std::string named(size_t d, const std::string &before, bool broken, const std::string &prefix = "") {
    if (!broken)
        return indent(d, before + prefix + long_name + "\n");
    return indent(d, before + prefix + first_line + "\n# " + rest_line + "\n");
}

// The heap program: a thread has run, the subtest's body frees twice.
std::string heap_out(bool broken, bool as_failure) {
    std::string out = "1..2\nok 1 - first\n" + named(0, "# Subtest: ", broken) + "    ok 1 - inner\n";
    if (!as_failure)
        return out + "Bail out! Signal 6 thrown\n";
    return out + "    not ok 2 - Signal 6 thrown\n    1..2\n    # Failed 1 tests!\n" + named(0, "not ok 2 - ", broken);
}

// segv: a segmentation fault two subtests deep, both named from the name.
std::string segv_out(bool broken, bool as_failure) {
    std::string out = "1..2\nok 1 - first\n" + named(0, "# Subtest: ", broken) + "    ok 1 - inner\n" +
                      named(1, "# Subtest: ", broken, "deeper ");
    if (!as_failure)
        return out + "Bail out! Signal 11 thrown\n";
    return out + "        not ok 1 - Signal 11 thrown\n        1..1\n        # Failed 1 tests!\n" +
           named(1, "not ok 2 - ", broken, "deeper ") + "    1..2\n    # Failed 1 tests!\n" +
           named(0, "not ok 2 - ", broken);
}

// What the parent says on stderr of a subtest its child could not end: the
// whole line, a broken name's further line as a comment after it.
std::string said(bool broken, const std::string &how) {
    if (!broken)
        return "# Subtest '" + long_name + "' ended: " + how + "\n";
    return "# Subtest '" + first_line + "' ended: " + how + "\n# " + rest_line + "\n";
}

const std::string heap_err = "double free or corruption (!prev)\n";

std::vector<path_case> cases() {
    std::vector<path_case> all;
    for (bool broken : {false, true}) {
        const std::string kind = broken ? "broken" : "long";
        std::vector<std::string> heap_args = {"heap"};
        if (broken)
            heap_args.push_back("x");
        all.push_back({"heap_fail_" + kind, heap_args, {"TAP_CRASH=fail", "TAP_CRASH_REPORT=0"},
                       heap_out(broken, true), heap_err, 255});
        all.push_back({"heap_bail_" + kind, heap_args, {"TAP_CRASH_REPORT=0"}, heap_out(broken, false), heap_err, 255});
        all.push_back({"segv_fail_" + kind, {"segv", kind}, {"TAP_CRASH=fail", "TAP_CRASH_REPORT=0"},
                       segv_out(broken, true), "", 255});
        all.push_back({"segv_bail_" + kind, {"segv", kind}, {"TAP_CRASH_REPORT=0"}, segv_out(broken, false), "", 255});
        const std::string started = "1..2\n" + named(0, "# Subtest: ", broken) + "    ok 1 - started\n";
        all.push_back({"isolated_stop_" + kind, {"stop", kind}, {"TAP_ISOLATE=1", "TAP_CRASH_REPORT=0"}, started, "",
                       killed(SIGTERM)});
        all.push_back({"parallel_stop_" + kind, {"stop", kind}, {"TAP_JOBS=2", "TAP_CRASH_REPORT=0"}, started, "",
                       killed(SIGTERM), true});
        const std::string hung = "1..2\nok 1 - first\n" + named(0, "# Subtest: ", broken) + "    ok 1 - inner\n" +
                                 "    not ok 2 - timed out after 0.2 s\n";
        all.push_back({"timeout_" + kind, {"hang", kind}, {"TAP_TIMEOUT=0.2", "TAP_CRASH_REPORT=0"},
                       hung + "Bail out! Timed out after 0.2 s\n", "", 255});
        all.push_back({"isolated_timeout_" + kind, {"hang", kind}, {"TAP_ISOLATE=1", "TAP_TIMEOUT=0.2", "TAP_CRASH_REPORT=0"},
                       hung + "    1..2\n    # Failed 1 tests!\n" + named(0, "not ok 2 - ", broken) +
                           "# Failed 1 tests!\n",
                       said(broken, "timed out after 0.2 s"),
                       1});
    }
    return all;
}

class SignalPath : public testing::TestWithParam<path_case> {};

TEST_P(SignalPath, EndsWithoutTheHeap) {
#ifdef TAP_ASAN
    GTEST_SKIP() << "the sanitizer's heap takes the calls before a preloaded one";
#endif
    const path_case &c = GetParam();
    for (const char *program : {TAP_SIGNAL_PATH_C, TAP_SIGNAL_PATH_CXX}) {
        options how;
        how.env = c.env;
        how.env.push_back("LD_PRELOAD=" TAP_ALLOC_GUARD);
        how.give_up_ms = 20000;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const outcome got = run(argv, how);
        if (c.racing) {
            EXPECT_EQ(c.out.compare(0, got.out.size(), got.out), 0) << program << ": " << got.out;
            EXPECT_TRUE(!got.out.empty() && got.out.back() == '\n') << program << ": " << got.out;
        } else {
            EXPECT_EQ(got.out, c.out) << program;
        }
        EXPECT_EQ(got.err, c.err) << program;
        EXPECT_EQ(got.status, c.status) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(Guarded, SignalPath, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<path_case> &info) { return info.param.name; });

} // namespace
