/* SPDX-License-Identifier: MIT
 * The named test programs that cases.c runs, one table per concern; each
 * table ends with a row whose name is NULL. */
#ifndef TESTS_PROGRAMS_H
#define TESTS_PROGRAMS_H

#ifdef __cplusplus
extern "C" {
#endif

struct program {
    const char *name;
    void (*run)(void);
};

extern const struct program fault_programs[];
extern const struct program thread_programs[];
extern const struct program compare_programs[];
extern const struct program stream_programs[];
extern const struct program cxx_programs[];
extern const struct program count_programs[];
extern const struct program check_programs[];
extern const struct program cxx_check_programs[];
extern const struct program subtest_programs[];
extern const struct program children_programs[];
extern const struct program ownership_programs[];
extern const struct program death_programs[];
extern const struct program subtest_cxx_programs[];
extern const struct program isolate_programs[];
extern const struct program isolate_cxx_programs[];

/* Never dereferenced by the compiler's reckoning, so the faults stay. */
extern char *volatile g_bad_pointer;
extern int *volatile g_null;

/* Milliseconds on the monotonic clock: what a wait with a bound compares
 * with its deadline, so that load lengthens no bound. */
long long monotonic_ms(void);

/* One side of an interleaving tells the other that the state it waits
 * for has come, a byte through a pipe: the order is certain, not a sleep's
 * guess. ready_open() comes before the other side starts; each
 * ready_say() lets one ready_wait() return. */
void ready_open(void);
void ready_say(void);
void ready_wait(void);

/* plan(3) and "ok 1 - before". */
void start(void);

/* Endless recursion: a stack overflow. */
int recurse(int depth);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#define NO_SANITIZE __attribute__((no_sanitize("undefined"), noinline))
#else
#define NO_SANITIZE
#endif

#endif
