#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Uses the library the ways its users do, from a scratch install: CMake's
# find_package, pkg-config and add_subdirectory, static and shared, from C
# and from C++. Then checks that the shared library exports the tap_ names
# of its functions and nothing else.
#
#   check.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 build_dir=$2 scratch=$3
here=$source_dir/tests/package
# The release, as the header declares it.
version=$(awk '/^#define TAP_VERSION_(MAJOR|MINOR|PATCH) / { v = v (v == "" ? "" : ".") $3 } END { print v }' \
  "$source_dir/include/tap/tap.h")
major=${version%%.*} minor=${version#*.} minor=${minor%%.*}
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
  local pc_version
  pc_version=$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion tap)
  [ "$pc_version" == "$version" ] || { echo "FAIL: tap.pc says version $pc_version, not $version"; exit 1; }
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
# Every name a program can call, every variable the library reads, a page
# that finds it; the pages lint clean where mandoc can see them installed.
mandir=$scratch/static/share/man
page_of() { # page_of NAME: the page as man shows it
  if command -v man >/dev/null; then
    MANPAGER=cat man -M "$mandir" 3 "$1" 2>/dev/null || true
  else
    (cd "$mandir" && mandoc -Tascii "man3/$1.3" 2>/dev/null) || true
  fi
}
names=$(bash "$here/public_names.sh" "$source_dir/include")
[ -n "$names" ] || { echo "FAIL: no public names found in the headers"; exit 1; }
for name in $names; do
  # The name among those the page's NAME section gives.
  awk '/^NAME/ { on = 1; next } on && /^[A-Z]/ { exit } on' <<<"$(page_of "$name")" | grep -qw -- "$name" ||
    { echo "FAIL: no manual page for $name: add it to the NAME section of a page in man/ (or, if programs" \
           "do not call it by name, to the entry points left out in tests/package/public_names.sh)"; exit 1; }
done
echo "ok: a manual page for each of" $names
variables=$(grep -rhoE 'getenv\("TAP_[A-Z_]+"\)' "$source_dir/src" | sed -E 's/.*"(.*)".*/\1/' | sort -u)
for variable in $variables; do
  awk '/^ENVIRONMENT/ { on = 1; next } on && /^[A-Z]/ { exit } on' <<<"$(page_of "$variable")" |
    grep -qw -- "$variable" ||
    { echo "FAIL: no manual page for $variable: add it to the ENVIRONMENT section of a page in man/"; exit 1; }
done
echo "ok: a manual page for each of" $variables "that has it in its ENVIRONMENT section"
for page in "$source_dir"/man/*.3; do
  # Quotes that open and close in pairs: a macro nested in .Pq once
  # rendered as (‘\n, ‘\r or ‘\r\n’’’).
  shown=$(mandoc -Tutf8 "$page" 2>/dev/null | col -b) || true
  opened=$(grep -o '‘' <<<"$shown" | wc -l) closed=$(grep -o '’' <<<"$shown" | wc -l)
  [ "$opened" -eq "$closed" ] && ! grep -q '’’' <<<"$shown" ||
    { echo "FAIL: $page renders with unpaired quotes ($opened opened, $closed closed)"; exit 1; }
done
if command -v mandoc >/dev/null; then
  # STYLE is the level that reports a reference to a page that is not there.
  lint=$(MANPATH=$mandir: mandoc -Tlint -W style "$source_dir"/man/*.3 2>&1) || true
  lint=$(grep -v 'outdated mandoc.db' <<<"$lint" || true)
  [ -z "$lint" ] || { echo "FAIL: mandoc -Tlint -W style:"; echo "$lint"; exit 1; }
  echo "ok: mandoc -Tlint -W style, against the installed pages"
else
  echo "mandoc not found: the pages are not linted (Debian: apt install mandoc)"
fi

echo "== the installed version"
# SameMajorVersion: $major.$minor finds this release, which has subtests and
# checks; the next minor, the next major and the last one before do not.
configure "$here" "$scratch/version-ok" -DCMAKE_PREFIX_PATH="$scratch/static" -DTAP_WANT="$major.$minor"
[ "$(cat "$scratch/version-ok/tap_version")" == "$version" ] || { echo "FAIL: find_package found another version"; exit 1; }
for want in "$major.$((minor + 1))" "$((major + 1)).0" "$((major - 1)).9"; do
  if cmake -S "$here" -B "$scratch/version-$want" -DCMAKE_PREFIX_PATH="$scratch/static" -DTAP_WANT="$want" \
      >"$scratch/version-$want.out" 2>&1; then
    echo "FAIL: find_package(tap $want) accepted version $version"; exit 1
  fi
  grep -q "tap-config.cmake, version: $version" "$scratch/version-$want.out" ||
    { echo "FAIL: find_package(tap $want) failed for another reason:"; cat "$scratch/version-$want.out"; exit 1; }
done
echo "ok: find_package(tap $major.$minor) finds $version; $major.$((minor + 1)), $((major + 1)).0 and $((major - 1)).9 do not"

echo "== FetchContent, from a local archive"
archive=$scratch/tap-src.tar.gz
# The source tree without build directories or git's, as a release archive.
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -czf "$archive" .
configure "$here" "$scratch/fetched" -DTAP_FETCH_URL="$archive"
expect C "$scratch/fetched/consumer_c"
expect C++ "$scratch/fetched/consumer_cxx"
[ ! -e "$scratch/fetched/_deps/tap-build/tests" ] || { echo "FAIL: a fetched library builds its tests"; exit 1; }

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
want="BAIL_OUT diag exit_status ok plan skip skip_all subtest_end subtest_start tap_BAIL_OUT tap_cmp tap_death_check tap_death_start tap_death_survived tap_describe tap_diag tap_exit_status tap_isolate tap_isolated_child tap_like tap_mem tap_near tap_ok tap_plan tap_skip tap_skip_all tap_subtest_end tap_subtest_run tap_subtest_run_unwinding tap_subtest_skip tap_subtest_start tap_subtest_threw tap_subtest_verdict tap_todo_end tap_todo_start todo_end todo_start "
[ "$exported" == "$want" ] || { echo "FAIL: exports '$exported'"; exit 1; }
echo "ok: exports $exported"
# The short names of 1.1 stay, weak: a program linked against 1.1, which
# calls them by those names, runs with this library unchanged.
weak=$(nm -D --defined-only "$library" | awk '$2 == "W" {print $3}' | sort | tr '\n' ' ')
[ "$weak" == "BAIL_OUT diag exit_status ok plan skip skip_all subtest_end subtest_start todo_end todo_start " ] ||
  { echo "FAIL: weak short names '$weak'"; exit 1; }
export LD_LIBRARY_PATH=$(dirname "$library")
cat >"$scratch/old_names.c" <<'OLD'
void plan(int count);
void ok(int passed, const char *fmt, ...);
void diag(const char *fmt, ...);
int subtest_start(const char *fmt, ...);
int subtest_end(void);
int exit_status(void);
int main(void) {
    plan(2);
    ok(1, "by the %s name", "1.1");
    if (subtest_start("group")) {
        ok(1, "inside");
        subtest_end();
    }
    diag("done");
    return exit_status();
}
OLD
"${CC:-cc}" "$scratch/old_names.c" -L"$(dirname "$library")" -ltap -o "$scratch/old_names"
got=$("$scratch/old_names")
[ "$got" == $'1..2\nok 1 - by the 1.1 name\n# Subtest: group\n    ok 1 - inside\n    1..1\nok 2 - group\n# done' ] ||
  { echo "FAIL: a program calling the 1.1 names wrote:"; echo "$got"; exit 1; }
echo "ok: a program calling the 1.1 names runs"
consumers "$scratch/shared" shared-consumers
echo "package checks passed"
