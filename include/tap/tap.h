/* SPDX-License-Identifier: MIT
 *
 * Test Anything Protocol producer: writes a test run's plan, results,
 * skips, todo blocks, diagnostics and bail-outs to standard output, and
 * comparisons that say where and why they failed. Usable from C99 and
 * C++11, and from C89 with GCC or clang (or, for the nine operations only,
 * any C89 compiler).
 *
 * Every public name has a `tap_` form, which is the one the library
 * exports; the short names (plan, ok, is, subtest, ...) are other names for
 * the same functions, given by the headers. Defining TAP_NO_SHORT_NAMES
 * before the include hides every short name and leaves it to the program. */
#ifndef TAP_TAP_H
#define TAP_TAP_H

#include <stddef.h> /* NULL, for the texts that are "none" */

#define TAP_VERSION_MAJOR 1
#define TAP_VERSION_MINOR 2
#define TAP_VERSION_PATCH 0

#if defined(__GNUC__) || defined(__clang__)
#define TAP_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define TAP_NORETURN __attribute__((noreturn))
#define TAP_API __attribute__((visibility("default")))
#define TAP_STRING_(x) #x
#define TAP_STRING(x) TAP_STRING_(x)
#define TAP_SAME_AS(name) __asm__(TAP_STRING(__USER_LABEL_PREFIX__) #name)
#else
#define TAP_SHORT_MACROS /* no assembler names: the short names are macros */
#define TAP_PRINTF(fmt, first)
#define TAP_NORETURN
#define TAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the number of points; a count above 0 writes "1..count".
 * Every call arms the trapping of crash signals. */
TAP_API void tap_plan(int count);

/* Reports the next point: passed when `passed` is non-zero. The description
 * may be NULL or empty. */
TAP_API void tap_ok(int passed, const char *fmt, ...) TAP_PRINTF(2, 3);

/* Reports `count` points as skipped, each with the same reason (NULL allowed). */
TAP_API void tap_skip(int count, const char *fmt, ...) TAP_PRINTF(2, 3);

/* Writes "1..0 # skip " and the reason as a line, and exits with 0. */
TAP_API TAP_NORETURN void tap_skip_all(const char *fmt, ...) TAP_PRINTF(1, 2);

/* Opens a todo block: failures until todo_end are marked and not counted.
 * A reason that formats to empty text (or NULL) closes the block. */
TAP_API void tap_todo_start(const char *fmt, ...) TAP_PRINTF(1, 2);
TAP_API void tap_todo_end(void);

/* Writes "# " and the text as a comment line. */
TAP_API void tap_diag(const char *fmt, ...) TAP_PRINTF(1, 2);

/* Closes the run: writes the plan if none was declared and a diagnostic when
 * the run failed. Returns 0 for a passed run, 1 for a failed one or one whose
 * results could not be written. */
TAP_API int tap_exit_status(void);

/* Writes "Bail out! " and the reason, and exits with 255. */
TAP_API TAP_NORETURN void tap_BAIL_OUT(const char *fmt, ...) TAP_PRINTF(1, 2);

/* The short names. With GCC and clang, declarations of the same functions
 * under their short names (an assembler name is the symbol a name calls),
 * so that they are functions as before, with the same checks of their
 * formats; a program's own global of a short name is another symbol. Other
 * compilers get macros. */
#ifndef TAP_NO_SHORT_NAMES
#ifndef TAP_SHORT_MACROS
TAP_API void plan(int count) TAP_SAME_AS(tap_plan);
TAP_API void ok(int passed, const char *fmt, ...) TAP_SAME_AS(tap_ok) TAP_PRINTF(2, 3);
TAP_API void skip(int count, const char *fmt, ...) TAP_SAME_AS(tap_skip) TAP_PRINTF(2, 3);
TAP_API TAP_NORETURN void skip_all(const char *fmt, ...) TAP_SAME_AS(tap_skip_all) TAP_PRINTF(1, 2);
TAP_API void todo_start(const char *fmt, ...) TAP_SAME_AS(tap_todo_start) TAP_PRINTF(1, 2);
TAP_API void todo_end(void) TAP_SAME_AS(tap_todo_end);
TAP_API void diag(const char *fmt, ...) TAP_SAME_AS(tap_diag) TAP_PRINTF(1, 2);
TAP_API int exit_status(void) TAP_SAME_AS(tap_exit_status);
TAP_API TAP_NORETURN void BAIL_OUT(const char *fmt, ...) TAP_SAME_AS(tap_BAIL_OUT) TAP_PRINTF(1, 2);
#else
#define plan tap_plan
#define ok tap_ok
#define skip tap_skip
#define skip_all tap_skip_all
#define todo_start tap_todo_start
#define todo_end tap_todo_end
#define diag tap_diag
#define exit_status tap_exit_status
#define BAIL_OUT tap_BAIL_OUT
#endif
#endif /* TAP_NO_SHORT_NAMES */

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
#include "detail/compare.h"
#ifdef __cplusplus
#include "detail/compare_cxx.h"
#include "detail/throws.h"
#endif
#include "detail/checks.h"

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
#define is_ptr(...) tap_is_ptr(__VA_ARGS__)
#else
template <class A, class B, class... V>
int is(const A &got, const B &expected, const tap_detail::described &d = tap_detail::described(),
        const V &...values) {
    return tap_is(got, expected, d, values...);
}
template <class A, class B, class... V>
int isnt(const A &got, const B &expected, const tap_detail::described &d = tap_detail::described(),
          const V &...values) {
    return tap_isnt(got, expected, d, values...);
}
template <class T, class P, class... V>
int like(const T &text, const P &pattern, const tap_detail::described &d = tap_detail::described(),
          const V &...values) {
    return tap_like(text, pattern, d, values...);
}
template <class T, class P, class... V>
int unlike(const T &text, const P &pattern, const tap_detail::described &d = tap_detail::described(),
            const V &...values) {
    return tap_unlike(text, pattern, d, values...);
}
template <class... V>
int is_ptr(const volatile void *got, const volatile void *expected,
           const tap_detail::described &d = tap_detail::described(), const V &...values) {
    return tap_is_ptr(got, expected, d, values...);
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
TAP_API int tap_subtest_start(const char *fmt, ...) TAP_PRINTF(1, 2);
/* Closes the innermost subtest; returns 1 when it passed. With no subtest
 * open, or one another process opened, it writes a comment and the run
 * fails. */
TAP_API int tap_subtest_end(void);
/* Skips the rest of the innermost subtest and closes it, then returns (in
 * the callable form it ends the body, as skip_all does): `1..0 # skip
 * REASON`, then its point `ok N - NAME # skip REASON`, or `not ok N - NAME`
 * when a point in it failed before. Returns 1 when skipped, 0 when failed. */
TAP_API int tap_subtest_skip(const char *fmt, ...) TAP_PRINTF(1, 2);
/* Runs `body(context)` as a subtest named `name` (plain text, not a
 * format), which closes when the body returns: C's runner, and C++'s
 * subtest() below. subtest_skip and skip_all in the body end it, the
 * subtest closed as skipped; nothing else is to be called. Isolated (and
 * under TAP_JOBS) the body runs in a child process. Returns 1 when the
 * subtest passed or was skipped, 0 when it failed. */
TAP_API int tap_subtest_run(const char *name, void (*body)(void *), void *context);
/* As tap_subtest_run, for a body built with exceptions: where skip_all or
 * subtest_skip ends the body, `unwind` is called in place of a jump, and
 * throws what the caller's frames around the body catch. */
TAP_API int tap_subtest_run_unwinding(const char *name, void (*body)(void *), void *context, void (*unwind)(void));
/* An exception left the body: its type and what() (NULL for none) make a
 * failing point of the subtest. */
TAP_API void tap_subtest_threw(const char *type, const char *what);
#ifndef TAP_NO_SHORT_NAMES
#ifndef TAP_SHORT_MACROS
TAP_API int subtest_start(const char *fmt, ...) TAP_SAME_AS(tap_subtest_start) TAP_PRINTF(1, 2);
TAP_API int subtest_end(void) TAP_SAME_AS(tap_subtest_end);
TAP_API int subtest_skip(const char *fmt, ...) TAP_SAME_AS(tap_subtest_skip) TAP_PRINTF(1, 2);
TAP_API int subtest_run(const char *name, void (*body)(void *), void *context) TAP_SAME_AS(tap_subtest_run);
#else
#define subtest_start tap_subtest_start
#define subtest_end tap_subtest_end
#define subtest_skip tap_subtest_skip
#define subtest_run tap_subtest_run
#endif
#endif

/* Isolation: each top-level subtest runs in a child process of its own, so
 * that a crash, an exit or a hang costs that subtest, not the run. On for a
 * non-zero `on`; TAP_ISOLATE in the environment overrides it. See the
 * tap_isolate manual page. */
TAP_API void tap_isolate(int on);
/* 1 in the child process that runs an isolated subtest. */
TAP_API int tap_isolated_child(void);
/* For subtest() below: the verdict its result holds; under TAP_JOBS it
 * waits for that subtest's child process. */
TAP_API int tap_subtest_verdict(int handle);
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

/* What subtest() returns: converts to its verdict, 1 passed, 0 failed.
 * Under TAP_JOBS the subtest may still run: reading the verdict waits for
 * it, and a result never read never waits. */
class tap_verdict {
  public:
    explicit tap_verdict(int handle) : handle_(handle) {}
    operator int() const { return tap_subtest_verdict(handle_); }

  private:
    int handle_;
};

namespace tap_detail {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
/* skip_all and subtest_skip end a body with this, so that its objects are
 * destroyed; caught around the body, never by the program (a catch (...)
 * in the body must rethrow it). */
[[noreturn]] inline void leave_body() { throw body_left(); }
#endif

/* The body runs here, in the program's code: the library is built without
 * exceptions, so one must never pass through it (but body_left, which
 * passes through skip_all's frames, with nothing to clean in them). */
template <class Body> void run_body(void *b) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    try {
        (*static_cast<Body *>(b))();
    } catch (const body_left &) {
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
template <class Body> tap_verdict tap_subtest(const char *name, Body &&body) {
    typedef typename std::remove_reference<Body>::type body_type;
    void *const context = const_cast<void *>(static_cast<const void *>(&body));
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    return tap_verdict(
        tap_subtest_run_unwinding(name, tap_detail::run_body<body_type>, context, tap_detail::leave_body));
#else
    return tap_verdict(tap_subtest_run(name, tap_detail::run_body<body_type>, context));
#endif
}
template <class Body> tap_verdict tap_subtest(const std::string &name, Body &&body) {
    return tap_subtest(name.c_str(), static_cast<Body &&>(body));
}
#ifndef TAP_NO_SHORT_NAMES
template <class Body> tap_verdict subtest(const char *name, Body &&body) {
    return tap_subtest(name, static_cast<Body &&>(body));
}
template <class Body> tap_verdict subtest(const std::string &name, Body &&body) {
    return tap_subtest(name.c_str(), static_cast<Body &&>(body));
}
#endif
#endif

#endif
