// SPDX-License-Identifier: MIT
// Who owns the run and each subtest, and what a forked child may write.
#include "case_table.h"

#include <string>
#include <vector>

namespace {

const std::vector<tap_case> placeholder = {};

} // namespace
