// SPDX-License-Identifier: MIT
// Internal: the run's state and the result line that every point writes.
#pragma once

#include "tap/output.h"
#include "tap/report.h"
#include "tap/signals.h"

namespace tap_impl {

// The counts are 64-bit: a count that wrapped would turn failures into a
// pass and number points backwards.
struct test_state {
    long long planned;
    long long emitted;
    long long failures;
    char todo_reason[128];
};

// Read and changed only under a guard.
extern test_state g_test;

inline bool in_todo() { return g_test.todo_reason[0] != '\0'; }

// Trapping starts with the first line the library writes, plan or not:
// a crash after that would lose lines that are still buffered.
inline void arm_once() {
    if (__builtin_expect(!g_armed, 0))
        arm_trapping();
}

// The result line of the next point, counting its failure unless a todo
// block is open: what ok writes, and every comparison. Under a guard.
// Inlined: it is the whole of ok, the path every point takes.
__attribute__((always_inline)) inline void write_result(bool passed, const char *fmt, va_list *ap) {
    arm_once();
    if (!passed && !in_todo())
        ++g_test.failures;
    line l;
    if (!passed)
        put(l, "not ", 4);
    put(l, "ok ", 3);
    put_int(l, ++g_test.emitted);
    if (fmt && *fmt) {
        put(l, " - ", 3);
        put_format(l, fmt, ap);
    }
    if (in_todo()) {
        put(l, " # todo ", 8);
        put_text(l, g_test.todo_reason);
    }
    note_point(l, g_test.emitted);
    finish(l);
}

} // namespace tap_impl
