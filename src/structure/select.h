// SPDX-License-Identifier: MIT
// Internal: the top-level subtests a run selects (select.cpp).
#pragma once

#include "weak_runtime.h"

namespace tap_impl {

// True when the run's pattern, if any, selects the subtest `name`.
bool selected(const char *name);
// For a top-level subtest, `matched` when TAP_SUBTEST selects it: the
// reason its point is skipped, or NULL when it runs.
const char *top_level_skip(bool matched);
// At the end of the run: true, with a comment that says so, when TAP_SUBTEST
// selected no subtest.
bool selection_failed();

} // namespace tap_impl
