// SPDX-License-Identifier: MIT
#include "checks/diagnostic.h"

#include "stream/results.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace tap_impl {

void text::release() { free(p_); }

void text::reserve(size_t more) {
    if (cap_ - len_ > more)
        return;
    size_t cap = cap_ * 2;
    while (cap - len_ <= more)
        cap *= 2;
    char *p = static_cast<char *>(p_ == small_ ? malloc(cap) : realloc(p_, cap));
    if (!p)
        abort(); // as the C++ library does when memory runs out without exceptions
    if (p_ == small_)
        memcpy(p, small_, len_);
    p_ = p;
    cap_ = cap;
}

void text::put(const char *s, size_t n) {
    reserve(n);
    memcpy(p_ + len_, s, n);
    len_ += n;
}

void text::put(const char *s) { put(s, strlen(s)); }

void text::vformat(const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(p_ + len_, cap_ - len_, fmt, ap); // NOLINT(clang-analyzer-valist.Uninitialized): the caller started it
    if (n >= 0 && static_cast<size_t>(n) >= cap_ - len_) {
        reserve(static_cast<size_t>(n));
        vsnprintf(p_ + len_, cap_ - len_, fmt, again);
    }
    va_end(again);
    if (n > 0)
        len_ += static_cast<size_t>(n);
}

void text::format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(fmt, ap);
    va_end(ap);
}

void text::keep_last(size_t n) {
    if (len_ <= n)
        return;
    memmove(p_, p_ + len_ - n, n);
    len_ = n;
}

char *text::c_str() {
    reserve(1);
    p_[len_] = '\0';
    return p_;
}

void put_comment(text &to, const char *s, size_t n) {
    const char *end = s + n;
    for (const char *p = s; p < end; ++p) {
        if (*p != '\n' && *p != '\r')
            continue;
        to.put(s, static_cast<size_t>(p - s));
        to.put("\n# ", 3);
        if (*p == '\r' && p + 1 < end && p[1] == '\n')
            ++p;
        s = p + 1;
    }
    to.put(s, static_cast<size_t>(end - s));
}

void put_comment(text &to, const char *s) { put_comment(to, s, strlen(s)); }

namespace {

// The shortest text that reads back as the same value: two different
// values never print alike.
template <class T, class Read> void put_shortest(text &to, T v, const char *fmt, int max_digits, Read read) {
    char digits[64];
    for (int n = 1; n <= max_digits; ++n) {
        snprintf(digits, sizeof digits, fmt, n, v);
        if (static_cast<T>(read(digits)) == v || std::isnan(v))
            break;
    }
    to.put(digits);
}

void put_address(text &to, const void *p) {
    if (p)
        to.format("0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    else
        to.put("NULL", 4);
}

// A character as C would write it in quotes, so that a diagnostic stays one
// line per value.
void put_char(text &to, long long c) {
    const char *escaped = nullptr;
    switch (c) {
    case '\n': escaped = "\\n"; break;
    case '\r': escaped = "\\r"; break;
    case '\t': escaped = "\\t"; break;
    case '\0': escaped = "\\0"; break;
    case '\\': escaped = "\\\\"; break;
    case '\'': escaped = "\\'"; break;
    default: break;
    }
    if (escaped)
        return to.put(escaped);
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || u >= 0x80)
        return to.format("\\x%02x", u);
    to.put(static_cast<char>(u));
}

} // namespace

void put_float(text &to, long double v, int kind) {
    if (std::isnan(v)) // whatever its sign bit, which printf shows
        return to.put("nan", 3);
    if (kind == TAP_KIND_FLOAT)
        return put_shortest(to, static_cast<float>(v), "%.*g", 9, [](const char *s) { return strtof(s, nullptr); });
    if (kind == TAP_KIND_LONG_DOUBLE)
        return put_shortest(to, v, "%.*Lg", 21, [](const char *s) { return strtold(s, nullptr); });
    put_shortest(to, static_cast<double>(v), "%.*g", 17, [](const char *s) { return strtod(s, nullptr); });
}

void put_value(text &to, const tap_value &v, bool as_address) {
    switch (v.kind) {
    case TAP_KIND_INT: return to.format("'%lld'", v.as.i);
    case TAP_KIND_UINT: return to.format("'%llu'", v.as.u);
    case TAP_KIND_FLOAT:
    case TAP_KIND_DOUBLE:
        to.put('\'');
        put_float(to, v.as.d, v.kind);
        return to.put('\'');
    case TAP_KIND_LONG_DOUBLE:
        to.put('\'');
        put_float(to, v.ld, v.kind);
        return to.put('\'');
    case TAP_KIND_CHAR:
        to.put('\'');
        put_char(to, v.as.i);
        return to.put('\'');
    case TAP_KIND_POINTER: return put_address(to, v.as.p);
    case TAP_KIND_STRING:
        if (!v.as.s || as_address)
            return put_address(to, v.as.s);
        to.put('\'');
        put_comment(to, v.as.s);
        return to.put('\'');
    default: put_comment(to, v.as.s ? v.as.s : "<unprintable>");
    }
}

void put_line(text &to, const char *label, const char *s) {
    to.put(label);
    put_comment(to, s);
    to.put('\n');
}

namespace {

// Whether standard output and standard error reach the same file (a
// terminal, `2>&1`): only there does their order show, and only there is
// flushing the stream before each diagnostic, a write of its own, worth
// its cost. Asked once per process, at its first failure.
bool streams_merged() {
    static int merged = -1;
    if (merged < 0) {
        struct stat out, err;
        merged = fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
                 out.st_ino == err.st_ino;
    }
    return merged != 0;
}

// A trampoline: the result line takes its description as a list.
void result_line(bool passed, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_result(passed, fmt, &ap);
    va_end(ap);
}

// Inside a subtest each line is indented like the subtest's own lines.
const text &indented(const text &lines, text &to) {
    if (depth() == 0)
        return lines;
    for (const char *p = lines.data(), *end = p + lines.size(); p < end;) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = nl ? nl + 1 : end;
        to.put(indent());
        to.put(p, static_cast<size_t>(next - p));
        p = next;
    }
    return to;
}

} // namespace

void check::pass(const char *fmt, va_list *ap) {
    guard g;
    write_result(true, fmt, ap);
}

void check::fail(const char *fmt, va_list *ap) {
    // The description is formatted once, for the result line and the
    // diagnostic, and outside the lock.
    text description;
    if (fmt && *fmt)
        description.vformat(fmt, *ap); // NOLINT(clang-analyzer-valist.Uninitialized): the caller's list
    const bool described = fmt && *fmt;
    text out;
    guard g;
    const bool todo = in_todo();
    result_line(false, described ? "%s" : nullptr, description.c_str());
    out.put(todo ? "#   Failed (TODO) test" : "#   Failed test");
    if (described) {
        out.put(" '", 2);
        put_comment(out, description.data(), description.size());
        out.put("'\n#  ", 5);
    }
    out.put(" at ", 4);
    put_comment(out, file_ ? file_ : "");
    out.format(" line %d.\n", line_);
    out.put(explain.data(), explain.size());
    text indented_out;
    const text &lines = indented(out, indented_out);
    if (todo)
        return write_out(lines.data(), lines.size());
    // Outside a todo block a harness shows stderr even when it hides
    // comments; the stream goes first so that merged output reads in order.
    if (streams_merged()) {
        t_in_stdio = 1; // a signal now must not touch the stream
        fflush_unlocked(stdout);
        t_in_stdio = 0;
        if (g_pending)
            act_on_pending();
    }
    junit_seen(false, lines.data(), lines.size());
    fwrite(lines.data(), 1, lines.size(), stderr);
}

} // namespace tap_impl
