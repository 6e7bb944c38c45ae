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

namespace {

bool is_break(char c) { return c == '\n' || c == '\r'; }

size_t break_length(const char *s, size_t n) { return n > 1 && s[0] == '\r' && s[1] == '\n' ? 2 : 1; }

size_t before_break(const char *s, size_t n) {
    size_t k = 0;
    while (k < n && !is_break(s[k]))
        ++k;
    return k;
}

// Where a text's comment lines go when the heap has no room for them. A
// line is built under the stream's guard, one at a time.
char g_spare[4096];

// Room for `n` bytes of comment lines, from the heap or, failing that, the
// spare; null when neither has it.
char *more_room(line &l, size_t n) {
    char *more = l.more == g_spare ? nullptr : static_cast<char *>(realloc(l.more, n));
    if (more || n > sizeof g_spare)
        return more;
    if (l.more && l.more != g_spare) {
        memcpy(g_spare, l.more, l.more_len);
        free(l.more);
    }
    return g_spare;
}

void mark_lost(line &l) {
    if (!l.more)
        l.more = g_spare, l.more_len = 0;
    l.more_lost = true;
}

// One comment line of a text, added whole or not at all: a part of one
// without its "# " would be read as a line of its own. Once one found no
// memory, the text's further lines are left out, and a comment says so.
void append_comment(line &l, const char *s, size_t n) {
    const size_t len = l.more ? l.more_len : 0;
    const size_t add = g_indent_len + 2 + n + 1;
    char *more = l.more && l.more_lost ? nullptr : more_room(l, len + add);
    if (!more)
        return mark_lost(l);
    memcpy(more + len, g_indent, g_indent_len);
    memcpy(more + len + g_indent_len, "# ", 2);
    memcpy(more + len + g_indent_len + 2, s, n);
    more[len + add - 1] = '\n';
    l.more = more;
    l.more_len = len + add;
    l.more_lost = false;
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
        append_comment(l, s, k);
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
    bool cut = false; // no memory for more than `text` holds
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
                p = text, len = sizeof text - 1, cut = true;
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
    if (*f == '\0') // nothing more to format: the text as it is
        return add_comment_lines(l, s, strlen(s));
    const formatted rest(s, f, ap);
    add_comment_lines(l, rest.p, rest.len);
    if (rest.cut)
        mark_lost(l);
}

} // namespace

void line::release() { free(p); }

// A part of a line that found no memory to grow: the indentation goes
// before its first part, since finish can no longer add it.
void write_part(line &l) {
    if (!l.parted && g_indent_len)
        write_out(g_indent, g_indent_len);
    l.parted = true;
    write_out(l.p, l.len);
    l.len = 0;
}

void grow(line &l, size_t n) {
    size_t cap = l.cap * 2 > l.len + n ? l.cap * 2 : l.len + n;
    char *p = static_cast<char *>(l.p == l.buf() ? malloc(cap) : realloc(l.p, cap));
    if (!p)
        return write_part(l);
    if (l.p == l.buf())
        memcpy(p, l.buf(), l.len);
    l.p = p;
    l.cap = cap;
}

void put_long(line &l, const char *s, size_t n) {
    grow(l, n);
    for (;;) {
        const size_t k = n < l.cap - l.len ? n : l.cap - l.len;
        memcpy(l.p + l.len, s, k);
        l.len += k;
        if (k == n)
            return;
        s += k;
        n -= k;
        write_part(l);
    }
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
            put_text(l, rest.p, rest.len);
            if (rest.cut)
                mark_lost(l);
            return;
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
        return write_out(g_indent, n); // no memory to move it: the line follows its indentation
    memmove(l.p + n, l.p, l.len);
    memcpy(l.p, g_indent, n);
    l.len += n;
}

void add_more(line &l) {
    char *more = l.more;
    l.more = nullptr;
    put(l, more, l.more_len);
    if (l.more_lost) {
        put(l, g_indent, g_indent_len);
        put(l, "# (the rest of this text is left out: no memory for it)\n");
    }
    if (more != g_spare)
        free(more);
}

// The bail-out: never indented, since harnesses ignore an indented one.
void finish_direct(line &l, int stall_ms) {
    put(l, "\n", 1);
    if (l.more)
        add_more(l);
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

bool lock_stream_for_end(int wait_ms) {
    const timespec pause = {0, 1000000};
    for (int ms = 0; ms < wait_ms; ++ms) {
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

namespace {

// The longest start of `s` that ends at a line end and that a pipe takes
// in one piece; all of it when it is short enough.
size_t whole_lines(const char *s, size_t n) {
    if (n <= PIPE_BUF)
        return n;
    for (size_t k = PIPE_BUF; k > 0; --k)
        if (s[k - 1] == '\n')
            return k;
    return PIPE_BUF; // a line longer than that cannot go out in one piece
}

// Set once a reader took nothing for as long as a bounded write waits.
bool g_reader_gone;

} // namespace

bool write_descriptor(const char *s, size_t n, int stall_ms) {
    if (g_reader_gone && stall_ms > 0)
        stall_ms = 0;
    while (n > 0) {
        // A blocking write, when the wait has no bound: a stop signal finds
        // it blocked, with nothing of its piece written, and can end at once.
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = stall_ms < 0 ? 1 : poll(&out, 1, stall_ms);
        if (ready == 0)
            return !(g_reader_gone = true); // the reader has stopped reading
        const ssize_t w = ready < 0 ? -1 : write(STDOUT_FILENO, s, whole_lines(s, n));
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
