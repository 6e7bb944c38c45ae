// SPDX-License-Identifier: MIT
// Which top-level subtests a run runs: TAP_SUBTEST's pattern (or Bazel's
// TESTBRIDGE_TEST_ONLY), TAP_SHARD's share of them (or Bazel's shard), or
// none at all under TAP_LIST, which only names them. A pattern that selects
// no subtest fails the run: a typo must not pass.
#include "structure/select.h"

#include "stream/env.h"
#include "tap/tap.h"

namespace tap_impl {
namespace {

long g_matched; // top-level subtests the pattern selected

} // namespace

bool selected(const char *name) {
    const regex_t *pattern = settings().select;
    return !pattern || regexec(pattern, name, 0, nullptr, 0) == 0;
}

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
    const run_settings &s = settings();
    if (!s.select || g_matched > 0 || s.list)
        return false;
    diag("%s '%s' selected no subtest", s.select_name, s.select_text);
    return true;
}

} // namespace tap_impl
