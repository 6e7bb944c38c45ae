// SPDX-License-Identifier: MIT
// skip_all and subtest_skip in a C++ subtest body: built with exceptions
// (tap_unwind_cxx) the body's objects are destroyed on the way out; built
// without (tap_unwind_noexcept) the body is jumped out of, and they are not.
// Each diagnostic "alive N" counts the guards not yet destroyed.
#include <tap/tap.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

int alive;
struct guard {
    guard() { ++alive; }
    ~guard() { --alive; }
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;
};

void destroys() {
    plan(4);
    const int skipped = subtest("skip_all", [] {
        guard g;
        std::vector<std::string> many(1000, std::string(64, 'x'));
        ok(many.size() == 1000, "made");
        skip_all("no %s", "network");
    });
    diag("verdict %d, alive %d", skipped, alive);
    const int ended = subtest("subtest_skip", [] {
        guard g;
        subtest_skip("enough");
        ok(0, "never");
    });
    diag("verdict %d, alive %d", ended, alive);
    subtest("nested", [] {
        guard g;
        subtest("inner", [] {
            guard h;
            skip_all("inner");
        });
        diag("inside, alive %d", alive);
    });
    diag("alive %d", alive);
    const int failed = subtest("failed", [] {
        guard g;
        ok(0, "failed");
        skip_all("too late");
    });
    diag("verdict %d, alive %d", failed, alive);
}

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
// A check that runs a callable lets the end of the body through.
void through_checks() {
    plan(1);
    subtest("in lives_ok", [] {
        guard g;
        lives_ok([] { skip_all("from a check"); }, "never written");
        ok(0, "never");
    });
    diag("alive %d", alive);
}
#endif

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "destroys") == 0)
        destroys();
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    else if (argc > 1 && std::strcmp(argv[1], "through_checks") == 0)
        through_checks();
#endif
    else
        return 2;
    return exit_status();
}
