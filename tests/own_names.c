/* SPDX-License-Identifier: MIT
 * A program with its own `is` and `like`, as a function and as members:
 * TAP_NO_SHORT_NAMES leaves them to it, and the checks keep their tap_
 * names. */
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

int main(void) {
    struct shape square = {4, is};
    plan(7);
    ok(is(&square, 4), "own is");
    ok(square.is(&square, 4), "own member is");
    ok(like("a", "a"), "own like");
    tap_is(isnt + cmp_ok, 7, "tap_is");
    tap_isnt(unlike, 6, NULL);
    tap_cmp_ok(cmp_ok, <, unlike, "tap_cmp_ok");
    tap_like("own names", "^own", "tap_like");
    return exit_status();
}
