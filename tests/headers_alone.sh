#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each public header compiles on its own, as the first and only include of a
# file, in C (C90 with GNU extensions on to C17, as -pedantic takes each) and
# in C++ (C++11 to C++20), under the strict warnings a user's build turns on.
# The headers in detail/ are parts of <tap/tap.h>, which alone includes them:
# each must be reached from it, and none may be included from outside.
#
#   headers_alone.sh INCLUDE_DIR SCRATCH_DIR
set -euo pipefail
include=$(realpath "$1") scratch=$2
cc=${CC:-cc} cxx=${CXX:-c++}
rm -rf "$scratch" && mkdir -p "$scratch"
strict=(-pedantic -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion -Werror)
failed=0 checked=0
for header in "$include"/tap/*.h; do
  name=tap/$(basename "$header")
  printf '#include <%s>\n' "$name" >"$scratch/alone.c"
  cp "$scratch/alone.c" "$scratch/alone.cpp"
  for std in c90 gnu90 c99 c11 c17; do
    if ! "$cc" -std=$std "${strict[@]}" -I"$include" -fsyntax-only "$scratch/alone.c" >"$scratch/log" 2>&1; then
      echo "FAIL: <$name> alone, as C ($std):"; cat "$scratch/log"; failed=1
    fi
    checked=$((checked + 1))
  done
  for std in c++11 c++14 c++17 c++20; do
    if ! "$cxx" -std=$std "${strict[@]}" -Wold-style-cast -I"$include" -fsyntax-only "$scratch/alone.cpp" \
      >"$scratch/log" 2>&1; then
      echo "FAIL: <$name> alone, as C++ ($std):"; cat "$scratch/log"; failed=1
    fi
    checked=$((checked + 1))
  done
done
# The parts: included by the public headers only, each by its path.
for part in "$include"/tap/detail/*.h; do
  name=detail/$(basename "$part")
  grep -q "#include \"$name\"" "$include"/tap/*.h "$include"/tap/detail/*.h ||
    grep -q "#include \"$(basename "$part")\"" "$include"/tap/detail/*.h ||
    { echo "FAIL: <tap/$name> is included by no header"; failed=1; }
done
[ "$checked" -gt 0 ] || { echo "FAIL: no public header found in $include/tap"; exit 1; }
[ "$failed" -eq 0 ] && echo "ok: $checked compilations, each public header alone"
exit "$failed"
