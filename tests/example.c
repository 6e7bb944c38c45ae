/* SPDX-License-Identifier: MIT */
#include <tap/tap.h>

#include <string.h>

int main(void) {
    plan(6);
    ok(1 + 1 == 2, "addition");
    is(strlen("tap"), 3, "length of %s", "tap");
    like("tap 1.1.0", "^tap [0-9.]+$", "version string");
    skip(1, "no network here");
    todo_start("rounding is not done yet");
    is(0.1 + 0.2, 0.3, "floating sum");
    todo_end();
    diag("%d of %d checks done", 5, 6);
    cmp_ok(2, <, 3, NULL);
    return exit_status();
}
