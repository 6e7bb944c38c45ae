#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Follows the README's install route as written, in a copy of the sources
# and with a scratch HOME: the install command (which must not build the
# tests), the environment for a prefix of one's own, then pkg-config, man
# and the compiler lines.
#
#   install_recipe.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/src" "$scratch/home" "$scratch/use"
source "$source_dir/tests/readme_block.sh"
block() { readme_block "$source_dir/README.md" "## Using it from a build" sh "$1"; }
install=$(block 1) environment=$(block 2) compile=$(block 3)
[ -n "$install" ] && [ -n "$environment" ] && [ -n "$compile" ] ||
  { echo "FAIL: the README's install, environment or compiler lines are missing"; exit 1; }

tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$scratch/src" -xf -
export HOME=$scratch/home
unset PKG_CONFIG_PATH MANPATH
(cd "$scratch/src" && bash -c "$install") >"$scratch/install.out" 2>&1 ||
  { echo "FAIL: the install command failed"; cat "$scratch/install.out"; exit 1; }
if grep -q 'tap_tests\|tap_cases' "$scratch/install.out"; then
  echo "FAIL: the install command built the tests"; exit 1
fi
echo "ok: installed without building the tests"

eval "$environment"
pkg-config --exists tap || { echo "FAIL: pkg-config does not find tap"; exit 1; }
echo "ok: pkg-config finds tap $(pkg-config --modversion tap)"
if command -v man >/dev/null; then
  for name in tap ok is tap_is cmp_ok tap_cmp_ok; do
    page=$(man -w 3 "$name") || { echo "FAIL: man does not find $name(3)"; exit 1; }
    [[ $page == "$HOME"/* ]] || { echo "FAIL: man finds $name(3) at $page"; exit 1; }
  done
  echo "ok: man finds the pages"
fi

cd "$scratch/use"
cat >my_test.c <<'TEST'
#include <tap/tap.h>

int main(void) {
    plan(1);
    is(1 + 1, 2, "linked");
    return exit_status();
}
TEST
while IFS= read -r line; do
  rm -f my_test
  bash -c "$line" || { echo "FAIL: $line"; exit 1; }
  [ "$(./my_test)" == $'1..1\nok 1 - linked' ] || { echo "FAIL: the program of '$line' wrote $(./my_test)"; exit 1; }
  echo "ok: $line"
done <<<"$compile"
echo "the README's install route works as written"
