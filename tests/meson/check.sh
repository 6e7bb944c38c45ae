#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a meson project that has the library in subprojects/tap, and runs
# its TAP test with meson's own harness.
#
#   check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
cp -r "$source_dir/tests/meson/consumer" "$scratch/project"
mkdir -p "$scratch/project/subprojects"
ln -s "$source_dir" "$scratch/project/subprojects/tap"
cd "$scratch/project"
meson setup build >/dev/null
meson test -C build --print-errorlogs
grep -q '^ok 2 - compared$' build/meson-logs/testlog.txt || { echo "FAIL: the test's output is not in meson's log"; exit 1; }

# Shared, it exports what the CMake build exports.
meson setup build-shared -Ddefault_library=shared >/dev/null
meson compile -C build-shared >/dev/null
exported=$(nm -D --defined-only build-shared/subprojects/tap/libtap.so | awk '{print $3}' | sort | tr '\n' ' ')
want="BAIL_OUT diag exit_status ok plan skip skip_all subtest_end subtest_start tap_cmp tap_like tap_subtest_run todo_end todo_start "
[ "$exported" == "$want" ] || { echo "FAIL: the shared library exports '$exported'"; exit 1; }
echo "meson subproject check passed"
