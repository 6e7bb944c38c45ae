/* SPDX-License-Identifier: MIT
 * A subtest that hangs, under a CTest TIMEOUT: the library's timeout must
 * end it, with its report, before CTest kills the program. */
#include "tap/tap.h"

#include <unistd.h>

int main(void) {
    plan(2);
    if (subtest_start("quick")) {
        ok(1, "done");
        subtest_end();
    }
    if (subtest_start("waits")) {
        for (;;)
            pause();
        subtest_end();
    }
    return exit_status();
}
