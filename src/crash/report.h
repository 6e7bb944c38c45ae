// SPDX-License-Identifier: MIT
// Internal: the report on stderr that says where a crashed or stopped run
// was, and the little the library records as it goes so that it can say so.
#pragma once

#include "stream/output.h"

#include <csignal>

namespace tap_impl {

// The last result line handed to the stream. A crash can come at any
// moment, so it is a copy kept as the line goes out, not rebuilt later.
struct last_point {
    long long number;
    size_t len;
    char text[64];
    const char *subtest; // an isolated subtest's child: its points only
};
extern last_point g_last_point;

// The library call a thread is in, for a crash inside it: its name, and for
// a comparison its operator and where the check stands.
struct call_site {
    const char *name;
    const char *op;
    const char *file;
    int line;
    long long written; // the point whose line this call has handed over, or 0
};
extern __thread call_site t_call __attribute__((tls_model("initial-exec")));

struct in_call {
    // ok and skip: three stores on the path every point takes.
    explicit in_call(const char *name) {
        t_call.name = name;
        t_call.file = nullptr;
        t_call.written = 0;
    }
    in_call(const char *name, const char *op, const char *file, int line) { t_call = {name, op, file, line, 0}; }
    in_call(const in_call &) = delete;
    in_call &operator=(const in_call &) = delete;
    ~in_call() { t_call.name = nullptr; }
};

// Under the guard, with the line whole and not yet handed over. A fixed-size
// copy, cheaper on every line than measuring it: a line's buffer always has
// room for it, whatever the line's length.
__attribute__((always_inline)) inline void note_point(const line &l, long long number) {
    g_last_point.number = number;
    g_last_point.len = l.len;
    memcpy(g_last_point.text, l.p, sizeof g_last_point.text);
    t_call.written = number;
}

// Reads the environment and prepares what the report needs while the
// process is still sound. Called each time trapping is armed.
void prepare_report();

// TAP_CRASH=fail: a crash is written as a failing point, not a bail-out.
bool crash_as_failure();
// The number that point takes: the one after the last point whose line
// went out (a crash inside a point's line leaves none of it).
long long crash_point_number();

// Writes the report for a signal that ends the run, on stderr, unless
// TAP_CRASH_REPORT=0. Async-signal-safe; bounded in time. Written once per
// process: a second call does nothing.
void write_report(int signal_number, const siginfo_t *info, const void *context);

// A signal acted on after the fact, once a stdio call was over, has no
// context: its stack starts where `resumes_at`, a return address, leads.
void note_deferred(const void *resumes_at);

} // namespace tap_impl
