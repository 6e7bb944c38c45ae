// SPDX-License-Identifier: MIT
// A C++ check's description, formatted from values whose types are known:
// each conversion prints a value of a type it takes, and one that does not
// fit is named in the text instead of being read as another type.
#include "tap/tap.h"

#include "checks/diagnostic.h"

#include <cstring>

using namespace tap_impl;

namespace {

// A conversion: the text of its specification, what it holds, and what its
// letter takes.
struct conversion {
    const char *start;
    size_t length;
    char flags[8];
    bool star_width, star_precision;
    int width, precision; // -1: not given
    char letter;
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool is_length(char c) { return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't'; }
bool is_letter(char c) {
    switch (c) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c': case 'e': case 'E': case 'f': case 'F':
    case 'g': case 'G': case 'a': case 'A': case 's': case 'p': return true;
    default: return false;
    }
}

const char *parse_number(const char *p, int *n) {
    *n = 0;
    while (*p >= '0' && *p <= '9' && *n < 100000)
        *n = *n * 10 + (*p++ - '0');
    return p;
}

// Reads the conversion after a '%'; the length modifiers are not needed
// here, where every value brings its type, and are skipped.
const char *parse(const char *p, conversion &c) {
    c.start = p - 1;
    size_t nflags = 0;
    while (is_flag(*p)) {
        if (nflags + 1 < sizeof c.flags)
            c.flags[nflags++] = *p;
        ++p;
    }
    c.flags[nflags] = '\0';
    c.star_width = *p == '*';
    c.width = -1;
    if (c.star_width)
        ++p;
    else if (*p >= '0' && *p <= '9')
        p = parse_number(p, &c.width);
    c.star_precision = false;
    c.precision = -1;
    if (*p == '.') {
        c.star_precision = *++p == '*';
        if (c.star_precision)
            ++p;
        else
            p = parse_number(p, &c.precision);
    }
    while (is_length(*p))
        ++p;
    c.letter = *p ? *p++ : '\0';
    c.length = static_cast<size_t>(p - c.start);
    return p;
}

bool is_integer(const tap_arg &a) {
    return a.value.kind == TAP_KIND_INT || a.value.kind == TAP_KIND_UINT || a.value.kind == TAP_KIND_CHAR;
}
bool is_signed(const tap_arg &a) { return a.value.kind != TAP_KIND_UINT; }
bool is_float(const tap_arg &a) {
    return a.value.kind == TAP_KIND_FLOAT || a.value.kind == TAP_KIND_DOUBLE || a.value.kind == TAP_KIND_LONG_DOUBLE;
}
bool is_text(const tap_arg &a) { return a.value.kind == TAP_KIND_STRING; }

// Whether a conversion letter takes the value.
bool fits(char letter, const tap_arg &a) {
    switch (letter) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c': return is_integer(a);
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': return is_float(a);
    case 's': return is_text(a);
    case 'p': return a.value.kind == TAP_KIND_POINTER || (is_text(a) && a.size == static_cast<size_t>(-1));
    default: return false;
    }
}

long double float_of(const tap_arg &a) { return a.value.kind == TAP_KIND_LONG_DOUBLE ? a.value.ld : a.value.as.d; }

// An integer's bits as its own unsigned type has them, which %u, %o and %x
// show: -1 in an int is ffffffff.
unsigned long long bits_of(const tap_arg &a) {
    if (!is_signed(a) || a.size >= sizeof(unsigned long long))
        return a.value.as.u;
    return a.value.as.u & ((1ULL << (8 * a.size)) - 1);
}

// A string's bytes up to its NUL, or all of its size; a NUL inside shows as \0.
void put_text(text &to, const tap_arg &a, int precision) {
    const char *s = a.value.as.s ? a.value.as.s : "(null)";
    size_t n = a.size == static_cast<size_t>(-1) || !a.value.as.s ? strlen(s) : a.size;
    if (precision >= 0 && static_cast<size_t>(precision) < n)
        n = static_cast<size_t>(precision);
    for (const char *p = s, *end = s + n; p < end; ++p)
        *p ? to.put(*p) : to.put("\\0", 2);
}

// A value that did not fit, as "int 42", or "std::string "a b"".
void put_misfit(text &to, const tap_arg &a) {
    to.put(a.type ? a.type : "value");
    to.put(' ');
    if (a.value.kind == TAP_KIND_STRING && a.value.as.s) {
        to.put('"');
        put_text(to, a, -1);
        to.put('"');
    } else if (a.value.kind == TAP_KIND_STRING || (a.value.kind == TAP_KIND_POINTER && !a.value.as.p)) {
        to.put("NULL", 4);
    } else if (a.value.kind == TAP_KIND_POINTER) {
        to.format("%p", a.value.as.p);
    } else if (is_float(a)) {
        put_float(to, float_of(a), a.value.kind);
    } else if (is_signed(a)) {
        to.format("%lld", a.value.as.i);
    } else {
        to.format("%llu", a.value.as.u);
    }
}

// The common case, without printf.
void put_decimal(text &to, bool negative, unsigned long long v) {
    char digits[24];
    char *p = digits + sizeof digits;
    do
        *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
    if (negative)
        *--p = '-';
    to.put(p, static_cast<size_t>(digits + sizeof digits - p));
}

// A printf specification for one value, built a piece at a time.
struct spec {
    char s[24];
    size_t n;
    void add(const char *t) {
        while (*t && n + 1 < sizeof s)
            s[n++] = *t++;
        s[n] = '\0';
    }
};

// The value through printf, with the conversion's flags, width and
// precision and the length modifier of the value's own type.
void put_fitting(text &to, const conversion &c, int width, int precision, const tap_arg &a) {
    const bool bare = !c.flags[0] && width <= 0 && precision < 0;
    if (bare && (c.letter == 'd' || c.letter == 'i' || c.letter == 'u') && (c.letter == 'u' || !is_signed(a)))
        return put_decimal(to, false, c.letter == 'u' ? bits_of(a) : a.value.as.u);
    if (bare && (c.letter == 'd' || c.letter == 'i'))
        return put_decimal(to, a.value.as.i < 0, a.value.as.i < 0 ? 0 - a.value.as.u : a.value.as.u);
    if (bare && c.letter == 's')
        return put_text(to, a, -1);
    spec f = {"%", 1};
    f.add(c.flags);
    f.add("*.*");
    if (c.letter == 's') {
        text s;
        put_text(s, a, precision);
        f.add("s");
        return to.format(f.s, width, static_cast<int>(s.size()), s.c_str());
    }
    const char letter[2] = {c.letter, '\0'};
    if (is_float(a)) {
        f.add("L");
        f.add(letter);
        return to.format(f.s, width, precision, float_of(a));
    }
    if (c.letter == 'p') {
        f.add("p");
        return to.format(f.s, width, precision, a.value.as.p);
    }
    if (c.letter == 'c') {
        f.add("c");
        return to.format(f.s, width, precision, static_cast<int>(static_cast<unsigned char>(a.value.as.i)));
    }
    const bool as_signed = (c.letter == 'd' || c.letter == 'i') && is_signed(a);
    f.add("ll");
    f.add(as_signed ? "d" : c.letter == 'i' || c.letter == 'd' ? "u" : letter);
    if (as_signed)
        return to.format(f.s, width, precision, a.value.as.i);
    return to.format(f.s, width, precision, c.letter == 'd' || c.letter == 'i' ? a.value.as.u : bits_of(a));
}

// A '*' takes an integer for the width or the precision.
bool star(const tap_arg *args, size_t count, size_t &next, int &into, text &misfits) {
    if (next >= count) {
        misfits.put("(no value)");
        return false;
    }
    const tap_arg &a = args[next++];
    if (!is_integer(a) || (is_signed(a) ? a.value.as.i < -100000 || a.value.as.i > 100000 : a.value.as.u > 100000)) {
        misfits.put('(');
        put_misfit(misfits, a);
        misfits.put(')');
        return false;
    }
    into = static_cast<int>(a.value.as.i);
    return true;
}

void put_conversion(text &to, const conversion &c, const tap_arg *args, size_t count, size_t &next) {
    text misfits;
    int width = c.width, precision = c.precision;
    bool whole = (!c.star_width || star(args, count, next, width, misfits)) &&
                 (!c.star_precision || star(args, count, next, precision, misfits));
    if (whole && next >= count) {
        misfits.put("(no value)");
        whole = false;
    } else if (whole && !fits(c.letter, args[next])) {
        misfits.put('(');
        put_misfit(misfits, args[next++]);
        misfits.put(')');
        whole = false;
    }
    if (!whole) {
        to.put(c.start, c.length);
        return to.put(misfits.data(), misfits.size());
    }
    put_fitting(to, c, width < 0 ? 0 : width, precision, args[next++]);
}

} // namespace

extern "C" size_t tap_describe(char *out, size_t size, const char *fmt, const tap_arg *args, size_t count) {
    text to;
    size_t next = 0;
    for (const char *p = fmt ? fmt : ""; *p;) {
        const char *pct = strchr(p, '%');
        if (!pct) {
            to.put(p);
            break;
        }
        to.put(p, static_cast<size_t>(pct - p));
        if (pct[1] == '%') {
            to.put('%');
            p = pct + 2;
            continue;
        }
        conversion c;
        p = parse(pct + 1, c);
        if (!is_letter(c.letter))
            to.put(c.start, c.length); // not a conversion this formats: as written, taking no value
        else
            put_conversion(to, c, args, count, next);
    }
    for (; next < count; ++next) { // values no conversion took
        to.put(" (unused: ", 10);
        put_misfit(to, args[next]);
        to.put(')');
    }
    if (size > 0) {
        const size_t n = to.size() < size ? to.size() : size - 1;
        memcpy(out, to.data(), n);
        out[n] = '\0';
    }
    return to.size();
}
