/* SPDX-License-Identifier: MIT
 * An isolated crash costs its own subtest. */
#include <tap/tap.h>

#include <signal.h>

int main(void) {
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
        ok(1, "after");
        subtest_end();
    }
    return exit_status();
}
