// SPDX-License-Identifier: MIT
#include "stream/output.h"

#include "crash/signals.h"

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

namespace {

constexpr int no_progress_ms = 3000;

bool is_break(char c) { return c == '\n' || c == '\r'; }

size_t break_length(const char *s, size_t n) { return n > 1 && s[0] == '\r' && s[1] == '\n' ? 2 : 1; }

size_t before_break(const char *s, size_t n) {
    size_t k = 0;
    while (k < n && !is_break(s[k]))
        ++k;
    return k;
}

void append_more(line &l, const char *s, size_t n) {
    if (n == 0)
        return;
    const size_t len = l.more ? l.more_len : 0;
    char *more = static_cast<char *>(realloc(l.more, len + n));
    if (!more)
        return; // comment lines are the part a run can do without
    memcpy(more + len, s, n);
    l.more = more;
    l.more_len = len + n;
}

// `s` starts at a line break of a text: each further line of the text
// becomes a comment line, and a single break at its end just ends it.
void add_comment_lines(line &l, const char *s, size_t n) {
    size_t skip = break_length(s, n);
    s += skip;
    n -= skip;
    if (n == 0)
        return;
    if (n > 1 && s[n - 2] == '\r' && s[n - 1] == '\n')
        n -= 2;
    else if (is_break(s[n - 1]))
        --n;
    for (;;) {
        const size_t k = before_break(s, n);
        append_more(l, g_indent, g_indent_len);
        append_more(l, "# ", 2);
        append_more(l, s, k);
        append_more(l, "\n", 1);
        if (k == n)
            return;
        skip = break_length(s + k, n - k);
        s += k + skip;
        n -= k + skip;
    }
}

// What vsnprintf makes of the rest of a format, in `text` when it fits.
struct formatted {
    char text[512];
    char *p = text;
    size_t len = 0;
    formatted(const formatted &) = delete;
    formatted &operator=(const formatted &) = delete;
    // The caller started the list.
    formatted(const char *prefix, const char *f, va_list *ap) {
        const size_t head = strlen(prefix);
        // A prefix longer than `text` leaves it no room: only measured then.
        const size_t room = head < sizeof text ? sizeof text - head : 0;
        va_list again;
        va_copy(again, *ap);
        const int n = vsnprintf(room ? text + head : nullptr, room, f, again); // NOLINT(clang-analyzer-valist.Uninitialized)
        va_end(again);
        len = head + (n < 0 ? 0 : static_cast<size_t>(n));
        if (len >= sizeof text) {
            p = static_cast<char *>(malloc(len + 1));
            if (p)
                vsnprintf(p + head, len + 1 - head, f, *ap); // NOLINT(clang-analyzer-valist.Uninitialized)
            else
                p = text, len = sizeof text - 1;
        }
        memcpy(p, prefix, head < len ? head : len);
    }
    ~formatted() {
        if (p != text)
            free(p);
    }
};

// A line break inside a formatted text: `s`, then the rest of the format,
// all become comment lines.
void break_text(line &l, const char *s, const char *f, va_list *ap) {
    const formatted rest(s, f, ap);
    add_comment_lines(l, rest.p, rest.len);
}

} // namespace

void line::release() { free(p); }

void grow(line &l, size_t n) {
    size_t cap = l.cap * 2 > l.len + n ? l.cap * 2 : l.len + n;
    char *p = static_cast<char *>(l.p == l.buf() ? malloc(cap) : realloc(l.p, cap));
    if (!p) {
        // No memory for the whole line: it goes out in parts.
        write_out(l.p, l.len);
        l.len = 0;
        return;
    }
    if (l.p == l.buf())
        memcpy(p, l.buf(), l.len);
    l.p = p;
    l.cap = cap;
}

void put_text(line &l, const char *s, size_t n) {
    const size_t k = before_break(s, n);
    put(l, s, k);
    if (k < n)
        add_comment_lines(l, s + k, n - k);
}

// Does the conversions that descriptions mostly use without parsing the
// format twice; at the first one it does not know, vsnprintf takes the rest
// of the format with the values not yet used.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized): the caller started the list
void put_format(line &l, const char *f, va_list *ap) {
    for (;;) {
        // Descriptions are short: a byte loop beats a scan and a copy.
        size_t n = l.len;
        unsigned char c;
        while ((c = static_cast<unsigned char>(*f)) > '\r' && c != '%') {
            if (__builtin_expect(n == l.cap, 0)) {
                l.len = n;
                grow(l, 1);
                n = l.len;
            }
            l.p[n++] = static_cast<char>(c);
            ++f;
        }
        l.len = n;
        if (c == '\0')
            return;
        if (is_break(static_cast<char>(c)))
            return break_text(l, "", f, ap);
        if (c != '%') { // another control character: text like any other
            put(l, f++, 1);
            continue;
        }
        switch (f[1]) {
        case '%':
            put(l, "%", 1);
            break;
        case 'd':
        case 'i':
            put_int(l, va_arg(*ap, int));
            break;
        case 'u':
            put_unsigned(l, va_arg(*ap, unsigned));
            break;
        case 'c': {
            const char s[2] = {static_cast<char>(va_arg(*ap, int)), '\0'};
            if (is_break(s[0]))
                return break_text(l, s, f + 2, ap);
            put(l, s, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(*ap, const char *);
            if (!s)
                s = "(null)";
            size_t k = 0;
            while (s[k] && !is_break(s[k]))
                ++k;
            put(l, s, k);
            if (s[k])
                return break_text(l, s + k, f + 2, ap);
            break;
        }
        default: {
            const formatted rest("", f, ap);
            return put_text(l, rest.p, rest.len);
        }
        }
        f += 2;
    }
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

// A line that left its own buffer: the indentation moves it.
void indent_moving(line &l) {
    const size_t n = g_indent_len;
    if (n > l.cap - l.len)
        grow(l, n);
    if (n > l.cap - l.len)
        return; // no memory for it: the line goes out as it is
    memmove(l.p + n, l.p, l.len);
    memcpy(l.p, g_indent, n);
    l.len += n;
}

void add_more(line &l) {
    char *more = l.more;
    l.more = nullptr;
    put(l, more, l.more_len);
    free(more);
}

// The bail-out: never indented, since harnesses ignore an indented one.
void finish_direct(line &l) {
    put(l, "\n", 1);
    if (l.more)
        add_more(l);
    write_descriptor(l.p, l.len);
    l.len = 0;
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

bool lock_stream_for_end() {
    const timespec pause = {0, 1000000};
    for (int ms = 0; ms < no_progress_ms; ++ms) {
        if (ftrylockfile(stdout) == 0) {
            ++t_holds;
            return true;
        }
        nanosleep(&pause, nullptr);
    }
    return false;
}

bool interrupted_stdio() {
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
    // this one perhaps, is inside the lock's own few instructions.
    if (held->lock != 0 && held->owner == nullptr)
        return true;
    return reinterpret_cast<uintptr_t>(held->owner) == pthread_self() && held->count > t_holds;
#else
    return false;
#endif
}

bool results_written() {
    t_in_stdio = 1;
    const bool flush_failed = fflush(stdout) != 0;
    const int flush_errno = errno;
    t_in_stdio = 0;
    if (!flush_failed && !ferror(stdout))
        return true;
    const int cause = g_write_errno ? g_write_errno : flush_failed ? flush_errno : 0;
    fprintf(stderr, "tap: the test results could not be written to standard output: %s\n",
            cause ? strerror(cause) : "an earlier write failed");
    return false;
}

bool write_descriptor(const char *s, size_t n) {
    while (n > 0) {
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, no_progress_ms);
        if (ready == 0)
            return false; // the reader has stopped reading
        // A pipe takes this much at once without blocking once it is writable.
        const ssize_t w = ready < 0 ? -1 : write(STDOUT_FILENO, s, n < 4096 ? n : 4096);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            g_write_errno = errno;
            return false;
        }
        s += w;
        n -= static_cast<size_t>(w);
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

bool drain_stream() {
    const size_t n = __fpending(stdout);
    if (n == 0)
        return stdout->_cur_column > 1;
    const char *text = stdout->_IO_write_base;
    const bool mid_line = text[n - 1] != '\n';
    write_descriptor(text, n);
    __fpurge(stdout); // out already: the exit path must not write it again
    return mid_line;
}

} // namespace tap_impl
