/* SPDX-License-Identifier: MIT */
#include <tap/tap.h>

int main(void) {
    /* The count must equal the points reported below, or exit_status() returns 1. */
    plan(2);
    ok(1, "linked");
    is(2 + 2, 4, "compared");
    return exit_status();
}
