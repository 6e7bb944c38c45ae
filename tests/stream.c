/* SPDX-License-Identifier: MIT
 * Test programs for a stream that no fault may corrupt: signals at any
 * moment, slow readers, other writers of stdout, line breaks in texts, and
 * signals the program handles or ignores itself. */
#include "programs.h"

#include "tap/tap.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *write_as_b(void *arg) {
    int i;
    for (i = 1;; ++i)
        ok(1, "b %d", i);
    return arg;
}

/* Runs until a signal ends it. */
static void write_forever(void) {
    int i;
    plan(0);
    for (i = 1;; ++i)
        ok(1, "a %d", i);
}

static void write_forever_two_threads(void) {
    pthread_t thread;
    plan(0);
    if (pthread_create(&thread, NULL, write_as_b, NULL) != 0)
        exit(3);
    write_forever();
}

/* The program's own line after each point, from its own stdio calls. */
static void write_forever_with_own_lines(void) {
    int i;
    plan(0);
    for (i = 1;; ++i) {
        ok(1, "a %d", i);
        printf("# own %d\n", i);
    }
}

/* More than a pipe holds, then a crash: every line still reaches a reader
 * that takes its time. */
static void many_lines_then_abort(void) {
    int i;
    plan(6300);
    for (i = 1; i <= 6000; ++i)
        ok(1, "line %d", i);
    abort();
}

/* Points of about 80 bytes, then a fault; with a stdout buffer of 64 KiB
 * the crash has a long way to drain. */
NO_SANITIZE static void points_then_crash_of(int points, int big_buffer) {
    static char buffer[65536];
    int i;
    if (big_buffer) /* given its own: glibc takes no size without a buffer */
        setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    plan(points + 1);
    for (i = 1; i <= points; ++i)
        ok(1, "point %04d with a description long enough to be about 75 bytes-padding", i);
    *g_null = 1;
}

/* The same points from the main thread, and a fault in another thread once
 * main is blocked on a reader that has paused: main's write in flight must
 * not be written a second time by the crash. Best effort: 300 ms is
 * plenty for main to fill the pipe, but a loaded machine may not give it
 * that; the test's check holds whichever comes first. */
NO_SANITIZE static void *fault_later(void *unused) {
    (void)unused;
    usleep(300000);
    *g_null = 1;
    return NULL;
}

static void points_while_a_thread_crashes(void) {
    pthread_t thread;
    int i;
    plan(1201);
    pthread_create(&thread, NULL, fault_later, NULL);
    for (i = 1; i <= 1200; ++i)
        ok(1, "point %04d with a description long enough to be about 75 bytes-padding", i);
    pthread_join(thread, NULL);
}

/* The process aborts itself while another thread writes points: a signal
 * it raised cannot wait, though the other thread is inside the stream's
 * lock at every moment. The signal comes once the writer has written. */
static void *points_forever(void *unused) {
    long i;
    (void)unused;
    for (i = 1;; ++i) {
        ok(1, "writer %ld", i);
        if (i == 1)
            ready_say();
    }
    return NULL;
}

static void raise_while_a_thread_writes(void) {
    pthread_t thread;
    ok(1, "start");
    ready_open();
    pthread_create(&thread, NULL, points_forever, NULL);
    ready_wait();
    raise(SIGABRT);
    exit(0); /* a raise that returned */
}

static void abort_while_a_thread_writes(void) {
    pthread_t thread;
    ok(1, "start");
    ready_open();
    pthread_create(&thread, NULL, points_forever, NULL);
    ready_wait();
    abort();
}

static void points_then_crash(void) { points_then_crash_of(1200, 0); }
static void points_then_crash_big_buffer(void) { points_then_crash_of(1200, 1); }
static void few_points_then_crash(void) { points_then_crash_of(100, 0); }

NO_SANITIZE static void crash_after_own_partial_line(void) {
    start();
    printf("checking widget... ");
    *g_null = 1;
}

static pthread_mutex_t g_ready_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_ready = PTHREAD_COND_INITIALIZER;
static int g_holding;

static void *hold_stdout(void *arg) {
    flockfile(stdout);
    printf("held ");
    pthread_mutex_lock(&g_ready_lock);
    g_holding = 1;
    pthread_cond_signal(&g_ready);
    pthread_mutex_unlock(&g_ready_lock);
    for (;;)
        pause();
    return arg;
}

/* Another thread keeps stdout's lock in its own output while this one
 * faults: the lines so far still come out. */
NO_SANITIZE static void fault_while_other_holds_stdout(void) {
    pthread_t thread;
    plan(3);
    ok(1, "before");
    if (pthread_create(&thread, NULL, hold_stdout, NULL) != 0)
        exit(3);
    pthread_mutex_lock(&g_ready_lock);
    while (!g_holding)
        pthread_cond_wait(&g_ready, &g_ready_lock);
    pthread_mutex_unlock(&g_ready_lock);
    *g_null = 1;
}

static sigjmp_buf g_recover;
static void recover(int signal_number) { siglongjmp(g_recover, signal_number); }

/* The same handler, installed by the program's own constructor, before its
 * main; only when asked, so that the other programs keep the default. */
__attribute__((constructor)) static void handler_at_load(void) {
    if (getenv("TAP_TEST_HANDLER_AT_LOAD"))
        signal(SIGSEGV, recover);
}

/* A program that recovers from a fault in its own handler goes on. */
NO_SANITIZE static void recovers_from_segv(void) {
    if (!getenv("TAP_TEST_HANDLER_AT_LOAD"))
        signal(SIGSEGV, recover);
    plan(2);
    ok(1, "before");
    if (sigsetjmp(g_recover, 1) == 0)
        *g_null = 1;
    ok(1, "recovered");
    exit(exit_status());
}

static void cancel_alarm_and_hang(void) {
    alarm(0);
    for (;;)
        pause();
}

/* Exit-time code cannot lift the bound on a crashed run. */
static void hang_at_exit_without_alarm(void) {
    atexit(cancel_alarm_and_hang);
    start();
    abort();
}

/* Line breaks that arrive through the values, not the format. */
static void breaks_in_values(void) {
    ok(1, "%s|%d", "a\nb", 3);
    ok(1, "x%cy", '\n');
    ok(1, "%5s\r\n%x", "ab", 255);
    diag("%s", "one\ntwo\n");
    ok(0, "%s", "");
}

/* More after a break than a formatted rest keeps on the stack. */
static void long_breaks_in_values(void) {
    char after[602], tail[5001];
    after[0] = '\n';
    memset(after + 1, 'x', 600);
    after[601] = '\0';
    memset(tail, 'y', 5000);
    tail[5000] = '\0';
    ok(1, "value%s%s", after, tail);
    ok(1, "%s|%d", after, 7);
    diag("%s%c", after, 'z');
}

const struct program stream_programs[] = {
    {"write_forever", write_forever},
    {"write_forever_two_threads", write_forever_two_threads},
    {"write_forever_with_own_lines", write_forever_with_own_lines},
    {"many_lines_then_abort", many_lines_then_abort},
    {"points_then_crash", points_then_crash},
    {"points_while_a_thread_crashes", points_while_a_thread_crashes},
    {"raise_while_a_thread_writes", raise_while_a_thread_writes},
    {"abort_while_a_thread_writes", abort_while_a_thread_writes},
    {"points_then_crash_big_buffer", points_then_crash_big_buffer},
    {"few_points_then_crash", few_points_then_crash},
    {"crash_after_own_partial_line", crash_after_own_partial_line},
    {"fault_while_other_holds_stdout", fault_while_other_holds_stdout},
    {"recovers_from_segv", recovers_from_segv},
    {"hang_at_exit_without_alarm", hang_at_exit_without_alarm},
    {"breaks_in_values", breaks_in_values},
    {"long_breaks_in_values", long_breaks_in_values},
    {NULL, NULL},
};
