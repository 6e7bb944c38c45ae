#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Reads the runs of harness_runs.txt that have a `tappy` line with
# python3-tap's parser (tappy) and checks what it counts: the top-level
# points, their verdicts, skips and the bail-out.
#
#   tappy.py RUNS CASES DEMO
import re
import subprocess
import sys

from tap.parser import Parser

table, cases, demo = sys.argv[1:]
ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}
WORD = r'(?:[^\s"\\]|\\.|"(?:[^"\\]|\\.)*")+'


def words(line):
    """The table's words: split at blanks, "..." keeps blanks, \\n \\r \\t \\\\ escapes."""
    if not re.fullmatch(rf"\s*(?:{WORD}(?:\s+|$))*", line):
        sys.exit(f"{table}: cannot read {line!r}")
    return [re.sub(r'\\(.)|"', lambda m: ESCAPES.get(m[1], m[1]) if m[1] else "", w) for w in re.findall(WORD, line)]


def expand(value):
    """A..B the numbers from A to B, W*N the word W N times."""
    items = []
    for item in filter(None, value.split(",")):
        if m := re.fullmatch(r"(\d+)\.\.(\d+)", item):
            items += range(int(m[1]), int(m[2]) + 1)
        elif m := re.fullmatch(r"(.+)\*(\d+)", item):
            items += [m[1]] * int(m[2])
        elif item.isdigit():
            items.append(int(item))
        else:
            items.append(item)
    return items


runs = []
with open(table, encoding="utf-8") as lines:
    for line in lines:
        line = line.rstrip("\n")
        if re.match(r"\s*(#|$)", line):
            continue
        key, *rest = words(line)
        if not line[0].isspace():
            env = ["TAP_CRASH_REPORT=0"]
            while rest and re.match(r"[A-Z_]+=", rest[0]):
                env.append(rest.pop(0))
            program = {"cases": cases, "demo": demo}.get(rest.pop(0) if rest else "")
            if not program:
                sys.exit(f"{table}: {key}: no program")
            runs.append({"name": key, "command": ["env"] + env + [program] + rest})
        elif key == "stream":
            if rest != ["cr-breaks"]:
                sys.exit(f"{table}: {runs[-1]['name']}: stream {rest}")
            runs[-1]["cr_breaks"] = True
        elif key == "tappy":
            want = {"passed": [], "failed": [], "skipped": [], "bailout": None}
            for word in rest:
                name, _, value = word.partition("=")
                if name not in want and name != "exit":
                    sys.exit(f"{table}: {runs[-1]['name']}: tappy has no {name!r}")
                want[name] = value if name == "bailout" else expand(value)
            runs[-1]["want"] = want
runs = [run for run in runs if "want" in run]
if not runs:
    sys.exit(f"{table}: no run for tappy")

failures = 0
for run in runs:
    command = run["command"]
    if run.get("cr_breaks"):
        # A reader that splits lines on `\r` too: nothing may read as a result there.
        command = ["bash", "-c", 'set -o pipefail; "$@" | tr "\\r" "\\n"', "bash"] + command
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    got = {"passed": [], "failed": [], "skipped": [], "bailout": None}
    for line in Parser().parse_text(done.stdout.decode()):
        if line.category == "test":
            # A failure in a todo block does not fail the run.
            got["passed" if line.ok or line.todo else "failed"].append(line.number)
            if line.skip:
                got["skipped"].append(line.number)
        elif line.category == "bail" and got["bailout"] is None:
            got["bailout"] = line.reason
    want = run["want"]
    if "exit" in want:
        got["exit"] = [done.returncode]
    if got == want:
        print("pass", run["name"])
    else:
        failures += 1
        print("FAIL", run["name"], "got", got, "want", want)
print(f"{len(runs) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
