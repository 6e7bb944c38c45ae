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
meson test -C build --print-errorlogs consumer nested
grep -q '^ok 2 - compared$' build/meson-logs/testlog.txt || { echo "FAIL: the test's output is not in meson's log"; exit 1; }

# Nested runs: meson counts the top-level points, and a failing subtest
# fails its point and the run.
nested=$(meson test -C build -v nested 2>&1)
grep -Eq 'nested +OK .* 2 subtests passed' <<<"$nested" || { echo "FAIL: meson on a nested run:"; echo "$nested"; exit 1; }
if failing=$(meson test -C build -v nested_failing 2>&1); then
  echo "FAIL: meson passed a nested run whose subtest failed"; exit 1
fi
grep -Eq -- '- group +FAIL' <<<"$failing" && grep -Eq -- '- first +OK' <<<"$failing" ||
  { echo "FAIL: meson on a failing nested run:"; echo "$failing"; exit 1; }
echo "ok: meson reads nested runs"

# Static by default, as from CMake.
[ -e build/subprojects/tap/libtap.a ] && [ ! -e build/subprojects/tap/libtap.so ] ||
  { echo "FAIL: the default library is not the static one"; exit 1; }

# Shared when asked, it exports what the CMake build exports.
meson setup build-shared -Dtap:default_library=shared >/dev/null
meson compile -C build-shared >/dev/null
exported=$(nm -D --defined-only build-shared/subprojects/tap/libtap.so | awk '{print $3}' | sort | tr '\n' ' ')
want="BAIL_OUT diag exit_status ok plan skip skip_all subtest_end subtest_start tap_cmp tap_death_check tap_death_start tap_death_survived tap_like tap_mem tap_near tap_subtest_run tap_subtest_skip tap_subtest_threw todo_end todo_start "
[ "$exported" == "$want" ] || { echo "FAIL: the shared library exports '$exported'"; exit 1; }
echo "meson subproject check passed"
