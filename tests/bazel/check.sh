#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests a Bazel workspace that takes "@tap//:tap" from this
# checkout, offline: rules_cc and remote_coverage_tools are local stubs and
# rules_java is Debian's. Bazel's output root is kept under SCRATCH_DIR and
# its server is shut down at the end. Exits 77 (skipped) without bazel.
#
#   check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd) scratch=$2
command -v bazel >/dev/null || { echo "bazel not found (Debian: apt install bazel-bootstrap bazel-rules-java)"; exit 77; }
rules_java=/usr/share/bazel/rules/java
[ -d "$rules_java" ] || { echo "$rules_java not found (Debian: apt install bazel-rules-java)"; exit 77; }
mkdir -p "$scratch" && scratch=$(cd "$scratch" && pwd)
rm -rf "$scratch/project" "$scratch/stubs"

# The stubs: what Bazel fetches for any C or C++ build, from here.
mkdir -p "$scratch/stubs/rules_cc/cc" "$scratch/stubs/remote_coverage_tools"
touch "$scratch/stubs/rules_cc/WORKSPACE" "$scratch/stubs/rules_cc/BUILD" "$scratch/stubs/rules_cc/cc/BUILD"
cat >"$scratch/stubs/rules_cc/cc/defs.bzl" <<'STUB'
def cc_library(**kwargs):
    native.cc_library(**kwargs)
def cc_binary(**kwargs):
    native.cc_binary(**kwargs)
def cc_test(**kwargs):
    native.cc_test(**kwargs)
def cc_toolchain(**kwargs):
    native.cc_toolchain(**kwargs)
def cc_toolchain_suite(**kwargs):
    native.cc_toolchain_suite(**kwargs)
def cc_import(**kwargs):
    native.cc_import(**kwargs)
STUB
touch "$scratch/stubs/remote_coverage_tools/WORKSPACE"
cat >"$scratch/stubs/remote_coverage_tools/BUILD" <<'STUB'
filegroup(name = "coverage_report_generator", srcs = [], visibility = ["//visibility:public"])
filegroup(name = "lcov_merger", srcs = [], visibility = ["//visibility:public"])
STUB

cp -r "$source_dir/tests/bazel/consumer" "$scratch/project"
cat >"$scratch/project/WORKSPACE" <<WS
local_repository(name = "tap", path = "$source_dir")
WS
cd "$scratch/project"
startup=(--output_user_root="$scratch/root" --batch_cpu_scheduling)
trap 'bazel "${startup[@]}" shutdown >/dev/null 2>&1 || true' EXIT
flags=(--override_repository=rules_cc="$scratch/stubs/rules_cc"
  --override_repository=remote_coverage_tools="$scratch/stubs/remote_coverage_tools"
  --override_repository=rules_java="$rules_java"
  --spawn_strategy=local --noshow_progress --test_output=errors --jobs=2)
fail() { echo "FAIL: $*"; exit 1; }
bazel_test() { bazel "${startup[@]}" test "${flags[@]}" "$@"; }
logs=bazel-testlogs

bazel_test //:consumer || fail "the consumer's test"
grep -qx 'ok 2 - compared' $logs/consumer/test.log || fail "the consumer's output is not in its log"
echo "ok: a workspace takes @tap//:tap by local_repository and includes <tap/tap.h>"

# Two shards together run each subtest once, and each shard's test.xml
# names the subtests it ran.
bazel_test //:sharded || fail "the sharded test"
ran=$(cat $logs/sharded/shard_1_of_2/test.log $logs/sharded/shard_2_of_2/test.log |
  grep -E '^ok [0-9]+ - (alpha|beta|gamma|delta)$' | sed 's/.* - //' | sort | tr '\n' ' ')
[ "$ran" == "alpha beta delta gamma " ] || fail "the shards ran: $ran"
for shard in 1 2; do
  xml=$logs/sharded/shard_${shard}_of_2/test.xml
  own=$(grep -E '^ok [0-9]+ - [a-z]+$' $logs/sharded/shard_${shard}_of_2/test.log | sed 's/.* - //' | sort)
  named=$(python3 -c 'import sys, xml.etree.ElementTree as ET
print("\n".join(sorted(c.get("name") for c in ET.parse(sys.argv[1]).iter("testcase"))))' "$xml")
  [ -n "$own" ] && [ "$own" == "$named" ] || fail "shard $shard ran $own, its test.xml names $named: $(cat "$xml")"
done
echo "ok: two shards run each subtest once, and each test.xml names its shard's subtests"

bazel_test //:filtered --test_filter=beta || fail "the filtered test"
[ "$(grep -E '^ok [0-9]+ - [a-z]+$' $logs/filtered/test.log)" == "ok 2 - beta" ] ||
  fail "--test_filter=beta ran: $(cat $logs/filtered/test.log)"
grep -q '<testcase name="beta"' $logs/filtered/test.xml && [ "$(grep -c '<testcase ' $logs/filtered/test.xml)" == 1 ] ||
  fail "--test_filter=beta's test.xml: $(cat $logs/filtered/test.xml)"
echo "ok: --test_filter=beta runs only beta"

if bazel_test //:isolated_crash; then fail "an isolated crash passed its target"; fi
xml=$logs/isolated_crash/test.xml
python3 - "$xml" <<'PY' || fail "the isolated crash's test.xml: $(cat "$xml")"
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot()
suite = suite if suite.tag == "testsuite" else suite.find("testsuite")
cases = {c.get("name"): c for c in suite.iter("testcase")}
assert sorted(cases) == ["crashes", "first", "last"], cases
assert cases["first"].find("failure") is None and cases["last"].find("failure") is None
failure = cases["crashes"].find("failure")
assert failure is not None and "Signal 11" in failure.get("message") + (failure.text or "")
PY
echo "ok: an isolated crash fails its target and only its own testcase"
