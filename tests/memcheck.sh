#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program under valgrind's memcheck: no memory errors, no leaks,
# and no allocation by the library, so the one heap block is the C library's
# own buffer for standard output.
#
#   memcheck.sh [--allocating] STATUS PROGRAM [ARG...]
#
# STATUS: the exit status it must end with. --allocating: the program uses
# the comparisons, whose regular expressions and failure reports allocate;
# everything must still be freed.
set -uo pipefail
allocating=no
[ "$1" == --allocating ] && { allocating=yes; shift; }
want_status=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=all --log-file="$log" "$@" >/dev/null
status=$?
fail() { echo "FAIL: $*"; cat "$log"; exit 1; }
[ "$status" -eq "$want_status" ] || fail "exit status $status, want $want_status"
grep -q 'ERROR SUMMARY: 0 errors' "$log" || fail "memory errors"
grep -q 'in use at exit: 0 bytes in 0 blocks' "$log" || fail "leaks"
[ $allocating == yes ] || grep -q 'total heap usage: 1 allocs, 1 frees' "$log" || fail "more than the stdout buffer allocated"
echo "memcheck clean: $*"
