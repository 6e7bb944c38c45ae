// SPDX-License-Identifier: MIT
// Internal: the time a top-level subtest may take (TAP_TIMEOUT).
#pragma once

namespace tap_impl {

// The parent asks an isolated subtest's child with it for its stacks.
int timeout_signal();
// One thread asks each other with it for its stack.
int stack_signal();

// The seconds as the failing point says them: "1", "0.5".
void set_timeout(double seconds);
const char *seconds_text();

// Before the first isolated subtest's fork: in its child the timeout
// signal writes every thread's stack on stderr and ends the child.
void prepare_timeouts();
// Without isolation: the subtest opened now may run this long, then the
// run writes its failing point and every thread's stack, and bails out.
void start_subtest_timer(double seconds);
void stop_subtest_timer();

} // namespace tap_impl
