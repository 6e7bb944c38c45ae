/* SPDX-License-Identifier: MIT
 * A consumer built under every language standard the header supports, with
 * -pedantic -Wall -Wextra -Werror, using every operation and comparison
 * (which C89 has with GCC and clang). <tap/tap.h> is its only header, so NULL
 * must come from it. The failing checks stand in a todo block, so that the
 * whole run is on standard output. */
#include "tap/tap.h"

/* In C++ a description with no values after it is plain text. */
#ifdef __cplusplus
#define PLAIN_TEXTS 5
#else
#define PLAIN_TEXTS 0
#endif

int main(void) {
    const char *none = NULL;
    plan(18 + PLAIN_TEXTS);
    ok(1, "plain ok");
    ok(none == NULL, NULL);
    skip(1, "not %s", "here");
    diag("a note");
    {
        char text[] = "hello world";
        is(3, 3, "is");
        is(text, "hello world", NULL);
        is(none, (const char *)NULL, "NULL is NULL");
        isnt(1u, 2, "isnt");
        cmp_ok(-1, <, 1u, "cmp_ok %s", "<");
        cmp_ok(2.5, >=, 2, NULL);
        cmp_ok('a', ==, 97, NULL);
        cmp_ok(1.0L / 3, !=, 1.0 / 3, NULL);
        like(text, "w.r", "like");
        unlike(text, "^x", NULL);
        tap_is(4, 4, "tap_is");
        todo_start("not yet");
#line 100 "standards.c"
        tap_cmp_ok(5, >, 6, "tap_cmp_ok");
        tap_isnt(none, (const char *)NULL, NULL);
        tap_like(text, "^w", NULL);
        tap_unlike(text, "o", "tap_unlike");
        todo_end();
    }
#ifdef __cplusplus
    is(1, 1, "50% done");
    isnt(1, 2, "100% different, %d%%");
    cmp_ok(1, <, 2, "% d %s");
    like("a", "a", "%n%s%s");
    tap_unlike("a", "b", "%s %d", "values", 2);
#endif
    return exit_status();
}
