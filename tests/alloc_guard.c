/* SPDX-License-Identifier: MIT */
/* Preloaded into a test program: the heap's entry points fail the run
 * (status 99, a line on stderr) when called on the alternate signal stack,
 * where a crash handler runs and where the heap may be broken or locked by
 * the code that crashed. Everything else goes to the C library's own. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <signal.h>
#include <stddef.h>
#include <unistd.h>

void *__libc_malloc(size_t n);
void *__libc_calloc(size_t k, size_t n);
void *__libc_realloc(void *p, size_t n);
void __libc_free(void *p);

static void refuse_on_signal_stack(const char *what) {
    stack_t ss;
    if (sigaltstack(NULL, &ss) != 0 || !(ss.ss_flags & SS_ONSTACK))
        return;
    static const char said[] = "alloc_guard: ";
    static const char tail[] = " called on the signal stack\n";
    size_t n = 0;
    while (what[n])
        ++n;
    (void)!write(STDERR_FILENO, said, sizeof said - 1);
    (void)!write(STDERR_FILENO, what, n);
    (void)!write(STDERR_FILENO, tail, sizeof tail - 1);
    _exit(99);
}

void *malloc(size_t n) {
    refuse_on_signal_stack("malloc");
    return __libc_malloc(n);
}

void *calloc(size_t k, size_t n) {
    refuse_on_signal_stack("calloc");
    return __libc_calloc(k, n);
}

void *realloc(void *p, size_t n) {
    refuse_on_signal_stack("realloc");
    return __libc_realloc(p, n);
}

void free(void *p) {
    if (p)
        refuse_on_signal_stack("free");
    __libc_free(p);
}
