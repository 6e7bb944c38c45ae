#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Uses the library the ways its users do, from a scratch install: CMake's
# find_package, pkg-config and add_subdirectory, static and shared, from C
# and from C++. Then checks that the shared library exports the nine
# operations and nothing else.
#
#   check.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 build_dir=$2 scratch=$3
here=$source_dir/tests/package
rm -rf "$scratch" && mkdir -p "$scratch"

expect() { # expect LANGUAGE PROGRAM...: runs it, compares its output
  local got
  got=$("${@:2}") || { echo "FAIL: ${*:2} exited $?"; exit 1; }
  local want
  want=$(printf '1..2\nok 1 - linked from %s\nok 2 # skip nothing to skip' "$1")
  [ "$got" == "$want" ] || { echo "FAIL: ${*:2} wrote:"; echo "$got"; exit 1; }
  echo "ok: ${*:2}"
}

configure() { cmake -S "$1" -B "$2" "${@:3}" >/dev/null; cmake --build "$2" -j2 >/dev/null; }

consumers() { # consumers PREFIX LABEL: find_package and pkg-config builds
  local prefix=$1 out=$scratch/$2
  configure "$here" "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix"
  expect C "$out/cmake/consumer_c"
  expect C++ "$out/cmake/consumer_cxx"
  ctest --test-dir "$out/cmake" >/dev/null || { echo "FAIL: ctest in the consumer project"; exit 1; }

  local pc_dir
  pc_dir=$(dirname "$(find "$prefix" -name tap.pc)")
  local flags
  flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs tap)
  # shellcheck disable=SC2086
  "${CC:-cc}" -Wall -Wextra -Wpedantic -Werror -o "$out/pc_c" "$here/consumer.c" $flags
  # shellcheck disable=SC2086
  "${CXX:-c++}" -Wall -Wextra -Wpedantic -Werror -o "$out/pc_cxx" "$here/consumer.cpp" $flags
  expect C "$out/pc_c"
  expect C++ "$out/pc_cxx"
}

echo "== static, installed"
cmake --install "$build_dir" --prefix "$scratch/static" >/dev/null
consumers "$scratch/static" static-consumers

echo "== manual pages"
mandir=$scratch/static/share/man
for name in plan ok skip skip_all todo_start todo_end diag exit_status BAIL_OUT subtest_start subtest_end \
    is isnt cmp_ok like unlike tap_is tap_isnt tap_cmp_ok tap_like tap_unlike; do
  if command -v man >/dev/null; then
    page=$(MANPAGER=cat man -M "$mandir" 3 "$name" 2>/dev/null) || true
  else
    page=$(cd "$mandir" && mandoc -Tascii "man3/$name.3" 2>/dev/null) || true
  fi
  grep -q "$name" <<<"$page" || { echo "FAIL: no manual page for $name"; exit 1; }
done
echo "ok: a manual page for every operation and comparison"

echo "== static, as a sub-project"
configure "$here" "$scratch/subproject" -DTAP_SOURCE_DIR="$source_dir"
expect C "$scratch/subproject/consumer_c"
expect C++ "$scratch/subproject/consumer_cxx"
[ ! -e "$scratch/subproject/tap/tests" ] || { echo "FAIL: a sub-project builds its tests"; exit 1; }

echo "== shared, installed"
configure "$source_dir" "$scratch/shared-build" -DBUILD_SHARED_LIBS=ON -DTAP_TESTS=OFF
cmake --install "$scratch/shared-build" --prefix "$scratch/shared" >/dev/null
library=$(find "$scratch/shared" -name 'libtap.so.*.*')
soname=$(readelf -d "$library" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" == libtap.so.1 ] || { echo "FAIL: SONAME is '$soname'"; exit 1; }
echo "ok: SONAME $soname"
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
want="BAIL_OUT diag exit_status ok plan skip skip_all subtest_end subtest_start tap_cmp tap_death_check tap_death_start tap_death_survived tap_like tap_mem tap_near tap_subtest_run tap_subtest_skip tap_subtest_threw todo_end todo_start "
[ "$exported" == "$want" ] || { echo "FAIL: exports '$exported'"; exit 1; }
echo "ok: exports $exported"
export LD_LIBRARY_PATH=$(dirname "$library")
consumers "$scratch/shared" shared-consumers
echo "package checks passed"
