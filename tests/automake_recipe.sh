#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Follows the README's automake recipe as written: installs the library,
# makes a project of the README's configure.ac and Makefile.am and a test
# that passes one point and fails one, runs the README's command and checks
# what automake recorded, with the failure's diagnostic beside its point.
#
#   automake_recipe.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 build_dir=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch/project"

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "$scratch/prefix" -name tap.pc)")
export PKG_CONFIG_PATH

source "$source_dir/tests/readme_block.sh"
block() { readme_block "$source_dir/README.md" "### automake" "$1"; }
cd "$scratch/project"
block m4 >configure.ac
block make >Makefile.am
command=$(block sh)
for file in configure.ac Makefile.am; do
  [ -s $file ] || { echo "FAIL: no $file in the README's automake section"; exit 1; }
done
[ -n "$command" ] || { echo "FAIL: no command in the README's automake section"; exit 1; }

cat >my_test.c <<'TEST'
#include <tap/tap.h>

int main(void) {
    plan(2);
    ok(1, "first");
    is(1, 2, "second");
    return exit_status();
}
TEST

if bash -c "$command" >make.out 2>&1; then
  echo "FAIL: make check passed a failing test"; cat make.out; exit 1
fi
[ -f build-aux/tap-driver.sh ] || { echo "FAIL: tap-driver.sh was not installed"; cat make.out; exit 1; }
results=$(sed -n 's/^:test-result: //p' my_test.trs | tr '\n' ' ')
[ "$results" == "PASS FAIL ERROR " ] || { echo "FAIL: results '$results'"; cat make.out; exit 1; }
want='1..2
ok 1 - first
PASS: my_test 1 - first
not ok 2 - second
FAIL: my_test 2 - second
#   Failed test '"'second'"'
#   at my_test.c line 6.
#          got: '"'1'"'
#     expected: '"'2'"'
# Failed 1 tests!
ERROR: my_test - exited with status 1'
log=$(cat my_test.log)
[ "$log" == "$want" ] || { echo "FAIL: my_test.log reads"; cat my_test.log; exit 1; }
echo "the README's automake recipe works as written"
