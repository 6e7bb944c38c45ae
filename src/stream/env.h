// SPDX-License-Identifier: MIT
// Internal: the TAP_* variables that shape a run (isolation, jobs, timeouts,
// selection), read once, at the first line the run writes.
#pragma once

#include "weak_runtime.h"

namespace tap_impl {

struct run_settings {
    int isolate;          // TAP_ISOLATE: 1 or 0, or -1 when unset (tap_isolate decides)
    long jobs;            // TAP_JOBS, CPUs counted for 0; 0 when unset
    double timeout;       // TAP_TIMEOUT in seconds; 0 for none, -1 when unset
    const char *timeout_text; // as the variable gave it, for the failing point
    long shard_index;     // TAP_SHARD=i/n; both 0 when unset
    long shard_count;
    long repeat;          // TAP_REPEAT; 0 when unset
    bool list;            // TAP_LIST=1
};

// Reads the variables the first time; a value that does not parse ends the
// run with a bail-out that names the variable and the value.
const run_settings &settings();

} // namespace tap_impl
