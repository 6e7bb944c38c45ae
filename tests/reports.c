/* SPDX-License-Identifier: MIT
 * Test programs for the crash report: faults at known places, a few calls
 * deep, so that the report's stack can be checked by name and by line.
 * Built as C and as C++, each with and without debug information.
 *
 *   reports NAME
 *
 * Every program plans 3 points and passes "before" first. A line that the
 * tests look for by its number carries a comment "line: NAME". */
#include "tap/tap.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wformat-security"
#endif

#define NAMED __attribute__((noinline, no_sanitize("undefined")))

static char *volatile g_bad_pointer = (char *)16;
static int *volatile g_null;
static volatile int g_after; /* a use after each call keeps it a call, not a jump */

static void start(void) {
    plan(3);
    ok(1, "before");
}

NAMED static void write_through_null(void) {
    *g_null = 1; /* line: write_through_null */
}

NAMED static void call_abort(void) {
    abort(); /* line: call_abort */
}

NAMED static void third_call(void (*fault)(void)) {
    fault();
    ++g_after;
}

NAMED static void second_call(void (*fault)(void)) {
    third_call(fault);
    ++g_after;
}

NAMED static void first_call(void (*fault)(void)) {
    second_call(fault);
    ++g_after;
}

static void null_write(void) {
    start();
    first_call(write_through_null);
}

static void aborts(void) {
    start();
    first_call(call_abort);
}

NAMED static void *crash_in_thread(void *arg) {
    prctl(PR_SET_NAME, "worker", 0, 0, 0);
    first_call(write_through_null);
    return arg;
}

static void named_thread(void) {
    pthread_t thread;
    start();
    if (pthread_create(&thread, NULL, crash_in_thread, NULL) != 0)
        exit(3);
    pthread_join(thread, NULL);
}

NAMED static void format_bad_string(void) {
    ok(1, "%s", g_bad_pointer); /* line: format_bad_string */
    ++g_after;
}

static void crash_in_ok(void) {
    start();
    format_bad_string();
}

NAMED static void compare_bad_string(void) {
    is(g_bad_pointer, "text", "a string"); /* line: compare_bad_string */
    ++g_after;
}

static void crash_in_comparison(void) {
    start();
    compare_bad_string();
}

NAMED static int recurse_forever(int depth) {
    volatile char frame[512];
    frame[0] = (char)depth;
    if (depth == -1) /* never: the compiler is not to see the recursion as endless */
        return 0;
    return recurse_forever(depth + 1) + frame[0];
}

NAMED static void overflow_the_stack(void) {
    printf("%d", recurse_forever(0));
}

static void stack_overflow(void) {
    start();
    overflow_the_stack();
}

/* Stops itself; the test sends a stop signal and lets it go on. */
NAMED static void wait_for_the_harness(void) {
    raise(SIGSTOP); /* line: wait_for_the_harness */
    pause();
    ++g_after;
}

static void stopped(void) {
    start();
    wait_for_the_harness();
}

/* The allocator's own lists are broken before the fault. */
static void broken_heap(void) {
    char *volatile block = (char *)malloc(64);
    start();
    free(block);
    memset(block, 0x5a, 64);
    first_call(write_through_null);
}

/* A call through a bad pointer: the report names the caller. */
static void (*volatile g_wild)(void);

NAMED static void call_wild(void) {
    g_wild(); /* line: call_wild */
    ++g_after;
}

static void call_through(uintptr_t address) {
    start();
    g_wild = (void (*)(void))address;
    first_call(call_wild);
}

static void call_null(void) { call_through(0); }
static void call_8(void) { call_through(0x8); }
static void call_1000(void) { call_through(0x1000); }
static void call_deadbeef(void) { call_through(0xdeadbeef); }

/* A buffer overflow that writes over the return address: the unwinder
 * finds garbage where the caller should be. */
#if defined(__has_attribute)
#if __has_attribute(no_stack_protector)
#define UNPROTECTED __attribute__((no_stack_protector))
#endif
#endif
#ifndef UNPROTECTED
#define UNPROTECTED
#endif

NAMED UNPROTECTED static void overflow_a_buffer(const char *text) {
    char small[8];
    strcpy(small, text);
    g_after += small[0];
}

static const char *volatile g_long_text = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

static void smashed_stack(void) {
    start();
    overflow_a_buffer(g_long_text);
    ++g_after;
}

/* The return address itself overwritten with a mapped-nowhere one. */
NAMED static void return_to(uintptr_t address) {
    void **frame = (void **)__builtin_frame_address(0);
    frame[1] = (void *)address;
    ++g_after;
}

static void return_to_deadbeef(void) {
    start();
    return_to(0xdeadbeef);
    ++g_after;
}

/* Two million frames, then a fault, on a stack big enough for them. */
#define DEEP 2000000

NAMED static int go_deep(int depth) {
    if (depth == DEEP)
        return *g_null; /* line: go_deep */
    return go_deep(depth + 1) + (int)g_after;
}

NAMED static void *deep_thread(void *arg) {
    diag("deep");
    printf("%d", go_deep(1));
    return arg;
}

static void deep_recursion(void) {
    pthread_attr_t attr;
    pthread_t thread;
    start();
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, (size_t)1 << 30);
    if (pthread_create(&thread, &attr, deep_thread, NULL) != 0)
        exit(3);
    pthread_join(thread, NULL);
}

/* A stack overflow some two million frames deep: the count and the
 * outer frames still come. */
NAMED static int dive(int depth) {
    volatile char pad[8];
    pad[0] = (char)depth;
    if (depth == -1) /* never, as in recurse_forever */
        return 0;
    return dive(depth + 1) + pad[0] + (int)g_after;
}

NAMED static void *overflow_thread(void *arg) {
    diag("deep");
    printf("%d", dive(0));
    return arg;
}

static void deep_overflow(void) {
    pthread_attr_t attr;
    pthread_t thread;
    start();
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, (size_t)64 << 20);
    if (pthread_create(&thread, &attr, overflow_thread, NULL) != 0)
        exit(3);
    pthread_join(thread, NULL);
}

/* A thread's name is the program's text: a line break in it stays on the
 * report's own line. */
NAMED static void *crash_in_forged_thread(void *arg) {
    prctl(PR_SET_NAME, "x\nok 3 - forged", 0, 0, 0);
    first_call(write_through_null);
    return arg;
}

static void forged_thread_name(void) {
    pthread_t thread;
    start();
    if (pthread_create(&thread, NULL, crash_in_forged_thread, NULL) != 0)
        exit(3);
    pthread_join(thread, NULL);
}

static const struct {
    const char *name;
    void (*run)(void);
} programs[] = {
    {"call_null", call_null},
    {"call_8", call_8},
    {"call_1000", call_1000},
    {"call_deadbeef", call_deadbeef},
    {"smashed_stack", smashed_stack},
    {"return_to_deadbeef", return_to_deadbeef},
    {"deep_recursion", deep_recursion},
    {"deep_overflow", deep_overflow},
    {"forged_thread_name", forged_thread_name},
    {"null_write", null_write},
    {"abort", aborts},
    {"named_thread", named_thread},
    {"crash_in_ok", crash_in_ok},
    {"crash_in_comparison", crash_in_comparison},
    {"stack_overflow", stack_overflow},
    {"stopped", stopped},
    {"broken_heap", broken_heap},
};

int main(int argc, char **argv) {
    size_t i;
    for (i = 0; argc == 2 && i < sizeof programs / sizeof programs[0]; ++i) {
        if (strcmp(argv[1], programs[i].name) == 0) {
            programs[i].run();
            return exit_status();
        }
    }
    fprintf(stderr, "usage: reports NAME\n");
    return 2;
}
