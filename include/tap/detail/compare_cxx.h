/* SPDX-License-Identifier: MIT
 *
 * The C++ checks, from C++11 on; part of <tap/tap.h>, which alone includes it. A check is a
 * `tap_`-prefixed function here (a macro when it takes an operator), with
 * its short name in tap.h.
 *
 * A description is optional. With no values after it, it is plain text;
 * with values it is a printf format that the library fills from the values'
 * own types: a std::string or std::string_view gives its text, a value
 * with no conversion does not compile, and a conversion that does not fit
 * its value names the value instead, as "%s(int 42)". */
#ifndef TAP_DETAIL_COMPARE_CXX_H
#define TAP_DETAIL_COMPARE_CXX_H

#include <cstddef>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#if __cplusplus >= 201703L
#include <string_view>
#endif

#include "describe.h"
#include "show.h"

/* Plain text, not a format. */
#if __cplusplus >= 201703L
#define TAP_TEXT std::string_view
#else
#define TAP_TEXT const std::string &
#endif
inline void tap_ok(int passed, TAP_TEXT text) {
    text.empty() ? tap_ok(passed, nullptr) : tap_ok(passed, "%.*s", static_cast<int>(text.size()), text.data());
}
inline void tap_skip(int count, TAP_TEXT text) {
    text.empty() ? tap_skip(count, nullptr) : tap_skip(count, "%.*s", static_cast<int>(text.size()), text.data());
}
inline void tap_diag(TAP_TEXT text) { tap_diag("%.*s", static_cast<int>(text.size()), text.data()); }
inline void tap_todo_start(TAP_TEXT text) { tap_todo_start("%.*s", static_cast<int>(text.size()), text.data()); }
[[noreturn]] inline void tap_skip_all(TAP_TEXT text) {
    tap_skip_all("%.*s", static_cast<int>(text.size()), text.data());
}
[[noreturn]] inline void tap_BAIL_OUT(TAP_TEXT text) {
    tap_BAIL_OUT("%.*s", static_cast<int>(text.size()), text.data());
}
#if !defined(TAP_NO_SHORT_NAMES) && !defined(TAP_SHORT_MACROS)
inline void ok(int passed, TAP_TEXT text) { tap_ok(passed, text); }
inline void skip(int count, TAP_TEXT text) { tap_skip(count, text); }
inline void diag(TAP_TEXT text) { tap_diag(text); }
inline void todo_start(TAP_TEXT text) { tap_todo_start(text); }
[[noreturn]] inline void skip_all(TAP_TEXT text) { tap_skip_all(text); }
[[noreturn]] inline void BAIL_OUT(TAP_TEXT text) { tap_BAIL_OUT(text); }
#endif
#undef TAP_TEXT

namespace tap_detail {

/* What ends a subtest body at skip_all, where it is built with exceptions. */
struct body_left {};

template <class T>
struct is_c_string
    : std::integral_constant<bool, same<T, char *>::value || same<T, const char *>::value ||
                                       same<T, std::nullptr_t>::value> {};

/* Other object pointers compare by address. */
template <class T>
struct is_object_pointer
    : std::integral_constant<bool, std::is_pointer<T>::value && !is_c_string<T>::value &&
                                       !std::is_function<typename std::remove_pointer<T>::type>::value> {};

/* The types the library holds exactly, compared there as they are from C. */
template <class T>
struct is_builtin
    : std::integral_constant<bool, is_c_string<T>::value || is_signed_int<T>::value || is_unsigned_int<T>::value ||
                                       is_standard_float<T>::value || is_object_pointer<T>::value> {};

/* What compares with what: 1 a number, 2 a string, 4 another pointer,
 * 6 nullptr, which is either. */
template <class T>
struct class_of
    : std::integral_constant<int, same<T, std::nullptr_t>::value ? 6
                                  : is_c_string<T>::value      ? 2
                                  : is_object_pointer<T>::value ? 4
                                                                : 1> {};

/* __int128 and __float128 have no printer, and GNU modes count them as
 * arithmetic types: refused, as they are from C, rather than narrowed. */
#ifdef __SIZEOF_INT128__
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;
#else
struct int128 {};
struct uint128 {};
#endif
#ifdef __SIZEOF_FLOAT128__
__extension__ typedef __float128 float128;
#else
struct float128 {};
#endif
template <class T>
struct is_refused
    : std::integral_constant<bool, same<T, int128>::value || same<T, uint128>::value || same<T, float128>::value ||
                                       (std::is_arithmetic<T>::value && !is_builtin<T>::value)> {};

template <class T, class = void> struct printable : std::false_type {};
template <class...> struct always_void { typedef void type; };
template <class T>
struct printable<T, typename always_void<decltype(std::declval<std::ostream &>() << std::declval<const T &>())>::type>
    : std::true_type {};

inline tap_value value_of(const char *x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_STRING;
    v.as.s = x;
    return v;
}
inline tap_value value_of(std::nullptr_t) { return value_of(static_cast<const char *>(nullptr)); }
inline tap_value value_of(char x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_CHAR;
    v.as.i = x;
    return v;
}
inline tap_value value_of(float x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_FLOAT;
    v.as.d = static_cast<double>(x);
    return v;
}
template <class T> typename std::enable_if<is_object_pointer<T *>::value, tap_value>::type value_of(T *x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_POINTER;
    v.as.p = const_cast<const void *>(static_cast<const volatile void *>(x));
    return v;
}
inline tap_value value_of(long double x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_LONG_DOUBLE;
    v.ld = x;
    return v;
}
template <class T> typename std::enable_if<is_standard_float<T>::value, tap_value>::type value_of(T x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_DOUBLE;
    v.as.d = static_cast<double>(x);
    return v;
}
template <class T> typename std::enable_if<is_signed_int<T>::value, tap_value>::type value_of(T x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_INT;
    v.as.i = x;
    return v;
}
template <class T> typename std::enable_if<is_unsigned_int<T>::value, tap_value>::type value_of(T x) {
    tap_value v = tap_value();
    v.kind = TAP_KIND_UINT;
    v.as.u = x;
    return v;
}

template <class T> std::string show(const T &x, std::true_type /* printable */) {
    std::ostringstream text;
    text << '\'' << x << '\'';
    return text.str();
}
template <class T> typename std::enable_if<std::is_enum<T>::value, std::string>::type show_other(const T &x) {
    std::ostringstream text;
    text << '\'' << +static_cast<typename std::underlying_type<T>::type>(x) << '\'';
    return text.str();
}
template <class T> typename std::enable_if<!std::is_enum<T>::value, std::string>::type show_other(const T &) {
    return "<unprintable>";
}
template <class T> std::string show(const T &x, std::false_type) { return show_other(x); }
template <class T> std::string show_whole(const T &x, std::true_type /* composite */) {
    return printing::text_of(x);
}
template <class T> std::string show_whole(const T &x, std::false_type) { return show(x, printable<T>()); }
/* A text with a NUL in it prints escaped, in double quotes, as in a
 * container: raw, the NUL would end it. */
template <class T> std::string show_text(const T &x, std::true_type /* text */) {
    if (std::char_traits<char>::find(x.data(), x.size(), '\0'))
        return printing::text_of(x);
    return show_whole(x, std::false_type());
}
template <class T> std::string show_text(const T &x, std::false_type) {
    return show_whole(x, std::integral_constant<bool, printing::is_composite<T>::value>());
}
template <class T> std::string show(const T &x) {
    return show_text(x, std::integral_constant<bool, printing::category_of<T>::value == printing::c_text>());
}

struct eq; /* below, with the other relations */

/* Where two values first differ, for a failed equality only: the walk
 * compares elements with ==, which other relations may not have. */
template <class A, class B> std::string difference(const A &a, const B &b, std::true_type) {
    return printing::first_difference(a, b);
}
template <class A, class B> std::string difference(const A &, const B &, std::false_type) { return std::string(); }

/* Numbers and C strings: the library compares them. */
struct values {
    tap_operands operands;
    const tap_operands *c() const { return &operands; }
};

/* Other types, compared here; printed only when they differ. Points into
 * itself, and lives until the end of the call. */
struct shown {
    std::string text[2]; /* text[0] may go on, after a NUL, with where the values first differ */
    tap_operands operands;
    const tap_operands *c() {
        operands.got.kind = text[0].size() == std::strlen(text[0].c_str()) ? TAP_KIND_SHOWN : TAP_KIND_NOTED;
        operands.expected.kind = TAP_KIND_SHOWN;
        operands.got.as.s = text[0].c_str();
        operands.expected.as.s = text[1].c_str();
        return &operands;
    }
};

template <class A, class B>
struct both_builtin : std::integral_constant<bool, is_builtin<typename std::decay<const A>::type>::value &&
                                                       is_builtin<typename std::decay<const B>::type>::value> {};

template <class A, class B, class Compare>
typename std::enable_if<both_builtin<A, B>::value, values>::type prepare(const A &a, const B &b, Compare) {
    typedef typename std::decay<const A>::type DA;
    typedef typename std::decay<const B>::type DB;
    static_assert((class_of<DA>::value == 1) == (class_of<DB>::value == 1),
                  "tap: a string cannot be compared with a number, nor a pointer");
    static_assert((class_of<DA>::value & class_of<DB>::value) != 0,
                  "tap: a string cannot be compared with a pointer to another type");
    values v = {{-1, value_of(static_cast<DA>(a)), value_of(static_cast<DB>(b))}};
    return v;
}
template <class A, class B, class Compare>
typename std::enable_if<!both_builtin<A, B>::value, shown>::type prepare(const A &a, const B &b, Compare compare) {
    static_assert(!is_refused<typename std::decay<const A>::type>::value && !is_refused<typename std::decay<const B>::type>::value,
                  "tap: a comparison cannot take __int128, __float128 or other extended arithmetic values: "
                  "convert them to a standard type");
    shown o;
    o.operands = tap_operands();
    o.operands.verdict = compare(a, b) ? 1 : 0;
    if (!o.operands.verdict) {
        o.text[0] = show(a);
        o.text[1] = show(b);
        const std::string note = difference(a, b, std::is_same<Compare, eq>());
        if (!note.empty())
            o.text[0] += '\0' + note;
    }
    return o;
}

/* The six operators, for the types the library does not compare. */
#define TAP_RELATION(name, op)                                                                        \
    struct name {                                                                                    \
        template <class X, class Y> bool operator()(const X &x, const Y &y) const { return static_cast<bool>(x op y); } \
    };
TAP_RELATION(eq, ==)
TAP_RELATION(ne, !=)
TAP_RELATION(lt, <)
TAP_RELATION(le, <=)
TAP_RELATION(gt, >)
TAP_RELATION(ge, >=)
#undef TAP_RELATION

template <class A, class B>
struct prepared : std::conditional<both_builtin<A, B>::value, values, shown> {};

/* cmp_ok(a, op, b) reads `start() ->* a op b`: ->* binds tighter than any of
 * the six operators, so `op` applies to the left operand, which then knows
 * which of them it is. Any other operator does not compile. */
template <class A> struct left {
    const A &a;
    template <class B> typename prepared<A, B>::type operator==(const B &b) const { return prepare(a, b, eq()); }
    template <class B> typename prepared<A, B>::type operator!=(const B &b) const { return prepare(a, b, ne()); }
    template <class B> typename prepared<A, B>::type operator<(const B &b) const { return prepare(a, b, lt()); }
    template <class B> typename prepared<A, B>::type operator<=(const B &b) const { return prepare(a, b, le()); }
    template <class B> typename prepared<A, B>::type operator>(const B &b) const { return prepare(a, b, gt()); }
    template <class B> typename prepared<A, B>::type operator>=(const B &b) const { return prepare(a, b, ge()); }
};
struct start {
    template <class A> left<A> operator->*(const A &a) const {
        left<A> l = {a};
        return l;
    }
};

/* The library's entry points, called through pointers: a description the
 * library formats is one text, which the compiler cannot tell. */
template <class... V>
int cmp(const char *file, int line, const char *op, const tap_operands *operands, const char *fmt,
         const V &...values) {
    int (*const call)(const char *, int, const char *, const tap_operands *, const char *, ...) = tap_cmp;
    const typename description_of<V...>::type d(fmt, values...);
    return call(file, line, op, operands, d.fmt, d.text);
}
template <class... V>
int match(const char *file, int line, int should_match, const char *text, const char *pattern, const char *fmt,
           const V &...values) {
    int (*const call)(const char *, int, int, const char *, const char *, const char *, ...) = tap_like;
    const typename description_of<V...>::type d(fmt, values...);
    return call(file, line, should_match, text, pattern, d.fmt, d.text);
}

/* A text for like(): NUL-terminated for as long as the call lasts. */
struct text_arg {
    std::string copy;
    const char *p;
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    text_arg(const char *s) : p(s) {}
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    text_arg(const std::string &s) : p(s.c_str()) {}
#if __cplusplus >= 201703L
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    text_arg(std::string_view s) : copy(s), p(copy.c_str()) {}
#endif
};

/* The description of a check, and where the check stands: a check left
 * without one is written with none. */
struct described {
    const char *fmt;
    const char *file;
    int line;
    /* cppcheck-suppress noExplicitConstructor ; converts at the call */
    described(const char *fmt_ = nullptr, const char *file_ = __builtin_FILE(), int line_ = __builtin_LINE())
        : fmt(fmt_), file(file_), line(line_) {}
};

} // namespace tap_detail

template <class A, class B, class... V>
int tap_is(const A &got, const B &expected, const tap_detail::described &d = tap_detail::described(),
            const V &...values) {
    return tap_detail::cmp(d.file, d.line, "==", tap_detail::prepare(got, expected, tap_detail::eq()).c(), d.fmt, values...);
}
template <class A, class B, class... V>
int tap_isnt(const A &got, const B &expected, const tap_detail::described &d = tap_detail::described(),
              const V &...values) {
    return tap_detail::cmp(d.file, d.line, "!=", tap_detail::prepare(got, expected, tap_detail::ne()).c(), d.fmt, values...);
}
/* Two pointers as addresses, character pointers too. */
template <class... V>
int tap_is_ptr(const volatile void *got, const volatile void *expected,
               const tap_detail::described &d = tap_detail::described(), const V &...values) {
    const tap_detail::values v = {{-1, tap_detail::value_of(got), tap_detail::value_of(expected)}};
    return tap_detail::cmp(d.file, d.line, "==", v.c(), d.fmt, values...);
}
/* The operator is one of the six: any other does not compile. */
#define TAP_CMP_OK_D(a, op, b, ...)                                                                     \
    ::tap_detail::cmp(__FILE__, __LINE__, #op, (::tap_detail::start()->*(a)op(b)).c(), __VA_ARGS__)
#define TAP_CMP_OK_N(a, op, b)                                                                          \
    ::tap_detail::cmp(__FILE__, __LINE__, #op, (::tap_detail::start()->*(a)op(b)).c(), nullptr)
#define tap_cmp_ok(...) TAP_DESCRIBED(TAP_CMP_OK, 3, __VA_ARGS__)
template <class T, class P, class... V>
int tap_like(const T &text, const P &pattern, const tap_detail::described &d = tap_detail::described(),
              const V &...values) {
    return tap_detail::match(d.file, d.line, 1, tap_detail::text_arg(text).p, tap_detail::text_arg(pattern).p, d.fmt,
                      values...);
}
template <class T, class P, class... V>
int tap_unlike(const T &text, const P &pattern, const tap_detail::described &d = tap_detail::described(),
                const V &...values) {
    return tap_detail::match(d.file, d.line, 0, tap_detail::text_arg(text).p, tap_detail::text_arg(pattern).p, d.fmt,
                      values...);
}

#endif
