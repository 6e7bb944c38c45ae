/* SPDX-License-Identifier: MIT
 * Test programs for a run whose allocations fail: the program's own
 * malloc and realloc, which the library's calls reach too, fail from the
 * moment it says so. Not built under a sanitizer, whose allocator would
 * not know the blocks these take from the C library's.
 *
 *   no_memory NAME */
#include "tap/tap.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A long format with no conversion in it is a case under test. */
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif

#ifdef __cplusplus
#define NO_THROW noexcept
extern "C" {
#else
#define NO_THROW
#endif
void *__libc_malloc(size_t size);
void *__libc_realloc(void *block, size_t size);

static volatile int g_failing;

void *malloc(size_t size) NO_THROW { return g_failing ? NULL : __libc_malloc(size); }
void *realloc(void *block, size_t size) NO_THROW { return g_failing ? NULL : __libc_realloc(block, size); }
#ifdef __cplusplus
}
#endif

static char g_long[1201];

static void fail_from_now(void) {
    memset(g_long, 'x', sizeof g_long - 1);
    g_failing = 1;
}

/* Longer than a line's own buffer: out in parts, the bytes the same. */
static void long_description(void) {
    plan(2);
    fail_from_now();
    ok(1, "%s", g_long);
    ok(1, "%s|%d", g_long, 7);
}

static void long_format(void) {
    plan(1);
    fail_from_now();
    ok(1, g_long);
}

/* A format the C library formats: no memory for what is past its
 * stack buffer, and a comment says the text is cut. */
static void long_formatted(void) {
    plan(1);
    fail_from_now();
    ok(1, "%5s%s", "a", g_long);
}

static void long_diag(void) {
    plan(1);
    fail_from_now();
    diag("%s", g_long);
    ok(1, "after");
}

static void long_in_subtest(void) {
    plan(1);
    subtest_start("inner");
    fail_from_now();
    ok(1, "%s", g_long);
    g_failing = 0; /* closing a subtest needs memory of its own */
    subtest_end();
}

/* A text's further lines stay comments. */
static void line_break(void) {
    plan(1);
    fail_from_now();
    todo_start("later");
    ok(0, "parser\nhandles input");
    todo_end();
}

static void line_break_in_subtest(void) {
    plan(1);
    subtest_start("inner");
    fail_from_now();
    ok(1, "parser\nok 1 - handles input");
    g_failing = 0;
    subtest_end();
}

/* More further lines than the spare room holds: what does not fit is
 * left out, and a comment says so. */
static void long_line_break(void) {
    static char text[6000];
    plan(1);
    fail_from_now();
    memset(text, 'y', sizeof text - 1);
    memcpy(text, "a\nb\n", 4);
    ok(1, "%s", text);
}

static const struct {
    const char *name;
    void (*run)(void);
} programs[] = {
    {"long_description", long_description},
    {"long_format", long_format},
    {"long_formatted", long_formatted},
    {"long_diag", long_diag},
    {"long_in_subtest", long_in_subtest},
    {"line_break", line_break},
    {"line_break_in_subtest", line_break_in_subtest},
    {"long_line_break", long_line_break},
};

int main(int argc, char **argv) {
    size_t i;
    for (i = 0; argc == 2 && i < sizeof programs / sizeof programs[0]; ++i) {
        if (strcmp(argv[1], programs[i].name) == 0) {
            programs[i].run();
            return exit_status();
        }
    }
    fprintf(stderr, "usage: no_memory NAME\n");
    return 2;
}
