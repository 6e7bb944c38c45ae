/* SPDX-License-Identifier: MIT
 * A consumer built under every language standard the header supports, with
 * -pedantic -Wall -Wextra -Werror, using every operation and comparison
 * (which C89 has with GCC and clang). <tap/tap.h> is its only header, so NULL
 * must come from it. The failing checks stand in a todo block, so that the
 * whole run is on standard output. */
#include "tap/tap.h"

/* In C++ a description with no values after it is plain text, and the
 * checks of C++'s own follow. */
#ifdef __cplusplus
#define PLAIN_TEXTS 12
#define NO_TEXT static_cast<const char *>(NULL)
#else
#define PLAIN_TEXTS 0
#define NO_TEXT (const char *)NULL
#endif

int main(void) {
    const char *none = NULL;
    plan(24 + PLAIN_TEXTS);
    ok(1, "plain ok");
    ok(none == NULL, NULL);
    skip(1, "not %s", "here");
    diag("a note");
    {
        char text[] = "hello world";
        is(3, 3, "is");
        is(text, "hello world", NULL);
        is(none, NO_TEXT, "NULL is NULL");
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
        tap_isnt(none, NO_TEXT, NULL);
        tap_like(text, "^w", NULL);
        tap_unlike(text, "o", "tap_unlike");
        todo_end();
        /* Under the strictest warnings: floats, sizes, no descriptions. */
        is_near(0.5f, 0.5f, 0.125f, "is_near %s", "float");
        is_near(3, 3, 0);
        is_near(2.5L, 2.5, 0.0);
        is_mem(text, "hello", 5, "is_mem");
        is(0.5f, 0.5);
        cmp_ok(1, <, 2);
    }
#ifdef __cplusplus
    is(1, 1, "50% done");
    isnt(1, 2, "100% different, %d%%");
    cmp_ok(1, <, 2, "% d %s");
    like("a", "a", "%n%s%s");
    tap_unlike("a", "b", "%s %d", "values", 2);
    is(1.5f, 1.5f, "values %f %g %s %zu %c", 2.5f, 0.5, std::string("text"), sizeof(int), 'x');
    is(std::make_pair(1, 0.5f), std::make_pair(1, 0.5f), "pair");
    throws_ok<int>([] { throw 1; }, "throws_ok");
    lives_ok([] {});
    is(std::string("a"), "a");
    ok(true, std::string("ok of a std::string"));
    subtest("subtest", [] { is_near(1.0f, 1.0f, 0.0f); });
#endif
    return exit_status();
}
