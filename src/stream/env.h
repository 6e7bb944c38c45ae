// SPDX-License-Identifier: MIT
// Internal: every environment variable the library reads (the TAP_* ones,
// and those of Bazel's test protocol), read once, at the first line the run
// writes.
#pragma once

#include "weak_runtime.h"

#include <regex.h>

namespace tap_impl {

struct run_settings {
    int isolate;          // TAP_ISOLATE: 1 or 0, or -1 when unset (tap_isolate decides)
    long jobs;            // TAP_JOBS, CPUs counted for 0; 0 when unset
    double timeout;       // TAP_TIMEOUT in seconds; 0 for none, -1 when unset
    const char *timeout_text; // as the variable gave it, for the failing point
    long shard_index;     // TAP_SHARD=i/n, or TEST_SHARD_INDEX + 1; both 0 when unset
    long shard_count;
    long repeat;          // TAP_REPEAT; 0 when unset
    bool list;            // TAP_LIST=1
    double death_timeout; // TAP_DEATH_TIMEOUT in seconds; 10 when unset
    bool crash_fails;     // TAP_CRASH=fail
    bool crash_report;    // TAP_CRASH_REPORT, on unless 0
    const char *select_name; // TAP_SUBTEST, or TESTBRIDGE_TEST_ONLY, or NULL for none
    const char *select_text;
    const regex_t *select; // its pattern compiled
};

// Reads the variables the first time; a value that does not parse ends the
// run with a bail-out that names the variable and the value.
const run_settings &settings();

// At the run's clean end (exit_status, skip_all) in the process that read
// the settings: TEST_PREMATURE_EXIT_FILE is removed.
void settings_end_cleanly();

} // namespace tap_impl
