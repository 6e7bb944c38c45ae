// SPDX-License-Identifier: MIT
//
// C++: how the comparisons print values the library does not know itself —
// containers, maps, pairs, tuples, optionals, nested ones — and where two of
// them first differ. Part of <tap/tap.h>, which alone includes it; C++11.
#ifndef TAP_DETAIL_SHOW_H
#define TAP_DETAIL_SHOW_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#if __cplusplus >= 201703L
#include <optional>
#include <string_view>
#endif

namespace tap_detail {
namespace printing {

// Turns values of types known at compile time into readable text and names the spot where two of
// them part. Traits sort a type into one category, and that category, passed as an empty tag
// object, picks the overload that handles the value. The printer appends to a single string and
// calls itself for nested values, so the length limit in its container loop sees all text written
// so far. The differ walks two values of the same composite category side by side, building a path
// as it descends, and uses the printer for the texts at the end of that path.
template <class...> struct make_void { typedef void type; };

// Asks for std::begin and std::end on a const T, so arrays count as ranges but plain pointers do
// not, nor do types whose begin() is not const.
template <class T, class = void> struct has_range : std::false_type {};
template <class T>
struct has_range<T, typename make_void<decltype(std::begin(std::declval<const T &>())),
                                       decltype(std::end(std::declval<const T &>()))>::type> : std::true_type {};

// A nested mapped_type is what tells a map from a set; it matters only together with is_container.
template <class T, class = void> struct has_mapped : std::false_type {};
template <class T> struct has_mapped<T, typename make_void<typename T::mapped_type>::type> : std::true_type {};

template <class T, class = void> struct has_output : std::false_type {};
template <class T>
struct has_output<T, typename make_void<decltype(std::declval<std::ostream &>() << std::declval<const T &>())>::type>
    : std::true_type {};

// The pair, tuple, optional and text traits match exact types, so a const type must lose its
// qualifier first, as category_of does with U.
template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T> struct is_tuple : std::false_type {};
template <class... T> struct is_tuple<std::tuple<T...>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
#if __cplusplus >= 201703L
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
#endif

// Strings of char only. A std::wstring therefore counts as a container, and its elements print as
// numbers.
template <class T> struct is_text : std::false_type {};
template <class... P> struct is_text<std::basic_string<char, P...>> : std::true_type {};
#if __cplusplus >= 201703L
template <class P> struct is_text<std::basic_string_view<char, P>> : std::true_type {};
#endif

template <class T> struct element_of {
    typedef typename std::decay<decltype(*std::begin(std::declval<const T &>()))>::type type;
};

// A range of itself (a filesystem path) prints as a whole, not by element.
template <class T, bool = has_range<T>::value> struct is_container : std::false_type {};
// Chosen only for ranges, so element_of is never instantiated for a type that has no begin.
// Without the comparison with T itself, a type whose elements are of its own type would recurse
// without end.
template <class T>
struct is_container<T, true>
    : std::integral_constant<bool, !is_text<T>::value && !std::is_same<typename element_of<T>::type, T>::value &&
                                       !std::is_same<typename std::remove_extent<T>::type, char>::value> {};

enum category {
    c_bool, c_char, c_number, c_float, c_cstring, c_text, c_null, c_pointer, c_optional, c_pair, c_tuple,
    c_map, c_container, c_enum, c_output, c_other
};

// The first match wins, so the order is part of the meaning: bool and char are integral too and
// must come before c_number, and char pointers before c_pointer. Containers and enums come before
// c_output, so they print this header's way even when they have an operator<<. Function pointers
// are kept out of c_pointer because they do not convert to a void pointer.
template <class T> struct category_of {
    typedef typename std::remove_cv<T>::type U;
    // Decay turns a char array into a char pointer, which makes string literals c_cstring; U keeps
    // the array type, so an int[3] can still be a container.
    typedef typename std::decay<T>::type D;
    static const int value =
        std::is_same<U, bool>::value ? c_bool
        : std::is_same<U, char>::value ? c_char
        : std::is_integral<U>::value ? c_number
        : std::is_floating_point<U>::value ? c_float
        : std::is_same<D, char *>::value || std::is_same<D, const char *>::value ? c_cstring
        : is_text<U>::value ? c_text
        : std::is_same<U, std::nullptr_t>::value ? c_null
        : std::is_pointer<U>::value && !std::is_function<typename std::remove_pointer<U>::type>::value ? c_pointer
        : is_optional<U>::value ? c_optional
        : is_pair<U>::value ? c_pair
        : is_tuple<U>::value ? c_tuple
        : is_container<U>::value && has_mapped<U>::value ? c_map
        : is_container<U>::value ? c_container
        : std::is_enum<U>::value ? c_enum
        : has_output<U>::value ? c_output
        : c_other;
};

// Printed by this header rather than by the library or operator<<.
template <class T> struct is_composite {
    static const int c = category_of<T>::value;
    static const bool value = c == c_optional || c == c_pair || c == c_tuple || c == c_map || c == c_container;
};

// Overloads on this type stand in for a compile-time if, which C++11 lacks: only the body chosen
// for T is instantiated, so the others may use members T does not have.
template <int C> struct tag {};

// Past this many bytes, a container's further elements are cut.
const std::size_t width = 100;

struct printer {
    std::string out;

    // Works from a length, not a terminator, so zero bytes inside a string show as \0 instead of
    // ending it.
    void escaped(const char *s, std::size_t n, char quote) {
        out += quote;
        for (std::size_t i = 0; i < n; ++i)
            character(s[i], quote);
        out += quote;
    }
    void character(char c, char quote) {
        // Where char is signed, a byte such as 0xE9 is negative: it would pass the test for
        // control characters and print as more than two hex digits.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\0': out += "\\0"; return;
        case '\\': out += "\\\\"; return;
        default: break;
        }
        // Only the enclosing quote is escaped, so an apostrophe stays plain inside a double-quoted
        // string. Bytes from 0x80 up pass through in strings, which keeps UTF-8 readable, but
        // become \x escapes in a single char, where one byte cannot be a whole UTF-8 character.
        if (c == quote) {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f || (quote == '\'' && u >= 0x80)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    // The fewest digits that read back as the same value.
    template <class F> void floating(F v) {
        // NaN is not equal to itself, so the loop below never runs for it and this initial text
        // stands.
        char digits[64] = "nan";
        const bool is_long = std::is_same<F, long double>::value;
        // Tries one significant digit, then two, and so on: 0.5 stops at once as 0.5, and 100.0
        // also stops at once, as 1e+02. The upper bounds depend on the precision of the type.
        for (int n = 1; v == v && n <= (is_long ? 21 : std::is_same<F, float>::value ? 9 : 17); ++n) {
            std::snprintf(digits, sizeof digits, "%.*Lg", n, static_cast<long double>(v));
            // The cast back to F matters: 0.1f differs from 0.1 read as a long double, and without
            // the cast it would run on to 0.100000001.
            if (static_cast<F>(std::strtold(digits, nullptr)) == v)
                break;
        }
        out += digits;
    }

    template <class T> void value(const T &x) { value(x, tag<category_of<T>::value>()); }

    template <class T> void value(const T &x, tag<c_bool>) { out += x ? "true" : "false"; }
    template <class T> void value(const T &x, tag<c_char>) {
        out += '\'';
        character(x, '\'');
        out += '\'';
    }
    template <class T> void value(const T &x, tag<c_number>) {
        std::ostringstream s;
        s << +x; // signed and unsigned char as numbers
        out += s.str();
    }
    template <class T> void value(const T &x, tag<c_float>) { floating(x); }
    // Char arrays arrive here as pointers, so they must be zero-terminated. A null pointer prints
    // without quotes, which sets it apart from the string "NULL".
    void value(const char *x, tag<c_cstring>) {
        if (x)
            escaped(x, std::char_traits<char>::length(x), '"');
        else
            out += "NULL";
    }
    template <class T> void value(const T &x, tag<c_text>) { escaped(x.data(), x.size(), '"'); }
    template <class T> void value(const T &, tag<c_null>) { out += "NULL"; }
    template <class T> void value(const T &x, tag<c_pointer>) {
        if (!x)
            return static_cast<void>(out += "NULL");
        char hex[32];
        // The cast to a const volatile void pointer accepts an object pointer with any qualifiers.
        std::snprintf(hex, sizeof hex, "%p", static_cast<const volatile void *>(x));
        out += hex;
    }
    template <class T> void value(const T &x, tag<c_optional>) {
        if (x)
            value(*x);
        else
            out += "nullopt";
    }
    template <class T> void value(const T &x, tag<c_pair>) {
        out += '(';
        value(x.first);
        out += ", ";
        value(x.second);
        out += ')';
    }
    template <std::size_t I, std::size_t N> struct tuple_elements {
        template <class T> static void print(printer &p, const T &x) {
            if (I > 0)
                p.out += ", ";
            p.value(std::get<I>(x));
            tuple_elements<I + 1, N>::print(p, x);
        }
    };
    template <std::size_t N> struct tuple_elements<N, N> {
        template <class T> static void print(printer &, const T &) {}
    };
    template <class T> void value(const T &x, tag<c_tuple>) {
        out += '(';
        tuple_elements<0, std::tuple_size<T>::value>::print(*this, x);
        out += ')';
    }
    template <class E> void element(const E &e, tag<c_map>) {
        value(e.first);
        out += ": ";
        value(e.second);
    }
    template <class E> void element(const E &e, tag<c_container>) { value(e); }
    // An element longer than the width is cut there too, and said so.
    void cut_long(std::size_t start, std::size_t index, std::string &notes) {
        // Start is where the element's text begins, after the separator, so each element has the
        // full width to itself.
        const std::size_t length = out.size() - start;
        if (length <= width)
            return;
        std::size_t end = start + width;
        // The byte at end is the first one to be dropped. If it is a continuation byte, the cut
        // would split a character, so end moves back to the lead byte: with a two-byte character
        // at offsets 99 and 100, the cut falls at 99. The index is valid because the text is
        // longer than width.
        while (end > start && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) // not inside a UTF-8 character
            --end;
        out.resize(end);
        out += "...";
        // Notes are gathered apart from the text so that they follow the closing brace instead of
        // standing among the elements.
        notes += " (element " + std::to_string(index) + " cut at " + std::to_string(end - start) + " of " +
                 std::to_string(length) + " bytes)";
    }
    template <class T, int C> void elements(const T &x, tag<C> kind) {
        out += '{';
        std::size_t count = 0;
        bool cut = false;
        std::string notes;
        for (typename std::decay<decltype(std::begin(x))>::type i = std::begin(x); i != std::end(x); ++i, ++count) {
            // After the cut the loop runs on only to count the elements for the total.
            if (cut)
                continue;
            // Measures the whole output, including text before this container, yet the first
            // element is always shown. For the integers 0 to 999, 27 is written at 97 bytes and
            // brings the text to 101, so the next step cuts, giving "27, ...} (1000 elements)".
            if (count > 0 && out.size() >= width) {
                out += ", ...";
                cut = true;
                continue;
            }
            if (count > 0)
                out += ", ";
            const std::size_t start = out.size();
            element(*i, kind);
            cut_long(start, count, notes);
        }
        out += '}';
        if (cut)
            out += " (" + std::to_string(count) + " elements)";
        out += notes;
    }
    template <class T> void value(const T &x, tag<c_map> kind) { elements(x, kind); }
    template <class T> void value(const T &x, tag<c_container> kind) { elements(x, kind); }
    // The underlying type goes through the category choice again, so an enum based on char prints
    // as a quoted character and one based on int as a number.
    template <class T> void value(const T &x, tag<c_enum>) {
        value(static_cast<typename std::underlying_type<T>::type>(x));
    }
    template <class T> void value(const T &x, tag<c_output>) {
        // A stream of its own for each value keeps formatting flags set by one operator<< from
        // reaching the next value.
        std::ostringstream s;
        s << x;
        out += s.str();
    }
    template <class T> void value(const T &, tag<c_other>) { out += "<unprintable>"; }
};

// A fresh printer means the width limit starts from zero for each text.
template <class T> std::string text_of(const T &x) {
    printer p;
    p.value(x);
    return p.out;
}

// Where two values first differ, as "first difference at PATH: got X,
// expected Y", or "" when there is no path to name (two scalars).
struct differ {
    // Stays empty until a difference with a path, or a difference in size, is found.
    std::string note;

    template <class A, class B> void report(const std::string &path, const A &a, const B &b) {
        note = "first difference at " + path + ": got " + text_of(a) + ", expected " + text_of(b);
    }

    template <class A, class B> void at(const std::string &path, const A &a, const B &b) {
        // Descends only when both sides share a composite category; the types may differ, so a
        // vector and a list are compared by element. Otherwise the c_other tag selects the general
        // overload, which reports the two values whole.
        const int ca = category_of<A>::value, cb = category_of<B>::value;
        at(path, a, b, tag<ca == cb && is_composite<A>::value ? ca : c_other>());
    }
    template <class A, class B, int C> void at(const std::string &path, const A &a, const B &b, tag<C>) {
        if (!path.empty())
            report(path, a, b);
    }
    // An optional adds nothing to the path. When only one side holds a value there is nothing to
    // descend into, so the optionals themselves are reported, or nothing at the top level.
    template <class A, class B> void at(const std::string &path, const A &a, const B &b, tag<c_optional>) {
        if (a && b)
            at(path, *a, *b);
        else if (!path.empty())
            report(path, a, b);
    }
    // Expects pairs already known to differ: when the first members are equal, the second ones are
    // taken as the difference without a comparison.
    template <class A, class B> void at(const std::string &path, const A &a, const B &b, tag<c_pair>) {
        if (!(a.first == b.first))
            at(path + ".first", a.first, b.first);
        else
            at(path + ".second", a.second, b.second);
    }
    template <std::size_t I, std::size_t N> struct tuple_elements {
        template <class A, class B> static void find(differ &d, const std::string &path, const A &a, const B &b) {
            // Written as a negated == so that element types need no operator!=. A NaN counts as
            // different even from itself.
            if (!(std::get<I>(a) == std::get<I>(b)))
                d.at(path + "<" + std::to_string(I) + ">", std::get<I>(a), std::get<I>(b));
            else
                tuple_elements<I + 1, N>::find(d, path, a, b);
        }
    };
    template <std::size_t N> struct tuple_elements<N, N> {
        template <class A, class B> static void find(differ &, const std::string &, const A &, const B &) {}
    };
    template <class A, class B> void at(const std::string &path, const A &a, const B &b, tag<c_tuple>) {
        tuple_elements<0, std::tuple_size<A>::value>::find(*this, path, a, b);
    }
    // With equal keys the path gains the key as printed, and the search goes on in the mapped
    // values, as in ["a"] for a string key. With different keys the whole entries are reported,
    // under the key of the got side.
    template <class E, class F> void element(const std::string &path, std::size_t, const E &x, const F &y, tag<c_map>) {
        if (x.first == y.first)
            at(path + "[" + text_of(x.first) + "]", x.second, y.second);
        else
            report(path + "[" + text_of(x.first) + "]", x, y);
    }
    template <class E, class F>
    void element(const std::string &path, std::size_t i, const E &x, const F &y, tag<c_container>) {
        at(path + "[" + std::to_string(i) + "]", x, y);
    }
    template <class A, class B, int C> void ranges(const std::string &path, const A &a, const B &b, tag<C> kind) {
        typename std::decay<decltype(std::begin(a))>::type i = std::begin(a);
        typename std::decay<decltype(std::begin(b))>::type j = std::begin(b);
        std::size_t n = 0;
        // Walks both in step and stops at the first unequal pair, so a differing element is
        // reported in preference to a difference in size: {1, 2, 3} against {1, 9} names [1].
        for (; i != std::end(a) && j != std::end(b); ++i, ++j, ++n)
            if (!(*i == *j))
                return element(path, n, *i, *j, kind);
        if (i == std::end(a) && j == std::end(b))
            return;
        // One range is a prefix of the other here. The n elements already passed plus those left
        // give each size: for {1, 2, 3} against {1, 2}, n is 2, so got is 2 + 1 and expected 2 +
        // 0.
        const std::size_t got = n + static_cast<std::size_t>(std::distance(i, std::end(a)));
        const std::size_t expected = n + static_cast<std::size_t>(std::distance(j, std::end(b)));
        note = "sizes differ" + (path.empty() ? std::string() : " at " + path) + ": got " + std::to_string(got) +
               " elements, expected " + std::to_string(expected);
    }
    template <class A, class B> void at(const std::string &path, const A &a, const B &b, tag<c_map> kind) {
        ranges(path, a, b, kind);
    }
    template <class A, class B> void at(const std::string &path, const A &a, const B &b, tag<c_container> kind) {
        ranges(path, a, b, kind);
    }
};

// Starts with an empty path, which marks the top level. A vector holding the pair (1, 2) against
// one holding (1, 3) gives "first difference at [0].second: got 2, expected 3".
template <class A, class B> std::string first_difference(const A &a, const B &b) {
    differ d;
    d.at(std::string(), a, b);
    return d.note;
}

} // namespace printing
} // namespace tap_detail

#endif
