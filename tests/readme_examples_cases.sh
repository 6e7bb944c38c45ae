#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# readme_examples.sh on READMEs made for the purpose: each kind of fault in
# an example, or in what the README says of it, fails the check with its
# own message, and the right forms pass.
#
#   readme_examples_cases.sh SOURCE_DIR LIBRARY SCRATCH_DIR
set -euo pipefail
source_dir=$1 library=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
fence='```'

# case_ NAME WANT_STATUS WANT_MESSAGE: the README is on standard input.
failed=0
case_() {
  local readme=$scratch/$1.md status=0 out
  cat >"$readme"
  out=$(bash "$source_dir/tests/readme_examples.sh" "$readme" "$library" "$source_dir/include" "$scratch/$1" 2>&1) ||
    status=$?
  if [ "$status" != "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL: $1: exited $status, not $2, or lacks '$3':"; echo "$out"; failed=1
  else
    echo "ok: $1"
  fi
}

case_ body_as_shown 0 "ok: README.md line 1, its output as shown" <<README
${fence}c
plan(1);
ok(1, "one");
${fence}

writes, and exits with 0:

${fence}
1..1
ok 1 - one
${fence}
README
case_ other_output 1 "does not write what the README says" <<README
${fence}c
plan(1);
ok(1, "one");
${fence}

writes, and exits with 0:

${fence}
1..1
ok 1 - two
${fence}
README
case_ other_status 1 "exited with 1, not 0" <<README
${fence}c
plan(1);
ok(0, "one");
${fence}

writes, and exits with 0:

${fence}
1..1
not ok 1 - one
# Failed 1 tests!
${fence}
README
case_ said_in_text 0 "its output as shown" <<README
${fence}c
plan(2);
ok(1, "one");
ok(0, "two");
${fence}

writes \`1..2\`, \`ok 1 - one\`, \`not ok 2 - two\`, \`# Failed
1 tests!\` and exits with 1.
README
case_ writes_to_stderr 1 "the example writes to standard error, which the README does not show" <<README
${fence}c
plan(1);
is(1, 2, "one is two");
${fence}

writes \`1..1\`, \`not ok 1 - one is two\`, \`# Failed 1 tests!\` and exits with 1.
README
case_ said_in_text_wrongly 1 "does not write what the README says" <<README
${fence}c
plan(1);
ok(1, "one");
${fence}

writes \`1..1\`, \`ok 1 - on\` and exits with 0.
README
case_ does_not_build 1 "the example does not build" <<README
${fence}c
plan(1);
ok(1, "one")
${fence}
README
case_ warns 1 "the example does not build" <<README
${fence}c
int unused;
plan(1);
ok(1, "one");
${fence}
README
case_ whole_program_cxx 0 "ok: README.md line 1" <<README
${fence}cpp
#include <tap/tap.h>

#include <string>

int main() {
    plan(1);
    is(std::string("a"), "a", "strings");
    return exit_status();
}
${fence}

writes \`1..1\`, \`ok 1 - strings\` and exits with 0.
README
case_ fragment_marked 0 "1 examples built and run, 1 marked as fragments" <<README
<!-- fragment -->
${fence}c
static int is(int a, int b) { return a == b; }
...
${fence}

${fence}c
plan(1);
ok(1, "one");
${fence}

writes \`1..1\`, \`ok 1 - one\` and exits with 0.
README
case_ fragment_unmarked 1 "the example does not build" <<README
${fence}c
static int is(int a, int b) { return a == b; }
...
${fence}
README
case_ output_not_said 1 "the README does not say what the example writes" <<README
${fence}c
plan(1);
ok(1, "one");
${fence}

Then the next paragraph.
README
case_ status_alone_said 1 "does not write what the README says" <<README
${fence}c
plan(1);
ok(1, "one");
${fence}

writes and exits with 0.
README
# Examples in a list item: fenced and shown indented, built and compared alike.
case_ indented_as_shown 0 "ok: README.md line 3, its output as shown" <<README
- In a list:

  ${fence}c
  plan(1);
  if (subtest_start("inner")) {
      ok(1, "a");
      subtest_end();
  }
  ${fence}

  writes, and exits with 0:

  ${fence}
  1..1
  # Subtest: inner
      ok 1 - a
      1..1
  ok 1 - inner
  ${fence}
- The next item.
README
case_ indented_other_output 1 "does not write what the README says" <<README
- In a list:

  ${fence}c
  plan(1);
  ok(1, "one");
  ${fence}

  writes, and exits with 0:

  ${fence}
  1..1
  ok 1 - one 
  ${fence}
README
case_ indented_does_not_build 1 "the example does not build" <<README
- In a list:

  ${fence}c
  ok(have_route(), "route");
  ${fence}
README
case_ indented_output_not_said 1 "the README does not say what the example writes" <<README
1. In a numbered list:

   ${fence}cpp
   plan(1);
   ok(1, "one");
   ${fence}
2. The next item.
README
case_ indented_fragment_marked 0 "1 examples built and run, 1 marked as fragments" <<README
- In a list:

  <!-- fragment -->
  ${fence}c
  static int is(int a, int b) { return a == b; }
  ${fence}

${fence}c
plan(1);
ok(1, "one");
${fence}

writes \`1..1\`, \`ok 1 - one\` and exits with 0.
README
case_ no_example 1 "no example found" <<README
${fence}sh
echo not C
${fence}
README
exit "$failed"
