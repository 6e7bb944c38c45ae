/* SPDX-License-Identifier: MIT
 * Test programs whose forked children write points of the run. */
#include "programs.h"

#include "tap/tap.h"

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

/* The status a child ended with, or -signal. */
static int wait_for(pid_t child) {
    int status = 0;
    /* 3 is none of the statuses the tables expect, so a failed wait shows up as a mismatch. */
    if (waitpid(child, &status, 0) < 0)
        exit(3);
    /* Exit statuses run from 0 to 255, so a negative result can only mean a signal. */
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

static void child_fails(void) {
    plan(3);
    ok(1, "parent");
    if (fork() == 0) {
        ok(0, "child");
        /* _exit skips the exit handlers and does not flush stdio, so the child leaves without
           acting on state it copied from the parent. */
        _exit(0);
    }
    /* Waiting before the next check fixes the order: the child's point is 2 and the parent's 3. */
    wait_for(-1);
    ok(1, "after");
    exit(exit_status());
}

/* A child's exit_status writes nothing and says how the run stands. */
static void child_passes(void) {
    pid_t child;
    /* Two points from the parent and two from the child; the plan covers the whole run, whichever
       process writes. */
    plan(4);
    ok(1, "parent");
    child = fork();
    if (child == 0) {
        ok(1, "child");
        skip(1, "in the child");
        exit(exit_status());
    }
    ok(wait_for(child) == 0, "the child passed");
    exit(exit_status());
}

/* The failure comes before the fork and the child writes no point, so its status of 1 can only
   come from the run it inherited. */
static void child_status_after_a_failure(void) {
    pid_t child;
    plan(2);
    ok(0, "parent fails");
    child = fork();
    if (child == 0)
        exit(exit_status());
    ok(wait_for(child) == 1, "the child says the run failed");
    exit(exit_status());
}

/* The parent writes nothing more once a child has bailed out. */
static void child_bails_out(void) {
    plan(3);
    ok(1, "parent");
    if (fork() == 0) {
        ok(1, "child");
        BAIL_OUT("child gave up");
    }
    wait_for(-1);
    ok(1, "not written");
    exit(exit_status());
}

/* Unlike child_bails_out, the parent makes no library call after the wait. It returns to main, and
   the child's bail-out has to turn the 0 from there into 255 at exit. */
static void child_bails_out_at_exit(void) {
    plan(2);
    ok(1, "parent");
    if (fork() == 0)
        BAIL_OUT("child gave up");
    wait_for(-1);
}

/* Crash trapping in a child keeps the default action. */
static void child_crashes(void) {
    pid_t child;
    plan(3);
    ok(1, "parent");
    child = fork();
    if (child == 0) {
        ok(1, "child");
        abort();
    }
    /* A handler that exited would give a status of 0 or more; -SIGABRT shows that the signal
       itself ended the child. */
    ok(wait_for(child) == -SIGABRT, "the child died by SIGABRT");
    exit(exit_status());
}

static void child_in_a_subtest(void) {
    pid_t child;
    plan(2);
    ok(1, "parent");
    subtest_start("forked");
    ok(1, "before");
    child = fork();
    if (child == 0) {
        /* Takes number 2 within the subtest, fails the subtest's own point in the parent, and so
           fails the run. */
        ok(0, "child");
        _exit(0);
    }
    wait_for(child);
    ok(1, "after");
    subtest_end();
    exit(exit_status());
}

static void *write_points(void *arg) {
    int i;
    for (i = 0; i < 500; ++i)
        ok(1, "%s", (const char *)arg);
    return arg;
}

/* Two children and two threads of the parent write at once: one numbering. */
static void children_and_threads(void) {
    pthread_t threads[2];
    pid_t children[2];
    int i, passed = 1;
    /* Two threads, two children and the parent write 500 points each, 2500 in all, and two more
       follow at the end. */
    plan(2502);
    for (i = 0; i < 2; ++i)
        if (pthread_create(&threads[i], NULL, write_points, (void *)"thread") != 0)
            exit(3);
    for (i = 0; i < 2; ++i) {
        /* The threads are already running, so the fork can fall in the middle of one of their
           writes; the child goes on with only the thread that forked. */
        children[i] = fork();
        if (children[i] == 0) {
            write_points((void *)"child");
            _exit(0);
        }
    }
    write_points((void *)"parent");
    for (i = 0; i < 2; ++i)
        pthread_join(threads[i], NULL);
    /* All writers must have ended before the last two points, or those would not be the final
       ones. */
    for (i = 0; i < 2; ++i)
        passed = passed && wait_for(children[i]) == 0;
    ok(passed, "children ended");
    ok(1, "last");
    exit(exit_status());
}

const struct program children_programs[] = {
    {"child_fails", child_fails},
    {"child_passes", child_passes},
    {"child_status_after_a_failure", child_status_after_a_failure},
    {"child_bails_out", child_bails_out},
    {"child_bails_out_at_exit", child_bails_out_at_exit},
    {"child_crashes", child_crashes},
    {"child_in_a_subtest", child_in_a_subtest},
    {"children_and_threads", children_and_threads},
    {NULL, NULL},
};
