/* SPDX-License-Identifier: MIT
 *
 * Test Anything Protocol producer: writes a test run's plan, results,
 * skips, todo blocks, diagnostics and bail-outs to standard output, and
 * comparisons that say where and why they failed. Usable from C and C++. */
#ifndef TAP_TAP_H
#define TAP_TAP_H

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

/* Comparisons. Each is one point, written as ok() would write it; a failure
 * also says where and why. Use the macros below, not these. */
enum tap_kind { TAP_KIND_INT, TAP_KIND_UINT, TAP_KIND_DOUBLE, TAP_KIND_LONG_DOUBLE, TAP_KIND_STRING, TAP_KIND_SHOWN };

struct tap_value {
    int kind; /* enum tap_kind; TAP_KIND_SHOWN: `s` is the value as printed */
    union {
        long long i;
        unsigned long long u;
        double d;
        const char *s;
    } as;
    long double ld; /* TAP_KIND_LONG_DOUBLE; kept out of the union, which GCC would then
                       note at every call as passed differently by old compilers */
};

struct tap_operands {
    int verdict; /* -1: the library compares; else 0 or 1, compared by the caller */
    struct tap_value got, expected;
};

TAP_API void tap_cmp(const char *file, int line, const char *op, const struct tap_operands *operands,
                     const char *fmt, ...) TAP_PRINTF(5, 6);
TAP_API void tap_like(const char *file, int line, int should_match, const char *text, const char *pattern,
                      const char *fmt, ...) TAP_PRINTF(6, 7);

#ifdef __cplusplus
}
#endif

#ifndef __cplusplus

static inline struct tap_value tap_value_int(long long v) { return (struct tap_value){TAP_KIND_INT, {.i = v}, 0}; }
static inline struct tap_value tap_value_uint(unsigned long long v) {
    return (struct tap_value){TAP_KIND_UINT, {.u = v}, 0};
}
static inline struct tap_value tap_value_double(double v) { return (struct tap_value){TAP_KIND_DOUBLE, {.d = v}, 0}; }
static inline struct tap_value tap_value_long_double(long double v) {
    return (struct tap_value){TAP_KIND_LONG_DOUBLE, {.u = 0}, v};
}
static inline struct tap_value tap_value_string(const char *v) {
    return (struct tap_value){TAP_KIND_STRING, {.s = v}, 0};
}

/* A void pointer is taken for a string, so that NULL compares with one. */
#define TAP_VALUE(x)                                                                                    \
    _Generic((x), char *: tap_value_string, const char *: tap_value_string, void *: tap_value_string, \
        float: tap_value_double, double: tap_value_double, long double: tap_value_long_double,         \
        _Bool: tap_value_uint, unsigned char: tap_value_uint, unsigned short: tap_value_uint,          \
        unsigned int: tap_value_uint, unsigned long: tap_value_uint,                                   \
        unsigned long long: tap_value_uint, default: tap_value_int)(x)
#define TAP_IS_STRING(x) _Generic((x), char *: 1, const char *: 1, void *: 1, default: 0)
#define TAP_OPERANDS(a, b)                                                                               \
    (&(struct tap_operands){(int)sizeof(struct {                                                        \
                               _Static_assert(TAP_IS_STRING(a) == TAP_IS_STRING(b),                      \
                                              "a string cannot be compared with a number");            \
                               int tap_unused;                                                          \
                           }) * 0 - 1,                                                                  \
                           TAP_VALUE(a), TAP_VALUE(b)})

#define is(got, expected, ...) tap_cmp(__FILE__, __LINE__, "==", TAP_OPERANDS(got, expected), __VA_ARGS__)
#define isnt(got, expected, ...) tap_cmp(__FILE__, __LINE__, "!=", TAP_OPERANDS(got, expected), __VA_ARGS__)
#define cmp_ok(a, op, b, ...) tap_cmp(__FILE__, __LINE__, #op, TAP_OPERANDS(a, b), __VA_ARGS__)
#define like(text, pattern, ...) tap_like(__FILE__, __LINE__, 1, text, pattern, __VA_ARGS__)
#define unlike(text, pattern, ...) tap_like(__FILE__, __LINE__, 0, text, pattern, __VA_ARGS__)

#elif __cplusplus >= 201703L /* C++17: the comparisons and plain-string texts */

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

/* Plain text, not a format. */
inline void ok(int passed, std::string_view text) {
    text.empty() ? ok(passed, nullptr) : ok(passed, "%.*s", static_cast<int>(text.size()), text.data());
}
inline void skip(int count, std::string_view text) {
    text.empty() ? skip(count, nullptr) : skip(count, "%.*s", static_cast<int>(text.size()), text.data());
}
inline void diag(std::string_view text) { diag("%.*s", static_cast<int>(text.size()), text.data()); }
inline void todo_start(std::string_view text) { todo_start("%.*s", static_cast<int>(text.size()), text.data()); }
[[noreturn]] inline void skip_all(std::string_view text) {
    skip_all("%.*s", static_cast<int>(text.size()), text.data());
}
[[noreturn]] inline void BAIL_OUT(std::string_view text) {
    BAIL_OUT("%.*s", static_cast<int>(text.size()), text.data());
}

namespace tap_detail {

template <class T>
constexpr bool is_c_string = std::is_same_v<T, char *> || std::is_same_v<T, const char *> ||
                             std::is_same_v<T, std::nullptr_t>;
template <class T> constexpr bool is_builtin = std::is_arithmetic_v<T> || is_c_string<T>;

template <class T, class = void> struct printable : std::false_type {};
template <class T>
struct printable<T, std::void_t<decltype(std::declval<std::ostream &>() << std::declval<const T &>())>>
    : std::true_type {};

/* Numbers and C strings are compared by the library, as they are from C. */
template <class T> tap_value value_of(T x) {
    tap_value v{};
    if constexpr (is_c_string<T>) {
        v.kind = TAP_KIND_STRING;
        v.as.s = x;
    } else if constexpr (std::is_same_v<T, long double>) {
        v.kind = TAP_KIND_LONG_DOUBLE;
        v.ld = x;
    } else if constexpr (std::is_floating_point_v<T>) {
        v.kind = TAP_KIND_DOUBLE;
        v.as.d = x;
    } else if constexpr (std::is_signed_v<T> && !std::is_same_v<T, bool>) {
        v.kind = TAP_KIND_INT;
        v.as.i = x;
    } else {
        v.kind = TAP_KIND_UINT;
        v.as.u = x;
    }
    return v;
}

template <class T> std::string show(const T &x) {
    if constexpr (is_c_string<std::decay_t<const T>>) {
        const char *text = x;
        return text ? "'" + std::string(text) + "'" : "NULL";
    } else if constexpr (printable<T>::value) {
        std::ostringstream text;
        text << '\'' << x << '\'';
        return text.str();
    } else if constexpr (std::is_enum_v<T>) {
        return show(static_cast<std::underlying_type_t<T>>(x));
    } else {
        return "<unprintable>";
    }
}

/* Numbers and C strings: the library compares them. */
struct values {
    tap_operands operands;
    const tap_operands *c() const { return &operands; }
};

/* Other types, compared here; printed only when they differ. Points into
 * itself, and lives until the end of the call. */
struct shown {
    std::string text[2];
    tap_operands operands{};
    const tap_operands *c() {
        operands.got.kind = operands.expected.kind = TAP_KIND_SHOWN;
        operands.got.as.s = text[0].c_str();
        operands.expected.as.s = text[1].c_str();
        return &operands;
    }
};

template <class A, class B, class Compare> auto prepare(const A &a, const B &b, Compare compare) {
    using DA = std::decay_t<const A>;
    using DB = std::decay_t<const B>;
    if constexpr (is_builtin<DA> && is_builtin<DB>) {
        static_assert(is_c_string<DA> == is_c_string<DB>, "a string cannot be compared with a number");
        return values{{-1, value_of<DA>(a), value_of<DB>(b)}};
    } else {
        shown o;
        o.operands.verdict = compare(a, b) ? 1 : 0;
        if (!o.operands.verdict) {
            o.text[0] = show(a);
            o.text[1] = show(b);
        }
        return o;
    }
}

/* A text for like(): NUL-terminated for as long as the call lasts. */
struct text_arg {
    std::string copy;
    const char *p;
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    text_arg(const char *s) : p(s) {}
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    text_arg(const std::string &s) : p(s.c_str()) {}
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    text_arg(std::string_view s) : copy(s), p(copy.c_str()) {}
};

/* The description of a check, and where the check stands. */
struct described {
    const char *fmt;
    const char *file;
    int line;
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    described(const char *fmt_, const char *file_ = __builtin_FILE(), int line_ = __builtin_LINE())
        : fmt(fmt_), file(file_), line(line_) {}
};

} // namespace tap_detail

/* `is` is also a member function of std::ctype, which a macro would break:
 * in C++ it is a function, and the check's file and line are those of its
 * call. Its description is not checked as a printf format. */
template <class A, class B, class... Values>
void is(const A &got, const B &expected, tap_detail::described d, const Values &...values) {
    auto equal = [](const auto &x, const auto &y) { return static_cast<bool>(x == y); };
    void (*const compare)(const char *, int, const char *, const tap_operands *, const char *, ...) = tap_cmp;
    compare(d.file, d.line, "==", tap_detail::prepare(got, expected, equal).c(), d.fmt, values...);
}

#define TAP_PREPARE(a, op, b)                                                                          \
    ::tap_detail::prepare((a), (b), [](const auto &tap_x, const auto &tap_y) { return static_cast<bool>(tap_x op tap_y); }).c()
#define isnt(got, expected, ...) tap_cmp(__FILE__, __LINE__, "!=", TAP_PREPARE(got, !=, expected), __VA_ARGS__)
#define cmp_ok(a, op, b, ...) tap_cmp(__FILE__, __LINE__, #op, TAP_PREPARE(a, op, b), __VA_ARGS__)
#define like(text, pattern, ...)                                                                       \
    tap_like(__FILE__, __LINE__, 1, ::tap_detail::text_arg(text).p, ::tap_detail::text_arg(pattern).p, __VA_ARGS__)
#define unlike(text, pattern, ...)                                                                     \
    tap_like(__FILE__, __LINE__, 0, ::tap_detail::text_arg(text).p, ::tap_detail::text_arg(pattern).p, __VA_ARGS__)

#endif /* C++17 */

/* Subtests: a group of points with its own plan, written indented under
 * "# Subtest: NAME" and counted as one point of the level around it. */
#ifdef __cplusplus
extern "C" {
#endif
/* Opens a subtest named by the text; returns 1, or 0 when TAP_SUBTEST does
 * not select it: then its point is written as skipped and nothing opens. */
TAP_API int subtest_start(const char *fmt, ...) TAP_PRINTF(1, 2);
/* Closes the innermost subtest; returns 1 when it passed. */
TAP_API int subtest_end(void);
/* The C++ subtest() below: runs `body(context)` as a subtest. */
TAP_API int tap_subtest_run(const char *name, void (*body)(void *), void *context);
#ifdef __cplusplus
}

#include <string>
#include <type_traits>

/* Runs `body()` as a subtest named `name` (plain text, not a format).
 * skip_all in it ends the body at once: see the README. */
template <class Body> int subtest(const char *name, Body &&body) {
    typedef typename std::remove_reference<Body>::type body_type;
    return tap_subtest_run(name, [](void *b) { (*static_cast<body_type *>(b))(); },
                           const_cast<void *>(static_cast<const void *>(&body)));
}
template <class Body> int subtest(const std::string &name, Body &&body) {
    return subtest(name.c_str(), static_cast<Body &&>(body));
}
#endif

#endif
