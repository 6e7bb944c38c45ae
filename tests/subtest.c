/* SPDX-License-Identifier: MIT
 * Test programs for subtests: what the ops of cases.c cannot say (return
 * values, comparisons, crashes at depth, threads). */
#include "programs.h"

#include "tap/tap.h"

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>

/* Programs that nest subtests through the C calls and leave their output and exit status to be
   checked from outside. The array at the end pairs a name with a function, which ends the process
   itself: through exit(exit_status()), or through BAIL_OUT, abort or skip_all where that ending is
   the point. Points go to the innermost open subtest until subtest_end turns it into one point of
   the level above, so call order decides where a point counts. */
static void returns(void) {
    int filtered, failed, passed, empty, none;
    filtered = subtest_start("a");
    ok(1, NULL);
    passed = subtest_end();
    subtest_start("b");
    ok(0, NULL);
    failed = subtest_end();
    subtest_start("c");
    empty = subtest_end();
    /* Nothing is open by now: this call returns 0 and writes a complaint, and the diag below
       prints "1 1 0 0 0". */
    none = subtest_end();
    diag("%d %d %d %d %d", filtered, passed, failed, empty, none);
    exit(exit_status());
}

/* A subtest's points still count toward its plan when it is nested. */
static void three_deep(void) {
    plan(2);
    subtest_start("outer");
    plan(2);
    ok(1, "o1");
    subtest_start("middle %d", 2);
    todo_start("middle todo");
    subtest_start("inner");
    plan(3);
    ok(1, "i1");
    todo_start("inner todo");
    ok(0, "i2");
    todo_end();
    ok(0, "i3");
    subtest_end();
    todo_end();
    ok(1, "m2");
    subtest_end();
    subtest_end();
    subtest_start("short");
    plan(3);
    ok(1, NULL);
    subtest_end();
    exit(exit_status());
}

#line 3000 "subtest.c"
static void comparisons_inside(void) {
    plan(1);
    subtest_start("compared");
    is(3, 4, "three is %s", "four");
    subtest_start("deeper");
    like("hello", "^x", NULL);
    todo_start("later");
    is(1, 2, "in todo");
    todo_end();
    subtest_end();
    subtest_end();
    exit(exit_status());
}

static void bail_out_two_deep(void) {
    plan(2);
    ok(1, "before");
    subtest_start("one");
    subtest_start("two");
    ok(1, "inside");
    /* Ends the process with both subtests open, so neither becomes a point of its parent. */
    BAIL_OUT("no server at depth %d", 2);
}

static void crash_two_deep(void) {
    plan(2);
    subtest_start("one");
    ok(1, "first");
    subtest_start("two");
    diag("about to crash");
    abort();
}

static void skip_all_inside(void) {
    plan(3);
    ok(1, "before");
    subtest_start("outer");
    ok(1, "o1");
    subtest_start("skipped");
    ok(1, "not counted");
    /* With start/end subtests this ends the whole run: `skipped` and `outer` are closed on the way
       out, and the top level has 2 of its 3 points. */
    skip_all("no %s", "network");
}

static void texts_inside(void) {
    subtest_start("two\nlines");
    diag("a\nb");
    ok(1, "x\ny");
    skip(1, "why");
    subtest_end();
    /* Without a name the heading is a bare "# Subtest" and the resulting point has no description. */
    subtest_start(NULL);
    ok(1, NULL);
    subtest_end();
    exit(exit_status());
}

/* Open subtests close at exit_status, as subtest_end would close them. */
static void left_open(void) {
    subtest_start("open");
    subtest_start("still open");
    ok(1, NULL);
    exit(exit_status());
}

static void *write_points(void *arg) {
    int i;
    for (i = 0; i < 500; ++i)
        ok(1, "from a thread");
    return arg;
}

static void threads_inside(void) {
    pthread_t threads[4];
    int i;
    plan(1);
    subtest_start("threads");
    /* 4 threads of 500 points each; the three numbers have to change together. */
    plan(2000);
    for (i = 0; i < 4; ++i)
        if (pthread_create(&threads[i], NULL, write_points, NULL) != 0)
            exit(3);
    /* The subtest may close only after the joins, or late points would miss its plan. */
    for (i = 0; i < 4; ++i)
        pthread_join(threads[i], NULL);
    subtest_end();
    exit(exit_status());
}

/* The C idiom for filtered subtests. */
static void selection(void) {
    static const char *const names[] = {"parser", "writer", "errors"};
    size_t i;
    for (i = 0; i < 3; ++i) {
        /* Returns 0 for a name that TAP_SUBTEST leaves out. The skip point is written by then and
           nothing was opened, so subtest_end belongs inside the branch. */
        if (subtest_start("%s", names[i])) {
            ok(1, "%s works", names[i]);
            if (subtest_start("parser inside")) { /* nested: never filtered */
                ok(1, NULL);
                subtest_end();
            }
            subtest_end();
        }
    }
    exit(exit_status());
}

const struct program subtest_programs[] = {
    {"returns", returns},
    {"three_deep", three_deep},
    {"comparisons_inside", comparisons_inside},
    {"bail_out_two_deep", bail_out_two_deep},
    {"crash_two_deep", crash_two_deep},
    {"skip_all_inside", skip_all_inside},
    {"texts_inside", texts_inside},
    {"left_open", left_open},
    {"threads_inside", threads_inside},
    {"selection", selection},
    {NULL, NULL},
};
