/* SPDX-License-Identifier: MIT
 * Test programs for the comparisons. Each check stands on a line that
 * `#line` sets, so that the diagnostics' "at FILE line N." is the same from
 * C and C++ and from any build directory. */
#include "programs.h"

#include "tap/tap.h"

#include <float.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>

static void all_pass(void) {
    const char *none = NULL;
    char buffer[] = "abc";
    plan(12);
    is(3, 3, "ints");
    is(buffer, "abc", "strings by content");
    is(none, (const char *)NULL, "NULL equals NULL");
    isnt(none, "a", NULL);
    isnt(1, 2, NULL);
    cmp_ok(5, <, 6, "less");
    cmp_ok(-1, <, 1u, "by value, whatever the signedness");
    cmp_ok(2.5, >=, 2, NULL);
    is(1, 1.0, "an int and a double");
    is((unsigned char)200, 200, NULL);
    like("hello world", "w.r", "like");
    unlike("hello", "^x", NULL);
    exit(exit_status());
}

static void is_fails(void) {
    plan(2);
#line 100 "compare.c"
    is(3, 4, "three is %s", "four");
    is(3, 4, NULL);
    exit(exit_status());
}

static void isnt_fails(void) {
#line 200 "compare.c"
    isnt(1, 1, "differs");
    cmp_ok(2, !=, 2, NULL);
    cmp_ok(2, ==, 3, NULL);
}

static void cmp_ok_orders(void) {
#line 300 "compare.c"
    cmp_ok(5, >=, 6, "at least");
    cmp_ok(5, <, 4, NULL);
}

static void like_fails(void) {
    const char *none = NULL;
#line 400 "compare.c"
    like("hello world", "^wor", "starts");
    unlike("hello world", "l{2}", NULL);
    like(none, "x", NULL);
}

static void bad_pattern(void) {
#line 500 "compare.c"
    like("x", "(", "bad");
}

static void strings(void) {
    const char *none = NULL;
#line 600 "compare.c"
    is("a", none, NULL);
    is(none, "a", NULL);
    is("it's", "its", NULL);
    cmp_ok("b", <, "a", NULL);
}

static void wide_integers(void) {
#line 700 "compare.c"
    is((unsigned long long)-1, 1, NULL);
    is(LLONG_MIN, 0, NULL);
    is(-1, 1u, NULL);
    is((short)-3, (signed char)-4, NULL);
}

static void floats(void) {
    volatile double big = 1e308;
#line 800 "compare.c"
    is(0.1, 0.1f, NULL);
    is(1.0L / 3, 1.0 / 3, NULL);
    is(big * 10, big, NULL);
}

static void in_todo(void) {
    plan(2);
    todo_start("later");
#line 900 "compare.c"
    is(1, 2, "x");
    like("a", "b", NULL);
    todo_end();
    exit(exit_status());
}

static void description_lines(void) {
#line 1000 "compare.c"
    is("one\ntwo", "one", "two\nlines");
}

static void crash_in_compare(void) {
    start();
    is(g_bad_pointer, "x", "bad pointer");
}

/* Every check may leave its description out: its point has none. */
static void no_descriptions(void) {
    char text[] = "abc";
    plan(12);
    is(3, 3);
    isnt(1, 2);
    cmp_ok(1, <, 2);
    cmp_ok(2, ==, 2);
    like(text, "b");
    unlike(text, "x");
    is_near(1.0, 1.25, 0.5);
    is_mem(text, "abc", 3);
    dies_ok(exit(3));
#line 1100 "compare.c"
    is(3, 4);
    cmp_ok(text, >, "b");
    is_near(1, 3, 1);
    exit(exit_status());
}

/* Values that differ never print alike: a float and a double near it
 * print in the double's digits, a long double and a double in the long
 * double's. */
static void alike_values(void) {
    plan(4);
#line 1200 "compare.c"
    is(0.1f, 0.1);
    cmp_ok(0.1, >=, 0.1f);
    is(0.1L, 0.1);
    is(0.5f, 0.25);
    exit(exit_status());
}

/* is_near shows integers exactly, and a finite difference as finite. */
static void near_values(void) {
    plan(6);
#line 1300 "compare.c"
    is_near(9007199254740993LL, 9007199254740992LL, 0);
    is_near(ULLONG_MAX, 0u, 1u);
    is_near(FLT_MAX, -FLT_MAX, 1.0f);
    is_near(DBL_MAX, -DBL_MAX, 1.0);
    is_near(-5, 2.5f, 1);
    is_near(0.1f, 0.1, 0.0);
    exit(exit_status());
}

const struct program compare_programs[] = {
    {"no_descriptions", no_descriptions},
    {"alike_values", alike_values},
    {"near_values", near_values},
    {"all_pass", all_pass},
    {"is_fails", is_fails},
    {"isnt_fails", isnt_fails},
    {"cmp_ok_orders", cmp_ok_orders},
    {"like_fails", like_fails},
    {"bad_pattern", bad_pattern},
    {"strings", strings},
    {"wide_integers", wide_integers},
    {"floats", floats},
    {"in_todo", in_todo},
    {"description_lines", description_lines},
    {"crash_in_compare", crash_in_compare},
    {NULL, NULL},
};
