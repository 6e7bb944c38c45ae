#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every C and C++ example in the README as printed, fenced
# at the margin or indented in a list, and checks what it writes against
# what the README says, which it must: "writes, and exits with N:" before a
# block of output, or "writes `LINE`, `LINE` ... and exits with N" in the
# text, on standard output, with nothing on standard error. An example
# without `main` is the body of one, as a reader would paste it; an example
# that is no program at all is marked `<!-- fragment -->` on the line
# before it and only counted.
#
#   readme_examples.sh README LIBRARY INCLUDE_DIR SCRATCH_DIR
set -euo pipefail
readme=$1 library=$(realpath "$2") include=$(realpath "$3") scratch=$4
cc=${CC:-cc} cxx=${CXX:-c++}
rm -rf "$scratch" && mkdir -p "$scratch"

# Each example as ex_LINE.c or ex_LINE.cpp, and beside it ex_LINE.want and
# ex_LINE.status when the README says what it writes.
awk -v dir="$scratch" '
  # A fence may be indented, as in a list item: its lines lose as many
  # leading blanks as the fence has.
  function trimmed(line, n) {
    while (n-- > 0 && substr(line, 1, 1) == " ") line = substr(line, 2)
    return line
  }
  function close_example() { close(file); file = "" }
  /^ *```/ && !open {
    open = 1
    indent = index($0, "`") - 1
    lang = substr($0, indent + 4)
    if (expect_block && lang == "") { out = dir "/ex_" expect_block ".want"; expect_block = 0; next }
    expect_block = 0
    if ((lang == "c" || lang == "cpp") && previous !~ /^<!-- fragment/) {
      name = "ex_" NR; file = dir "/" name "." lang; prose = ""; after = 1
    } else if (lang == "c" || lang == "cpp") {
      print "" > (dir "/fragment_" NR)
    }
    next
  }
  /^ *```/ && open { open = 0; previous = "```"; if (file) { close_example(); tail = name }; if (out) { close(out); out = "" }; next }
  open && file { print trimmed($0, indent) > file; next }
  open && out { print trimmed($0, indent) > out; next }
  open { next }
  # The text after an example, up to a blank line, says what it writes.
  tail && /^[ \t]*$/ && prose != "" { said(); next }
  { line = $0; sub(/^[ \t]+/, "", line) }
  tail && line != "" { prose = prose " " line }
  { if (line != "") previous = line }
  function said(   n, status, items, i, parts) {
    if (prose ~ /^ writes/ && match(prose, /exits with [0-9]+/)) {
      status = substr(prose, RSTART + 11, RLENGTH - 11)
      print status > (dir "/" tail ".status"); close(dir "/" tail ".status")
      if (prose ~ /:$/) {
        expect_block = substr(tail, 4)
      } else {
        n = split(substr(prose, 1, RSTART - 1), parts, "`")
        printf "" > (dir "/" tail ".want")
        for (i = 2; i <= n; i += 2) print parts[i] > (dir "/" tail ".want")
        close(dir "/" tail ".want")
      }
    }
    tail = ""; prose = ""
  }
  END { if (tail && prose != "") said() }
' "$readme"

failed=0 built=0
for source in $(find "$scratch" -maxdepth 1 -name 'ex_*.c*' | awk -F_ '{print $NF "\t" $0}' | sort -n | cut -f2); do
  base=${source%.*} line=${base##*_}
  program=$base.bin
  if ! grep -q 'int main' "$source"; then
    # The body of main: what a reader pastes into one.
    body=$(cat "$source")
    grep -q 'return exit_status();' <<<"$body" || body+=$'\n    return exit_status();'
    if [[ $source == *.c ]]; then
      headers=$'#include <tap/tap.h>\n#include <stdlib.h>\n#include <string.h>\n#include <sys/wait.h>\n#include <unistd.h>'
      printf '%s\n\nint main(void) {\n%s\n}\n' "$headers" "$body" >"$source"
    else
      printf '#include <tap/tap.h>\n\n#include <string>\n\nint main() {\n%s\n}\n' "$body" >"$source"
    fi
  fi
  # Compiled as example.c (or .cpp) where it stands, so that diagnostics
  # name the file as the README does.
  mkdir -p "$base.d"
  if [[ $source == *.c ]]; then
    cp "$source" "$base.d/example.c"
    compile=("$cc" -std=c11 -Wall -Wextra -Werror example.c)
  else
    cp "$source" "$base.d/example.cpp"
    compile=("$cxx" -std=c++17 -Wall -Wextra -Werror example.cpp)
  fi
  if ! (cd "$base.d" && "${compile[@]}" -I"$include" -o "$program" "$library" -pthread) >"$base.build" 2>&1; then
    echo "FAIL: README.md line $line: the example does not build:"; cat "$base.build"; failed=1; continue
  fi
  built=$((built + 1))
  status=0
  (cd "$base.d" && "$program" >"$base.out" 2>"$base.err") || status=$?
  if [ ! -e "$base.want" ]; then
    echo "FAIL: README.md line $line: the README does not say what the example writes" \
      "(a program that is not whole is marked <!-- fragment -->); it writes:"
    cat "$base.out"; echo "and exits with $status"
    failed=1; continue
  fi
  want_status=$(cat "$base.status")
  if [ "$status" != "$want_status" ]; then
    echo "FAIL: README.md line $line: the example exited with $status, not $want_status:"; cat "$base.out" "$base.err"
    failed=1
  elif ! diff -u "$base.want" "$base.out" >"$base.diff"; then
    echo "FAIL: README.md line $line: the example does not write what the README says:"; cat "$base.diff"
    failed=1
  elif [ -s "$base.err" ]; then
    # What the README shows is standard output: it would leave the rest out.
    echo "FAIL: README.md line $line: the example writes to standard error, which the README does not show:"
    cat "$base.err"
    failed=1
  else
    echo "ok: README.md line $line, its output as shown"
  fi
done
fragments=$(find "$scratch" -maxdepth 1 -type f -name 'fragment_*' | wc -l)
[ "$built" -gt 0 ] || { echo "FAIL: no example found in $readme"; exit 1; }
echo "$built examples built and run, $fragments marked as fragments"
exit "$failed"
