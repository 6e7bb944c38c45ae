/* SPDX-License-Identifier: MIT
 * Isolated subtests under meson: the crash costs its subtest, the run goes
 * on to the last. */
#include "tap/tap.h"

#include <signal.h>

int main(void) {
    tap_isolate(1);
    plan(3);
    if (subtest_start("first")) {
        ok(1, "one");
        subtest_end();
    }
    if (subtest_start("crashes")) {
        ok(1, "before");
        raise(SIGSEGV);
        subtest_end();
    }
    if (subtest_start("last")) {
        ok(1, "still runs");
        subtest_end();
    }
    return exit_status();
}
