// SPDX-License-Identifier: MIT
// Internal: the run's state and the result line that every point writes.
#pragma once

#include "tap/output.h"

namespace tap_impl {

struct test_state {
    int planned;
    int emitted;
    int failures;
    char todo_reason[128];
};

// Read and changed only under a guard.
extern test_state g_test;

inline bool in_todo() { return g_test.todo_reason[0] != '\0'; }

// "ok N" or "not ok N", counting the failure unless a todo block is open.
inline void start_result(line &l, bool passed) {
    if (!passed && !in_todo())
        ++g_test.failures;
    if (!passed)
        put(l, "not ", 4);
    put(l, "ok ", 3);
    put_int(l, ++g_test.emitted);
}

inline void end_result(line &l) {
    if (in_todo()) {
        put(l, " # todo ", 8);
        put(l, g_test.todo_reason);
    }
    finish(l);
}

} // namespace tap_impl
