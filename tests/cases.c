/* Test programs for the library, one run per process. Built twice, as C and
 * as C++, so that every case also proves the header works from both.
 *
 *   cases OP...
 *
 * Each OP is one call, its argument after the letter:
 *   pN      plan(N)             oV[:D]   ok(V, D), D the format; no ":D" is NULL
 *   sN[:R]  skip(N, R)          t:R      todo_start(R)      e   todo_end()
 *   d:T     diag(T)             b:R      BAIL_OUT(R)        a:R skip_all(R)
 *   x       exit(exit_status()) y        exit_status()      kN  raise(N)
 * or one of the named programs in the table at the bottom. With no ending
 * OP the program returns 0 from main. */
#include "tap/tap.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

/* Formats come from the command line, and empty ones are cases under test. */
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-zero-length"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#endif

#if defined(__GNUC__)
#define NO_SANITIZE __attribute__((no_sanitize("undefined"), noinline))
#else
#define NO_SANITIZE
#endif

/* Never dereferenced by the compiler's reckoning, so the faults below stay. */
static char *volatile g_bad_pointer = (char *)16;
static int *volatile g_null;
static volatile int g_zero;
static volatile int g_one = 1;

static void start(void) {
    plan(3);
    ok(1, "before");
}

static void formats(void) {
    const char *volatile none = NULL;
    ok(1, "%s|%c|%u|%i|%d|%%|%s", "s", 'c', 4000000000u, -7, INT_MIN, none);
    ok(1, "%d %5d|%-3s|%lld|%x", 1, 42, "ab", 1LL << 40, 255);
    diag("%s=%d %.2f", "pi", 3, 3.14159);
    BAIL_OUT("Signal %d thrown", 25);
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
    for (;;)
        if (write(fileno(f), block, sizeof block) < 0)
            break;
    ok(0, "write past the limit returned");
}

static void cpu_time_exceeded(void) {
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
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tee, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        exit(3);
    start();
    syscall(SYS_tee, -1, -1, 0, 0);
}

static int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = (char)depth;
    if (depth == -1)
        return 0;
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

static void *idle(void *arg) { return arg; }

/* With a second thread the stream's lock is taken again; the bytes are the same. */
static void after_a_thread(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, idle, NULL) != 0 || pthread_join(thread, NULL) != 0)
        exit(3);
    ok(1, "x=%d", 3);
    ok(0, "%s", "formatted");
    skip(1, "why");
}

struct program {
    const char *name;
    void (*run)(void);
};

static const struct program programs[] = {
    {"formats", formats},
    {"after_a_thread", after_a_thread},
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
};

/* The text after "X:", or NULL where the OP has none. */
static const char *text_of(const char *op) {
    const char *colon = strchr(op, ':');
    return colon ? colon + 1 : NULL;
}

static void run_op(const char *op) {
    const int n = atoi(op + 1);
    const char *text = text_of(op);
    size_t i;
    for (i = 0; i < sizeof programs / sizeof programs[0]; ++i) {
        if (strcmp(op, programs[i].name) == 0) {
            programs[i].run();
            return;
        }
    }
    switch (op[0]) {
    case 'p': plan(n); return;
    case 'o': ok(n, text); return;
    case 's': skip(n, text); return;
    case 't': todo_start(text); return;
    case 'e': todo_end(); return;
    case 'd': diag(text); return;
    case 'b': BAIL_OUT(text);
    case 'a': skip_all(text);
    case 'x': exit(exit_status());
    case 'y': exit_status(); return;
    case 'k': raise(n); return;
    }
    fprintf(stderr, "unknown op %s\n", op);
    exit(2);
}

int main(int argc, char **argv) {
    int i;
    for (i = 1; i < argc; ++i)
        run_op(argv[i]);
    return 0;
}
