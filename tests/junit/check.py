#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The JUnit file of representative runs, read back by an XML parser: each
# must be well formed and say what the run's TAP says, whatever ended it.
#
#   check.py JUNIT_CASES SCRATCH_DIR
import os
import re
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

program, scratch = sys.argv[1], sys.argv[2]
os.makedirs(scratch, exist_ok=True)
failures = []


def run(case, env, stop_after=None):
    path = os.path.join(scratch, case + ".xml")
    if os.path.exists(path):
        os.remove(path)
    full = {k: v for k, v in os.environ.items() if not k.startswith("TAP_") and k != "XML_OUTPUT_FILE"}
    full.update({"TAP_JUNIT": path, **env})
    p = subprocess.Popen([program, case], env=full, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if stop_after:
        time.sleep(stop_after)
        p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=60)
    return p.returncode, out.decode(errors="replace"), path


def cases(path):
    """(name, verdict, message) per testcase, and the suite's counts."""
    suite = ET.parse(path).getroot().find("testsuite")
    got = []
    for c in suite.iter("testcase"):
        verdict = [e for e in c if e.tag in ("failure", "skipped", "error")]
        got.append((c.get("name"), verdict[0].tag if verdict else "passed",
                    verdict[0].get("message") if verdict else None))
    counts = {k: suite.get(k) for k in ("tests", "failures", "errors", "skipped")}
    return got, counts, suite


def text_of(suite, name, tag):
    for c in suite.iter("testcase"):
        if c.get("name") == name:
            e = c.find(tag)
            return "" if e is None else (e.text or "")
    return None


def expect(what, cond, detail=""):
    if not cond:
        failures.append(f"{what}: {detail}")


# case, environment, status, testcases, texts that must be in a testcase's element
checks = [
    ("passing", {}, 0, [("sums", "passed", None), ("strings", "passed", None), ("plain point", "passed", None)], []),
    ("failing", {}, 1, [("sums", "passed", None), ("strings", "passed", None), ("compares", "failure", "four"),
                        ("top <level> & \"quoted\"", "failure", "top <level> & \"quoted\"")],
     [("compares", "failure", "got: '4'"), ("compares", "failure", "expected: '5'"),
      ("compares", "system-out", "not ok 1 - four")]),
    ("failing", {"TAP_JOBS": "2"}, 1, [("sums", "passed", None), ("strings", "passed", None),
                                       ("compares", "failure", "four"),
                                       ("top <level> & \"quoted\"", "failure", "top <level> & \"quoted\"")],
     [("compares", "failure", "got: '4'"), ("compares", "system-err", "expected: '5'")]),
    # A subtest the selection leaves out is another shard's testcase, not this run's.
    ("passing", {"TAP_SHARD": "1/2"}, 0, [("sums", "passed", None), ("plain point", "passed", None)], []),
    ("passing", {"TAP_SUBTEST": "^str"}, 0, [("strings", "passed", None), ("plain point", "passed", None)], []),
    ("skipping", {}, 0, [("sums", "passed", None), ("strings", "passed", None), ("3", "skipped", "no network"),
                         ("later", "skipped", "not today")], []),
    ("bailing", {}, 255, [("sums", "passed", None), ("strings", "passed", None),
                          ("gives up", "error", "database gone")], [("gives up", "system-out", "Bail out! database gone")]),
    ("crashing", {}, 255, [("sums", "passed", None), ("strings", "passed", None), ("crashes", "error", "Signal 11 thrown")],
     [("crashes", "error", "# Signal 11 (SIGSEGV, Segmentation fault)"), ("crashes", "error", "# Stack, innermost first:")]),
    ("crashing", {"TAP_ISOLATE": "1"}, 1,
     [("sums", "passed", None), ("strings", "passed", None), ("crashes", "failure", "Signal 11 thrown"),
      ("after", "passed", None)], [("crashes", "failure", "# Signal 11 (SIGSEGV, Segmentation fault)")]),
    ("hanging", {"TAP_TIMEOUT": "0.5"}, 255, [("sums", "passed", None), ("strings", "passed", None),
                                              ("hangs", "error", "Timed out after 0.5 s")],
     [("hangs", "error", "# Timed out after 0.5 s; where each thread was:")]),
    ("hanging", {"TAP_TIMEOUT": "0.5", "TAP_ISOLATE": "1"}, 1,
     [("sums", "passed", None), ("strings", "passed", None), ("hangs", "failure", "timed out after 0.5 s"),
      ("after", "passed", None)], [("hangs", "failure", "# Timed out after 0.5 s; where each thread was:")]),
    ("stopped", {}, -signal.SIGTERM, [("sums", "passed", None), ("strings", "passed", None),
                                      ("stopped", "error", "stopped by signal 15")],
     [("stopped", "error", "# Signal 15 (SIGTERM, Terminated)")]),
    ("odd_text", {}, 1, [("bell\ufffd and ]]> and \ufffd bytes", "failure", "caf\u00e9 \ufffd\ufffd\ufffd surrogate")],
     [("bell\ufffd and ]]> and \ufffd bytes", "failure", "# control \ufffd byte, <tag> & ]]>")]),
]
for case, env, status, want, texts in checks:
    label = f"{case} {env}"
    code, out, path = run(case, env)
    expect(label + " status", code == status, f"{code}, not {status}")
    try:
        got, counts, suite = cases(path)
    except (ET.ParseError, OSError) as e:
        failures.append(f"{label}: the file does not parse: {e}")
        continue
    expect(label + " testcases", got == want, f"{got}\n  not {want}")
    verdicts = [w[1] for w in want]
    expect(label + " counts", counts == {"tests": str(len(want)), "failures": str(verdicts.count("failure")),
                                         "errors": str(verdicts.count("error")),
                                         "skipped": str(verdicts.count("skipped"))}, str(counts))
    for name, tag, text in texts:
        found = text_of(suite, name, tag)
        expect(f"{label} {name} {tag}", found is not None and text in found, f"{text!r} not in {found!r}")

# Exactly, times aside: a passing run's file.
code, out, path = run("passing", {})
body = re.sub(r'time="[0-9]+\.[0-9]{3}"', 'time="T"', open(path).read())
want = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites>
  <testsuite name="tap_junit_cases" tests="3" failures="0" errors="0" skipped="0" time="T"%s>
    <testcase name="sums" classname="tap_junit_cases" time="T">
      <system-out># Subtest: sums
    ok 1 - one and one
    1..1
ok 1 - sums
</system-out>
    </testcase>
    <testcase name="strings" classname="tap_junit_cases" time="T">
      <system-out># Subtest: strings
    ok 1 - same
    1..1
ok 2 - strings
</system-out>
    </testcase>
    <testcase name="plain point" classname="tap_junit_cases" time="T">
      <system-out>ok 3 - plain point
</system-out>
    </testcase>
  </testsuite>
</testsuites>
""" % (" " * (100 - len(' tests="3" failures="0" errors="0" skipped="0" time="0.000"')))
expect("passing file, exactly", body == want, f"\n{body}")

# The same file for every number of jobs, times aside.
files = []
for jobs in ("1", "2", "4"):
    code, out, path = run("hanging", {"TAP_JOBS": jobs, "TAP_TIMEOUT": "0.5", "TAP_CRASH_REPORT": "0"})
    files.append(re.sub(r'time="[0-9.]+"', "", open(path).read()))
    expect(f"TAP_JOBS={jobs} status", code == 1, str(code))
expect("the same file for 1, 2 and 4 jobs", files[0] == files[1] == files[2], "\n".join(files))

# A stop from outside while an isolated subtest hangs.
code, out, path = run("hanging", {"TAP_ISOLATE": "1"}, stop_after=1.0)
try:
    got, counts, suite = cases(path)
    expect("stopped isolated run", got == [("sums", "passed", None), ("strings", "passed", None),
                                           ("hangs", "error", "stopped by signal 15")], str(got))
except (ET.ParseError, OSError) as e:
    failures.append(f"stopped isolated run: the file does not parse: {e}")

# Bazel's variable when TAP_JUNIT is unset; TAP_JUNIT wins when both are.
bazel_path = os.path.join(scratch, "bazel.xml")
for env, written in (({"XML_OUTPUT_FILE": bazel_path, "TAP_JUNIT": ""}, True), ({"XML_OUTPUT_FILE": bazel_path}, False)):
    if os.path.exists(bazel_path):
        os.remove(bazel_path)
    full = {k: v for k, v in os.environ.items() if not k.startswith("TAP_")}
    full.update(env)
    if env.get("TAP_JUNIT") == "":
        del full["TAP_JUNIT"]
    else:
        full["TAP_JUNIT"] = os.path.join(scratch, "wins.xml")
    subprocess.run([program, "passing"], env=full, capture_output=True)
    expect(f"XML_OUTPUT_FILE with {env}", os.path.exists(bazel_path) == written, "")

# A path that cannot be written: the run's only line, status 255.
for variable in ("TAP_JUNIT", "XML_OUTPUT_FILE"):
    full = {k: v for k, v in os.environ.items() if not k.startswith("TAP_") and k != "XML_OUTPUT_FILE"}
    full[variable] = "/nonexistent/dir/x.xml"
    p = subprocess.run([program, "passing"], env=full, capture_output=True)
    want = f"Bail out! {variable} '/nonexistent/dir/x.xml' cannot be written: No such file or directory\n"
    expect(f"{variable} unwritable", (p.returncode, p.stdout.decode(), p.stderr.decode()) == (255, want, ""),
           f"{p.returncode} {p.stdout!r} {p.stderr!r}")

for f in failures:
    print("FAIL:", f)
print(f"{'FAILED' if failures else 'ok'}: JUnit files of {len(checks) + 8} runs")
sys.exit(1 if failures else 0)
