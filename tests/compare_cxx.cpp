// SPDX-License-Identifier: MIT
// Test programs for what only C++ has: its own types in comparisons, and
// plain strings for the operations' texts.
#include "programs.h"

#include "tap/tap.h"

#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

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

} // namespace

extern "C" const struct program cxx_programs[] = {
    {"own_types", own_types},
    {"plain_texts", plain_texts},
    {"plain_skip_all", plain_skip_all},
    {NULL, NULL},
};
