// SPDX-License-Identifier: MIT
// TAP_CRASH=fail inside subtests: the crash point where it happened, and the
// open subtests closed failed around it, numbered from the run's count.
#include "stream/results.h"

namespace tap_impl {

namespace {

void crash_line(line &l, size_t depth) {
    for (size_t i = 0; i < depth; ++i)
        put(l, "    ", 4);
}

// The number the crash point takes at the innermost level: the one after
// the last point whose line is whole in the stream.
long long crash_number() {
    if (g_shared && g_test.slot >= 0)
        return shared_emitted(open_levels()) + 1;
    if (open_levels() == 0)
        return crash_point_number();
    const call_site call = t_call;
    const bool in_point = call.name && call.written == 0 &&
                          (call.file || strcmp(call.name, "ok") == 0 || strcmp(call.name, "skip") == 0);
    return g_test.emitted + (in_point && g_test.emitted > 0 ? 0 : 1);
}

} // namespace

// TAP_CRASH=fail: the crash is a failing point where it happened, and each
// open subtest closes failed around it. `l` may hold a line break already.
// Async-signal-safe as far as the names allow.
void write_crash_points(line &l, int signal_number, int stall_ms) {
    long long number = crash_number();
    long long failures = g_test.failures + 1;
    long long planned = g_test.planned;
    for (size_t d = open_levels();; --d) {
        crash_line(l, d);
        put(l, "not ok ", 7);
        put_int(l, number);
        put(l, " - ", 3);
        if (d == open_levels()) {
            put(l, "Signal ", 7);
            put_int(l, signal_number);
            put(l, " thrown", 7);
        } else {
            g_indent_len = 4 * d; // a broken name's comment lines, at the point's level
            put_text(l, subtest_name(d + 1));
        }
        finish_direct(l, stall_ms);
        g_indent_len = 0;
        if (d == 0)
            return;
        // Closes level d, whose last point that was.
        if (planned == 0) {
            crash_line(l, d);
            put(l, "1..", 3);
            put_int(l, number);
            finish_direct(l, stall_ms);
        }
        crash_line(l, d);
        char closing[closing_size];
        put(l, "# ", 2);
        put(l, closing_text(closing, planned != 0 ? planned : number, number, failures));
        finish_direct(l, stall_ms);
        const test_state &outer = level_state(d - 1);
        number = (g_shared ? shared_emitted(d - 1) : outer.emitted) + 1;
        failures = outer.failures + 1;
        planned = outer.planned;
    }
}


} // namespace tap_impl
