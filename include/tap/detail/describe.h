// SPDX-License-Identifier: MIT
//
// C++: the description of a check. With no values after it, it is plain
// text; with values, each goes to the library with its type, and the
// library fills the format from them (tap_describe). Part of
// <tap/tap.h>, which alone includes it; C++11.
#ifndef TAP_DETAIL_DESCRIBE_H
#define TAP_DETAIL_DESCRIBE_H

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#if __cplusplus >= 201703L
#include <string_view>
#endif

#include "show.h"

namespace tap_detail {

// Turns a check's description and the values after it into one format and one text argument, ready
// for a printf-style call. Traits sort each value's type into a category, arg_of uses that
// category as a tag to choose an arg_as overload, and the resulting tap_arg array goes to
// tap_describe. Which holder does the work is settled at compile time by whether there are values.
// The holders and the tap_args borrow pointers, so the values must live through the formatting and
// the holder until the call that uses fmt and text returns.
template <class T, class U> struct same : std::is_same<typename std::remove_cv<T>::type, U> {};

// Plain char and wchar_t fall here or in is_unsigned_int by the platform's signedness, never in
// both. Enums match neither and need their own category.
template <class T>
struct is_signed_int
    : std::integral_constant<bool, same<T, signed char>::value || same<T, short>::value || same<T, int>::value ||
                                       same<T, long>::value || same<T, long long>::value ||
                                       (same<T, char>::value && std::is_signed<char>::value) ||
                                       (same<T, wchar_t>::value && std::is_signed<wchar_t>::value)> {};
template <class T>
struct is_unsigned_int
    : std::integral_constant<bool, same<T, bool>::value || same<T, unsigned char>::value ||
                                       same<T, unsigned short>::value || same<T, unsigned>::value ||
                                       same<T, unsigned long>::value || same<T, unsigned long long>::value ||
                                       (same<T, char>::value && !std::is_signed<char>::value) ||
                                       (same<T, wchar_t>::value && !std::is_signed<wchar_t>::value) ||
                                       same<T, char16_t>::value || same<T, char32_t>::value
#ifdef __cpp_char8_t
                                       || same<T, char8_t>::value
#endif
                                   > {};
template <class T>
struct is_standard_float
    : std::integral_constant<bool, same<T, float>::value || same<T, double>::value || same<T, long double>::value> {};

/* A description's values go to the library with their types, which decide
 * how each prints: a conversion never reads a value as another type. */
template <class T> const char *type_name() { return "enum"; }
#define TAP_TYPE_NAME(T)                                                                              \
    template <> inline const char *type_name<T>() { return #T; }
TAP_TYPE_NAME(bool) TAP_TYPE_NAME(char) TAP_TYPE_NAME(signed char) TAP_TYPE_NAME(unsigned char)
TAP_TYPE_NAME(short) TAP_TYPE_NAME(unsigned short) TAP_TYPE_NAME(int) TAP_TYPE_NAME(unsigned)
TAP_TYPE_NAME(long) TAP_TYPE_NAME(unsigned long) TAP_TYPE_NAME(long long) TAP_TYPE_NAME(unsigned long long)
TAP_TYPE_NAME(wchar_t) TAP_TYPE_NAME(char16_t) TAP_TYPE_NAME(char32_t)
#ifdef __cpp_char8_t
TAP_TYPE_NAME(char8_t)
#endif
TAP_TYPE_NAME(float) TAP_TYPE_NAME(double) TAP_TYPE_NAME(long double)
#undef TAP_TYPE_NAME

enum { a_none, a_signed, a_unsigned, a_enum, a_float, a_text, a_null, a_pointer };
// The first match wins. Function pointers and class types that are not text end as a_none, which
// arg_of rejects.
template <class T, class U = typename std::remove_cv<T>::type>
struct arg_category
    : std::integral_constant<int, is_signed_int<U>::value       ? a_signed
                                  : is_unsigned_int<U>::value   ? a_unsigned
                                  : std::is_enum<U>::value      ? a_enum
                                  : is_standard_float<U>::value ? a_float
                                  : printing::is_text<U>::value ? a_text
                                  : same<U, std::nullptr_t>::value ? a_null
                                  : (std::is_pointer<U>::value &&
                                     !std::is_function<typename std::remove_pointer<U>::type>::value) ||
                                          std::is_array<U>::value
                                      ? a_pointer
                                      : a_none> {};
// Makes the category number a type, so overload resolution instantiates just the arg_as body that
// compiles for the value.
template <int C> struct arg_tag {};

// Starts from a zeroed tap_arg, so whatever the caller does not set stays zero. The size is the
// value's width for numbers, the length for text and the largest size_t where no length is known.
inline tap_arg arg_made(int kind, std::size_t size, const char *type) {
    tap_arg a = tap_arg();
    a.value.kind = kind;
    a.size = size;
    a.type = type;
    return a;
}
// The stored integer no longer shows its original width, so sizeof(T) keeps it: a short of -1 goes
// as TAP_KIND_INT, size 2, "short".
template <class T> tap_arg arg_as(const T &x, arg_tag<a_signed>) {
    tap_arg a = arg_made(same<T, char>::value ? TAP_KIND_CHAR : TAP_KIND_INT, sizeof(T), type_name<T>());
    a.value.as.i = x;
    return a;
}
template <class T> tap_arg arg_as(const T &x, arg_tag<a_unsigned>) {
    tap_arg a = arg_made(same<T, char>::value ? TAP_KIND_CHAR : TAP_KIND_UINT, sizeof(T), type_name<T>());
    a.value.as.u = x;
    return a;
}
// Kind and size come from the underlying type, then the name is replaced: an enum over unsigned
// char holding 3 goes as TAP_KIND_UINT, size 1, "enum".
template <class T> tap_arg arg_as(const T &x, arg_tag<a_enum>) {
    typedef typename std::underlying_type<T>::type U;
    tap_arg a = arg_as(static_cast<U>(x), arg_tag<std::is_signed<U>::value ? a_signed : a_unsigned>());
    a.type = "enum";
    return a;
}
template <class T> tap_arg arg_as(const T &x, arg_tag<a_float>) {
    const bool is_long = same<T, long double>::value;
    tap_arg a = arg_made(is_long ? TAP_KIND_LONG_DOUBLE : same<T, float>::value ? TAP_KIND_FLOAT : TAP_KIND_DOUBLE,
                         sizeof(T), type_name<T>());
    // An ordinary if, so both branches must compile for each floating type, hence the casts. A
    // long double has its own field because a double could lose precision.
    if (is_long)
        a.value.ld = static_cast<long double>(x);
    else
        a.value.as.d = static_cast<double>(x);
    return a;
}
template <class... P> const char *text_name(const std::basic_string<char, P...> &) { return "std::string"; }
#if __cplusplus >= 201703L
template <class P> const char *text_name(const std::basic_string_view<char, P> &) { return "std::string_view"; }
#endif
// A string_view need not end in NUL, so its length travels with the borrowed pointer.
template <class T> tap_arg arg_as(const T &x, arg_tag<a_text>) {
    tap_arg a = arg_made(TAP_KIND_STRING, x.size(), text_name(x));
    a.value.as.s = x.data();
    return a;
}
// The value stays null from arg_made, so nullptr goes as a null C string.
template <class T> tap_arg arg_as(const T &, arg_tag<a_null>) {
    return arg_made(TAP_KIND_STRING, static_cast<std::size_t>(-1), "nullptr_t");
}
// The literal "abc" deduces T as char[4]; decaying const T rather than T keeps the const, giving
// "const char *". Pointers to signed or unsigned char go as plain pointers, not strings.
template <class T> tap_arg arg_as(const T &x, arg_tag<a_pointer>) {
    typedef typename std::decay<const T>::type P;
    const bool chars = same<typename std::remove_pointer<P>::type, char>::value;
    const bool constant = std::is_const<typename std::remove_pointer<P>::type>::value;
    tap_arg a = arg_made(chars ? TAP_KIND_STRING : TAP_KIND_POINTER, static_cast<std::size_t>(-1),
                         !chars ? "pointer" : constant ? "const char *" : "char *");
    // The static_cast accepts a pointee with any qualifiers, and the const_cast then drops
    // volatile, which static_cast cannot do.
    a.value.as.p = const_cast<const void *>(static_cast<const volatile void *>(static_cast<P>(x)));
    return a;
}
template <class T> tap_arg arg_as(const T &, arg_tag<a_none>) { return tap_arg(); } /* refused below */
template <class T> tap_arg arg_of(const T &x) {
    static_assert(arg_category<T>::value != a_none,
                  "tap: a value after a description must have a printf conversion: a number, a character, an "
                  "enum, a pointer, a C string, std::string or std::string_view; this one has none");
    return arg_as(x, arg_tag<arg_category<T>::value>());
}

/* With no values after it, a description is plain text: the format "%s"
 * when it holds a '%', else itself, which formats the same and faster. */
inline const char *plain(const char *fmt) { return fmt && std::strchr(fmt, '%') ? "%s" : fmt; }
// "50% done" gives fmt "%s" with itself as text; "adds up" becomes the format, and printf rules
// ignore the extra argument. A null description leaves both pointers null.
struct plain_text {
    const char *fmt, *text;
    explicit plain_text(const char *f) : fmt(plain(f)), text(f) {}
};
/* With values, the text the library formats from them, then plain text. */
class formatted {
  public:
    // text points into small_ or large_ of this same object, so a copy would still refer to the
    // original's buffer.
    const char *fmt, *text;
    template <class... V> explicit formatted(const char *f, const V &...values) : fmt("%s"), text(small_) {
        // cppcheck-suppress unusedScopedObject ; an array of the values, not a temporary
        const tap_arg args[] = {arg_of(values)...};
        const std::size_t n = tap_describe(small_, sizeof small_, f, args, sizeof...(V));
        // tap_describe returns the full length without the NUL: 255 characters fit in small_,
        // while 256 need a second pass into large_.
        if (n >= sizeof small_) {
            large_.resize(n);
            // The extra byte is for the NUL, which lands on the string's own terminator.
            tap_describe(&large_[0], n + 1, f, args, sizeof...(V));
            text = large_.c_str();
        }
        // Must follow the final choice of text. The result can itself hold a '%', as "%d%%" with
        // 50 gives "50%", and must not be read as a format again.
        fmt = plain(text);
    }

  private:
    char small_[256];
    std::string large_;
};
template <class... V> struct description_of { typedef formatted type; };
// An empty pack must not reach formatted, whose args array would have no elements.
template <> struct description_of<> { typedef plain_text type; };

} // namespace tap_detail

#endif
