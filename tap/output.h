// SPDX-License-Identifier: MIT
// Internal: how the library puts lines on standard output, and the lock that
// keeps a line and its number together once the process has threads.
#pragma once

#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace tap_impl {

// Set while the stream may hold the start of a line that is not finished, so
// that a bail-out never lands inside a line a harness would read as a result.
extern volatile sig_atomic_t g_line_open;

// The cause of the last failed write, so that the end of the run can name it.
extern volatile int g_write_errno;

inline bool single_threaded() {
#if __has_include(<sys/single_threaded.h>)
    return __libc_single_threaded;
#else
    return false;
#endif
}

// Called with the stream's lock held (see guard), or while the process has a
// single thread, where the lock, which costs as much as the rest of a line,
// guards nothing.
inline void write_out(const char *s, size_t n) {
    if (__builtin_expect(fwrite_unlocked(s, 1, n, stdout) != n, 0))
        g_write_errno = errno;
}

// A line is assembled here and handed to the stream in one call; only a
// line longer than the buffer, or a format the fast path does not know,
// reaches the stream in pieces.
struct line {
    size_t len = 0;
    char buf[512];
};

inline void emit(line &l) {
    g_line_open = 1;
    write_out(l.buf, l.len);
    l.len = 0;
}

void spill(line &l, const char *s, size_t n);

inline void put(line &l, const char *s, size_t n) {
    if (n > sizeof l.buf - l.len)
        return spill(l, s, n);
    memcpy(l.buf + l.len, s, n);
    l.len += n;
}

inline void put(line &l, const char *s) { put(l, s, strlen(s)); }

// Digits go straight into the line: a number is written on every line.
inline void put_unsigned(line &l, unsigned v) {
    if (sizeof l.buf - l.len < 10)
        emit(l);
    size_t n = 1;
    for (unsigned limit = 10; n < 10 && v >= limit; limit *= 10)
        ++n;
    char *p = l.buf + (l.len += n);
    do
        *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
}

inline void put_int(line &l, int v) {
    if (v < 0) {
        put(l, "-", 1);
        put_unsigned(l, 0u - static_cast<unsigned>(v));
    } else {
        put_unsigned(l, static_cast<unsigned>(v));
    }
}

void put_format(line &l, const char *f, va_list *ap);

// Flushes the stream. When the results could not be written, says so on
// stderr, the only channel left, and returns false.
bool results_written();

// Hands over a line that already ends with its newline.
inline void end_line(line &l) {
    emit(l);
    g_line_open = 0;
}

inline void finish(line &l) {
    put(l, "\n", 1);
    end_line(l);
}

// The stream's own lock, held by the thread that numbers and writes a line
// from the moment it reads the state until the line is in the stream: it
// also keeps the program's own writes to stdout out of the line, and it is
// recursive, so a crash in the middle of a line can still bail out. Taken
// only once a second thread has existed.
extern __thread int t_holds __attribute__((tls_model("initial-exec")));

void lock_stream();
void unlock_stream();

struct guard {
    bool held = single_threaded() ? false : (lock_stream(), true);
    guard() = default;
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;
    ~guard() {
        if (held)
            unlock_stream();
    }
};

} // namespace tap_impl
