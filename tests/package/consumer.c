/* SPDX-License-Identifier: MIT */
#include <tap/tap.h>

int main(void) {
    plan(2);
    ok(1, "linked from %s", "C");
    /* One skipped point beside the ok meets the plan of two. */
    skip(1, "nothing to skip");
    return exit_status();
}
