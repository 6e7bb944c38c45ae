/* SPDX-License-Identifier: MIT
 * A program with its own `is` and `like`, as a function and as members, and
 * its own global functions named like the nine operations and the
 * subtests, as a lexer has its `skip`: TAP_NO_SHORT_NAMES leaves every short
 * name to it, and it links with the library, static or shared, which exports
 * only tap_ names. */
#define TAP_NO_SHORT_NAMES
#include "tap/tap.h"

#include <string.h>

struct shape {
    int sides;
    int (*is)(const struct shape *, int);
};

static int is(const struct shape *s, int sides) { return s->sides == sides; }
static int like(const char *a, const char *b) { return strcmp(a, b) == 0; }
static int isnt = 3, cmp_ok = 4, unlike = 5;

/* Globals, seen by the linker. */
const char *skip(const char *s);
const char *skip(const char *s) {
    while (*s == ' ')
        ++s;
    return s;
}
int plan(const char *s);
int plan(const char *s) { return (int)strlen(skip(s)); }
int ok, diag, todo_start, todo_end, exit_status, skip_all, BAIL_OUT, subtest_start, subtest_end;

int main(void) {
    struct shape square = {4, is};
    tap_plan(plan("  abc") + 8);
    tap_ok(is(&square, 4), "own is");
    tap_ok(square.is(&square, 4), "own member is");
    tap_ok(like("a", "a"), "own like");
    tap_is(isnt + cmp_ok, 7, "tap_is");
    tap_isnt(unlike, 6, NULL);
    tap_cmp_ok(cmp_ok, <, unlike, "tap_cmp_ok");
    tap_like("own names", "^own", "tap_like");
    tap_ok(!strcmp(skip("  x"), "x"), "own skip");
    tap_skip(1, "tap_skip");
    tap_todo_start("tap_todo_start");
    tap_ok(ok + diag + todo_start + todo_end + exit_status + skip_all + BAIL_OUT == 0, "own globals");
    tap_todo_end();
    if (tap_subtest_start("tap_subtest_start")) {
        tap_diag("tap_diag");
        tap_ok(subtest_start + subtest_end == 0, NULL);
        tap_subtest_end();
    }
    return tap_exit_status();
}
