/* SPDX-License-Identifier: MIT
 * Subtests that pass, fail and crash, and names a pattern would read
 * otherwise, or that cannot select a subtest alone: an empty one, one with
 * a line break, one given twice and one with a ';'. */
#include "tap/tap.h"

#include <signal.h>

int main(void) {
    plan(9);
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
    if (subtest_start("%s", "")) {
        ok(0, "fails with no name");
        subtest_end();
    }
    if (subtest_start("two\nlines")) {
        ok(1, "found by its place");
        subtest_end();
    }
    if (subtest_start("twice")) {
        ok(1, "the first passes");
        subtest_end();
    }
    if (subtest_start("twice")) {
        ok(0, "the second fails");
        subtest_end();
    }
    if (subtest_start("semi;colon")) {
        ok(1, "found by its place");
        subtest_end();
    }
    return exit_status();
}
