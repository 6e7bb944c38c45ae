// SPDX-License-Identifier: MIT
// Internal: how the library puts lines on standard output, and the lock that
// keeps a line and its number together once the process has threads.
#pragma once

#include "weak_runtime.h"
#include "junit/junit.h"

#include <poll.h>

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

// The cause of the last failed write, so that the end of the run can name it.
extern volatile int g_write_errno;

// Set while this thread is inside a stdio call on stdout: a signal that
// arrives then must not touch the stream, whose buffer may be half updated.
extern __thread volatile sig_atomic_t t_in_stdio __attribute__((tls_model("initial-exec")));

// A signal that arrived inside a stdio call, to act on once the call is over.
extern volatile sig_atomic_t g_pending;
void act_on_pending();

inline bool single_threaded() {
#if __has_include(<sys/single_threaded.h>)
    return __libc_single_threaded;
#else
    return false;
#endif
}

// Bytes that do not fit in what is left of the stream's buffer: the buffer
// goes out first, so that it ends where a line of the library's ends.
void write_out_flushing(const char *s, size_t n);
// Room a line leaves in the buffer, for the program's own short lines that
// follow it: stdio would cut one of those that did not fit.
constexpr size_t own_line_room = 256;

// glibc's stream flags (libio.h), which its public headers no longer name.
constexpr int glibc_unbuffered = 0x0002;
constexpr int glibc_line_buf = 0x0200;

// Called with the stream's lock held (see guard), or while the process has a
// single thread, where the lock, which costs as much as the rest of a line,
// guards nothing. The stream's buffer is never flushed in the middle of one
// of the library's lines: each write(2) of it ends at a line end and, on a
// pipe, is one atomic piece, so that a write blocked on a reader that does
// not read has written nothing, and a stop can end the run at once.
// Once the process has forked, the run is shared with its children
// (children.cpp), and lines go to the descriptor there.
struct shared_run;
extern shared_run *g_shared;
void write_shared(const char *s, size_t n);

// Room in a fully buffered stream: what fwrite would do, without its calls
// (glibc counts the column when the buffer goes out, not as it fills). A
// stream made line-buffered after it had a buffer keeps its write end: the
// flags, not the pointers, say it must go to fwrite. False, and nothing
// done, when the lines would not fit.
inline bool put_in_buffer(const char *s, size_t n) {
    if (__builtin_expect(!(stdout->_flags & (glibc_line_buf | glibc_unbuffered)) &&
                             stdout->_IO_write_end - stdout->_IO_write_ptr >= static_cast<ptrdiff_t>(n + own_line_room),
                         1)) {
        memcpy(stdout->_IO_write_ptr, s, n);
        stdout->_IO_write_ptr += n;
        return true;
    }
    return false;
}

inline void write_out(const char *s, size_t n) {
    junit_seen(true, s, n);
    t_in_stdio = 1;
    if (__builtin_expect(g_shared != nullptr, 0)) {
        write_shared(s, n);
    } else if (__builtin_expect(put_in_buffer(s, n), 1)) {
        // in the buffer
    } else if (__builtin_expect(static_cast<size_t>(stdout->_IO_buf_end - stdout->_IO_write_ptr) < n + own_line_room, 0))
        write_out_flushing(s, n);
    else if (__builtin_expect(fwrite_unlocked(s, 1, n, stdout) != n, 0))
        g_write_errno = errno;
    t_in_stdio = 0;
    if (__builtin_expect(g_pending != 0, 0))
        act_on_pending();
}

// Inside a subtest every line the library writes, but the bail-out, starts
// with this many spaces (4 a level), which g_indent holds, NUL-terminated.
extern size_t g_indent_len;
extern const char *g_indent;

// A line is assembled whole, then handed to the stream in one call, so the
// stream never holds part of one of the library's lines. A text's further
// lines (after a line break in it) wait in `more` as comment lines, since
// they follow the line's directive.
struct line {
    // Room before the text for a subtest's indentation, added once the line
    // is whole without moving it.
    static constexpr size_t front = 64;
    char *p = room + front;
    size_t len = 0;
    size_t cap = sizeof room - front;
    char *more = nullptr;
    bool parted = false; // a part of it went out already: no memory for it whole
    size_t more_len; // set with `more`
    bool more_lost;  // set with `more`: no memory for one of its lines
    char room[front + 512];

    char *buf() { return room + front; }

    // cppcheck-suppress uninitMemberVar ; the buffer is filled as the line grows
    line() = default;
    line(const line &) = delete;
    line &operator=(const line &) = delete;
    ~line() {
        if (__builtin_expect(p != buf(), 0))
            release();
    }
    void release();
};

// Set once a signal handler ends the run: the heap may be what the crash
// broke, or locked by the code it interrupted. From then on a line grows
// into one static room, and what does not fit there goes out in parts,
// straight to the descriptor; comment lines take the spare. Set by
// enter_signal_path (signals.cpp), with how long its writes wait.
extern volatile sig_atomic_t g_heapless;
extern int g_heapless_stall_ms;
inline bool heapless() { return __builtin_expect(g_heapless != 0, 0); }

// Makes room for `n` more bytes, or, with no memory for them, hands the
// line so far to the stream: then at least the line's own buffer is free.
void grow(line &l, size_t n);
// Text longer than the room left: in parts when there is no memory for more.
void put_long(line &l, const char *s, size_t n);

inline void put(line &l, const char *s, size_t n) {
    if (__builtin_expect(n > l.cap - l.len, 0))
        return put_long(l, s, n);
    memcpy(l.p + l.len, s, n);
    l.len += n;
}

inline void put(line &l, const char *s) { put(l, s, strlen(s)); }

// Digits go straight into the line, two at a time: a number is written on
// every line.
extern const char g_digit_pairs[201];
extern const unsigned long long g_least_of[21];

// A number of b bits has at most b * log10(2) + 1 digits (1233 / 4096 is
// log10(2) within the range); one fewer when it is below the least of those.
inline size_t digit_count(unsigned long long v) {
    const size_t n = (static_cast<size_t>(64 - __builtin_clzll(v | 1)) * 1233 >> 12) + 1;
    return n - (v < g_least_of[n]);
}

inline void put_unsigned(line &l, unsigned long long v) {
    if (__builtin_expect(l.cap - l.len < 20, 0))
        grow(l, 20);
    char *p = l.p + (l.len += digit_count(v));
    for (; v >= 100; v /= 100)
        memcpy(p -= 2, g_digit_pairs + v % 100 * 2, 2);
    if (v >= 10)
        memcpy(p - 2, g_digit_pairs + v * 2, 2);
    else
        p[-1] = static_cast<char>('0' + v);
}

inline void put_int(line &l, long long v) {
    if (v < 0) {
        put(l, "-", 1);
        put_unsigned(l, 0ull - static_cast<unsigned long long>(v));
    } else {
        put_unsigned(l, static_cast<unsigned long long>(v));
    }
}

// A text of the caller's: a line break in it never starts a line of its own
// that a harness would read; what follows it becomes comment lines.
void put_text(line &l, const char *s, size_t n);
inline void put_text(line &l, const char *s) { put_text(l, s, strlen(s)); }
void put_format(line &l, const char *f, va_list *ap);

// The comment a run or a subtest closes with when its counts say it failed
// ("N tests planned but only M executed", "Failed N tests!"), without its
// "# ", in `text`; null when the counts are right. Safe in a handler.
constexpr size_t closing_size = 96;
const char *closing_text(char (&text)[closing_size], long long planned, long long executed, long long failures);

// Ends the line and hands it, with its comment lines, to the stream, or,
// for a run that is ending, straight to the descriptor.
void add_more(line &l);
void indent_moving(line &l);
__attribute__((always_inline)) inline void finish(line &l) {
    put(l, "\n", 1);
    if (__builtin_expect(l.more != nullptr, 0))
        add_more(l);
    // Inside a subtest the line starts with the indentation, in the room
    // before it: eight spaces at a time, back from the text (a multiple of
    // 4, it never takes more of the room than there is).
    const char *start = l.p;
    size_t len = l.len;
    const size_t n = g_indent_len;
    if (__builtin_expect(n != 0 && !l.parted, 0)) {
        if (l.p == l.buf() && n <= line::front) {
            for (size_t k = 8; k < n + 8; k += 8)
                memcpy(l.p - k, "        ", 8);
            start -= n;
            len += n;
        } else {
            indent_moving(l);
            start = l.p;
            len = l.len;
        }
    }
    write_out(start, len);
    l.len = 0;
}
void finish_direct(line &l, int stall_ms);

// Flushes the stream. When the results could not be written, says so on
// stderr, the only channel left, and returns false.
bool results_written();

// Writes straight to the descriptor, in pieces that end at line ends and
// that a pipe takes whole. With `stall_ms` < 0 it waits for the reader as
// long as it takes, a reader that is still there reading however slowly;
// else it gives up once nothing could be written for that long, and from
// then on does not wait at all.
bool write_descriptor(const char *s, size_t n, int stall_ms);

// How long a run that a stop signal ends waits for another thread to let
// go of the stream, and then for a reader that takes nothing: a stop acts
// within a second once the writing stops moving.
constexpr int stop_lock_ms = 200;
constexpr int stop_stall_ms = 800;

// The longest start of `s` that ends at a line end and that a pipe takes
// in one piece; all of it when it is short enough.
size_t whole_lines(const char *s, size_t n);
// A reader took nothing for as long as a stopped run's write waits: the
// run's later writes do not wait for it again.
bool reader_gone();
void note_reader_gone();

// Writes what the stream holds a piece at a time (at most PIPE_BUF, ending
// at a line end where one is), each after `wait_for_room` says stdout has
// room, so that no write blocks and the wait is where a stop comes in; what
// went out leaves the buffer at once. 0 when all is out, -1 when a write or
// the wait failed (g_write_errno says why a write did).
int write_stream(int (*wait_for_room)(pollfd *room));
// Into the stream's buffer, when that needs no write: the bytes fit in what
// a fully buffered stream has left, or it has no buffer yet and the one
// stdio makes at its first write (a few KiB at least) takes them. False,
// and nothing done, otherwise.
bool put_without_write(const char *s, size_t n);

// Has the stream count the column its output leaves off at, from now on.
void track_column();
// Moves what the stream holds to the descriptor, for a run that is ending
// and may not flush the stream itself, waiting for the reader as
// write_descriptor does. `unwritten`, when it points into the stream's
// buffer, is where a write of it that a signal interrupted stopped: what is
// before it is out already. True when the stream's text so far ends
// mid-line, as far as the stream can tell since track_column.
bool drain_stream(int stall_ms, const char *unwritten = nullptr);

// The stream's own lock, held by the thread that numbers and writes a line
// from the moment it reads the state until the line is in the stream: it
// also keeps the program's own writes to stdout out of the line, and it is
// recursive, so a crash in the middle of a line can still bail out. Taken
// only once a second thread has existed.
extern __thread int t_holds __attribute__((tls_model("initial-exec")));

void lock_stream();
void unlock_stream();
// For a run that is ending: false when another thread keeps the lock for
// `ms` without letting go, and the run must end without it. With
// `wait_for_reader`, time while stdout's pipe is full does not count.
bool lock_stream_for_end(int ms, bool wait_for_reader = false);
// Set while lock_stream_for_end waits for a reader: a stop may end it.
extern __thread int t_waits_for_reader __attribute__((tls_model("initial-exec")));

// True when the interrupted code of this thread was inside a stdio call on
// stdout: the program's own, or the library's. `self_sent`: the thread
// raised the signal itself.
bool interrupted_stdio(bool self_sent = false);

// A guard also takes the lock of the processes' shared state.
void enter_shared();
void leave_shared();
// Called at each fork, with the stream's lock held: shares the run.
void share_run();
// A bail-out of this process: the last line of the run, for every process.
void share_bail_out();

struct guard {
    unsigned char held = 0; // taken: 1 the stream's lock, 2 the lock shared with children
    guard() {
        if (__builtin_expect(!single_threaded() || __atomic_load_n(&g_shared, __ATOMIC_RELAXED) != nullptr, 0))
            enter();
    }
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;
    ~guard() {
        if (__builtin_expect(held != 0, 0))
            leave();
    }
    void enter();
    void leave();
};

} // namespace tap_impl
