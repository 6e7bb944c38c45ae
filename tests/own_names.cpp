// SPDX-License-Identifier: MIT
// A C++ program with its own `is`, `like`, `plan`, `skip`, ... with and
// without the short names: in C++ every short name is a function, so members
// of those names work either way, and with TAP_NO_SHORT_NAMES the program's
// own globals of those names link with the library, which exports only tap_
// names.
#ifdef OWN_FREE_NAMES
#define TAP_NO_SHORT_NAMES
#endif
#include "tap/tap.h"

#include <string>

namespace {

struct pattern {
    std::string text;
    bool like(int n) const { return static_cast<int>(text.size()) == n; }
    bool is(const char *other) const { return text == other; }
    bool unlike(int n) const { return !like(n); }
    int plan() const { return 1; }
    bool skip(char c) const { return text.find(c) != std::string::npos; }
    int ok, diag, subtest;
};

} // namespace

#ifdef OWN_FREE_NAMES
static bool is(const pattern &p, const std::string &text) { return p.text == text; }
static bool like(const std::string &a, const std::string &b) { return a == b; }
const char *skip(const char *s);
const char *skip(const char *s) { return *s == ' ' ? s + 1 : s; }
int plan(const std::string &s);
int plan(const std::string &s) { return static_cast<int>(s.size()); }
int ok, diag, todo_start, todo_end, exit_status, skip_all, BAIL_OUT, subtest_start, subtest_end, subtest, is_near,
    is_mem, throws_ok, lives_ok;
#endif

int main() {
    const pattern p{"ab", 1, 0, 0};
#ifdef OWN_FREE_NAMES
    tap_plan(plan("123456789"));
    tap_ok(p.like(2), "member like");
    tap_ok(p.is("ab"), "member is");
    tap_ok(!p.unlike(2), "member unlike");
    tap_ok(p.plan() + p.ok == 2 && p.skip('a') && p.diag + p.subtest == 0, "members plan, ok, skip, diag, subtest");
    tap_ok(is(p, "ab") && like("x", "x") && *skip(" y") == 'y', "own is, like and skip");
    tap_ok(ok + diag + todo_start + todo_end + exit_status + skip_all + BAIL_OUT + subtest_start + subtest_end +
               subtest + is_near + is_mem + throws_ok + lives_ok ==
           0, "own globals");
    tap_is(p.text, "ab", "tap_is");
    tap_like(p.text, "^a", "tap_like");
    tap_subtest("tap_subtest", [] { tap_is_near(1.0, 1.0, 0.0, "tap_is_near"); });
    return tap_exit_status();
#else
    plan(9);
    ok(p.like(2), "member like");
    ok(p.is("ab"), "member is");
    ok(!p.unlike(2), "member unlike");
    ok(p.plan() + p.ok == 2 && p.skip('a') && p.diag + p.subtest == 0, "members plan, ok, skip, diag, subtest");
    ok(true, "no own names");
    ok(true, std::string("short ok of a std::string"));
    is(p.text, "ab", "is");
    like(p.text, "^a", "like");
    subtest("subtest", [] { is_near(1.0, 1.0, 0.0, "is_near"); });
    return exit_status();
#endif
}
