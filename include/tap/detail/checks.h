/* SPDX-License-Identifier: MIT
 *
 * Checks beyond the comparisons, for C and C++: floating point within a
 * tolerance, memory compared byte by byte, and a statement that must end
 * its process. Part of <tap/tap.h>, which alone includes it; each is one point, written as ok()
 * would write it, and a failure says where and why. */
#ifndef TAP_DETAIL_CHECKS_H
#define TAP_DETAIL_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the macros below; each returns its verdict, 1 passed, 0 failed. `kinds`: enum tap_kind of got, expected and
 * tolerance, in bits 0-7, 8-15 and 16-23, so that each prints as its type. */
TAP_API int tap_near(const char *file, int line, long double got, long double expected, long double tolerance,
                      int kinds, const char *fmt, ...) TAP_PRINTF(7, 8);
TAP_API int tap_mem(const char *file, int line, const void *got, const void *expected, size_t size,
                     const char *fmt, ...) TAP_PRINTF(6, 7);

/* In `kinds`: the tolerance is relative. */
#define TAP_NEAR_RELATIVE (1 << 24)

struct tap_death {
    int pid;
    int fd;
    int error;
};
/* Forks; returns 1 in the child, which runs the statement and then
 * tap_death_survived, and 0 in the parent. */
TAP_API int tap_death_start(struct tap_death *death);
TAP_API TAP_NORETURN void tap_death_survived(void);
TAP_API int tap_death_check(const char *file, int line, struct tap_death *death, const char *fmt, ...)
    TAP_PRINTF(4, 5);

#ifdef __cplusplus
}
#endif

/* A comma in the statement of dies_ok must be inside parentheses. With GCC
 * and clang it is an expression, whose value is the verdict; other
 * compilers have no statement inside an expression, and there it is a
 * statement. */
#if defined(__GNUC__) || defined(__clang__)
#define TAP_DEATH(check, statement, ...)                                                                    \
    __extension__({                                                                                         \
        struct tap_death tap_death_;                                                                        \
        if (tap_death_start(&tap_death_)) {                                                                 \
            statement;                                                                                      \
            tap_death_survived();                                                                           \
        }                                                                                                   \
        check(__FILE__, __LINE__, &tap_death_, __VA_ARGS__);                                                \
    })
#else
#define TAP_DEATH(check, statement, ...)                                                                    \
    do {                                                                                                    \
        struct tap_death tap_death_;                                                                        \
        if (tap_death_start(&tap_death_)) {                                                                 \
            statement;                                                                                      \
            tap_death_survived();                                                                           \
        }                                                                                                   \
        check(__FILE__, __LINE__, &tap_death_, __VA_ARGS__);                                                \
    } while (0)
#endif

#ifndef __cplusplus

/* Integers print as integers, exactly: a long double holds 64 bits. */
#define TAP_FLOAT_KIND(x)                                                                                   \
    TAP_GENERIC((x), float: TAP_KIND_FLOAT, long double: TAP_KIND_LONG_DOUBLE, char: TAP_KIND_INT,          \
        signed char: TAP_KIND_INT, unsigned char: TAP_KIND_INT, short: TAP_KIND_INT,                       \
        unsigned short: TAP_KIND_INT, int: TAP_KIND_INT, unsigned: TAP_KIND_INT, long: TAP_KIND_INT,       \
        unsigned long: TAP_KIND_INT, long long: TAP_KIND_INT, unsigned long long: TAP_KIND_INT,            \
        _Bool: TAP_KIND_INT, default: TAP_KIND_DOUBLE)

/* Passes when |got - expected| <= tolerance; NaN never passes, an infinity
 * only against the same infinity. */
#define TAP_IS_NEAR_D(got, expected, tolerance, ...)                                                        \
    tap_near(__FILE__, __LINE__, (long double)(got), (long double)(expected), (long double)(tolerance),      \
             TAP_FLOAT_KIND(got) | TAP_FLOAT_KIND(expected) << 8 | TAP_FLOAT_KIND(tolerance) << 16, __VA_ARGS__)
#define TAP_IS_NEAR_N(got, expected, tolerance) TAP_IS_NEAR_D(got, expected, tolerance, NULL)
#define tap_is_near(...) TAP_DESCRIBED(TAP_IS_NEAR, 3, __VA_ARGS__)
/* Passes when |got - expected| <= rel_tolerance * max(|got|, |expected|):
 * NaN never passes, an infinity only against the same infinity, 0 against
 * 0 always. */
#define TAP_IS_NEAR_REL_D(got, expected, rel_tolerance, ...)                                                \
    tap_near(__FILE__, __LINE__, (long double)(got), (long double)(expected), (long double)(rel_tolerance),  \
             TAP_FLOAT_KIND(got) | TAP_FLOAT_KIND(expected) << 8 | TAP_FLOAT_KIND(rel_tolerance) << 16 |        \
                 TAP_NEAR_RELATIVE,                                                                         \
             __VA_ARGS__)
#define TAP_IS_NEAR_REL_N(got, expected, rel_tolerance) TAP_IS_NEAR_REL_D(got, expected, rel_tolerance, NULL)
#define tap_is_near_rel(...) TAP_DESCRIBED(TAP_IS_NEAR_REL, 3, __VA_ARGS__)
/* Passes when the `size` bytes at got and expected are the same (NULL
 * equals only NULL). */
#define TAP_IS_MEM_D(got, expected, size, ...) tap_mem(__FILE__, __LINE__, (got), (expected), (size), __VA_ARGS__)
#define TAP_IS_MEM_N(got, expected, size) tap_mem(__FILE__, __LINE__, (got), (expected), (size), NULL)
#define tap_is_mem(...) TAP_DESCRIBED(TAP_IS_MEM, 3, __VA_ARGS__)
/* Runs the statement in a child process, with crash trapping off; passes
 * when the child is ended by a signal or exits with a status other than 0. */
#define TAP_DIES_OK_D(statement, ...) TAP_DEATH(tap_death_check, statement, __VA_ARGS__)
#define TAP_DIES_OK_N(statement) TAP_DEATH(tap_death_check, statement, NULL)
#define tap_dies_ok(...) TAP_DESCRIBED(TAP_DIES_OK, 1, __VA_ARGS__)

#ifndef TAP_NO_SHORT_NAMES
#define is_near(...) tap_is_near(__VA_ARGS__)
#define is_near_rel(...) tap_is_near_rel(__VA_ARGS__)
#define is_mem(...) tap_is_mem(__VA_ARGS__)
#define dies_ok(...) tap_dies_ok(__VA_ARGS__)
#endif

#else /* C++: functions, and a description with no values is plain text */

namespace tap_detail {
template <class T> int float_kind(const T &) { return std::is_integral<T>::value ? TAP_KIND_INT : TAP_KIND_DOUBLE; }
inline int float_kind(float) { return TAP_KIND_FLOAT; }
inline int float_kind(long double) { return TAP_KIND_LONG_DOUBLE; }

template <class... V> int death_check(const char *file, int line, tap_death *death, const char *fmt, const V &...values) {
    int (*const call)(const char *, int, tap_death *, const char *, ...) = tap_death_check;
    const typename description_of<V...>::type d(fmt, values...);
    return call(file, line, death, d.fmt, d.text);
}

template <class G, class E, class T, class... V>
int near(const G &got, const E &expected, const T &tolerance, int relative, const described &d, const V &...values) {
    int (*const call)(const char *, int, long double, long double, long double, int, const char *, ...) = tap_near;
    const int kinds = float_kind(got) | float_kind(expected) << 8 | float_kind(tolerance) << 16 | relative;
    const typename description_of<V...>::type text(d.fmt, values...);
    return call(d.file, d.line, static_cast<long double>(got), static_cast<long double>(expected),
                static_cast<long double>(tolerance), kinds, text.fmt, text.text);
}
} /* namespace tap_detail */

template <class G, class E, class T, class... V>
int tap_is_near(const G &got, const E &expected, const T &tolerance,
                const tap_detail::described &d = tap_detail::described(), const V &...values) {
    return tap_detail::near(got, expected, tolerance, 0, d, values...);
}
/* The tolerance relative to the larger magnitude: see the C form above. */
template <class G, class E, class T, class... V>
int tap_is_near_rel(const G &got, const E &expected, const T &rel_tolerance,
                    const tap_detail::described &d = tap_detail::described(), const V &...values) {
    return tap_detail::near(got, expected, rel_tolerance, TAP_NEAR_RELATIVE, d, values...);
}
template <class... V>
int tap_is_mem(const void *got, const void *expected, size_t size,
                const tap_detail::described &d = tap_detail::described(), const V &...values) {
    int (*const call)(const char *, int, const void *, const void *, size_t, const char *, ...) = tap_mem;
    const typename tap_detail::description_of<V...>::type text(d.fmt, values...);
    return call(d.file, d.line, got, expected, size, text.fmt, text.text);
}
#define TAP_DIES_OK_D(statement, ...) TAP_DEATH(::tap_detail::death_check, statement, __VA_ARGS__)
#define TAP_DIES_OK_N(statement) TAP_DEATH(::tap_detail::death_check, statement, nullptr)
#define tap_dies_ok(...) TAP_DESCRIBED(TAP_DIES_OK, 1, __VA_ARGS__)

#ifndef TAP_NO_SHORT_NAMES
template <class G, class E, class T, class... V>
int is_near(const G &got, const E &expected, const T &tolerance,
             const tap_detail::described &d = tap_detail::described(), const V &...values) {
    return tap_is_near(got, expected, tolerance, d, values...);
}
template <class G, class E, class T, class... V>
int is_near_rel(const G &got, const E &expected, const T &rel_tolerance,
                const tap_detail::described &d = tap_detail::described(), const V &...values) {
    return tap_is_near_rel(got, expected, rel_tolerance, d, values...);
}
template <class... V>
int is_mem(const void *got, const void *expected, size_t size,
            const tap_detail::described &d = tap_detail::described(), const V &...values) {
    return tap_is_mem(got, expected, size, d, values...);
}
#define dies_ok(...) tap_dies_ok(__VA_ARGS__)
#endif

#endif

#endif
