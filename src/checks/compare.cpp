// SPDX-License-Identifier: MIT
// Comparisons: a point like ok's, and on failure where and why.
#include "tap/tap.h"

#include "checks/diagnostic.h"
#include "crash/report.h"

#include <regex.h>

#include <cstdint>
#include <cstring>

using namespace tap_impl;

namespace {

// An operator string that names none of the six relations maps to unknown, which holds for no
// operands and is reported by name.
enum class relation { eq, ne, lt, le, gt, ge, unknown };

// The third character is read only after an '=' in second place, so a one-character string is
// never read past its NUL. "<" gives lt and "<=" gives le, while "=", "<<" and "===" all give
// unknown.
relation relation_of(const char *op) {
    const bool eq = op[0] && op[1] == '=' && !op[2];
    switch (op[0]) {
    case '=': return eq ? relation::eq : relation::unknown;
    case '!': return eq ? relation::ne : relation::unknown;
    case '<': return eq ? relation::le : op[1] ? relation::unknown : relation::lt;
    case '>': return eq ? relation::ge : op[1] ? relation::unknown : relation::gt;
    default: return relation::unknown;
    }
}

// Serves addresses and long doubles directly, and strings and integers through a three-way result
// held against 0. With a NaN operand only ne is true.
template <class T> inline __attribute__((always_inline)) bool holds(relation r, const T &a, const T &b) {
    switch (r) {
    case relation::eq: return a == b;
    case relation::ne: return a != b;
    case relation::lt: return a < b;
    case relation::le: return a <= b;
    case relation::gt: return a > b;
    case relation::ge: return a >= b;
    default: return false;
    }
}

// Wraps a C string for put_value. The pointer itself is stored, NULL included, so the string must
// outlive the value.
tap_value string_value(const char *s) {
    tap_value v = {};
    v.kind = TAP_KIND_STRING;
    v.as.s = s;
    return v;
}

bool is_float(const tap_value &v) {
    return v.kind == TAP_KIND_FLOAT || v.kind == TAP_KIND_DOUBLE || v.kind == TAP_KIND_LONG_DOUBLE;
}
bool is_signed(const tap_value &v) { return v.kind == TAP_KIND_INT || v.kind == TAP_KIND_CHAR; }

// For numeric kinds only: a kind not named here is read from ld. Float and double share as.d.
long double as_long_double(const tap_value &v) {
    if (is_signed(v))
        return static_cast<long double>(v.as.i);
    switch (v.kind) {
    case TAP_KIND_UINT: return static_cast<long double>(v.as.u);
    case TAP_KIND_FLOAT:
    case TAP_KIND_DOUBLE: return v.as.d;
    default: return v.ld;
    }
}

// Integers compare by value whatever their signedness: -1 is less than any
// unsigned number.
int order_of_integers(const tap_value &a, const tap_value &b) {
    // Subtracting two comparisons yields -1, 0 or 1 and cannot overflow, as a.as.i - b.as.i could.
    if (is_signed(a) && is_signed(b))
        return (a.as.i > b.as.i) - (a.as.i < b.as.i);
    // The sign is settled before the bits are read as unsigned: -1 against 5u returns -1 here,
    // whereas as.u would make it the largest value.
    if (is_signed(a) && a.as.i < 0)
        return -1;
    if (is_signed(b) && b.as.i < 0)
        return 1;
    const unsigned long long x = a.as.u, y = b.as.u; // the same bits for a non-negative int
    return (x > y) - (x < y);
}

// The order of the cases matters: pointers, then strings, then floating point, and integers last.
// Each step relies on the earlier ones having taken their kinds out.
bool compare(relation r, const tap_value &a, const tap_value &b) {
    const bool a_text = a.kind == TAP_KIND_STRING, b_text = b.kind == TAP_KIND_STRING;
    const bool a_pointer = a.kind == TAP_KIND_POINTER, b_pointer = b.kind == TAP_KIND_POINTER;
    if (a_pointer || b_pointer) { // a C string against any other pointer: by address
        // A pointer against a number fails under every operator, != included.
        if (!(a_pointer || a_text) || !(b_pointer || b_text))
            return false;
        // C++ leaves the order of unrelated pointers under < unspecified; as integers they have
        // one.
        return holds(r, reinterpret_cast<uintptr_t>(a.as.p), reinterpret_cast<uintptr_t>(b.as.p));
    }
    // Text against a number likewise fails even for !=.
    if (a_text != b_text)
        return false;
    if (a_text) {
        if (!a.as.s || !b.as.s) // NULL is equal to NULL only, and in no order
            return (r == relation::eq && a.as.s == b.as.s) || (r == relation::ne && a.as.s != b.as.s);
        // Only strcmp's sign counts: "abc" against "abd" is negative, so < and <= hold.
        return holds(r, strcmp(a.as.s, b.as.s), 0);
    }
    // One floating operand takes both to long double, so int 1 equals 1.0, but 0.1f does not equal
    // 0.1.
    if (is_float(a) || is_float(b))
        return holds(r, as_long_double(a), as_long_double(b));
    return holds(r, order_of_integers(a, b), 0);
}

// A float and a double near it may print alike in their own digits: then
// both print in the wider type's, which tell them apart.
tap_value widened(const tap_value &v, int kind) {
    tap_value w = v;
    w.kind = kind;
    // A long double is read from ld, where a float or double has not put its value.
    if (kind == TAP_KIND_LONG_DOUBLE && v.kind != TAP_KIND_LONG_DOUBLE)
        w.ld = v.as.d;
    return w;
}

// Both texts must come in empty, since their whole contents are compared and may be cleared.
void put_both(text &g, text &e, const tap_value &got, const tap_value &expected, bool addresses) {
    put_value(g, got, addresses);
    put_value(e, expected, addresses);
    const bool alike = g.size() == e.size() && memcmp(g.data(), e.data(), g.size()) == 0;
    // A second printing helps only when unequal floating values of different kinds gave the same
    // text.
    if (!alike || !is_float(got) || !is_float(expected) || got.kind == expected.kind ||
        as_long_double(got) == as_long_double(expected))
        return;
    const int kind = got.kind == TAP_KIND_LONG_DOUBLE || expected.kind == TAP_KIND_LONG_DOUBLE ? TAP_KIND_LONG_DOUBLE
                                                                                               : TAP_KIND_DOUBLE;
    // Emptied first, or the wider digits would follow the old ones.
    g.keep_last(0);
    e.keep_last(0);
    put_value(g, widened(got, kind));
    put_value(e, widened(expected, kind));
}

void explain_comparison(text &to, relation r, const char *op, const tap_value &got, const tap_value &expected) {
    // Matches compare, which goes by address as soon as one side is a pointer.
    const bool addresses = got.kind == TAP_KIND_POINTER || expected.kind == TAP_KIND_POINTER;
    text g, e;
    put_both(g, e, got, expected, addresses);
    if (r == relation::eq || r == relation::ne) {
        to.put("#          got: ");
        to.put(g.data(), g.size());
        to.put("\n#     expected: ");
        if (r == relation::eq)
            to.put(e.data(), e.size());
        else
            to.put("anything else");
    } else if (r != relation::unknown) {
        // An ordering puts its operator between the operands: a failed 5 < 3 shows 5, < and 3 on
        // three lines.
        to.put("#     ");
        to.put(g.data(), g.size());
        to.format("\n#         %s\n#     ", op);
        to.put(e.data(), e.size());
    } else {
        to.format("#     unknown operator '%s'", op);
    }
    to.put('\n');
    // A value shown by the caller may bring a line of its own (where two
    // containers first differ), after its text's end.
    for (const tap_value *v : {&got, &expected})
        if (v->kind == TAP_KIND_NOTED && v->as.s && *(v->as.s + strlen(v->as.s) + 1))
            put_line(to, "#     ", v->as.s + strlen(v->as.s) + 1);
}

} // namespace

extern "C" {

int tap_cmp(const char *file, int line, const char *op, const tap_operands *operands, const char *fmt, ...) {
    // Built before the operands are read and alive until return, so it spans the comparison and
    // the reporting.
    in_call call("cmp", op, file, line);
    const relation r = relation_of(op);
    const tap_value &got = operands->got, &expected = operands->expected;
    // A verdict of zero or more is the caller's own decision, with 0 meaning failure; a negative
    // one leaves it to compare.
    const bool passed = operands->verdict >= 0 ? operands->verdict != 0 : compare(r, got, expected);
    va_list ap;
    va_start(ap, fmt);
    if (passed) {
        check::pass(fmt, &ap); // the path nearly every call takes: nothing to explain
    } else {
        check c(file, line);
        explain_comparison(c.explain, r, op, got, expected);
        c.fail(fmt, &ap);
    }
    va_end(ap);
    return passed;
}

// A NULL text, a NULL pattern or one that does not compile fails both like and unlike.
int tap_like(const char *file, int line, int should_match, const char *text_, const char *pattern,
              const char *fmt, ...) {
    in_call call(should_match ? "like" : "unlike", nullptr, file, line);
    regex_t compiled;
    char error[256] = "";
    int status = REG_NOMATCH;
    if (pattern) {
        // REG_NOSUB suffices because only a yes or no is wanted, hence regexec's empty match
        // array. An unanchored pattern may match anywhere: "b" matches "abc".
        status = regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB);
        if (status != 0)
            regerror(status, &compiled, error, sizeof error);
    }
    // Guards both regexec and regfree, which need a successfully compiled pattern.
    const bool compiled_ok = pattern && status == 0;
    const bool matches = compiled_ok && text_ && regexec(&compiled, text_, 0, nullptr, 0) == 0;
    if (compiled_ok)
        regfree(&compiled);
    // For unlike, should_match is 0, so a match gives true == false and the check fails.
    const bool passed = compiled_ok && text_ && matches == (should_match != 0);

    va_list ap;
    va_start(ap, fmt);
    check c(file, line);
    if (passed) {
        c.pass(fmt, &ap);
    } else {
        text &to = c.explain;
        // A NULL pattern has no compile error to show and takes the other branch, printed as a
        // value.
        if (pattern && !compiled_ok) {
            to.put("#     pattern ");
            put_value(to, string_value(pattern));
            to.put(" does not compile: ");
            put_comment(to, error);
            to.put('\n');
        } else {
            // The padding starts the text in the same column as the pattern below it, under either
            // wording.
            to.put("#                   ");
            put_value(to, string_value(text_));
            to.put(should_match ? "\n#     doesn't match " : "\n#           matches ");
            put_value(to, string_value(pattern));
            to.put('\n');
        }
        c.fail(fmt, &ap);
    }
    va_end(ap);
    return passed;
}

} // extern "C"
