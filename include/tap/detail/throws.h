// SPDX-License-Identifier: MIT
//
// C++: checks that a callable throws an exception of a type, or none. They
// live in this header, compiled with the program's own exceptions: the
// library is built without them. Part of <tap/tap.h>, which alone includes it; C++11.
#ifndef TAP_DETAIL_THROWS_H
#define TAP_DETAIL_THROWS_H

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)

#include "show.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

namespace tap_detail {
namespace exceptions {

inline std::string name_of(const std::type_info *type) {
    if (!type)
        return "an exception of unknown type";
    int status = 0;
    char *readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const std::string name = readable && status == 0 ? readable : type->name();
    std::free(readable);
    return name;
}

template <class E> std::string expected_name() {
#if defined(__GXX_RTTI) || defined(__cpp_rtti)
    return name_of(&typeid(E));
#else
    return "the expected type";
#endif
}

// The exception being handled: its type, and what() when it has one.
inline std::string current() {
    const std::string name = name_of(abi::__cxa_current_exception_type());
    try {
        // cppcheck-suppress rethrowNoCurrentException ; called only from a catch handler
        throw;
    } catch (const std::exception &e) {
        printing::printer what;
        what.value(e.what());
        return name + " " + what.out;
    } catch (...) {
        return name;
    }
}

template <class... Values>
int verdict(const described &d, bool passed, const std::string &got, const std::string &expected,
             const Values &...values) {
    tap_operands o = {};
    o.verdict = passed ? 1 : 0;
    o.got.kind = o.expected.kind = TAP_KIND_SHOWN;
    o.got.as.s = got.c_str();
    o.expected.as.s = expected.c_str();
    return cmp(d.file, d.line, "==", &o, d.fmt, values...);
}

} // namespace exceptions
} // namespace tap_detail

/* Passes when the callable throws an E, or a type derived from it. */
template <class E, class F, class... Values>
int tap_throws_ok(F &&callable, const tap_detail::described &d = tap_detail::described(),
                   const Values &...values) {
    std::string got = "no exception thrown";
    bool passed = false;
    try {
        std::forward<F>(callable)();
    } catch (const tap_detail::body_left &) {
        throw; // skip_all in the callable ends the subtest's body
    } catch (const E &) {
        passed = true;
    } catch (...) {
        got = tap_detail::exceptions::current();
    }
    return tap_detail::exceptions::verdict(d, passed, got, tap_detail::exceptions::expected_name<E>(), values...);
}

/* Passes when the callable returns without throwing. */
template <class F, class... Values>
int tap_lives_ok(F &&callable, const tap_detail::described &d = tap_detail::described(),
                   const Values &...values) {
    std::string got;
    bool passed = true;
    try {
        std::forward<F>(callable)();
    } catch (const tap_detail::body_left &) {
        throw;
    } catch (...) {
        passed = false;
        got = tap_detail::exceptions::current();
    }
    return tap_detail::exceptions::verdict(d, passed, got, "no exception", values...);
}

/* Short names, as tap.h gives the comparisons theirs. */
#ifndef TAP_NO_SHORT_NAMES
template <class E, class F, class... Values>
int throws_ok(F &&callable, const tap_detail::described &d = tap_detail::described(),
                   const Values &...values) {
    return tap_throws_ok<E>(std::forward<F>(callable), d, values...);
}
template <class F, class... Values>
int lives_ok(F &&callable, const tap_detail::described &d = tap_detail::described(),
                   const Values &...values) {
    return tap_lives_ok(std::forward<F>(callable), d, values...);
}
#endif

#endif /* exceptions */

#endif
