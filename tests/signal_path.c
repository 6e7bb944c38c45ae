/* SPDX-License-Identifier: MIT */
/* Crashes inside a subtest whose name is long, or has a line break, or
 * both; a heap the program corrupted, found by the C library inside free()
 * while it holds the heap's lock; a run stopped, or a subtest timed out,
 * while such a subtest runs. argv[1] names the program: "heap" (argv[2],
 * if given, breaks the name's line), or "segv", "stop" or "hang" with
 * argv[2] the name: "long", "broken" or "short". */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <tap/tap.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *idle(void *a) {
    (void)a;
    return NULL;
}

static void null_store(void) {
    *(volatile int *)(volatile void *)0 = 1;
}

static char g_name[3000];

static void make_name(const char *kind) {
    memset(g_name, 'n', sizeof g_name - 1);
    g_name[sizeof g_name - 1] = 0;
    if (strcmp(kind, "broken") == 0 || strcmp(kind, "short") == 0)
        g_name[10] = '\n';
    if (strcmp(kind, "short") == 0)
        g_name[20] = 0;
}

static void hang(void) {
    for (;;)
        pause();
}

/* In an isolated or parallel run, the subtest's child stops the parent
 * once its first line is out. */
static void stop(void) {
    plan(2);
    if (subtest_start("%s", g_name)) {
        ok(1, "started");
        fflush(stdout);
        kill(getppid(), SIGTERM);
        hang();
        subtest_end();
    }
    if (subtest_start("never")) {
        hang();
        subtest_end();
    }
}

static void hang_in(void) {
    plan(2);
    ok(1, "first");
    if (subtest_start("%s", g_name)) {
        ok(1, "inner");
        hang();
        subtest_end();
    }
}

static void crash_in(void) {
    const char *name = g_name;
    plan(2);
    ok(1, "first");
    if (subtest_start("%s", name)) {
        ok(1, "inner");
        if (subtest_start("deeper %s", name)) {
            null_store();
            subtest_end();
        }
        subtest_end();
    }
}

/* The heap corruption: a thread has existed, so the C library's heap
 * takes its lock, and a double free is found inside free(). */
static void heap(int broken) {
    char name[3000];
    pthread_t t;
    memset(name, 'n', sizeof name - 1);
    name[sizeof name - 1] = 0;
    if (broken)
        name[10] = '\n';
    pthread_create(&t, NULL, idle, NULL);
    pthread_join(t, NULL);
    plan(2);
    ok(1, "first");
    if (subtest_start("%s", name)) {
        ok(1, "inner");
        char *volatile p = (char *)malloc(4000);
        char *volatile q = (char *)malloc(4000);
        (void)q;
        free(p);
        free(p);
        subtest_end();
    }
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "heap") == 0)
        heap(argc > 2);
    else if (argc > 2 && (make_name(argv[2]), strcmp(argv[1], "segv") == 0))
        crash_in();
    else if (argc > 2 && strcmp(argv[1], "stop") == 0)
        stop();
    else if (argc > 2 && strcmp(argv[1], "hang") == 0)
        hang_in();
    return exit_status();
}
