/* SPDX-License-Identifier: MIT
 * Four subtests: one passes, one fails, one crashes, one has a name that
 * a pattern would read otherwise. */
#include "tap/tap.h"

#include <signal.h>

int main(void) {
    plan(4);
    if (subtest_start("passes")) {
        ok(1, "fine");
        subtest_end();
    }
    if (subtest_start("fails")) {
        ok(0, "not fine");
        subtest_end();
    }
    if (subtest_start("crashes")) {
        raise(SIGSEGV);
        subtest_end();
    }
    if (subtest_start("odd (name) [1.5]")) {
        ok(1, "found by its name");
        subtest_end();
    }
    return exit_status();
}
