/* SPDX-License-Identifier: MIT
 * Four subtests for a sharded and a filtered target. */
#include <tap/tap.h>

static void one(const char *name) {
    if (subtest_start("%s", name)) {
        ok(1, "in %s", name);
        subtest_end();
    }
}

int main(void) {
    one("alpha");
    one("beta");
    one("gamma");
    one("delta");
    return exit_status();
}
