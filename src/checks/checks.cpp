// SPDX-License-Identifier: MIT
// Floating point within a tolerance, and memory compared byte by byte.
#include "tap/tap.h"

#include "checks/diagnostic.h"

#include <cmath>
#include <cstring>

using namespace tap_impl;

namespace {

// The larger magnitude of the two, which a relative tolerance scales (not
// fmaxl: a C program links no libm for it).
long double scale_of(long double got, long double expected) {
    const long double a = std::fabs(got), b = std::fabs(expected);
    return a > b ? a : b;
}

bool near_enough(long double got, long double expected, long double tolerance, bool relative) {
    if (std::isinf(got) || std::isinf(expected))
        return got == expected; // the difference of two infinities is NaN
    if (relative)
        tolerance *= scale_of(got, expected);
    return std::fabs(got - expected) <= tolerance; // false for any NaN
}

// The difference prints as the wider of its operands' types, or an integer
// when both are, or wider still where that type cannot hold it.
int difference_kind(int a, int b, long double difference) {
    auto rank = [](int kind) {
        return kind == TAP_KIND_LONG_DOUBLE ? 3 : kind == TAP_KIND_DOUBLE ? 2 : kind == TAP_KIND_FLOAT ? 1 : 0;
    };
    int kind = rank(a) >= rank(b) ? a : b;
    if (kind == TAP_KIND_FLOAT && std::isinf(static_cast<float>(difference)))
        kind = TAP_KIND_DOUBLE;
    if (kind == TAP_KIND_DOUBLE && std::isinf(static_cast<double>(difference)))
        kind = TAP_KIND_LONG_DOUBLE;
    return kind;
}

void put_number(text &to, const char *label, long double v, int kind) {
    to.put(label);
    to.put('\'');
    if (kind == TAP_KIND_INT && std::isfinite(v))
        to.format("%.0Lf", v);
    else
        put_float(to, v, kind);
    to.put("'\n", 2);
}

// Got and expected; two that differ but print alike in their own types (a
// float and a double near it) print in the wider type's digits.
void put_operands(text &to, long double got, int got_kind, long double expected, int expected_kind) {
    text g, e;
    put_number(g, "", got, got_kind);
    put_number(e, "", expected, expected_kind);
    if (got != expected && got_kind != expected_kind && g.size() == e.size() &&
        memcmp(g.data(), e.data(), g.size()) == 0) {
        got_kind = expected_kind = difference_kind(got_kind, expected_kind, 0);
        g.keep_last(0);
        e.keep_last(0);
        put_number(g, "", got, got_kind);
        put_number(e, "", expected, expected_kind);
    }
    to.put("#          got: ");
    to.put(g.data(), g.size());
    to.put("#     expected: ");
    to.put(e.data(), e.size());
}

// Up to 16 bytes around the offset, in hexadecimal.
void put_bytes(text &to, const char *label, const unsigned char *p, size_t from, size_t to_offset) {
    to.put(label);
    for (size_t i = from; i < to_offset; ++i)
        to.format(i == from ? "%02x" : " %02x", p[i]);
    to.put('\n');
}

} // namespace

extern "C" {

int tap_near(const char *file, int line, long double got, long double expected, long double tolerance, int kinds,
              const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    check c(file, line);
    const bool relative = (kinds & TAP_NEAR_RELATIVE) != 0;
    const bool passed = near_enough(got, expected, tolerance, relative);
    if (passed) {
        c.pass(fmt, &ap);
    } else {
        const int got_kind = kinds & 0xff, expected_kind = kinds >> 8 & 0xff, tolerance_kind = kinds >> 16 & 0xff;
        put_operands(c.explain, got, got_kind, expected, expected_kind);
        const long double difference = std::fabs(got - expected);
        const int kind = difference_kind(got_kind, expected_kind, difference);
        put_number(c.explain, "#   difference: ", difference, kind);
        // Relative: the difference over the larger magnitude, beside the
        // tolerance it is held to, where that is a number.
        const long double share = difference / scale_of(got, expected);
        if (relative && std::isfinite(share))
            put_number(c.explain, "#     relative: ", share, kind == TAP_KIND_INT ? TAP_KIND_DOUBLE : kind);
        put_number(c.explain, "#    tolerance: ", tolerance, tolerance_kind);
        c.fail(fmt, &ap);
    }
    va_end(ap);
    return passed;
}

int tap_mem(const char *file, int line, const void *got, const void *expected, size_t size, const char *fmt, ...) {
    const unsigned char *a = static_cast<const unsigned char *>(got), *b = static_cast<const unsigned char *>(expected);
    size_t at = 0;
    bool passed = a == b;
    if (a && b && !passed) {
        while (at < size && a[at] == b[at])
            ++at;
        passed = at == size;
    }
    va_list ap;
    va_start(ap, fmt);
    check c(file, line);
    if (passed) {
        c.pass(fmt, &ap);
    } else if (!a || !b) {
        c.explain.put("#          got: ");
        c.explain.put(a ? "not NULL" : "NULL");
        c.explain.put("\n#     expected: ");
        c.explain.put(b ? "not NULL\n" : "NULL\n");
        c.fail(fmt, &ap);
    } else {
        const size_t from = at < 8 ? 0 : at - 8, end = size - from < 16 ? size : from + 16;
        c.explain.format("#     first difference at offset %zu of %zu; bytes %zu to %zu:\n", at, size, from, end - 1);
        put_bytes(c.explain, "#          got: ", a, from, end);
        put_bytes(c.explain, "#     expected: ", b, from, end);
        c.fail(fmt, &ap);
    }
    va_end(ap);
    return passed;
}

} // extern "C"
