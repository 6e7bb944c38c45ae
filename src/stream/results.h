// SPDX-License-Identifier: MIT
// Internal: the run's state and the result line that every point writes.
#pragma once

#include "stream/output.h"
#include "crash/report.h"
#include "crash/signals.h"

// Programs built against 1.1 call the operations by their short names, which
// were the library's symbols then. Each stays as a weak alias of its tap_
// form, in the object that defines it: a program's own global `skip` or
// `plan` still wins over it, with the static library and the shared one.
#define TAP_OLD_NAME(name) \
    __asm__(".weak " #name "\n.type " #name ", @function\n.set " #name ", tap_" #name)

namespace tap_impl {

// The counts are 64-bit: a count that wrapped would turn failures into a
// pass and number points backwards.
struct test_state {
    long long planned;
    long long emitted;
    long long failures;
    char todo_reason[128];
    // Which level this is, unique in the run (0 the run itself), and its
    // counts' place in the memory shared with children (-1: none).
    long long id;
    int slot;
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
// when no subtest this process opened is open.
void skip_subtest(const char *fmt, va_list *ap);
// Closes every open subtest this process opened, as subtest_end would, at
// the end of the run.
void close_subtests();
// The state of level `d`: g_test for the innermost, else the one it keeps.
test_state &level_state(size_t d);
// TAP_CRASH=fail: the crash point and the closing of each open subtest.
void write_crash_points(line &l, int signal_number, int stall_ms);
// The number of open subtests, and the innermost one's name.
size_t open_levels();
const char *level_name();
// The name of the subtest whose lines are at depth d (1 to open_levels()).
const char *subtest_name(size_t d);
// True when this process may write the plan and the closing lines of the
// innermost level: it opened that subtest, or, at the top, owns the run.
bool owns_level();
// A new level's identity.
long long new_level_id();

// Ownership. The run belongs to the process that wrote its first line or
// plan; each subtest to the process that opened it, which numbers and
// judges its points and alone closes it. Other processes (forked
// children) write points and comments into the levels they inherited, no
// plan line, and never close what they did not open.
bool owns_run();
// A call that would have broken the stream: its comment says what was
// wrong, and the run fails. Under a guard.
void misuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Misused calls and late points so far, in every process of the run.
long long faults();

// Children (children.cpp), under a guard. Once the run is shared, the
// counts of the current level are read from the shared state, and stored
// there once a line is whole in the stream.
void sync_level();
void sync_out();
// A level opens or closes: its place in the shared counts.
void open_slot(test_state &level);
void close_slot(const test_state &level);
// The count of points written at level `d`, as the run knows it.
long long shared_emitted(size_t d);
// True in a process that does not own the run: it writes points, not the
// run's plan or closing lines.
bool in_child();
// dies_ok's child: outside the run from its fork on; nothing it writes
// counts, and the fork does not share the run.
void leave_run();
extern __thread bool g_forking_outside;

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
