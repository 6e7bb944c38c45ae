/* SPDX-License-Identifier: MIT */
#include <tap/tap.h>

/* Makes three planned points, one each by ok, is and skip. */
int main(void) {
    plan(3);
    ok(1, "linked from %s", "meson");
    is(2 + 2, 4, "compared");
    skip(1, "nothing to skip");
    return exit_status();
}
