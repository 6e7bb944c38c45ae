// SPDX-License-Identifier: MIT
// The nine operations.
#include "tap/tap.h"

#include "stream/env.h"
#include "stream/results.h"
#include "crash/signals.h"
#include "structure/parallel.h"
#include "structure/select.h"

#include <cstdlib>

#include <unistd.h>

namespace tap_impl {

test_state g_test;

namespace {

// Formats a reason into a fixed buffer. A cut never splits a UTF-8
// character: a harness would read the stray bytes as a broken text.
template <size_t size> void format_reason(char (&reason)[size], const char *fmt, va_list ap) {
    char text[size + 3];
    const int n = vsnprintf(text, sizeof text, fmt, ap); // NOLINT(clang-analyzer-valist.Uninitialized): the caller's list
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    if (len > size - 1) {
        len = size - 1;
        for (int back = 0; back < 3 && len > 0 && (text[len] & 0xC0) == 0x80; ++back)
            --len;
    }
    memcpy(reason, text, len);
    reason[len] = '\0';
}

} // namespace
} // namespace tap_impl

using namespace tap_impl;

namespace {

// `prefix`, then the text `fmt` makes, if any, as one line.
void write_line(const char *prefix, size_t n, const char *fmt, va_list *ap) {
    line l;
    put(l, prefix, n);
    if (fmt)
        put_format(l, fmt, ap);
    finish(l);
}

void write_plan(long long count) {
    arm_trapping();
    if (!owns_level()) {
        misuse("plan(%lld) in process %d ignored: the plan is written by the process that %s", count,
               static_cast<int>(getpid()), open_levels() ? "opened the subtest" : "owns the run");
        return;
    }
    g_test.planned = count;
    if (count > 0) {
        line l;
        put(l, "1..", 3);
        put_int(l, count);
        finish(l);
    }
}

} // namespace

extern "C" {

void tap_plan(int count) {
    guard g;
    write_plan(count);
}

void tap_ok(int passed, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    in_call call("ok");
    guard g;
    write_result(passed, fmt, &ap);
    va_end(ap);
}

void tap_skip(int count, const char *fmt, ...) {
    char reason[80] = "";
    if (fmt && *fmt) {
        va_list ap;
        va_start(ap, fmt);
        format_reason(reason, fmt, ap);
        va_end(ap);
    }
    const size_t reason_len = strlen(reason);
    const bool one_line = !strpbrk(reason, "\r\n");
    in_call call("skip");
    guard g;
    if (count > 0)
        arm_once();
    for (int i = 0; i < count; ++i) {
        line l;
        put(l, "ok ", 3);
        put_int(l, ++g_test.emitted);
        put(l, " # skip ", 8);
        one_line ? put(l, reason, reason_len) : put_text(l, reason, reason_len);
        note_point(l, g_test.emitted);
        finish(l);
    }
}

// Results already written still count: a run whose points failed before it
// was skipped has failed.
void tap_skip_all(const char *fmt, ...) {
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        skip_subtest(fmt, &ap); // returns only when no subtest is open
        va_end(ap);
    } else {
        skip_subtest(nullptr, nullptr);
    }
    guard g;
    va_list ap;
    va_start(ap, fmt);
    write_line("1..0 # skip ", 12, fmt, &ap);
    va_end(ap);
    const bool failed = g_test.failures > 0 || faults() > 0;
    settings_end_cleanly();
    exit(results_written() && !failed ? 0 : 1);
}

void tap_todo_start(const char *fmt, ...) {
    char reason[sizeof g_test.todo_reason] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        format_reason(reason, fmt, ap);
        va_end(ap);
    }
    guard g;
    memcpy(g_test.todo_reason, reason, sizeof reason);
}

void tap_todo_end(void) {
    guard g;
    g_test.todo_reason[0] = '\0';
}

void tap_diag(const char *fmt, ...) {
    guard g;
    arm_once();
    va_list ap;
    va_start(ap, fmt);
    write_line("# ", 2, fmt, &ap);
    va_end(ap);
}

int tap_exit_status(void) {
    guard g;
    if (!in_child())
        finish_jobs(); // [isolate] every parallel subtest's block is out before the end
    close_subtests();
    if (open_levels() > 0 || in_child()) // the run is closed by the process that owns it
        return g_test.failures > 0 || faults() > 0 || !results_written() ? 1 : 0;
    junit_points_end();
    if (g_test.planned == 0)
        write_plan(g_test.emitted);
    int status = 0;
    char closing[closing_size];
    if (closing_text(closing, g_test.planned, g_test.emitted, g_test.failures)) {
        diag("%s", closing);
        status = 1;
    }
    if (selection_failed()) // [select]
        status = 1;
    if (faults() > 0) {
        diag("The run failed: %lld misused calls or late points, said in comments above", faults());
        status = 1;
    }
    settings_end_cleanly();
    return results_written() ? status : 1;
}

void tap_BAIL_OUT(const char *fmt, ...) {
    begin_bail_out();
    va_list ap;
    va_start(ap, fmt);
    write_bail_out(fmt, &ap);
    va_end(ap);
    end_bail_out();
}

} // extern "C"

TAP_OLD_NAME(plan);
TAP_OLD_NAME(ok);
TAP_OLD_NAME(skip);
TAP_OLD_NAME(skip_all);
TAP_OLD_NAME(todo_start);
TAP_OLD_NAME(todo_end);
TAP_OLD_NAME(diag);
TAP_OLD_NAME(exit_status);
TAP_OLD_NAME(BAIL_OUT);
