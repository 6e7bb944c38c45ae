#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tap_discover_tests: ctest lists each subtest, runs them in parallel and
# names the failed and the crashed.
#
#   check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
cmake -S "$source_dir/tests/discover" -B "$scratch" -DTAP_SOURCE_DIR="$source_dir" -DTAP_TESTS=OFF \
  -DTAP_INSTALL=OFF >/dev/null
cmake --build "$scratch" -j2 >/dev/null
listed=$(ctest --test-dir "$scratch" -N | grep -o 'suite/.*' || true)
want=$'suite/passes\nsuite/fails\nsuite/crashes\nsuite/odd (name) [1.5]'
[ "$listed" == "$want" ] || { echo "FAIL: ctest lists:"; echo "$listed"; exit 1; }
echo "ok: ctest lists each subtest"
if ctest --test-dir "$scratch" -j2 --output-on-failure >"$scratch/run.log" 2>&1; then
  echo "FAIL: ctest passed"; exit 1
fi
failed=$(grep -Eo '[0-9]+ - suite/[^(]*\(Failed\)' "$scratch/run.log" | sed 's/^[0-9]* - //' | sort)
want=$'suite/crashes (Failed)\nsuite/fails (Failed)'
[ "$failed" == "$want" ] || { echo "FAIL: failed tests:"; cat "$scratch/run.log"; exit 1; }
grep -q "not ok 1 - Signal 11 thrown" "$scratch/run.log" || { echo "FAIL: no crash point"; cat "$scratch/run.log"; exit 1; }
grep -q "50% tests passed, 2 tests failed out of 4" "$scratch/run.log" || { echo "FAIL:"; cat "$scratch/run.log"; exit 1; }
echo "ok: ctest names the failed and the crashed subtests"
