/* SPDX-License-Identifier: MIT
 * Test programs that write from several threads or fork children. */
#include "programs.h"

#include "tap/tap.h"

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

/* Programs in which several threads, or a parent and its forked child, share one run of points.
   The thread programs go through run_threads, except the one whose writers never finish; they end
   with exit_status() or with a fault that ends the process. The fork programs write points, let
   the child die or exit, and report its wait status as the parent's last point. `writers` sizes
   both the plans and the number of threads, so the two stay in step. */
enum { writers = 4 };

/* Runs `count` threads of `body`, each with `arg`, and waits for them. */
static void run_threads(void *(*body)(void *), void *arg, int count) {
    /* Room for 8, so `count` must not exceed that; the callers pass 4, 2 and 1. */
    pthread_t threads[8];
    int i;
    for (i = 0; i < count; ++i)
        if (pthread_create(&threads[i], NULL, body, arg) != 0)
            exit(3);
    /* Callers pass the address of a local as `arg`, so the threads must be finished before this
       returns. */
    for (i = 0; i < count; ++i)
        pthread_join(threads[i], NULL);
}

struct points {
    /* Points per thread, not in total: four_writers plans 4 * 20000 = 80000. */
    int count;
    int passed;
    const char *description;
};

static void *write_points(void *arg) {
    const struct points *p = (const struct points *)arg;
    int i;
    for (i = 0; i < p->count; ++i)
        ok(p->passed, "%s", p->description);
    return arg;
}

static void four_writers(void) {
    struct points passes = {20000, 1, "in a thread"};
    plan(writers * passes.count);
    run_threads(write_points, &passes, writers);
    exit(exit_status());
}

static void four_failing(void) {
    struct points failures = {1000, 0, "failing in a thread"};
    plan(writers * failures.count);
    run_threads(write_points, &failures, writers);
    exit(exit_status());
}

static void *write_everything(void *arg) {
    int i;
    /* Adds 2040 numbers per thread: 2000 points, 285 of them failing at multiples of 7, and 20
       skips of 2. */
    for (i = 1; i <= 2000; ++i) {
        ok(i % 7 != 0, "point %d of a thread", i);
        if (i % 10 == 0)
            diag("note %d from a thread", i);
        if (i % 100 == 0)
            skip(2, "skipped from a thread");
    }
    return arg;
}

static void mixed_writers(void) {
    /* No plan is declared, so exit_status writes the plan from the final count. */
    run_threads(write_everything, NULL, writers);
    exit(exit_status());
}

static void *write_forever(void *arg) {
    ok(1, "writer");
    /* Comes after the first point, so the faulting thread knows that this writer has already
       written. */
    ready_say();
    for (;;)
        ok(1, "writer");
    return arg;
}

NO_SANITIZE static void null_write(void) { *g_null = 1; }

/* Once every writer has written a point. */
static void *fault_soon(void *arg) {
    int i;
    /* One wait for each of the three writers; a fourth would block for good. */
    for (i = 0; i < 3; ++i)
        ready_wait();
    null_write();
    return arg;
}

static void fault_while_writing(void) {
    pthread_t threads[4];
    int i;
    start();
    ready_open();
    for (i = 0; i < 3; ++i)
        pthread_create(&threads[i], NULL, write_forever, NULL);
    pthread_create(&threads[3], NULL, fault_soon, NULL);
    /* Only the faulting thread is joined. The writers loop until the fault ends the process, so
       joining them would hang. */
    pthread_join(threads[3], NULL);
}

static pthread_barrier_t g_together;

static void *fault_together(void *arg) {
    pthread_barrier_wait(&g_together);
    null_write();
    return arg;
}

static void two_faults(void) {
    /* The count must equal the number of threads started below, or they would wait at the barrier
       forever. */
    pthread_barrier_init(&g_together, NULL, 2);
    start();
    run_threads(fault_together, NULL, 2);
}

static void *overflow_in_a_thread(void *arg) {
    (void)arg;
    ok(1, "in a thread");
    /* The recursion uses up this thread's stack, not the main one, after its point has been
       written. */
    return (void *)(size_t)recurse(0);
}

static void thread_stack_overflow(void) {
    start();
    run_threads(overflow_in_a_thread, NULL, 1);
}

static int child_status(void) {
    int status = 0;
    /* Also covers a failed fork: the parent then has no child, wait() returns -1 and the program
       exits with 3. */
    if (wait(&status) < 0)
        exit(3);
    return status;
}

static void death_test(void) {
    int status;
    plan(2);
    ok(1, "before fork");
    /* The child inherits the parent's state but must die by SIGABRT itself rather than write a
       bail-out into the shared output. */
    if (fork() == 0)
        abort();
    status = child_status();
    ok(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, "the child died by SIGABRT");
    exit(exit_status());
}

static void child_exits(void) {
    int status;
    plan(2);
    ok(1, "before fork");
    if (fork() == 0)
        exit(0);
    status = child_status();
    ok(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child exited");
    exit(exit_status());
}

static void child_faults_after_many_lines(void) {
    int i, status;
    plan(1001);
    for (i = 1; i <= 1000; ++i)
        ok(1, "point %d before fork", i);
    /* Forks after a thousand lines, so whatever is still buffered exists in both processes. */
    if (fork() == 0)
        null_write();
    status = child_status();
    ok(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV, "the child died by SIGSEGV");
    exit(exit_status());
}

const struct program thread_programs[] = {
    {"four_writers", four_writers},
    {"four_failing", four_failing},
    {"mixed_writers", mixed_writers},
    {"fault_while_writing", fault_while_writing},
    {"two_faults", two_faults},
    {"thread_stack_overflow", thread_stack_overflow},
    {"death_test", death_test},
    {"child_exits", child_exits},
    {"child_faults_after_many_lines", child_faults_after_many_lines},
    {NULL, NULL},
};
