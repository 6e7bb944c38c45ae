// SPDX-License-Identifier: MIT
#include "stream/output.h"

#include "crash/signals.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#define TAP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAP_TSAN 1
#endif
#endif
#ifdef TAP_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace tap_impl {

volatile int g_write_errno;
__thread volatile sig_atomic_t t_in_stdio __attribute__((tls_model("initial-exec")));
volatile sig_atomic_t g_pending;
__thread int t_holds __attribute__((tls_model("initial-exec")));
size_t g_indent_len;
const char *g_indent = "";

const char g_digit_pairs[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The least number of each length in digits (0 for one digit).
const unsigned long long g_least_of[21] = {
    0, 0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000,
    100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000,
    10000000000000000, 100000000000000000, 1000000000000000000, 10000000000000000000ull,
};

// The bail-out: never indented, since harnesses ignore an indented one.
void finish_direct(line &l, int stall_ms) {
    put(l, "\n", 1);
    if (l.more)
        add_more(l);
    junit_seen(true, l.p, l.len);
    write_descriptor(l.p, l.len, stall_ms);
    l.len = 0;
}

void write_out_flushing(const char *s, size_t n) {
    if (__fpending(stdout) > 0 && fflush_unlocked(stdout) != 0)
        g_write_errno = errno;
    // More than the whole buffer: in pieces of it that end at line ends.
    const size_t size = static_cast<size_t>(stdout->_IO_buf_end - stdout->_IO_buf_base);
    while (n > size && size > 1) {
        size_t k = size;
        while (k > 0 && s[k - 1] != '\n')
            --k;
        if (k == 0)
            k = size; // a line longer than the buffer cannot go out whole
        if (fwrite_unlocked(s, 1, k, stdout) != k || fflush_unlocked(stdout) != 0)
            g_write_errno = errno;
        s += k;
        n -= k;
    }
    if (fwrite_unlocked(s, 1, n, stdout) != n)
        g_write_errno = errno;
}

void lock_stream() {
    flockfile(stdout);
#ifdef TAP_TSAN
    __tsan_acquire(stdout); // ThreadSanitizer does not see the stream's lock as one
#endif
    ++t_holds;
    give_thread_stack();
    wait_if_ending();
}

void unlock_stream() {
    --t_holds;
#ifdef TAP_TSAN
    __tsan_release(stdout);
#endif
    funlockfile(stdout);
}

void guard::enter() {
    // cppcheck-suppress knownConditionTrueFalse ; it reads a C library variable
    if (!single_threaded()) {
        lock_stream();
        held = 1;
    }
    if (g_shared) {
        enter_shared();
        held |= 2;
    }
}

void guard::leave() {
    if (held & 2)
        leave_shared();
    if (held & 1)
        unlock_stream();
}

// A full pipe: whoever holds the stream is most likely blocked writing to
// it, and its write goes on once the reader takes more.
bool reader_full() {
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 0;
}

__thread int t_waits_for_reader __attribute__((tls_model("initial-exec")));

bool lock_stream_for_end(int wait_ms, bool wait_for_reader) {
    const timespec pause = {0, 1000000};
    for (int ms = 0; ms < wait_ms;) {
        if (ftrylockfile(stdout) == 0) {
            t_waits_for_reader = 0;
            ++t_holds;
            return true;
        }
        nanosleep(&pause, nullptr);
        // Taking the stream from a thread blocked in its write would write
        // that write's lines twice: a slow reader stops the clock.
        t_waits_for_reader = wait_for_reader && reader_full();
        if (!t_waits_for_reader)
            ++ms;
    }
    return false;
}

bool interrupted_stdio(bool self_sent) {
    if (t_in_stdio)
        return true;
#ifdef __GLIBC__
    // The C library's stream lock: a count and the thread that holds it.
    struct stream_lock {
        int lock;
        int count;
        void *owner;
    };
    const auto *held = static_cast<const volatile stream_lock *>(stdout->_lock);
    if (!held)
        return false;
    // Taken but not yet owned, or disowned but not yet released: a thread,
    // this one perhaps, is inside the lock's own few instructions. Not this
    // one when it raised the signal itself: raise() is no stdio call.
    if (!self_sent && held->lock != 0 && held->owner == nullptr)
        return true;
    return reinterpret_cast<uintptr_t>(held->owner) == pthread_self() && held->count > t_holds;
#else
    return false;
#endif
}

bool results_written() {
    // A piece at a time, each after a wait for room in which a stop can
    // end the run: a buffer the program made larger than a pipe takes at
    // once would block in one write that no stop could end.
    const int left = write_stream([](pollfd *room) { return poll(room, 1, -1); });
    t_in_stdio = 1;
    const bool flush_failed = fflush(stdout) != 0 || left < 0;
    const int flush_errno = errno;
    t_in_stdio = 0;
    if (!flush_failed && !ferror(stdout))
        return true;
    const int cause = g_write_errno ? g_write_errno : flush_failed ? flush_errno : 0;
    fprintf(stderr, "tap: the test results could not be written to standard output: %s\n",
            cause ? strerror(cause) : "an earlier write failed");
    return false;
}

size_t whole_lines(const char *s, size_t n) {
    if (n <= PIPE_BUF)
        return n;
    for (size_t k = PIPE_BUF; k > 0; --k)
        if (s[k - 1] == '\n')
            return k;
    return PIPE_BUF; // a line longer than that cannot go out in one piece
}

namespace {

// Set once a reader took nothing for as long as a bounded write waits.
bool g_reader_gone;

} // namespace

bool reader_gone() { return g_reader_gone; }

void note_reader_gone() { g_reader_gone = true; }

bool write_descriptor(const char *s, size_t n, int stall_ms) {
    if (g_reader_gone && stall_ms > 0)
        stall_ms = 0;
    while (n > 0) {
        // A blocking write, when the wait has no bound: a stop signal finds
        // it blocked, with nothing of its piece written, and can end at once.
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = stall_ms < 0 ? 1 : poll(&out, 1, stall_ms);
        if (ready == 0) {
            g_reader_gone = true; // the reader has stopped reading
            return false;
        }
        const ssize_t w = ready < 0 ? -1 : write(STDOUT_FILENO, s, whole_lines(s, n));
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            g_write_errno = errno;
            return false;
        }
        s += w;
        n -= static_cast<size_t>(w);
        feed_watchdog(); // a reader that reads, however slowly, is no hang
    }
    return true;
}

// glibc keeps the column that what went out of the stream last left off
// at, once it is told a starting column: then a line the program flushed
// unfinished, or wrote unbuffered, is known to be open. The field holds the
// column plus one; 0 stops the count.
void track_column() {
    if (stdout->_cur_column == 0)
        stdout->_cur_column = 1;
}

namespace {

// The next piece of what the stream holds: at most what a pipe takes whole,
// ending at a line end where one is, so that after a wait for room it never
// blocks. What went out leaves the buffer at once: a stop or a crash
// meanwhile writes only the rest. 1 while more is left, 0 when all is out,
// -1 when the write failed (its bytes dropped, as stdio drops them).
int write_stream_piece() {
    FILE *f = stdout;
    char *text = f->_IO_write_base;
    if (!text || f->_IO_write_ptr <= text)
        return 0;
    t_in_stdio = 1;
    const size_t n = static_cast<size_t>(f->_IO_write_ptr - text);
    const ssize_t w = write(fileno(f), text, whole_lines(text, n));
    const bool failed = w < 0 && errno != EINTR && errno != EAGAIN;
    if (w > 0) {
        // What stdio counts when it writes its buffer itself.
        const void *nl = memrchr(text, '\n', static_cast<size_t>(w));
        if (f->_cur_column != 0)
            f->_cur_column = static_cast<unsigned short>(nl ? text + w - static_cast<const char *>(nl)
                                                            : f->_cur_column + w);
        memmove(text, text + w, n - static_cast<size_t>(w));
        f->_IO_write_ptr = text + (n - static_cast<size_t>(w));
        f->_offset = -1; // where the file is, the file says (_IO_pos_BAD)
    }
    if (failed) {
        g_write_errno = errno;
        f->_IO_write_ptr = text; // dropped, as stdio drops it
    }
    t_in_stdio = 0;
    if (__builtin_expect(g_pending != 0, 0))
        act_on_pending();
    return failed ? -1 : f->_IO_write_ptr > f->_IO_write_base;
}

} // namespace

int write_stream(int (*wait_for_room)(pollfd *room)) {
    int left = __fpending(stdout) > 0;
    while (left > 0) {
        pollfd room = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = wait_for_room(&room);
        if (ready < 0 && errno == EINTR)
            continue;
        left = ready > 0 ? write_stream_piece() : -1;
    }
    return left;
}

bool put_without_write(const char *s, size_t n) {
    t_in_stdio = 1;
    bool taken = put_in_buffer(s, n);
    if (!taken && !stdout->_IO_buf_base && !(stdout->_flags & (glibc_line_buf | glibc_unbuffered)) && n <= 512) {
        if (fwrite_unlocked(s, 1, n, stdout) != n)
            g_write_errno = errno;
        taken = true;
    }
    t_in_stdio = 0;
    if (__builtin_expect(g_pending != 0, 0))
        act_on_pending();
    return taken;
}

bool drain_stream(int stall_ms, const char *unwritten) {
    const char *text = stdout->_IO_write_base;
    const char *end = stdout->_IO_write_ptr;
    if (unwritten > text && unwritten <= end)
        text = unwritten;
    const size_t n = text && end > text ? static_cast<size_t>(end - text) : 0;
    if (n == 0) {
        __fpurge(stdout);
        return stdout->_cur_column > 1;
    }
    const bool mid_line = text[n - 1] != '\n';
    write_descriptor(text, n, stall_ms);
    __fpurge(stdout); // out already: the exit path must not write it again
    return mid_line;
}

} // namespace tap_impl
