#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Reads nested runs with python3-tap's parser (tappy) and checks what it
# counts: the top-level points, their verdicts, skips and the bail-out.
#
#   tappy.py CASES
import subprocess
import sys

from tap.parser import Parser

cases = sys.argv[1]

# Each run: its ops, then the numbers passed, failed and skipped and the
# bail-out's reason (None: no bail-out).
runs = [
    ("nested", ["p2", "{:parser 1", "p2", "o1:header", "o0:body", "}", "{:late", "o1:a", "}", "x"],
     [2], [1], [], None),
    ("nested_three_deep", ["three_deep"], [1], [2], [], None),
    ("nested_passing", ["selection"], [1, 2, 3], [], [], None),
    ("nested_skip_all", ["p2", "o1", "{:db", "o1", "a:no database"], [1, 2], [], [2], None),
    ("nested_bail_out", ["bail_out_two_deep"], [1], [], [], "no server at depth 2"),
    ("nested_crash", ["crash_two_deep"], [], [], [], "Signal 6 thrown"),
    # Line breaks in texts: the text's further lines are comments, never results.
    ("forged_point", ["p1", "o0:x\nok 99 - forged", "x"], [], [1], [], None),
    ("break_in_todo", ["p1", "t:later", "o0:parser\nhandles input", "e", "x"], [1], [], [], None),
    ("carriage_return", ["p2", "o1:a\rok 5 - b", "o1:c\r\nnot ok 6", "x"], [1, 2], [], [], None),
    ("break_in_diag", ["p1", "d:a\nok 2 - b", "s1:why\nnot ok 2", "x"], [1], [], [1], None),
    # Isolated subtests: a crash, an exit or a hang fails its subtest only.
    ("isolated_example", ["isolated_example"], [1, 4], [2, 3], [], None, ["TAP_ISOLATE=1", "TAP_TIMEOUT=1"]),
    ("isolated_exit", ["ends_exit3"], [1, 3, 4], [2], [], None, ["TAP_ISOLATE=1"]),
    ("isolated_skip_all", ["ends_skip_all"], [1, 2, 3, 4], [], [2], None, ["TAP_ISOLATE=1"]),
    ("isolated_bail_out", ["ends_bail"], [1], [], [], "no database", ["TAP_ISOLATE=1"]),
    ("parallel", ["random_delays"], [1, 2, 3, 5, 6, 8], [4, 7], [], None, ["TAP_JOBS=3"]),
    ("listed", ["ends_fail"], [1, 2, 3, 4], [], [1, 2, 4], None, ["TAP_LIST=1"]),
]

failures = 0
for name, ops, passed, failed, skipped, bailout, *env in runs:
    out = subprocess.run(["env"] + (env[0] if env else []) + [cases] + ops, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout
    got = {"passed": [], "failed": [], "skipped": [], "bailout": None}
    for line in Parser().parse_text(out.decode()):
        if line.category == "test":
            # A failure in a todo block does not fail the run.
            got["passed" if line.ok or line.todo else "failed"].append(line.number)
            if line.skip:
                got["skipped"].append(line.number)
        elif line.category == "bail" and got["bailout"] is None:
            got["bailout"] = line.reason
    want = {"passed": passed, "failed": failed, "skipped": skipped, "bailout": bailout}
    if got == want:
        print("pass", name)
    else:
        failures += 1
        print("FAIL", name, "got", got, "want", want)
print(f"{len(runs) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
