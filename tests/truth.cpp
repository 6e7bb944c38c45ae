// SPDX-License-Identifier: MIT
// The programs of truth.c as C++, and those only C++ can write: subtest()
// bodies that read an earlier subtest's verdict.
#include "truth.c"

#include <cstdio>
#include <string>

void truth_cxx(const char *name) {
    const std::string which = name;
    if (which == "verdict_read_later") {
        plan(4);
        auto a = subtest("A", [] { ok(1, "fine"); });
        subtest("B", [&] { ok(a, "A passed"); });
        auto c = subtest("C", [] { ok(0, "fails"); });
        ok(!c, "C failed");
        return;
    }
    if (which == "verdict_of_a_slow_one") { // B starts before A has ended
        plan(2);
        auto a = subtest("A", [] {
            usleep(300000);
            ok(1, "passes late");
        });
        subtest("B", [&] { ok(a, "A passed"); });
        return;
    }
    std::fprintf(stderr, "no program %s\n", name);
    std::exit(2);
}
