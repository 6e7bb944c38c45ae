// SPDX-License-Identifier: MIT
// Isolated subtests in the callable form, C++ only: exceptions and verdicts.
#include "programs.h"

#include "tap/tap.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

struct odd {};

// Each body ends its own way; the verdicts come back to the parent.
void callable_ends() {
    plan(6);
    const int passed = subtest("passes", [] { ok(1, "fine"); });
    const int threw = subtest("throws", [] {
        ok(1, "before");
        throw std::runtime_error("boom");
    });
    const int odd_throw = subtest("throws an odd type", [] { throw odd(); });
    const int crashed = subtest("crashes", [] {
        ok(1, "before");
        raise(SIGSEGV);
    });
    const int skipped = subtest("skips", [] { skip_all("no disk"); });
    const int failed = subtest("fails", [] { ok(0, "no"); });
    diag("%d %d %d %d %d %d", passed, threw, odd_throw, crashed, skipped, failed);
    exit(exit_status());
}

// Without isolation an exception leaves the subtest as it always did.
void callable_throw_caught() {
    try {
        subtest("throws", [] {
            ok(1, "before");
            throw std::runtime_error("boom");
        });
    } catch (const std::exception &e) {
        diag("caught %s", e.what());
    }
    exit(exit_status());
}

// Verdicts kept and read after later subtests have started; one ignored.
void verdicts_later() {
    auto fails = subtest("fails", [] { ok(0, "slow no"); });
    auto passes = subtest("passes", [] { ok(1, "yes"); });
    subtest("ignored", [] { ok(1, "nobody asks"); });
    auto crashes = subtest("crashes", [] { raise(SIGSEGV); });
    diag("%d %d %d", int(fails), int(passes), int(crashes));
    exit(exit_status());
}

// A crash with a subtest open inside the isolated one.
void nested_crash() {
    subtest("aborts", [] {
        ok(1, "x");
        if (subtest_start("inner")) {
            ok(1, "y");
            abort();
        }
    });
    exit(exit_status());
}

} // namespace

extern "C" const struct program isolate_cxx_programs[] = {
    {"verdicts_later", verdicts_later},
    {"callable_ends", callable_ends},
    {"callable_throw_caught", callable_throw_caught},
    {"nested_crash", nested_crash},
    {nullptr, nullptr},
};
