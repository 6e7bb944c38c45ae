#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs representative programs through automake's tap-driver.sh, as
# `make check` does with LOG_DRIVER, and checks the verdicts it records.
#
#   automake.sh TAP_DRIVER SCRATCH_DIR CASES DEMO
set -uo pipefail
driver=$1 scratch=$2 cases=$3 demo=$4
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0

# check NAME "RESULTS" GLOBAL COMMAND...: RESULTS are the :test-result: values in order.
check() {
  local name=$1 want_results=$2 want_global=$3
  shift 3
  bash "$driver" --test-name "$name" --log-file "$scratch/$name.log" --trs-file "$scratch/$name.trs" \
    --color-tests no --enable-hard-errors yes --expect-failure no -- "$@" >/dev/null
  local results global
  results=$(sed -n 's/^:test-result: //p' "$scratch/$name.trs" | tr '\n' ' ')
  global=$(sed -n 's/^:global-test-result: //p' "$scratch/$name.trs")
  if [ "$results" == "$want_results" ] && [ "$global" == "$want_global" ]; then
    echo "pass $name"
  else
    echo "FAIL $name: results '$results' global '$global', want '$want_results' '$want_global'"
    failures=$((failures + 1))
  fi
}

check passing "PASS PASS PASS " PASS "$cases" p3 o1:a o1:b o1:c x
check failing "PASS FAIL ERROR " ERROR "$cases" p2 o1 o0 x
check late_plan "PASS PASS " PASS "$cases" o1 o1 x
check todo "XFAIL PASS " PASS "$cases" p2 't:not yet' o0:parse e o1 x
check skips "PASS SKIP SKIP " PASS "$cases" p3 o1 's2:no network' x
check skip_all "SKIP " SKIP "$cases" 'a:needs root'
check comparisons_fail "FAIL FAIL ERROR " ERROR "$cases" is_fails
check crash "PASS ERROR " ERROR "$demo"
check death_test "PASS PASS " PASS "$cases" death_test
check stopped_by_signal "PASS ERROR ERROR " ERROR "$cases" p2 o1 k15
# Line breaks in texts: the text's further lines are comments, never results.
check forged_point "FAIL ERROR " ERROR "$cases" p1 $'o0:x\nok 99 - forged' x
check break_in_todo "XFAIL " PASS "$cases" p1 t:later $'o0:parser\nhandles input' e x
check carriage_return "PASS PASS " PASS "$cases" p2 $'o1:a\rok 5 - b' $'o1:c\r\nnot ok 6' x
check break_in_diag "SKIP " SKIP "$cases" p1 $'d:a\nok 2 - b' $'s1:why\nnot ok 2' x
check nested "FAIL PASS ERROR " ERROR "$cases" p2 '{:parser 1' p2 o1:header o0:body '}' '{:late' o1:a '}' x
check nested_passing "PASS PASS PASS " PASS "$cases" selection
check nested_skip_all "PASS SKIP " PASS "$cases" p2 o1 '{:db' o1 'a:no database'
check nested_bail_out "PASS ERROR " ERROR "$cases" bail_out_two_deep
check nested_crash "ERROR " ERROR "$cases" crash_two_deep
# Isolated subtests: a crash, an exit or a hang fails its subtest only.
check isolated_example "PASS FAIL FAIL PASS ERROR " ERROR env TAP_ISOLATE=1 TAP_TIMEOUT=1 "$cases" isolated_example
check isolated_exit "PASS FAIL PASS PASS ERROR " ERROR env TAP_ISOLATE=1 "$cases" ends_exit3
check isolated_skip_all "PASS SKIP PASS PASS " PASS env TAP_ISOLATE=1 "$cases" ends_skip_all
check isolated_bail_out "PASS ERROR " ERROR env TAP_ISOLATE=1 "$cases" ends_bail
check parallel "PASS PASS PASS FAIL PASS PASS FAIL PASS ERROR " ERROR env TAP_JOBS=3 "$cases" random_delays
check listed "SKIP SKIP PASS SKIP " PASS env TAP_LIST=1 "$cases" ends_fail

echo "$failures failed"
[ "$failures" -eq 0 ]
