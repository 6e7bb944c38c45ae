#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Follows the README's route for copying the library into a project with a
# plain Makefile: the files it names, the Makefile as written, make's own
# rules and the flags a project passes on make's command line; the C program
# links with cc and needs no C++ runtime.
#
#   vendored.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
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
make -C "$scratch" CC="${CC:-cc}" CXX="${CXX:-c++}" CFLAGS="-O2 -g" CXXFLAGS="-O2 -g" my_test >"$scratch/make.out" 2>&1 ||
  { echo "FAIL: make"; cat "$scratch/make.out"; exit 1; }
got=$("$scratch/my_test")
[ "$got" == $'1..2\nok 1 - vendored\nok 2' ] || { echo "FAIL: my_test wrote $got"; exit 1; }
if readelf -d "$scratch/my_test" | grep -q 'NEEDED.*libstdc++'; then
  echo "FAIL: the C program needs the C++ runtime"; exit 1
fi
echo "the README's vendoring route works as written"
