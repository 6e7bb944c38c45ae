// SPDX-License-Identifier: MIT
// Test programs for what only C++ has: its own types in comparisons, and
// plain strings for the operations' texts.
#include "programs.h"

#include "tap/tap.h"

#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class colour { red, green };
std::ostream &operator<<(std::ostream &os, colour c) { return os << (c == colour::red ? "red" : "green"); }

enum class size { small = 1, large = 2 };

struct point {
    int x, y;
    bool operator==(const point &o) const { return x == o.x && y == o.y; }
    bool operator!=(const point &o) const { return !(*this == o); }
};
std::ostream &operator<<(std::ostream &os, const point &p) { return os << '(' << p.x << ", " << p.y << ')'; }

struct opaque {
    int v;
    bool operator==(const opaque &o) const { return v == o.v; }
};

void own_types() {
    const std::string abc = "abc";
    const char *none = nullptr;
    plan(10);
    is(abc, "abc", "std::string with a literal");
    is(std::string_view("abc"), abc, NULL);
    isnt(abc, "abd", NULL);
    cmp_ok(abc, <, std::string("abd"), NULL);
    is(none, nullptr, "nullptr is NULL");
    like(abc, std::string("^a"), NULL);
#line 2000 "compare_cxx.cpp"
    is(colour::red, colour::green, "colours");
    is(size::small, size::large, NULL);
    is((point{1, 2}), (point{1, 3}), NULL);
    is(opaque{1}, opaque{2}, NULL);
    exit(exit_status());
}

void plain_texts() {
    plan(4);
    ok(true, std::string("plain %d text"));
    ok(false, std::string_view(""));
    skip(1, std::string("why %s"));
    diag(std::string("a note"));
    todo_start(std::string("later"));
    ok(0, std::string_view("in todo"));
    todo_end();
    BAIL_OUT(std::string("done %s"));
}

void plain_skip_all() { skip_all(std::string("no %s")); }

enum plain_enum { first = 7 };

/* Each value prints by its own type; a conversion that does not fit its
 * value names the value instead, and the run goes on. */
void safe_descriptions() {
    const std::vector<int> v{1, 2, 3};
    const std::string name = "widget";
    const char *none = nullptr;
    plan(23);
    is(v.size(), 3u, "size %s", 42);
    is(1, 1, "of %s", name);
    is(1, 1, "of %s and %s", std::string_view("a view"), "a literal");
    is(1, 1, "%d %i %u %x %X %o %c", -1, 2u, -1, 255, 255u, 8, 'A');
    is(1, 1, "%5.2f|%-6s|%e|%g|%Lg", 2.5, "ab", 1.5f, 0.1, 0.5L);
    is(1, 1, "%ld %hhd %zu %lld", 5, 300, v.size(), first);
    is(1, 1, "%*d|%.*s|%-*s|", 4, 7, 2, name, 3, "x");
    is(1, 1, "%d %s %f %c", "text", 1.5, 3, 2.5);
    is(1, 1, "%p", 42);
    is(1, 1, "%s %d", none, true);
    is(1, 1, "%d and %s", 1);
    is(1, 1, "extra", 5, name);
    is(1, 1, "%n %y 100%%", static_cast<int *>(nullptr));
    is(1, 1, "%s", std::string("a\0b", 3));
    is(1, 1, "%d", -9223372036854775807LL - 1);
    is(1, 1, "%u %x", static_cast<unsigned long long>(-1), static_cast<signed char>(-1));
    isnt(1, 2, "isnt %s", name);
    cmp_ok(1, <, 2, "cmp_ok %s", name);
    like(name, "w", "like %s", 1);
    is_near(1.0, 1.0, 0.1, "near %s", name);
    is_mem("a", "a", 1, "mem %s", name);
    lives_ok([] {}, "lives %s", name);
#line 2100 "compare_cxx.cpp"
    is(v.size(), 4u, "size %s", 42);
    exit(exit_status());
}

/* A text with a NUL prints escaped, and not like the text of a backslash
 * and a zero; a long element of a container is cut, with a note. */
void texts_shown() {
    plan(4);
#line 2200 "compare_cxx.cpp"
    is(std::string("a\0b", 3), std::string("a\0c", 3));
    is(std::string("a\\0b"), std::string("a\0b", 3));
    is(std::vector<std::string>{std::string(150, 'x')}, std::vector<std::string>{"y"});
    is(std::vector<std::string>{"a", std::string(98, 'z') + "\xc3\xa9" + std::string(30, 'z')}, std::vector<std::string>{"a"});
    exit(exit_status());
}

/* The description is optional in C++'s own checks. */
void cxx_no_descriptions() {
    plan(4);
    lives_ok([] {});
    throws_ok<int>([] { throw 1; });
    tap_lives_ok([] {});
#line 2300 "compare_cxx.cpp"
    lives_ok([] { throw 2; });
    exit(exit_status());
}

} // namespace

extern "C" const struct program cxx_programs[] = {
    {"safe_descriptions", safe_descriptions},
    {"texts_shown", texts_shown},
    {"cxx_no_descriptions", cxx_no_descriptions},
    {"own_types", own_types},
    {"plain_texts", plain_texts},
    {"plain_skip_all", plain_skip_all},
    {NULL, NULL},
};
