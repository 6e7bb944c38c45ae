// SPDX-License-Identifier: MIT
// The crash report's lines, written with write(2): inside a signal handler
// stdio and the heap may be what the crash broke.
#include "crash/stack.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tap_impl {

namespace {

void write_all(const char *s, size_t n) {
    while (n > 0) {
        const ssize_t done = write(STDERR_FILENO, s, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        s += done;
        n -= static_cast<size_t>(done);
    }
}

} // namespace

report_line::~report_line() {
    buf_[len_++] = '\n';
    write_all(buf_, len_);
}

report_line &report_line::put(const char *s, size_t n) {
    const size_t room = sizeof buf_ - 1 - len_; // the newline's place
    if (n > room)
        n = room;
    memcpy(buf_ + len_, s, n);
    len_ += n;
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
