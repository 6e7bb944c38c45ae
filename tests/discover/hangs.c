/* SPDX-License-Identifier: MIT
 * A subtest that hangs, under a CTest TIMEOUT: the library's timeout must
 * end it, with its report, before CTest kills the program, and the caller's
 * own ENVIRONMENT must reach it. */
#include "tap/tap.h"

#include <stdlib.h>
#include <unistd.h>

int main(void) {
    plan(2);
    if (subtest_start("quick")) {
        ok(1, "done");
        subtest_end();
    }
    if (subtest_start("waits")) {
        diag("says %s", getenv("HANGS_SAY") ? getenv("HANGS_SAY") : "nothing"); /* the caller's ENVIRONMENT */
        for (;;)
            pause();
        subtest_end();
    }
    return exit_status();
}
