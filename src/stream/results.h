// SPDX-License-Identifier: MIT
// Internal: the run's state and the result line that every point writes.
#pragma once

#include "stream/output.h"
#include "crash/report.h"
#include "crash/signals.h"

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

// Subtests (subtest.cpp). g_test is the innermost open level; the levels
// around it wait on a stack. Under a guard.
inline size_t depth() { return g_indent_len / 4; }
// The spaces that start each line at this depth, for text written by other
// means than a line: the comparisons' diagnostics.
inline const char *indent() { return g_indent; }
// skip_all inside a subtest: skips that subtest, not the run. Returns only
// when no subtest is open.
void skip_subtest(const char *fmt, va_list *ap);
// Closes every open subtest as subtest_end would, at the end of the run.
void close_subtests();
// The state of level `d`: g_test for the innermost, else the one it keeps.
const test_state &level_state(size_t d);

// Children (children.cpp), under a guard. Once the run is shared, the
// counts of the current level are read from the shared state, and stored
// there, when the level changes.
void sync_level();
void sync_out();
// True in a forked child of the run: it writes points, not the run's plan
// or closing lines.
bool in_child();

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
