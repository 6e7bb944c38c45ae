// SPDX-License-Identifier: MIT
// Internal: the JUnit file (TAP_JUNIT, or XML_OUTPUT_FILE under Bazel). It
// reads the run's top-level stream as a harness would, as the lines reach
// stdout and stderr, and writes each testcase once the next one begins, so
// that a crash or a stop has only the pending testcase and the closing tags
// left to write: with write(2), from fixed buffers.
#pragma once

#include <cstddef>

namespace tap_impl {

// The file's descriptor, -1 when there is none (nor in a child process).
extern int g_junit_fd;

// Opens the file named by the environment and writes its head; a path that
// cannot be written ends the run with a bail-out that names the variable.
void junit_open();
// The run's lines as they go to stdout and to stderr, in the order a
// reader of both would see them.
void junit_out(const char *s, size_t n);
void junit_err(const char *s, size_t n);
// No more points come: what follows belongs to no testcase.
void junit_points_end();
// Writes the pending testcase and the closing tags, once; a subtest still
// open is an error, stopped by `stop_signal` when that is not 0. Safe in a
// signal handler.
void junit_finish(int stop_signal = 0);

// While parallel subtests run, the process's own lines wait in a file and
// go out between the subtests' blocks: they are read as they go out.
extern bool g_junit_own_later;

// Lines of the process's own, as it writes them.
inline void junit_seen(bool is_out, const char *s, size_t n) {
    if (__builtin_expect(g_junit_fd >= 0, 0) && !g_junit_own_later)
        is_out ? junit_out(s, n) : junit_err(s, n);
}

// Lines that go out now: a subtest's block, or the process's own that waited.
inline void junit_passed_on(bool is_out, const char *s, size_t n) {
    if (__builtin_expect(g_junit_fd >= 0, 0))
        is_out ? junit_out(s, n) : junit_err(s, n);
}

} // namespace tap_impl
