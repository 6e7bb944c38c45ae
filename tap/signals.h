// SPDX-License-Identifier: MIT
// Internal: trapping the signals that would end a run without a word to the
// harness, and ending the run with a bail-out.
#pragma once

#include <cstdarg>

namespace tap_impl {

// Traps the crash signals and the stop signals for this process and gives
// the calling thread a stack to handle them on.
void arm_trapping();

// A thread that writes results gets its own stack for the crash handler, so
// that a stack overflow in it is reported too.
void give_thread_stack();

// Writes "Bail out! " and the reason as the last line of the run and ends
// the process with 255.
[[noreturn]] void bail_out(const char *fmt, va_list *ap);

// Flushes the stream, and says on stderr when results could not be written.
// Returns false then.
bool results_written();

} // namespace tap_impl
