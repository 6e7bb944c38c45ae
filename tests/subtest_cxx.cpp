// SPDX-License-Identifier: MIT
// The callable form of subtests, C++ only.
#include "programs.h"

#include "tap/tap.h"

#include <cstdlib>
#include <string>

namespace {

int g_after_skip;

void callable() {
    plan(3);
    const std::string name = "with a std::string";
    const int passed = subtest(name, [] {
        ok(1, "a");
        subtest("nested", [] { ok(1, "b"); });
    });
    const int failed = subtest("failing", [] {
        plan(2);
        ok(0, "c");
    });
    const int skipped = subtest("skipped", [] {
        ok(1, "written");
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
    subtest(nullptr, c);
    diag("%d", c.calls);
    exit(exit_status());
}

void callable_selection() {
    int ran = 0;
    subtest("parser", [&] { ok(1, nullptr), ++ran; });
    subtest("writer", [&] { ok(1, nullptr), ++ran; });
    diag("%d ran", ran);
    exit(exit_status());
}

} // namespace

extern "C" const struct program subtest_cxx_programs[] = {
    {"callable", callable},
    {"callable_left_open", callable_left_open},
    {"callable_object", callable_object},
    {"callable_selection", callable_selection},
    {nullptr, nullptr},
};
