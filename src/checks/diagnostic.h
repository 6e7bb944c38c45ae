// SPDX-License-Identifier: MIT
// Internal: a failed check's diagnostic, assembled whole and written with
// one call, and the values it shows.
#pragma once

#include "weak_runtime.h"

#include "tap/tap.h"

#include <cstdarg>
#include <cstddef>

namespace tap_impl {

// Grows on the heap only past what a diagnostic mostly needs.
class text {
  public:
    // cppcheck-suppress uninitMemberVar ; filled as it is written, not cleared on every check
    text() = default;
    text(const text &) = delete;
    text &operator=(const text &) = delete;
    ~text() {
        if (__builtin_expect(p_ != small_, 0))
            release();
    }

    void put(const char *s, size_t n);
    void put(const char *s);
    void put(char c) { put(&c, 1); }
    void format(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void vformat(const char *fmt, va_list ap);
    const char *data() const { return p_; }
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    char *c_str(); // NUL-terminated, for as long as nothing is added
    void keep_last(size_t n);

  private:
    void reserve(size_t more);
    void release();
    char small_[1024];
    char *p_ = small_;
    size_t len_ = 0;
    size_t cap_ = sizeof small_;
};

// Text inside a comment line: a line break in it (\n, \r or \r\n) ends the
// line, and what follows is a comment line of its own, so that no text can
// start a line a harness would read as a result.
void put_comment(text &to, const char *s, size_t n);
void put_comment(text &to, const char *s);

// A value as the diagnostics show it: numbers quoted, floating point with
// the fewest digits that read back as the same value of its own type,
// strings quoted, pointers in hexadecimal, NULL bare. `as_address` shows a
// string as the pointer it is (compared with a pointer, it may be none).
void put_value(text &to, const tap_value &v, bool as_address = false);
void put_float(text &to, long double v, int kind);

// A failing check: its result line, then "#   Failed test ...", "#   at FILE
// line N." and the lines `explain` added, out in one write: on stdout
// inside a todo block, else on stderr once stdout is flushed, so that a
// merged stream reads in order. Otherwise the passing result line. Takes
// the guard itself.
class check {
  public:
    check(const char *file, int line) : file_(file), line_(line) {}
    static void pass(const char *fmt, va_list *ap);
    void fail(const char *fmt, va_list *ap);
    text explain; // the lines after "at FILE line N.", each ended by '\n'

  private:
    const char *file_;
    int line_;
};

// A diagnostic line "#     " and the text, ended.
void put_line(text &to, const char *label, const char *s);

} // namespace tap_impl
