// SPDX-License-Identifier: MIT
// The programs of truth.c as C++, and those only C++ can write: subtest()
// bodies that read an earlier subtest's verdict.
#include "truth.c"

#include <cstdio>
#include <string>

void truth_cxx(const char *name) {
    const std::string which = name;
    if (which == "verdict_read_later") {
        plan(3);
        auto a = subtest("A", [] { ok(1, "fine"); });
        subtest("B", [&] { ok(a, "A passed"); });
        auto c = subtest("C", [] { ok(0, "fails"); });
        ok(!c, "C failed");
        return;
    }
    std::fprintf(stderr, "no program %s\n", name);
    std::exit(2);
}
