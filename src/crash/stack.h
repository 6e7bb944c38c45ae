// SPDX-License-Identifier: MIT
// Internal: the crash report's stack trace, gathered inside a signal
// handler, and the raw writer the report's lines go out through.
#pragma once

#include "weak_runtime.h"

#include <cstddef>
#include <cstdint>

namespace tap_impl {

// Report lines, each "# " and text, written to stderr with write(2): stdio
// and the heap may be what the crash broke.
class report_line {
  public:
    report_line() { put("# "); }
    report_line(const report_line &) = delete;
    report_line &operator=(const report_line &) = delete;
    ~report_line();
    report_line &put(const char *s);
    report_line &put(const char *s, size_t n);
    report_line &dec(long long v);
    report_line &hex(uintptr_t v);
    // Text from elsewhere: a newline in it starts a new "# " line.
    report_line &comment(const char *s, size_t n);

  private:
    size_t len_ = 0;
    char buf_[512];
};

// At plan time: finds addr2line on PATH, and has the unwinder do its
// one-time set-up while that is still safe.
void prepare_stack();

// Writes the stack of the thread the signal interrupted, innermost first,
// starting at the interrupted code (so not the handler's own frames); with
// no context, at the frame that `resumes_at` returns to. Names
// and file:line come from addr2line in a fresh process, given `milliseconds`
// in all; frames it does not name are written as MODULE+0xOFFSET.
void write_stack(const void *context, uintptr_t resumes_at, int milliseconds);

} // namespace tap_impl
