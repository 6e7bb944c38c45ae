#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tap_discover_tests: ctest lists each subtest once, whatever its name, runs
# them in parallel, names the failed and the crashed, and a hang ends by the
# library's timeout, under CTest's, with its report.
#
#   check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
cmake -S "$source_dir/tests/discover" -B "$scratch" -DTAP_SOURCE_DIR="$source_dir" -DTAP_TESTS=OFF \
  -DTAP_INSTALL=OFF >/dev/null
cmake --build "$scratch" -j2 >/dev/null
listed=$(ctest --test-dir "$scratch" -N | grep -Eo '(suite|hangs)/.*' || true)
want='suite/passes
suite/fails
suite/crashes
suite/odd (name) [1.5]
suite/#5
suite/two\nlines #6
suite/twice #7
suite/twice #8
suite/semi;colon #9
hangs/quick
hangs/waits'
[ "$listed" == "$want" ] || { echo "FAIL: ctest lists:"; echo "$listed"; exit 1; }
echo "ok: ctest lists each subtest once, the odd names by their place"
if ctest --test-dir "$scratch" -j2 --output-on-failure >"$scratch/run.log" 2>&1; then
  echo "FAIL: ctest passed"; exit 1
fi
# The program fails 4 of its 9 subtests; ctest the same 4.
failed=$(grep -Eo '[0-9]+ - (suite|hangs)/.* \([A-Za-z]+\)$' "$scratch/run.log" | sed 's/^[0-9]* - //' | sort)
want='hangs/waits (Failed)
suite/#5 (Failed)
suite/crashes (Failed)
suite/fails (Failed)
suite/twice #8 (Failed)'
[ "$failed" == "$want" ] || { echo "FAIL: failed tests:"; cat "$scratch/run.log"; exit 1; }
grep -q "not ok 1 - Signal 11 thrown" "$scratch/run.log" || { echo "FAIL: no crash point"; cat "$scratch/run.log"; exit 1; }
grep -q "55% tests passed, 5 tests failed out of 11" "$scratch/run.log" || { echo "FAIL:"; cat "$scratch/run.log"; exit 1; }
echo "ok: ctest names the failed and the crashed subtests, as many as the program fails"
# TIMEOUT 4 gives TAP_TIMEOUT=2: the library ends the hang and writes the
# stacks before CTest would kill the program.
grep -q "^    not ok 1 - timed out after 2 s$" "$scratch/run.log" || { echo "FAIL: no timeout point"; cat "$scratch/run.log"; exit 1; }
grep -q "# Timed out after 2 s; where each thread was:" "$scratch/run.log" || { echo "FAIL: no stacks"; cat "$scratch/run.log"; exit 1; }
echo "ok: a hang ends by the library's timeout, with the stacks, under CTest's"
grep -q "^    # says hello$" "$scratch/run.log" || { echo "FAIL: the caller's ENVIRONMENT is lost"; cat "$scratch/run.log"; exit 1; }
echo "ok: the caller's ENVIRONMENT joins the test's own"
