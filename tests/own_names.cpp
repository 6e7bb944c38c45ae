// SPDX-License-Identifier: MIT
// A C++ program with its own `is` and `like`, with and without the short
// names: in C++ the short names of is, isnt, like and unlike are functions,
// so members of those names work either way.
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
};

} // namespace

#ifdef OWN_FREE_NAMES
static bool is(const pattern &p, const std::string &text) { return p.text == text; }
static bool like(const std::string &a, const std::string &b) { return a == b; }
#endif

int main() {
    const pattern p{"ab"};
    plan(6);
    ok(p.like(2), "member like");
    ok(p.is("ab"), "member is");
    ok(!p.unlike(2), "member unlike");
#ifdef OWN_FREE_NAMES
    ok(is(p, "ab") && like("x", "x"), "own is and like");
    tap_is(p.text, "ab", "tap_is");
    tap_like(p.text, "^a", "tap_like");
#else
    ok(true, "no own names");
    is(p.text, "ab", "is");
    like(p.text, "^a", "like");
#endif
    return exit_status();
}
