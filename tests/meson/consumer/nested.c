/* SPDX-License-Identifier: MIT
 * A nested run: meson counts the top-level points; NESTED_FAIL makes one
 * subtest fail. */
#include <tap/tap.h>

int main(void) {
    plan(3);
    ok(1, "first");
    if (subtest_start("group")) {
        plan(2);
        ok(1, "inner");
        if (subtest_start("deeper")) {
            ok(NESTED_FAIL == 0, "deepest");
            subtest_end();
        }
        subtest_end();
    }
    skip(1, "nothing to skip");
    return exit_status();
}
