#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the names a program can call that the public headers declare, one a
# line: the library's functions, the function-like macros that are not
# TAP_ helpers, and the C++ functions and templates outside tap_detail. The
# entry points that the macros and templates call are left out: a program
# does not call them by name.
#
#   public_names.sh INCLUDE_DIR
set -euo pipefail
internal='^(tap_cmp|tap_near|tap_mem|tap_death_start|tap_death_survived|tap_death_check|tap_subtest_run_unwinding|tap_describe|tap_subtest_threw)$'
for header in "$1"/tap/*.h "$1"/tap/detail/*.h; do
  awk '
    /^namespace tap_detail/ { hidden = 1 }
    hidden { if (/^}.*namespace tap_detail/) hidden = 0; next }
    /^#define [a-z][a-z0-9_]*[( ]/ { sub(/^#define /, ""); sub(/[( ].*/, ""); print; next }
    /^TAP_API / { sub(/\(.*/, ""); sub(/.*[ *]/, ""); print; next }
    { sub(/^template <[^>]*> */, "") }
    /^(inline )?[A-Za-z_][A-Za-z0-9_:<>]* [*&]?[A-Za-z_][A-Za-z0-9_]*\(/ && !/^(static|extern|typedef|return) / {
      sub(/\(.*/, ""); sub(/.*[ *&]/, ""); print
    }' "$header"
done | grep -Ev "$internal" | sort -u
