/* SPDX-License-Identifier: MIT
 *
 * Test Anything Protocol producer: writes a test run's plan, results,
 * skips, todo blocks, diagnostics and bail-outs to standard output, and
 * comparisons that say where and why they failed. Usable from C99 and
 * C++11, and from C89 with GCC or clang (or, for the nine operations only,
 * any C89 compiler).
 *
 * Every comparison is a `tap_`-prefixed name (tap_compare.h for C,
 * tap_compare_cxx.h for C++) with a short name at the end of this file;
 * defining TAP_NO_SHORT_NAMES before the include leaves the short names of
 * the comparisons to the program. The nine operations keep theirs. */
#ifndef TAP_TAP_H
#define TAP_TAP_H

#include <stddef.h> /* NULL, for the texts that are "none" */

#define TAP_VERSION_MAJOR 1
#define TAP_VERSION_MINOR 1
#define TAP_VERSION_PATCH 0

#if defined(__GNUC__) || defined(__clang__)
#define TAP_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define TAP_NORETURN __attribute__((noreturn))
#define TAP_API __attribute__((visibility("default")))
#else
#define TAP_PRINTF(fmt, first)
#define TAP_NORETURN
#define TAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the number of points; a count above 0 writes "1..count".
 * Every call arms the trapping of crash signals. */
TAP_API void plan(int count);

/* Reports the next point: passed when `passed` is non-zero. The description
 * may be NULL or empty. */
TAP_API void ok(int passed, const char *fmt, ...) TAP_PRINTF(2, 3);

/* Reports `count` points as skipped, each with the same reason (NULL allowed). */
TAP_API void skip(int count, const char *fmt, ...) TAP_PRINTF(2, 3);

/* Writes "1..0 # skip " and the reason as a line, and exits with 0. */
TAP_API TAP_NORETURN void skip_all(const char *fmt, ...) TAP_PRINTF(1, 2);

/* Opens a todo block: failures until todo_end are marked and not counted.
 * A reason that formats to empty text (or NULL) closes the block. */
TAP_API void todo_start(const char *fmt, ...) TAP_PRINTF(1, 2);
TAP_API void todo_end(void);

/* Writes "# " and the text as a comment line. */
TAP_API void diag(const char *fmt, ...) TAP_PRINTF(1, 2);

/* Closes the run: writes the plan if none was declared and a diagnostic when
 * the run failed. Returns 0 for a passed run, 1 for a failed one or one whose
 * results could not be written. */
TAP_API int exit_status(void);

/* Writes "Bail out! " and the reason, and exits with 255. */
TAP_API TAP_NORETURN void BAIL_OUT(const char *fmt, ...) TAP_PRINTF(1, 2);

#ifdef __cplusplus
}
#endif

/* The comparisons need variadic macros: C99 or C++11, or GCC or clang,
 * which take them in C89 too, quietly so where this header defines them. */
#if !defined(__cplusplus) && !(defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) && \
    (defined(__GNUC__) || defined(__clang__))
#define TAP_C89_MACROS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvariadic-macros"
#endif
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) || defined(TAP_C89_MACROS)
#include "tap_compare.h"
#ifdef __cplusplus
#include "tap_compare_cxx.h"
#include "tap_throws.h"
#endif
#include "tap_checks.h"

/* Short names. A check `tap_X` gets its short name `X` here: in C a macro
 * that forwards its arguments, in C++ a function that forwards them with the
 * description where its call stands (a macro would break members of that
 * name, such as std::ctype::is), or a macro when it takes an operator. */
#ifndef TAP_NO_SHORT_NAMES
#ifndef __cplusplus
#define is(...) tap_is(__VA_ARGS__)
#define isnt(...) tap_isnt(__VA_ARGS__)
#define cmp_ok(...) tap_cmp_ok(__VA_ARGS__)
#define like(...) tap_like(__VA_ARGS__)
#define unlike(...) tap_unlike(__VA_ARGS__)
#else
template <class A, class B, class... V>
void is(const A &got, const B &expected, const tap_detail::described &d, const V &...values) {
    tap_is(got, expected, d, values...);
}
template <class A, class B, class... V>
void isnt(const A &got, const B &expected, const tap_detail::described &d, const V &...values) {
    tap_isnt(got, expected, d, values...);
}
template <class T, class P, class... V>
void like(const T &text, const P &pattern, const tap_detail::described &d, const V &...values) {
    tap_like(text, pattern, d, values...);
}
template <class T, class P, class... V>
void unlike(const T &text, const P &pattern, const tap_detail::described &d, const V &...values) {
    tap_unlike(text, pattern, d, values...);
}
#define cmp_ok(...) tap_cmp_ok(__VA_ARGS__)
#endif
#endif /* TAP_NO_SHORT_NAMES */

#endif /* C99, C++ or GNU C89 */
#ifdef TAP_C89_MACROS
#pragma GCC diagnostic pop
#endif

/* Subtests: a group of points with its own plan, written indented under
 * "# Subtest: NAME" and counted as one point of the level around it. */
#ifdef __cplusplus
extern "C" {
#endif
/* Opens a subtest named by the text; returns 1, or 0 when TAP_SUBTEST does
 * not select it: then its point is written as skipped and nothing opens. */
TAP_API int subtest_start(const char *fmt, ...) TAP_PRINTF(1, 2);
/* Closes the innermost subtest; returns 1 when it passed. With no subtest
 * open, or one another process opened, it writes a comment and the run
 * fails. */
TAP_API int subtest_end(void);
/* Skips the rest of the innermost subtest and closes it, then returns (in
 * the callable form it ends the body, as skip_all does): `1..0 # skip
 * REASON`, then its point `ok N - NAME # skip REASON`, or `not ok N - NAME`
 * when a point in it failed before. Returns 1 when skipped, 0 when failed. */
TAP_API int tap_subtest_skip(const char *fmt, ...) TAP_PRINTF(1, 2);
#ifndef TAP_NO_SHORT_NAMES
#define subtest_skip tap_subtest_skip
#endif
/* The C++ subtest() below: runs `body(context)` as a subtest. */
TAP_API int tap_subtest_run(const char *name, void (*body)(void *), void *context);
/* An exception left the body: its type and what() (NULL for none) make a
 * failing point of the subtest. */
TAP_API void tap_subtest_threw(const char *type, const char *what);
#ifdef __cplusplus
}

#include <string>
#include <type_traits>
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#include <cstdlib>
#include <exception>
#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#include <typeinfo>
#endif
#endif

namespace tap_detail {
/* The body runs here, in the program's code: the library is built without
 * exceptions, so one must never pass through it. */
template <class Body> void run_body(void *b) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    try {
        (*static_cast<Body *>(b))();
    } catch (...) {
        const char *what = nullptr;
        try {
            throw;
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
#if defined(__GNUC__) || defined(__clang__)
        const std::type_info *type = abi::__cxa_current_exception_type();
        int status = -1;
        char *name = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
        tap_subtest_threw(name ? name : type ? type->name() : nullptr, what);
        std::free(name);
#else
        tap_subtest_threw(nullptr, what);
#endif
    }
#else
    (*static_cast<Body *>(b))();
#endif
}
} /* namespace tap_detail */

/* Runs `body()` as a subtest named `name` (plain text, not a format).
 * skip_all in it ends the body at once: see the README. An exception that
 * leaves the body is a failing point of the subtest, which closes failed. */
template <class Body> int subtest(const char *name, Body &&body) {
    typedef typename std::remove_reference<Body>::type body_type;
    return tap_subtest_run(name, tap_detail::run_body<body_type>,
                           const_cast<void *>(static_cast<const void *>(&body)));
}
template <class Body> int subtest(const std::string &name, Body &&body) {
    return subtest(name.c_str(), static_cast<Body &&>(body));
}
#endif

#endif
