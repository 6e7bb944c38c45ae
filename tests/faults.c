/* SPDX-License-Identifier: MIT
 * Test programs that crash, hang or lose their output after a plan. */
#include "programs.h"

#include "tap/tap.h"

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <errno.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

/* A low address that is not NULL, so code that handles a NULL string does not catch it and reading
   through it faults. The volatile makes the compiler load the pointer at run time. */
char *volatile g_bad_pointer = (char *)16;
/* Static storage makes it NULL, and volatile keeps the compiler from knowing that and dropping the
   write. */
int *volatile g_null;
static volatile int g_zero;
static volatile int g_one = 1;

long long monotonic_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The read end and the write end of a pipe, both invalid until ready_open has run. */
static int g_ready[2] = {-1, -1};

void ready_open(void) {
    if (pipe(g_ready) != 0)
        exit(3);
}

void ready_say(void) {
    const char byte = 1;
    /* Only an interrupted write is tried again; any other error ends the loop silently. */
    while (write(g_ready[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

/* Blocks until a byte arrives, but also returns at end of file or on an error other than EINTR. */
void ready_wait(void) {
    char byte;
    while (read(g_ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

/* Three points are planned and one is made, so whatever fault follows leaves the plan unfinished. */
void start(void) {
    plan(3);
    ok(1, "before");
}

static void crash_in_fast_format(void) {
    start();
    ok(1, "%s", g_bad_pointer);
}

static void crash_in_slow_format(void) {
    start();
    ok(1, "%5d %s", 1, g_bad_pointer);
}

static void crash_in_long_line(void) {
    /* 1499 characters come before the bad pointer in the description. */
    char text[1500];
    memset(text, 'x', sizeof text - 1);
    text[sizeof text - 1] = '\0';
    start();
    ok(1, "%s%s", text, g_bad_pointer);
}

NO_SANITIZE static void null_write(void) {
    start();
    *g_null = 1;
}

static void do_abort(void) {
    start();
    abort();
}

static void trap(void) {
    start();
    __builtin_trap();
}

NO_SANITIZE static void divide_by_zero(void) {
    start();
    printf("%d", g_one / g_zero);
}

static void bus_error(void) {
    FILE *f = tmpfile();
    long page = sysconf(_SC_PAGESIZE);
    volatile char *p;
    if (!f || ftruncate(fileno(f), page) != 0)
        exit(3);
    /* Two pages are mapped over a file of one page. Reading p[page] is inside the mapping but past
       the file's end, which raises SIGBUS; past the mapping it would be SIGSEGV. */
    p = (volatile char *)mmap(NULL, (size_t)page * 2, PROT_READ, MAP_SHARED, fileno(f), 0);
    if (p == (volatile char *)MAP_FAILED)
        exit(3);
    start();
    printf("%d", p[page]);
}

static void breakpoint(void) {
    start();
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#else
    raise(SIGTRAP);
#endif
}

static void file_too_large(void) {
    static char block[64 * 1024];
    struct rlimit limit = {16 * 1024, 16 * 1024};
    FILE *f = tmpfile();
    if (!f || setrlimit(RLIMIT_FSIZE, &limit) != 0)
        exit(3);
    start();
    /* One write is not enough: the first stores 16384 of the 65536 bytes and returns short, and
       the second starts at the limit and raises SIGXFSZ. */
    for (;;)
        if (write(fileno(f), block, sizeof block) < 0)
            break;
    ok(0, "write past the limit returned");
}

static void cpu_time_exceeded(void) {
    /* SIGXCPU comes after one second of processor time; the hard limit leaves two more before
       SIGKILL. */
    struct rlimit limit = {1, 3};
    volatile unsigned long spin = 0;
    if (setrlimit(RLIMIT_CPU, &limit) != 0)
        exit(3);
    start();
    for (;;)
        ++spin;
}

/* The trapped call is one that neither the C library nor a sanitizer runtime
 * makes on its own, so that only this call raises the signal. */
static void bad_system_call(void) {
    /* The filter loads the call's number. If it is SYS_tee, the next instruction raises SIGSYS;
       otherwise the jump skips one instruction and allows the call. */
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tee, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    /* Without this flag an unprivileged process may not install a filter. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        exit(3);
    start();
    syscall(SYS_tee, -1, -1, 0, 0);
}

int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = (char)depth;
    if (depth == -1)
        return 0;
    /* Adding the volatile frame's byte after the call keeps this from becoming a loop that uses no
       stack. */
    return recurse(depth + 1) + frame[0];
}

static void stack_overflow(void) {
    start();
    printf("%d", recurse(0));
}

static void more_than_a_buffer(void) {
    int i;
    plan(20000);
    for (i = 1; i <= 20000; ++i)
        ok(1, "point %d of a run larger than one stdio buffer", i);
    abort();
}

NO_SANITIZE static void fault_at_exit(void) { *g_null = 2; }
static void abort_at_exit(void) { abort(); }

static void fault_again_at_exit(void) {
    /* Handlers have to be registered before the fault, since null_write is not expected to return. */
    atexit(fault_at_exit);
    null_write();
}

static void abort_at_exit_after_fault(void) {
    atexit(abort_at_exit);
    null_write();
}

static void fault_at_exit_after_bail_out(void) {
    atexit(fault_at_exit);
    start();
    BAIL_OUT("stop");
}

static void fault_at_exit_after_skip_all(void) {
    atexit(fault_at_exit);
    start();
    skip_all("nothing to do");
}


/* Exit-time code that waits for a lock the crashed code holds. */
static pthread_mutex_t g_held = PTHREAD_MUTEX_INITIALIZER;
static void lock_at_exit(void) { pthread_mutex_lock(&g_held); }

static void hang_at_exit(void) {
    atexit(lock_at_exit);
    /* The same thread locks the mutex again in lock_at_exit, so that call never returns if the
       handler runs. */
    pthread_mutex_lock(&g_held);
    null_write();
}

/* Ended by a sanitizer's report, not by a signal. */
static void heap_overflow(void) {
    char *volatile block = (char *)malloc(8);
    /* With a volatile index the compiler cannot see that block[8] lies one byte past the 8
       allocated. */
    volatile int past = 8;
    start();
    block[past] = 1;
    free(block);
}

const struct program fault_programs[] = {
    {"crash_in_fast_format", crash_in_fast_format},
    {"crash_in_slow_format", crash_in_slow_format},
    {"crash_in_long_line", crash_in_long_line},
    {"null_write", null_write},
    {"abort", do_abort},
    {"trap", trap},
    {"divide_by_zero", divide_by_zero},
    {"bus_error", bus_error},
    {"breakpoint", breakpoint},
    {"file_too_large", file_too_large},
    {"cpu_time_exceeded", cpu_time_exceeded},
    {"bad_system_call", bad_system_call},
    {"stack_overflow", stack_overflow},
    {"more_than_a_buffer", more_than_a_buffer},
    {"fault_again_at_exit", fault_again_at_exit},
    {"abort_at_exit_after_fault", abort_at_exit_after_fault},
    {"fault_at_exit_after_bail_out", fault_at_exit_after_bail_out},
    {"fault_at_exit_after_skip_all", fault_at_exit_after_skip_all},
    {"hang_at_exit", hang_at_exit},
    {"heap_overflow", heap_overflow},
    {NULL, NULL},
};
