/* SPDX-License-Identifier: MIT
 * Test programs for who owns what: the run, each subtest, and what a
 * forked child may write into them; skipping a subtest, and calls that
 * would break the stream. */
#include "programs.h"

#include "tap/tap.h"

#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void reap(pid_t child) {
    int status;
    if (waitpid(child, &status, 0) < 0)
        exit(3);
}

/* A failure before skip_all stays a failure. */
static void skip_all_after_failure(void) {
    plan(2);
    ok(1, "before");
    subtest_start("network");
    ok(0, "resolver answers");
    skip_all("no route");
}

/* subtest_skip returns, and the run goes on. */
static void subtest_skips(void) {
    int skipped = -1, failed = -1, none;
    plan(5);
    if (subtest_start("network")) {
        ok(1, "link up");
        skipped = subtest_skip("no route to %s", "host");
    }
    if (subtest_start("disk")) {
        ok(0, "mounted");
        failed = subtest_skip("read-only");
    }
    if (subtest_start("flaky")) { /* a failure in a todo block is none */
        todo_start("later");
        ok(0, "answers");
        todo_end();
        subtest_skip("no route");
    }
    subtest_start("outer");
    subtest_start("inner");
    subtest_skip(NULL);
    ok(1, "in outer");
    subtest_end();
    none = subtest_skip("nothing open");
    ok(1, "after");
    diag("%d %d %d", skipped, failed, none);
    exit(exit_status());
}

/* The start/end form, unbalanced: each call that has nothing to close. */
static void ends_unbalanced(void) {
    plan(1);
    subtest_start("a");
    ok(1, NULL);
    subtest_end();
    subtest_end();
    subtest_end();
    exit(exit_status());
}

/* A launcher forks first and lets the child write every point. */
static void launcher_forks_first(void) {
    int status = 0;
    pid_t child = fork();
    if (child == 0) {
        ok(1, "a");
        ok(1, "b");
        exit(exit_status());
    }
    waitpid(child, &status, 0);
    exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
}

/* A child's plan and skip_all write no plan line and close nothing. */
static void child_plans_and_skips(void) {
    pid_t child;
    plan(4);
    ok(1, "parent");
    child = fork();
    if (child == 0) {
        plan(5);
        ok(1, "child");
        skip_all("no %s", "disk");
    }
    reap(child);
    subtest_start("group");
    child = fork();
    if (child == 0) {
        ok(1, "child in group");
        skip_all("no net");
    }
    reap(child);
    ok(1, "parent in group");
    subtest_end();
    ok(1, "last");
    exit(exit_status());
}

/* A child that closes its parent's subtest: said, and the run fails. */
static void child_ends_parents_subtest(void) {
    pid_t child;
    plan(1);
    subtest_start("group");
    child = fork();
    if (child == 0) {
        ok(1, "child");
        subtest_end();
        exit(exit_status());
    }
    reap(child);
    ok(1, "parent");
    subtest_end();
    exit(exit_status());
}

/* A child's part goes a step at a time, when the parent says so. */
static void wait_turn(int from) {
    char byte;
    if (read(from, &byte, 1) != 1)
        _exit(3);
}

static void turn_done(int to) {
    if (write(to, "x", 1) != 1)
        _exit(3);
}

static void give_turn(int to, int from) {
    char byte = 0;
    if (write(to, &byte, 1) != 1 || read(from, &byte, 1) != 1)
        exit(3);
}

/* Two children have a subtest open each at the same time, their steps
 * interleaved: each subtest counts its own points. */
static void subtests_in_two_children(void) {
    int go[2][2], done[2][2];
    pid_t children[2];
    int i, s;
    plan(3);
    for (i = 0; i < 2; ++i) {
        if (pipe(go[i]) != 0 || pipe(done[i]) != 0)
            exit(3);
        children[i] = fork();
        if (children[i] == 0) {
            wait_turn(go[i][0]);
            subtest_start(i == 0 ? "passes" : "fails");
            turn_done(done[i][1]);
            wait_turn(go[i][0]);
            ok(1, "first");
            turn_done(done[i][1]);
            wait_turn(go[i][0]);
            ok(i == 0, "second");
            turn_done(done[i][1]);
            wait_turn(go[i][0]);
            subtest_end();
            _exit(0);
        }
    }
    for (s = 0; s < 3; ++s)
        for (i = 0; i < 2; ++i)
            give_turn(go[i][1], done[i][0]);
    for (i = 0; i < 2; ++i) {
        if (write(go[i][1], "x", 1) != 1)
            exit(3);
        reap(children[i]);
    }
    ok(1, "parent");
    exit(exit_status());
}

/* A child forked in subtest A writes after A closed, while B is open. */
static void child_outlives_its_subtest(void) {
    int go[2];
    char byte = 0;
    pid_t child;
    plan(2);
    if (pipe(go) != 0)
        exit(3);
    subtest_start("A");
    ok(1, "a1");
    child = fork();
    if (child == 0) {
        if (read(go[0], &byte, 1) != 1)
            _exit(3);
        ok(0, "late from the child");
        ok(1, "late and passing");
        diag("late words");
        _exit(0);
    }
    subtest_end();
    subtest_start("B");
    ok(1, "b1");
    if (write(go[1], &byte, 1) != 1)
        exit(3);
    reap(child);
    ok(1, "b2");
    subtest_end();
    exit(exit_status());
}

/* A worker that never ends is killed by its parent while it writes,
 * through a slow reader. LINE_BYTES sets its descriptions' length. */
static void killed_while_writing(void) {
    const char *bytes = getenv("LINE_BYTES");
    size_t len = bytes ? (size_t)atoi(bytes) : 10;
    char *text = (char *)malloc(len + 1);
    pid_t child;
    int i;
    if (!text)
        exit(3);
    memset(text, 'x', len);
    text[len] = '\0';
    ok(1, "parent");
    ready_open();
    child = fork();
    if (child == 0) {
        ok(1, "%s", text);
        ready_say();
        for (;;)
            ok(1, "%s", text);
    }
    ready_wait(); /* the worker is writing: the kill comes inside its stream */
    kill(child, SIGKILL);
    reap(child);
    for (i = 0; i < 3; ++i)
        ok(i != 1, "after %d", i);
    free(text);
    exit(exit_status());
}

/* TAP_CRASH=fail: the crash point in the innermost subtest, each subtest
 * around it closed failed. */
static void crash_in_subtests(void) {
    plan(4);
    ok(1, NULL);
    ok(1, NULL);
    ok(1, NULL);
    subtest_start("outer");
    plan(3);
    ok(1, "o1");
    subtest_start("inner");
    ok(1, "in");
    abort();
}

/* After children wrote points, the crash point takes the next number. */
static void crash_after_children(void) {
    pid_t child;
    plan(5);
    ok(1, "parent");
    child = fork();
    if (child == 0) {
        ok(1, "child");
        ok(1, "child");
        _exit(0);
    }
    reap(child);
    subtest_start("group");
    child = fork();
    if (child == 0) {
        ok(1, "child in group");
        _exit(0);
    }
    reap(child);
    abort();
}

const struct program ownership_programs[] = {
    {"skip_all_after_failure", skip_all_after_failure},
    {"subtest_skips", subtest_skips},
    {"ends_unbalanced", ends_unbalanced},
    {"launcher_forks_first", launcher_forks_first},
    {"child_plans_and_skips", child_plans_and_skips},
    {"child_ends_parents_subtest", child_ends_parents_subtest},
    {"subtests_in_two_children", subtests_in_two_children},
    {"child_outlives_its_subtest", child_outlives_its_subtest},
    {"killed_while_writing", killed_while_writing},
    {"crash_in_subtests", crash_in_subtests},
    {"crash_after_children", crash_after_children},
    {NULL, NULL},
};
