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

# What the README says meson shows of a passing nested run: its verdict, and
# for meson 1.0.1 each indented line listed as unknown, word for word.
shown=$(meson test -C build nested 2>&1) || { echo "FAIL: meson failed a passing nested run:"; echo "$shown"; exit 1; }
grep -Eq '^1/1 nested +OK .* 2 subtests passed$' <<<"$shown" || { echo "FAIL: meson's verdict:"; echo "$shown"; exit 1; }
if [ "$(meson --version)" == 1.0.1 ]; then
  source "$source_dir/tests/readme_block.sh"
  said=$(readme_block "$source_dir/README.md" "### meson" "" 2 | grep -E '^(stdout:|ERROR:|This is)')
  got=$(grep -E '^(stdout:|ERROR:|This is)' <<<"$shown")
  [ -n "$said" ] && [ "$said" == "$got" ] ||
    { echo "FAIL: the README says meson shows"; echo "$said"; echo "where it shows"; echo "$got"; exit 1; }
  echo "ok: meson $(meson --version) shows a nested run as the README says"
fi
# Isolated subtests, one at a time and two at once: the crash fails its
# subtest, and the run goes on to the last.
for test in isolated isolated_parallel; do
  if isolated=$(meson test -C build -v $test 2>&1); then
    echo "FAIL: meson passed an isolated run with a crash"; exit 1
  fi
  grep -Eq -- '- first +OK' <<<"$isolated" && grep -Eq -- '- crashes +FAIL' <<<"$isolated" &&
    grep -Eq -- '- last +OK' <<<"$isolated" || { echo "FAIL: meson on $test:"; echo "$isolated"; exit 1; }
done
echo "ok: meson reads isolated runs"

# Static by default, as from CMake.
[ -e build/subprojects/tap/libtap.a ] && [ ! -e build/subprojects/tap/libtap.so ] ||
  { echo "FAIL: the default library is not the static one"; exit 1; }

# Shared when asked, it exports what the CMake build exports.
meson setup build-shared -Dtap:default_library=shared >/dev/null
meson compile -C build-shared >/dev/null
exported=$(nm -D --defined-only build-shared/subprojects/tap/libtap.so | awk '{print $3}' | sort | tr '\n' ' ')
want="BAIL_OUT diag exit_status ok plan skip skip_all subtest_end subtest_start tap_BAIL_OUT tap_cmp tap_death_check tap_death_start tap_death_survived tap_describe tap_diag tap_exit_status tap_isolate tap_isolated_child tap_like tap_mem tap_near tap_ok tap_plan tap_skip tap_skip_all tap_subtest_end tap_subtest_run tap_subtest_run_unwinding tap_subtest_skip tap_subtest_start tap_subtest_threw tap_subtest_verdict tap_todo_end tap_todo_start todo_end todo_start "
[ "$exported" == "$want" ] || { echo "FAIL: the shared library exports '$exported'"; exit 1; }
echo "meson subproject check passed"
