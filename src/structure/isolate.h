// SPDX-License-Identifier: MIT
// Internal: top-level subtests run in a child process each (TAP_ISOLATE,
// tap_isolate), so that a crash, an exit or a hang costs that subtest only.
//
// Ownership: the child opens the subtest, numbers and judges its points and
// writes its whole block, "# Subtest: NAME" to its "ok N - NAME", into pipes
// the parent copies to its own stdout and stderr. Only when the child ends
// without that last line does the parent finish the block for it.
#pragma once

#include <csignal>

namespace tap_impl {

// For a top-level subtest, before anything of it is written: true when it
// ran in a child (the caller skips the body), false when it opens here.
bool isolate_subtest(const char *name);
// The verdict of the subtest isolate_subtest last ran, as subtest_end's.
int isolated_verdict();

// The run is stopped by a signal or a crash: the subtests' children are
// killed, and of their blocks what is whole and in order goes out.
void stop_isolated();
// In the child: its subtest has closed with this verdict, its block is
// whole; ends the child.
void end_isolated_child(bool passed);
// In the child: the library bails out, which ends the whole run.
void isolated_child_bails_out();
bool isolated_child();
// A crash in the child: the report, then the end the signal itself gives,
// which the parent turns into the subtest's failing point.
[[noreturn]] void crash_isolated_child(int signal_number, const siginfo_t *info, const void *context);
// A sanitizer ends the child: noted for the parent's failing point.
void sanitizer_ends_isolated_child();
// Set around the parent's fork: the child is not a child of the run.
extern bool g_isolating_fork;

} // namespace tap_impl
