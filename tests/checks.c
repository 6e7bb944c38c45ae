/* SPDX-License-Identifier: MIT
 * Test programs for the checks beyond the comparisons: floating point within
 * a tolerance, pointers, memory, and statements that must end their process.
 * Built as C and as C++; `#line` fixes the lines the diagnostics name. */
#include "programs.h"

#include "tap/tap.h"

#include <stdint.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* NULL is a number in C++. */
#ifdef __cplusplus
#define NO_NODE nullptr
#else
#define NO_NODE NULL
#endif

static void near_pass(void) {
    /* volatile makes the divisions happen at run time, so 1 / zero yields infinity there. */
    volatile double zero = 0;
    plan(6);
    is_near(0.1 + 0.2, 0.3, 1e-9, "sum");
    /* The difference is exactly 0.25, as all three values have exact binary forms, so this passes
       only if the tolerance itself still counts as near. */
    is_near(1.0f, 1.25f, 0.25f, "at the tolerance");
    is_near(3, 3, 0, "integers");
    is_near(-1.0L, -1.0L, 0.0L, NULL);
    /* Infinity minus infinity is NaN, so a test of the difference alone could not pass here; like
       infinities have to be accepted as equal. */
    is_near(1 / zero, 1 / zero, 0, "infinities alike");
    tap_is_near(-1 / zero, -1 / zero, 1, NULL);
    exit(exit_status());
}

static void near_fails(void) {
    volatile double zero = 0;
#line 3000 "checks.c"
    is_near(0.1f, 0.2f, 0.05f, "floats");
    is_near(1.0, 1.5, 0.25, NULL);
    is_near(zero / zero, 0.0, 1e300, "NaN");
    is_near(1 / zero, -1 / zero, 1e300, NULL);
    is_near(1 / zero, 1e308, 1 / zero, NULL);
    is_near(2.0, 1.0L / 3, 0.5f, NULL);
}

static void near_in_todo(void) {
    plan(1);
    todo_start("later");
#line 3100 "checks.c"
    is_near(1.0, 2.0, 0.5, "off by one");
    todo_end();
    exit(exit_status());
}

struct node {
    int value;
};

static struct node *find(struct node *list, int n, int value) {
    for (int i = 0; i < n; ++i)
        if (list[i].value == value)
            return &list[i];
    return NULL;
}

static void pointers(void) {
    struct node list[2] = {{1}, {2}};
    const struct node *none = NULL;
    /* Addresses that print the same in every run; never dereferenced. */
    struct node *const fixed = (struct node *)(uintptr_t)0x1000;
    const struct node *const other = (const struct node *)(uintptr_t)0xbeef0;
    int x = 0;
    plan(10);
    is(find(list, 2, 3), NO_NODE, "not found");
    isnt(find(list, 2, 2), NO_NODE, "found");
    is(find(list, 2, 2), &list[1], "the second");
    is(none, NO_NODE, NULL);
    cmp_ok(&list[0], <, &list[1], "in order");
    isnt((void *)&x, NO_NODE, NULL);
    is("abc", "abc", "char pointers are strings");
#line 3200 "checks.c"
    is(fixed, NO_NODE, "missing");
    is(none, other, NULL);
    cmp_ok(fixed, >, other, NULL);
    exit(exit_status());
}

static void memory(void) {
    unsigned char a[40], b[40];
    for (int i = 0; i < 40; ++i)
        a[i] = b[i] = (unsigned char)i;
    /* Each byte equals its offset, so this is the first difference: a length of 20 stops just
       before it, 40 meets it. Further down b[20] is put back and b[2] zeroed, which moves the
       first difference to offset 2. */
    b[20] = 0xff;
    plan(7);
    is_mem(a, b, 20, "the first 20");
    is_mem(a, a, 40, NULL);
    is_mem(NULL, NULL, 4, "NULL and NULL");
    is_mem(a, b, 0, "nothing");
#line 3300 "checks.c"
    is_mem(a, b, 40, "all of it");
    b[20] = 20;
    b[2] = 0;
    is_mem(a, b, 5, NULL);
    is_mem(a, NULL, 1, NULL);
    exit(exit_status());
}

static void memory_in_todo(void) {
    const char *x = "abcd";
    plan(1);
    todo_start("later");
#line 3350 "checks.c"
    is_mem(x, "abce", 4, NULL);
    todo_end();
    exit(exit_status());
}

/* pause returns after a handled signal, hence the loop; it takes a signal that kills to end this. */
static void hang(void) {
    for (;;)
        pause();
}

/* Writes seven lines, so that a report of the last five has two to drop; "six" ends in \r\n to
   show that the \r is left out as well. */
static void say_and_exit(int status) {
    fputs("one\ntwo\nthree\nfour\nfive\nsix\r\nseven\n", stderr);
    printf("not for the parent\n");
    exit(status);
}

static void death(void) {
    plan(5);
    ok(1, "before");
    dies_ok(raise(SIGSEGV), "crashes");
    dies_ok(abort(), "aborts");
    dies_ok(say_and_exit(3), "exits non-zero");
    dies_ok(is(*g_null, 0, "a crash in a check"), "a check's crash");
    exit(exit_status());
}

static void death_fails(void) {
    plan(3);
    ok(1, "before");
#line 3400 "checks.c"
    dies_ok(say_and_exit(0), "exits 0");
    dies_ok(hang(), "hangs");
    exit(exit_status());
}

static void death_in_todo(void) {
    plan(1);
    todo_start("later");
#line 3500 "checks.c"
    dies_ok((void)0, NULL);
    todo_end();
    exit(exit_status());
}

/* \r\n, a lone \r and \n each count as one line break, so got and expected differ in bytes yet
   print alike. */
static void line_breaks(void) {
#line 3600 "checks.c"
    is("a\r\nb", "a\rb", "one\r\ntwo\rthree");
    like("x\ny", "^z\r", NULL);
}

/* run_program stops at the NULL name. It looks names up before op letters, so "death" is not taken
   for the op d. */
const struct program check_programs[] = {
    {"line_breaks", line_breaks},
    {"near_pass", near_pass},
    {"near_fails", near_fails},
    {"near_in_todo", near_in_todo},
    {"pointers", pointers},
    {"memory", memory},
    {"memory_in_todo", memory_in_todo},
    {"death", death},
    {"death_fails", death_fails},
    {"death_in_todo", death_in_todo},
    {NULL, NULL},
};
