/* SPDX-License-Identifier: MIT
 * Test programs for the library, one run per process. Built twice, as C and
 * as C++, so that every case also proves the header works from both.
 *
 *   cases OP...
 *
 * Each OP is one call, its argument after the letter:
 *   pN      plan(N)             oV[:D]   ok(V, D), D the format; no ":D" is NULL
 *   sN[:R]  skip(N, R)          t[:R]    todo_start(R)      e   todo_end()
 *   d[:T]   diag(T)             b[:R]    BAIL_OUT(R)        a[:R] skip_all(R)
 *   x       exit(exit_status()) y        exit_status()      kN  raise(N)
 *   hN      a handler of the program's own for signal N, which says so
 *   iN      ignore signal N     stop     stop until the test sends a signal
 *   w       alarm(1), then wait for it
 *   P:T     the program's own fputs(T, stdout)       flush  fflush(stdout)
 *   unbuffered  stdout unbuffered  fork  a child that exits at once, waited for
 *   {[:N]   subtest_start(N)    }        subtest_end()
 * or one of the named programs in the tables of programs.h. With no ending
 * OP the program returns 0 from main. */
#include "programs.h"

#include "tap/tap.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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

static void formats(void) {
    const char *volatile none = NULL;
    ok(1, "%s|%c|%u|%i|%d|%%|%s", "s", 'c', 4000000000u, -7, INT_MIN, none);
    ok(1, "%d %5d|%-3s|%lld|%x", 1, 42, "ab", 1LL << 40, 255);
    diag("%s=%d %.2f", "pi", 3, 3.14159);
    BAIL_OUT("Signal %d thrown", 25);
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

static void say_handled(int signal_number) {
    char text[] = "handled 00\n";
    text[8] = (char)('0' + signal_number / 10);
    text[9] = (char)('0' + signal_number % 10);
    if (write(STDOUT_FILENO, text, sizeof text - 1) < 0)
        _exit(3);
}

static const struct program own_programs[] = {
    {"formats", formats},
    {"after_a_thread", after_a_thread},
    {NULL, NULL},
};

static const struct program *const tables[] = {
    own_programs, fault_programs, thread_programs, compare_programs, stream_programs, check_programs,
    subtest_programs, children_programs, isolate_programs, ownership_programs, death_programs,
#ifdef __cplusplus
    cxx_programs, count_programs, cxx_check_programs, subtest_cxx_programs, isolate_cxx_programs,
#endif
};

static int run_program(const char *name) {
    size_t t;
    const struct program *p;
    for (t = 0; t < sizeof tables / sizeof tables[0]; ++t) {
        for (p = tables[t]; p->name; ++p) {
            if (strcmp(name, p->name) == 0) {
                p->run();
                return 1;
            }
        }
    }
    return 0;
}

/* The text after "X:", or NULL where the OP has none. */
static const char *text_of(const char *op) {
    const char *colon = strchr(op, ':');
    return colon ? colon + 1 : NULL;
}

static void run_op(const char *op) {
    const int n = atoi(op + 1);
    const char *text = text_of(op);
    if (run_program(op))
        return;
    if (strcmp(op, "stop") == 0) {
        raise(SIGSTOP);
        return;
    }
    if (strcmp(op, "flush") == 0) {
        fflush(stdout);
        return;
    }
    if (strcmp(op, "unbuffered") == 0) {
        setvbuf(stdout, NULL, _IONBF, 0);
        return;
    }
    if (strcmp(op, "fork") == 0) {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        waitpid(child, NULL, 0);
        return;
    }
    switch (op[0]) {
    case 'p': plan(n); return;
    case 'o': ok(n, text); return;
    case 's': skip(n, text); return;
    case 't': todo_start(text); return;
    case 'e': todo_end(); return;
    case '{': subtest_start(text); return;
    case '}': subtest_end(); return;
    case 'd': diag(text); return;
    case 'b': BAIL_OUT(text);
    case 'a': skip_all(text);
    case 'x': exit(exit_status());
    case 'y': exit_status(); return;
    case 'k': raise(n); return;
    case 'h': signal(n, say_handled); return;
    case 'i': signal(n, SIG_IGN); return;
    case 'P': fputs(text, stdout); return;
    case 'w':
        alarm(1);
        for (;;)
            pause();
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
