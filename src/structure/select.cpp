// SPDX-License-Identifier: MIT
// Which top-level subtests a run runs: TAP_SUBTEST's pattern, TAP_SHARD's
// share of them, or none at all under TAP_LIST, which only names them. A
// pattern that selects no subtest fails the run: a typo must not pass.
#include "structure/select.h"

#include "stream/env.h"
#include "tap/tap.h"

#include <cstdlib>

namespace tap_impl {
namespace {

long g_matched; // top-level subtests the pattern selected

} // namespace

const char *top_level_skip(bool matched) {
    const run_settings &s = settings();
    if (s.list)
        return "listed";
    if (!matched)
        return "not selected";
    const long k = g_matched++;
    if (s.shard_count > 0 && k % s.shard_count != s.shard_index - 1)
        return "not selected";
    return nullptr;
}

bool selection_failed() {
    const char *pattern = getenv("TAP_SUBTEST");
    if (!pattern || g_matched > 0 || settings().list)
        return false;
    diag("TAP_SUBTEST '%s' selected no subtest", pattern);
    return true;
}

} // namespace tap_impl
