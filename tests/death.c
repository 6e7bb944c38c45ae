/* SPDX-License-Identifier: MIT
 * Test programs for dies_ok: what the statement's own points, bail-outs and
 * children do, and a program that handles SIGCHLD itself. */
#include "programs.h"

#include "tap/tap.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void points_then(int status) {
    ok(0, "inside the statement");
    ok(1, "inside too");
    diag("said inside");
    exit(status);
}

/* The statement is outside the run: its points take no number, its
 * bail-out is its death. */
static void death_own_points(void) {
    plan(4);
    dies_ok(points_then(1), "points, then exits 1");
    dies_ok(BAIL_OUT("gave up"), "bails out");
    dies_ok((ok(0, "bad"), BAIL_OUT("after a point")), "a point, then bails out");
    ok(1, "after");
    exit(exit_status());
}

static void death_own_points_survives(void) {
    plan(2);
#line 4100 "death.c"
    dies_ok(points_then(0), "points, then exits 0");
    ok(1, "after");
    exit(exit_status());
}

static void death_sigchld_ignored(void) {
    plan(2);
    signal(SIGCHLD, SIG_IGN);
    dies_ok(abort(), "aborts");
    dies_ok(exit(2), "exits 2");
    exit(exit_status());
}

static volatile sig_atomic_t g_reaped;

static void reap_all(int signal_number) {
    int saved = errno;
    (void)signal_number;
    while (waitpid(-1, NULL, WNOHANG) > 0)
        ++g_reaped;
    errno = saved;
}

/* The program's handler reaps every child; its own children still get
 * reaped by it, the statement's are not taken from the check. */
static void death_sigchld_reaped(void) {
    struct sigaction action;
    pid_t own;
    long long deadline;
    memset(&action, 0, sizeof action);
    action.sa_handler = reap_all;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &action, NULL);
    plan(3);
    dies_ok(abort(), "aborts");
    dies_ok(exit(2), "exits 2");
    own = fork();
    if (own == 0)
        _exit(0);
    for (deadline = monotonic_ms() + 5000; !g_reaped && monotonic_ms() < deadline;)
        usleep(1000);
    ok(g_reaped == 1, "the program's handler reaped its own child");
    exit(exit_status());
}

/* A grandchild that keeps stderr open: the check ends with the child, and
 * the grandchild is ended. */
static void death_grandchild(void) {
    int held[2];
    char byte;
    struct pollfd p;
    plan(2);
    if (pipe(held) != 0)
        exit(3);
    dies_ok((fork() == 0 ? (void)sleep(30) : abort()), "aborts, its child sleeping");
    close(held[1]);
    p.fd = held[0];
    p.events = POLLIN;
    p.revents = 0;
    ok(poll(&p, 1, 5000) == 1 && read(held[0], &byte, 1) == 0, "the grandchild has ended");
    exit(exit_status());
}

static void nul_then_exit(void) {
    fwrite("a\0b\\0c\n", 1, 7, stderr);
    exit(0);
}

static void death_nul_bytes(void) {
    plan(1);
#line 4200 "death.c"
    dies_ok(nul_then_exit(), "NUL bytes");
    exit(exit_status());
}

/* Many checks in a row: each waits on its child, not on a timer. */
static void death_many(void) {
    int i;
    plan(200);
    for (i = 0; i < 200; ++i)
        dies_ok(_exit(1), "exits 1");
    exit(exit_status());
}

const struct program death_programs[] = {
    {"death_own_points", death_own_points},
    {"death_own_points_survives", death_own_points_survives},
    {"death_sigchld_ignored", death_sigchld_ignored},
    {"death_sigchld_reaped", death_sigchld_reaped},
    {"death_grandchild", death_grandchild},
    {"death_nul_bytes", death_nul_bytes},
    {"death_many", death_many},
    {NULL, NULL},
};
