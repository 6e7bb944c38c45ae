// SPDX-License-Identifier: MIT
// A test run that crashes part-way: the harness still learns what happened,
// from a bail-out line that names the signal.
#include <tap/tap.h>

#include <cstdlib>

int main() {
    plan(3);
    ok(1, "First test");
    std::abort();
}
