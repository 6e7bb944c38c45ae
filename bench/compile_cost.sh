#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a C++ test file pays to compile with tap, against doctest (Debian's
# doctest-dev): a file of 40 checks, 20 `is` on int and 20 on std::string,
# with <string> included by the file, and a file that only includes the
# header. doctest's checks are its plain CHECK (its lightest; CHECK_MESSAGE,
# the form with a description as tap's, costs it more). CPU time (user + system) of `c++ -std=c++17 -c`, the median of 7
# runs each, and tap's over doctest's.
#
#   compile_cost.sh [INCLUDE_DIR]   (default: the source tree's include/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
include=$(realpath "${1:-$here/../include}")
cxx=${CXX:-c++}
runs=7
[ -e /usr/include/doctest/doctest.h ] ||
  { echo "doctest not found: apt-get install doctest-dev"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The two files of checks, from one list of values.
{
  printf '#include <string>\n\n#include <tap/tap.h>\n\nint main(int argc, char **) {\n    plan(40);\n'
  for i in $(seq 0 19); do printf '    is(argc + %d, %d, "int %d");\n' "$i" "$((i + 1))" "$i"; done
  for i in $(seq 0 19); do
    printf '    is(std::string(argc, %s), std::string("v%d"), "string %d");\n' "'x'" "$i" "$i"
  done
  printf '    return exit_status();\n}\n'
} >"$scratch/tap_checks.cpp"
{
  printf '#include <string>\n\n#include <doctest/doctest.h>\n\nstatic int argc = 1;\n\nTEST_CASE("checks") {\n'
  for i in $(seq 0 19); do printf '    CHECK(argc + %d == %d);\n' "$i" "$((i + 1))"; done
  for i in $(seq 0 19); do printf '    CHECK(std::string(argc, %s) == std::string("v%d"));\n' "'x'" "$i"; done
  printf '}\n'
} >"$scratch/doctest_checks.cpp"
printf '#include <tap/tap.h>\n' >"$scratch/tap_empty.cpp"
printf '#include <doctest/doctest.h>\n' >"$scratch/doctest_empty.cpp"

# The median CPU seconds of compiling one file.
cost() {
  local times=()
  for _ in $(seq $runs); do
    times+=("$( { /usr/bin/time -f '%U %S' "$cxx" -std=c++17 -I"$include" -c "$1" -o /dev/null; } 2>&1 |
      awk '{ printf "%.2f", $1 + $2 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}
for file in checks empty; do
  tap=$(cost "$scratch/tap_$file.cpp")
  doctest=$(cost "$scratch/doctest_$file.cpp")
  ratio=$(awk -v a="$tap" -v b="$doctest" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-7s tap %5.2f s  doctest %5.2f s  ratio %s\n' "$file" "$tap" "$doctest" "$ratio"
done
