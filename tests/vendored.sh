#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Follows the README's route for copying the library into a project with a
# plain Makefile: the files it names, the Makefile as written, make's own
# rules and the flags a project passes on make's command line; the C program
# links with cc and needs no C++ runtime. Then builds the same sources as a
# project's own rules might, with the compiler's defaults (exceptions on):
# the objects still link into a C program with cc, and a C++ program that
# links them keeps its exceptions.
#
#   vendored.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
cc=${CC:-cc} cxx=${CXX:-c++}
rm -rf "$scratch" && mkdir -p "$scratch/third_party/tap"
source "$source_dir/tests/readme_block.sh"
readme_block "$source_dir/README.md" "### Copied into a project" make >"$scratch/Makefile"
[ -s "$scratch/Makefile" ] || { echo "FAIL: no Makefile in the README"; exit 1; }
cp -r "$source_dir/include" "$source_dir/src" "$scratch/third_party/tap/"
cp "$source_dir/LICENSE" "$scratch/third_party/tap/"
cat >"$scratch/my_test.c" <<'TEST'
#include <tap/tap.h>

int main(void) {
    plan(2);
    ok(1, "vendored");
    like("copied", "^cop", NULL);
    return exit_status();
}
TEST
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LDLIBS
# Flags on the command line, as a project's own build passes them, replace
# the Makefile's; the library's own flags must stay.
make -C "$scratch" CC="$cc" CXX="$cxx" CFLAGS="-O2 -g" CXXFLAGS="-O2 -g" my_test >"$scratch/make.out" 2>&1 ||
  { echo "FAIL: make"; cat "$scratch/make.out"; exit 1; }
c_program() { # c_program PROGRAM: runs it, and it needs no C++ runtime
  local got
  got=$("$1")
  [ "$got" == $'1..2\nok 1 - vendored\nok 2' ] || { echo "FAIL: $1 wrote $got"; exit 1; }
  if readelf -d "$1" | grep -q 'NEEDED.*libstdc++'; then
    echo "FAIL: $1, a C program, needs the C++ runtime"; exit 1
  fi
}
c_program "$scratch/my_test"
echo "ok: the README's vendoring route works as written"

cat >"$scratch/my_test.cpp" <<'TEST'
#include <tap/tap.h>

#include <stdexcept>

static int thrown() {
    try {
        throw std::runtime_error("caught");
    } catch (const std::exception &e) {
        return e.what()[0] == 'c';
    }
}

int main() {
    plan(4);
    ok(thrown(), "an exception of the program's own");
    throws_ok<std::out_of_range>([] { throw std::out_of_range("at"); }, "throws_ok");
    lives_ok([] {}, "lives_ok");
    subtest("inside", [] { ok(thrown(), "thrown inside a subtest"); });
    return exit_status();
}
TEST
want_cxx=$'1..4\nok 1 - an exception of the program\'s own\nok 2 - throws_ok\nok 3 - lives_ok\n'
want_cxx+=$'# Subtest: inside\n    ok 1 - thrown inside a subtest\n    1..1\nok 4 - inside'

# The library's objects built with its own flags, and with none (only the
# include paths): each links into the C program with cc and into the C++
# program with c++.
for flags in "-std=c++17 -fno-exceptions -fno-rtti -funwind-tables" ""; do
  out=$scratch/objects${flags:+-ours}
  mkdir -p "$out"
  for source in "$source_dir"/src/*/*.cpp; do
    object=$out/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o
    # shellcheck disable=SC2086
    "$cxx" $flags -I"$source_dir/include" -I"$source_dir/src" -c -o "$object" "$source"
    # Every object on its own: a strong reference to the C++ runtime in any
    # one of them would fail the C program's link.
    strong=$(nm -u "$object" | awk '$1 == "U" && $2 ~ /^(__cxa_|__gxx_|__clang_|_ZSt|_Znw|_Zdl)/ {print $2}')
    [ -z "$strong" ] || { echo "FAIL: $object (${flags:-defaults}) needs the C++ runtime: $strong"; exit 1; }
  done
  "$cc" -I"$source_dir/include" -o "$out/my_test" "$scratch/my_test.c" "$out"/*.o -pthread ||
    { echo "FAIL: cc does not link the objects built with ${flags:-the defaults}"; exit 1; }
  c_program "$out/my_test"
  "$cxx" -std=c++17 -I"$source_dir/include" -o "$out/my_test_cxx" "$scratch/my_test.cpp" "$out"/*.o -pthread
  got=$("$out/my_test_cxx") || { echo "FAIL: the C++ program (${flags:-defaults}) exited $?: $got"; exit 1; }
  [ "$got" == "$want_cxx" ] || { echo "FAIL: the C++ program (${flags:-defaults}) wrote:"; echo "$got"; exit 1; }
  echo "ok: objects built with ${flags:-the compiler defaults, no flags} link from cc and c++"
done
echo "the vendored builds work"
