// SPDX-License-Identifier: MIT
// Test programs for what only C++ has: containers and composites printed and
// compared, characters, and exceptions. `#line` fixes the lines the
// diagnostics name.
#include "programs.h"

#include "tap/tap.h"

#include <array>
#include <cstdlib>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

void containers_pass() {
    const std::vector<int> v = {1, 2, 3};
    plan(9);
    // The preprocessor splits macro arguments at commas inside braces and angle brackets, so such
    // values stand in parentheses of their own.
    is(v, (std::vector<int>{1, 2, 3}), "vector");
    is((std::array<int, 2>{{4, 5}}), (std::array<int, 2>{{4, 5}}), NULL);
    is((std::map<std::string, int>{{"a", 1}}), (std::map<std::string, int>{{"a", 1}}), NULL);
    isnt(v, (std::vector<int>{1, 2}), NULL);
    // Order is lexicographic: {1, 2, 3} is less than {1, 3} because 2 < 3 at index 1, though it is
    // longer.
    cmp_ok(v, <, (std::vector<int>{1, 3}), NULL);
    is(std::make_pair(1, std::string("x")), std::make_pair(1, std::string("x")), NULL);
    is(std::optional<int>(), std::optional<int>(), "nullopt");
    is((std::vector<std::vector<int>>{}), (std::vector<std::vector<int>>{}), "empty");
    is('y', 'y', NULL);
    std::exit(exit_status());
}

void containers_fail() {
    const std::vector<int> v = {1, 2, 3, 4};
    std::vector<int> big(1000), other(1000);
    for (int i = 0; i < 1000; ++i)
        big[i] = other[i] = i;
    // Far beyond the elements that get printed, so both texts look the same and only the note on
    // the first difference tells them apart.
    other[500] = -1;
#line 4000 "checks_cxx.cpp"
    is(v, (std::vector<int>{1, 2, 3, 5}), "vector");
    is(v, (std::vector<int>{1, 2, 3}), NULL);
    is((std::map<std::string, int>{{"a", 1}, {"b", 2}}), (std::map<std::string, int>{{"a", 1}, {"b", 3}}), NULL);
    is((std::vector<std::vector<int>>{{1, 2}, {3, 4}}), (std::vector<std::vector<int>>{{1, 2}, {3, 5}}), NULL);
    is(std::make_tuple(1, std::string("a\nb"), 'c'), std::make_tuple(1, std::string("a\tb"), 'c'), NULL);
    is(std::optional<int>(3), std::optional<int>(), NULL);
    is(big, other, "long");
    cmp_ok((std::list<std::string>{"x"}), >, (std::list<std::string>{"y"}), NULL);
    is((std::set<char>{'a', '\n'}), (std::set<char>{'a'}), NULL);
    is((std::vector<std::pair<int, double>>{{1, 0.5}}), (std::vector<std::pair<int, double>>{{1, 0.25f}}), NULL);
    is((std::vector<unsigned char>{65}), (std::vector<unsigned char>{66}), NULL);
    is((std::vector<const char *>{nullptr}), (std::vector<const char *>{"x"}), NULL);
    is(std::vector<int>(), (std::vector<int>{1}), "empty");
}

void characters() {
    const std::string s = "xyz";
#line 4100 "checks_cxx.cpp"
    is(s[0], 'y', "first letter");
    is('\n', '\t', NULL);
    is((signed char)65, (signed char)66, NULL);
    is(0.1f, 0.2f, NULL);
}

// Kinds 1 to 3 throw, with 2 carrying a line break in its message and 3 a type that has no
// message; any other kind returns normally.
int thrower(int kind) {
    if (kind == 1)
        throw std::out_of_range("index 7");
    if (kind == 2)
        throw std::invalid_argument("bad\nvalue");
    if (kind == 3)
        throw 42;
    return kind;
}

void exceptions() {
    plan(8);
    throws_ok<std::out_of_range>([] { thrower(1); }, "out of range");
    // std::out_of_range derives from std::logic_error, so a base class matches.
    // std::invalid_argument is its sibling, which is why kind 2 fails as the wrong type below.
    throws_ok<std::logic_error>([] { thrower(1); }, "derived");
    tap_throws_ok<int>([] { thrower(3); }, NULL);
    lives_ok([] { thrower(0); }, "lives %d", 1);
#line 4200 "checks_cxx.cpp"
    throws_ok<std::out_of_range>([] { thrower(2); }, "wrong type");
    throws_ok<std::out_of_range>([] { thrower(0); }, NULL);
    lives_ok([] { thrower(1); }, "dies");
    tap_lives_ok([] { thrower(3); }, NULL);
    std::exit(exit_status());
}

void exceptions_in_todo() {
    plan(1);
    todo_start("later");
#line 4300 "checks_cxx.cpp"
    throws_ok<std::runtime_error>([] {}, NULL);
    todo_end();
    std::exit(exit_status());
}

} // namespace

// Outside the unnamed namespace and extern "C", because a const object would otherwise be local to
// its source and the tables in cases.c could not refer to it. The functions can stay local, as
// they are reached through pointers.
extern "C" const struct program cxx_check_programs[] = {
    {"containers_pass", containers_pass},
    {"containers_fail", containers_fail},
    {"characters", characters},
    {"exceptions", exceptions},
    {"exceptions_in_todo", exceptions_in_todo},
    {NULL, NULL},
};
