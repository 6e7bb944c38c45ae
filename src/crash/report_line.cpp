// SPDX-License-Identifier: MIT
// The crash report's lines, written with write(2): inside a signal handler
// stdio and the heap may be what the crash broke.
#include "crash/stack.h"
#include "crash/signals.h"
#include "junit/junit.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tap_impl {

namespace {

// A reader of stderr that takes nothing for this long (a full pipe nobody
// reads) ends the report there: the run must still end.
constexpr int stall_ms = 500;
bool g_stalled;

void write_all(const char *s, size_t n) {
    junit_seen(false, s, n);
    while (n > 0 && !g_stalled) {
        pollfd err = {STDERR_FILENO, POLLOUT, 0};
        const int ready = poll(&err, 1, stall_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            g_stalled = ready == 0;
            return;
        }
        // A line is at most a few hundred bytes: once the pipe has room,
        // it takes the line whole without blocking.
        const ssize_t done = write(STDERR_FILENO, s, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        s += done;
        n -= static_cast<size_t>(done);
        feed_watchdog();
    }
}

} // namespace

report_line::~report_line() {
    buf_[len_++] = '\n';
    write_all(buf_, len_);
}

// Texts the program chose (a thread's name, a symbol, what the symbolizer
// says) stay on their "# " line: a control character in them is written as
// an escape, a tab as it is.
report_line &report_line::put(const char *s, size_t n) {
    const size_t end = sizeof buf_ - 1; // the newline's place
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char escape[4] = {'\\', 'x', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
        size_t k = 4;
        if ((c >= ' ' && c != 0x7f) || c == '\t')
            escape[0] = static_cast<char>(c), k = 1;
        else if (c == '\n' || c == '\r')
            escape[1] = c == '\n' ? 'n' : 'r', k = 2;
        if (k > end - len_)
            break;
        memcpy(buf_ + len_, escape, k);
        len_ += k;
    }
    return *this;
}

report_line &report_line::put(const char *s) { return put(s, strlen(s)); }

report_line &report_line::dec(long long v) {
    char text[24];
    char *p = text + sizeof text;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do
        *--p = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0)
        *--p = '-';
    return put(p, static_cast<size_t>(text + sizeof text - p));
}

report_line &report_line::hex(uintptr_t v) {
    char text[2 + 2 * sizeof v];
    char *p = text + sizeof text;
    do
        *--p = "0123456789abcdef"[v % 16];
    while (v /= 16);
    *--p = 'x';
    *--p = '0';
    return put(p, static_cast<size_t>(text + sizeof text - p));
}

report_line &report_line::comment(const char *s, size_t n) {
    for (const char *end = s + n, *nl; s < end; s = nl + 1) {
        nl = static_cast<const char *>(memchr(s, '\n', static_cast<size_t>(end - s)));
        if (!nl)
            return put(s, static_cast<size_t>(end - s));
        put(s, static_cast<size_t>(nl - s));
        buf_[len_++] = '\n';
        write_all(buf_, len_);
        len_ = 0;
        put("# ");
    }
    return *this;
}

} // namespace tap_impl
