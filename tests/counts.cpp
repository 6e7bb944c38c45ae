// SPDX-License-Identifier: MIT
// Runs whose counts pass what 32 bits hold, started near the limit: two
// billion points would take minutes.
#include "programs.h"

#include "stream/results.h"
#include "tap/tap.h"

#include <climits>
#include <cstdlib>

namespace {

void failures_past_int_max() {
    tap_impl::g_test.emitted = INT_MAX - 1;
    tap_impl::g_test.failures = INT_MAX;
    ok(0, "a");
    ok(1, "b");
    skip(1, "c");
    exit(exit_status());
}

void plan_short_past_int_max() {
    plan(3);
    tap_impl::g_test.emitted = INT_MAX;
    ok(1, "d");
    exit(exit_status());
}

// Numbers of every length, each side of where one more digit starts.
void numbers_of_every_length() {
    for (long long before : {8LL, 98LL, 99998LL, 9999999998LL, 999999999999999998LL, LLONG_MAX - 1}) {
        tap_impl::g_test.emitted = before;
        ok(1, nullptr);
        if (before != LLONG_MAX - 1)
            ok(1, nullptr);
    }
    exit(0);
}

} // namespace

extern "C" const struct program count_programs[] = {
    {"failures_past_int_max", failures_past_int_max},
    {"plan_short_past_int_max", plan_short_past_int_max},
    {"numbers_of_every_length", numbers_of_every_length},
    {nullptr, nullptr},
};
