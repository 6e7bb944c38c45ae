// SPDX-License-Identifier: MIT
// The callable form of subtests, C++ only.
#include "programs.h"

#include "tap/tap.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Drives subtest(name, callable), where the subtest lasts as long as the body runs and the call
// returns whether it passed. The programs gather those results and print them with diag, so one
// output line shows what the caller saw. This flag is shared by the two programs about skipping:
// it stays 0 as long as a skip leaves the body at once.
int g_after_skip;

void callable() {
    plan(3);
    const std::string name = "with a std::string";
    const int passed = subtest(name, [] {
        ok(1, "a");
        subtest("nested", [] { ok(1, "b"); });
    });
    // Fails twice over, by a failing point and by one point of two planned, and returns 0.
    const int failed = subtest("failing", [] {
        plan(2);
        ok(0, "c");
    });
    const int skipped = subtest("skipped", [] {
        ok(1, "written");
        // Ends this body only, unlike skip_all between subtest_start and subtest_end: the run goes
        // on, and the diag prints "1 0 1 0".
        skip_all("no %s", "disk");
        g_after_skip = 1; // not reached
    });
    diag("%d %d %d %d", passed, failed, skipped, g_after_skip);
    exit(exit_status());
}

// A body that leaves a start/end subtest open: it closes with the body.
void callable_left_open() {
    subtest("outer", [] {
        subtest_start("inner");
        ok(1, nullptr);
    });
    exit(exit_status());
}

struct counter {
    int calls = 0;
    void operator()() { ok(++calls == 1, "called once"); }
};

void callable_object() {
    counter c;
    // The 1 printed from `c.calls` shows that the caller's own object ran, not a copy.
    subtest(nullptr, c);
    diag("%d", c.calls);
    exit(exit_status());
}

void callable_selection() {
    // Counts the bodies that ran: 1 when TAP_SUBTEST is "writ", as the parser body is then not
    // called.
    int ran = 0;
    subtest("parser", [&] { ok(1, nullptr), ++ran; });
    subtest("writer", [&] { ok(1, nullptr), ++ran; });
    diag("%d ran", ran);
    exit(exit_status());
}

// An exception that leaves a body is a failing point of its subtest.
void callable_throws() {
    plan(5);
    const int thrown = subtest("runtime", [] {
        ok(1, "before");
        throw std::runtime_error("boom");
    });
    // An int has no what() to take a message from.
    const int other = subtest("int", [] { throw 42; });
    const int deep = subtest("left open", [] {
        subtest_start("inner");
        ok(1, "x");
        throw std::logic_error("two\nlines");
    });
    const int nested = subtest("outer", [] {
        // The exception stops at its own subtest, so the outer body reaches its next point.
        subtest("thrower", [] { throw std::out_of_range("index"); });
        ok(1, "goes on");
    });
    const int after = subtest("after", [] { ok(1, "runs"); });
    diag("%d %d %d %d %d", thrown, other, deep, nested, after);
    exit(exit_status());
}

// subtest_skip in a body ends the body, as skip_all does.
void callable_subtest_skip() {
    const int skipped = subtest("skipped", [] {
        ok(1, "a");
        subtest_skip("no %s", "disk");
        g_after_skip = 1; // not reached
    });
    const int failed = subtest("failed", [] {
        ok(0, "b");
        skip_all("no net");
    });
    diag("%d %d %d", skipped, failed, g_after_skip);
    exit(exit_status());
}

} // namespace

// A const array has internal linkage in C++ by default; extern "C" makes it visible under its C
// name.
extern "C" const struct program subtest_cxx_programs[] = {
    {"callable", callable},
    {"callable_left_open", callable_left_open},
    {"callable_object", callable_object},
    {"callable_selection", callable_selection},
    {"callable_throws", callable_throws},
    {"callable_subtest_skip", callable_subtest_skip},
    {nullptr, nullptr},
};
