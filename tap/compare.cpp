// SPDX-License-Identifier: MIT
// Comparisons: a point like ok's, and on failure where and why.
#include "tap/tap.h"

#include "tap/results.h"

#include <regex.h>

#include <cstdlib>

using namespace tap_impl;

namespace {

// unknown holds for no pair, so an operator that isn't recognised fails the point unless the
// operands bring their own verdict.
enum class relation { eq, ne, lt, le, gt, ge, unknown };

relation relation_of(const char *op) {
    // True only for a two-character operator ending in '='. Testing op[0] first keeps an empty
    // string from being read past its end. "<=" gives le and "<" gives lt, while "<<" and "<=>"
    // both end as unknown.
    const bool eq = op[0] && op[1] == '=' && !op[2];
    switch (op[0]) {
    case '=': return eq ? relation::eq : relation::unknown;
    case '!': return eq ? relation::ne : relation::unknown;
    case '<': return eq ? relation::le : op[1] ? relation::unknown : relation::lt;
    case '>': return eq ? relation::ge : op[1] ? relation::unknown : relation::gt;
    default: return relation::unknown;
    }
}

// With a NaN on either side only ne holds, as the built-in operators have it. Strings and integers
// come here as an ordering against 0.
template <class T> bool holds(relation r, const T &a, const T &b) {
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

tap_value string_value(const char *s) {
    tap_value v = {};
    v.kind = TAP_KIND_STRING;
    v.as.s = s;
    return v;
}

bool is_float(const tap_value &v) { return v.kind == TAP_KIND_DOUBLE || v.kind == TAP_KIND_LONG_DOUBLE; }

// A double widens unchanged, so 0.1 and 0.1L differ where long double is the wider type.
long double as_long_double(const tap_value &v) {
    switch (v.kind) {
    case TAP_KIND_INT: return static_cast<long double>(v.as.i);
    case TAP_KIND_UINT: return static_cast<long double>(v.as.u);
    case TAP_KIND_DOUBLE: return v.as.d;
    default: return v.ld;
    }
}

// Integers compare by value whatever their signedness: -1 is less than any
// unsigned number.
int order_of_integers(const tap_value &a, const tap_value &b) {
    if (a.kind == TAP_KIND_INT && b.kind == TAP_KIND_INT)
        return (a.as.i > b.as.i) - (a.as.i < b.as.i);
    // From here at most one side is signed, so a negative one is the smaller without looking at
    // the other. Read as unsigned, -1 would be the largest value there is.
    if (a.kind == TAP_KIND_INT && a.as.i < 0)
        return -1;
    if (b.kind == TAP_KIND_INT && b.as.i < 0)
        return 1;
    const unsigned long long x = a.as.u, y = b.as.u; // the same bits for a non-negative int
    // Gives -1, 0 or 1 without a subtraction that could wrap: 3 against 5 is 0 - 1.
    return (x > y) - (x < y);
}

bool compare(relation r, const tap_value &a, const tap_value &b) {
    const bool a_text = a.kind == TAP_KIND_STRING, b_text = b.kind == TAP_KIND_STRING;
    // Text against a number fails under every operator, != included.
    if (a_text != b_text)
        return false;
    if (a_text) {
        if (!a.as.s || !b.as.s) // NULL is equal to NULL only, and in no order
            return (r == relation::eq && a.as.s == b.as.s) || (r == relation::ne && a.as.s != b.as.s);
        // Only the sign of strcmp counts: "abc" against "abd" is negative, so < and <= hold.
        return holds(r, strcmp(a.as.s, b.as.s), 0);
    }
    // One floating operand is enough to compare both as long double, so 1 == 1.0 holds.
    if (is_float(a) || is_float(b))
        return holds(r, as_long_double(a), as_long_double(b));
    return holds(r, order_of_integers(a, b), 0);
}

// Comment text: a newline in it must not start a line a harness would read.
void put_comment(FILE *to, const char *s) {
    // "a\nb" comes out as "a", then "# b" on a line of its own. The text must not be null.
    for (const char *nl; (nl = strchr(s, '\n')); s = nl + 1) {
        fwrite(s, 1, static_cast<size_t>(nl - s), to);
        fputs("\n# ", to);
    }
    fputs(s, to);
}

// The shortest text that reads back as the same value: two different
// values never print alike.
template <class T> void put_float(FILE *to, T v, const char *format, int max_digits) {
    char text[64];
    for (int digits = 1; digits <= max_digits; ++digits) {
        snprintf(text, sizeof text, format, digits, v);
        // Rounding back to T matters: "0.1" read as a long double need not equal the double 0.1. A
        // NaN equals nothing, itself included, so v != v stops it at the first pass. If no shorter
        // text fits, the one with max_digits stays.
        if (static_cast<T>(strtold(text, nullptr)) == v || v != v)
            break;
    }
    fprintf(to, "'%s'", text);
}

void put_value(FILE *to, const tap_value &v) {
    switch (v.kind) {
    case TAP_KIND_INT: fprintf(to, "'%lld'", v.as.i); return;
    case TAP_KIND_UINT: fprintf(to, "'%llu'", v.as.u); return;
    // 17 significant digits tell any two doubles apart; 0.1 stops after one, 0.1 + 0.2 needs all
    // 17.
    case TAP_KIND_DOUBLE: return put_float(to, v.as.d, "%.*g", 17);
    case TAP_KIND_LONG_DOUBLE: return put_float(to, v.ld, "%.*Lg", 21);
    case TAP_KIND_STRING:
        // Without quotes, so that a null pointer doesn't look like the string 'NULL'.
        if (!v.as.s)
            return (void)fputs("NULL", to);
        fputc('\'', to);
        put_comment(to, v.as.s);
        return (void)fputc('\'', to);
    default: put_comment(to, v.as.s ? v.as.s : "<unprintable>");
    }
}

// A failed point's result line, then where and why: `explain` writes the
// lines after "at FILE line N.". Under a guard.
template <class Explain>
void report_failure(const char *file, int line_number, const char *fmt, va_list *ap, Explain explain) {
    va_list again;
    // write_result uses up the caller's list, and the description is formatted a second time
    // below, so it needs its own copy.
    va_copy(again, *ap);
    write_result(false, fmt, ap);
    char *description = nullptr;
    // With no format, or when the text can't be allocated, the report goes on without a
    // description.
    const bool described = fmt && *fmt && vasprintf(&description, fmt, again) >= 0;
    va_end(again);

    // Outside a todo block a harness shows stderr even when it hides
    // comments; the stream goes first so that merged output reads in order.
    const bool todo = in_todo();
    FILE *to = todo ? stdout : stderr;
    if (!todo)
        fflush(stdout);
    fputs(todo ? "#   Failed (TODO) test" : "#   Failed test", to);
    if (described) {
        fputs(" '", to);
        put_comment(to, description);
        // A description moves the place to a second comment line, which goes on with " at FILE
        // line N."
        fputs("'\n#  ", to);
    }
    fprintf(to, " at %s line %d.\n", file, line_number);
    explain(to);
    free(description);
}

} // namespace

extern "C" {

void tap_cmp(const char *file, int line, const char *op, const tap_operands *operands, const char *fmt, ...) {
    in_call call("cmp", op, file, line);
    const relation r = relation_of(op);
    const tap_value &got = operands->got, &expected = operands->expected;
    // A verdict of zero or more settles the point, and the operands then serve only the report; a
    // negative one leaves the decision to compare.
    const bool passed = operands->verdict >= 0 ? operands->verdict != 0 : compare(r, got, expected);
    va_list ap;
    va_start(ap, fmt);
    // Held through the result line and its explanation, so another thread's point can't come
    // between them.
    guard g;
    if (passed)
        write_result(true, fmt, &ap);
    else
        report_failure(file, line, fmt, &ap, [&](FILE *to) {
            // For != the expected value is the one that was got, so "anything else" says more than
            // printing it twice.
            if (r == relation::eq || r == relation::ne) {
                fputs("#          got: ", to);
                put_value(to, got);
                fputs("\n#     expected: ", to);
                if (r == relation::eq)
                    put_value(to, expected);
                else
                    fputs("anything else", to);
            } else if (r != relation::unknown) {
                // An ordering reads as the expression that failed: '5', then <, then '3', each on
                // its own line.
                fputs("#     ", to);
                put_value(to, got);
                fprintf(to, "\n#         %s\n#     ", op);
                put_value(to, expected);
            } else {
                fprintf(to, "#     unknown operator '%s'", op);
            }
            fputc('\n', to);
        });
    va_end(ap);
}

void tap_like(const char *file, int line, int should_match, const char *text, const char *pattern,
              const char *fmt, ...) {
    in_call call(should_match ? "like" : "unlike", nullptr, file, line);
    regex_t compiled;
    char error[256] = "";
    // A null pattern skips regcomp and keeps this value, so nothing uncompiled is run or freed.
    int status = REG_NOMATCH;
    if (pattern) {
        status = regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB);
        if (status != 0)
            regerror(status, &compiled, error, sizeof error);
    }
    const bool compiled_ok = pattern && status == 0;
    const bool matches = compiled_ok && text && regexec(&compiled, text, 0, nullptr, 0) == 0;
    // Can go before the report: an error message was already copied into error.
    if (compiled_ok)
        regfree(&compiled);
    // A null text or a pattern that doesn't compile fails unlike as well as like; going by matches
    // alone, unlike would pass, since nothing matched.
    const bool passed = compiled_ok && text && matches == (should_match != 0);

    va_list ap;
    va_start(ap, fmt);
    guard g;
    if (passed)
        write_result(true, fmt, &ap);
    else
        report_failure(file, line, fmt, &ap, [&](FILE *to) {
            const tap_value t = string_value(text), p = string_value(pattern);
            // A null pattern isn't a compile error: it falls through and is shown as NULL.
            if (pattern && !compiled_ok) {
                fputs("#     pattern ", to);
                put_value(to, p);
                fprintf(to, " does not compile: %s\n", error);
                return;
            }
            // Padded to the width of both labels below, so that text and pattern line up.
            fputs("#                   ", to);
            put_value(to, t);
            fputs(should_match ? "\n#     doesn't match " : "\n#           matches ", to);
            put_value(to, p);
            fputc('\n', to);
        });
    va_end(ap);
}

} // extern "C"
