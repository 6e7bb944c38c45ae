// SPDX-License-Identifier: MIT
// Internal: trapping the signals that would end a run without a word to the
// harness, and ending the run with a bail-out.
#pragma once

#include "weak_runtime.h"

#include <csignal>
#include <cstdarg>

namespace tap_impl {

// Set once trapping is armed; read and set under a guard.
extern bool g_armed;

// Traps the crash signals and the stop signals for this process and gives
// the calling thread a stack to handle them on.
void arm_trapping();
// In a child forked by the library: the handlers, the report's settings and
// the alternate stack came with the fork; only the process is new.
void armed_in_child();

// A thread that writes results gets its own stack for the crash handler, so
// that a stack overflow in it is reported too.
void give_thread_stack();
// The thread that arms trapping gets a roomy static one, if it is the first.
void give_arming_stack();

// Adds the stop signals, those a harness, a terminal or a watchdog stops a
// run with, to `set`: the one list of them.
void add_stop_signals(sigset_t *set);

// Called with the stream's lock just taken: once another thread is ending
// the run, nothing may be written after its last line.
void wait_if_ending();

// A bail-out: "Bail out! " and the reason as the last line of the run, out
// before anything else can fail, then the end of the process with 255.
// Only one thread gets past begin_bail_out; the others wait for the end.
void begin_bail_out();
// Its two steps: the claim (or the wait for another thread's end), then the
// stream's lock, within a bound.
void claim_bail_out();
void lock_for_bail_out();
void write_bail_out(const char *fmt, va_list *ap);
// TAP_CRASH=fail: in place of the bail-out line, the crash as the run's next
// point, failed ("not ok N - Signal 11 thrown"), so that a harness goes on
// to its other programs.
void write_crash_failure(int signal_number);
[[noreturn]] void end_bail_out();

// The signal path (watchdog.cpp). The thread that ends the run from a
// signal handler first arms the watchdog, which ends the process once the
// path goes quiet_seconds without writing a byte: by `end_signal`'s default
// action, or with 255 for 0. From then on no line takes the heap, and the
// lines' writes wait `stall_ms` at most (-1: as long as the reader reads).
void enter_signal_path(int stall_ms, int end_signal);
void arm_watchdog(int end_signal);
// Progress: the watchdog's time starts again (nothing when it is not armed).
void feed_watchdog();
// The bail-out line the watchdog writes should the path hang before its
// own last line is out, and the note that it is out.
void set_last_words(int signal_number);
void said_last_words();
// A timer's signal, to the process or to the calling thread; its id or -1.
int start_timer(int signal_number, long seconds, long nanoseconds, bool to_this_thread);

// For a signal handler's context: where the data of a write(2) to stdout
// that the signal found blocked (or about to start) begins, or null.
const char *blocked_write(const void *context);

} // namespace tap_impl
