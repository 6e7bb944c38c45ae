#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the programs of harness_runs.txt that have an `automake` line through
# automake's tap-driver.sh, as `make check` does with LOG_DRIVER, and checks
# the verdicts it records.
#
#   automake.sh RUNS TAP_DRIVER SCRATCH_DIR CASES DEMO
set -uo pipefail
table=$1 driver=$2 scratch=$3 cases=$4 demo=$5
rm -rf "$scratch" && mkdir -p "$scratch"

# words LINE: sets `words` to the table's words of LINE: split at blanks,
# "..." keeps blanks, \n \r \t \\ escapes.
words() {
  local line=$1 word='' quoted=0 started=0 c i
  words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [ "$c" == '\' ]; then
      i=$((i + 1)) c=${line:i:1} started=1
      case $c in n) c=$'\n' ;; r) c=$'\r' ;; t) c=$'\t' ;; esac
      word+=$c
    elif [ "$c" == '"' ]; then
      quoted=$((1 - quoted)) started=1
    elif [ $quoted == 0 ] && [[ $c == [[:blank:]] ]]; then
      [ $started == 1 ] && words+=("$word")
      word='' started=0
    else
      word+=$c started=1
    fi
  done
  [ $quoted == 0 ] || { echo "$table: unclosed quote in '$line'"; exit 2; }
  [ $started == 1 ] && words+=("$word")
  return 0
}

# expand LIST: A..B the numbers from A to B, W*N the word W N times; spaced.
expand() {
  local item n items out=()
  IFS=, read -ra items <<<"$1"
  for item in "${items[@]}"; do
    if [[ $item =~ ^([0-9]+)\.\.([0-9]+)$ ]]; then
      out+=($(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"))
    elif [[ $item =~ ^(.+)\*([0-9]+)$ ]]; then
      for ((n = 0; n < BASH_REMATCH[2]; n++)); do out+=("${BASH_REMATCH[1]}"); done
    else
      out+=("$item")
    fi
  done
  echo "${out[*]}"
}

# check NAME CR_BREAKS "RESULTS" GLOBAL EXIT COMMAND...: RESULTS are the
# :test-result: values in order, EXIT the status the log reports (0: none),
# empty when not checked.
failures=0 runs=0
check() {
  local name=$1 cr_breaks=$2 want_results=$3 want_global=$4 want_exit=$5 results global status
  shift 5
  # A reader that splits lines on `\r` too: nothing may read as a result there.
  [ "$cr_breaks" == 1 ] && set -- bash -c 'set -o pipefail; "$@" | tr "\r" "\n"' bash "$@"
  bash "$driver" --test-name "$name" --log-file "$scratch/$name.log" --trs-file "$scratch/$name.trs" \
    --color-tests no --enable-hard-errors yes --expect-failure no -- "$@" </dev/null >/dev/null
  results=$(sed -n 's/^:test-result: //p' "$scratch/$name.trs" | tr '\n' ' ')
  global=$(sed -n 's/^:global-test-result: //p' "$scratch/$name.trs")
  status=$(sed -n "s/^ERROR: $name - exited with status \([0-9]*\).*/\1/p" "$scratch/$name.log")
  status=${status:-0}
  runs=$((runs + 1))
  if [ "$results" == "$want_results " ] && [ "$global" == "$want_global" ] &&
    [ "${want_exit:-$status}" == "$status" ]; then
    echo "pass $name"
  else
    echo "FAIL $name: results '$results' global '$global' exit $status," \
      "want '$want_results ' '$want_global' exit ${want_exit:-any}"
    failures=$((failures + 1))
  fi
}

# The table, a run at a time: its command, then the lines under it.
name='' command=() cr_breaks=0 verdict=0
run() {
  [ "$verdict" == 1 ] && check "$name" "$cr_breaks" "$results" "$global" "$exit" "${command[@]}"
  verdict=0
}
while IFS= read -r line || [ -n "$line" ]; do
  [[ $line =~ ^[[:blank:]]*(#|$) ]] && continue
  words "$line"
  if [[ $line != [[:blank:]]* ]]; then
    run
    name=${words[0]} command=(env TAP_CRASH_REPORT=0) cr_breaks=0
    words=("${words[@]:1}")
    while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} =~ ^[A-Z_]+= ]]; do
      command+=("${words[0]}") words=("${words[@]:1}")
    done
    case ${words[0]-} in
      cases) command+=("$cases") ;;
      demo) command+=("$demo") ;;
      *) echo "$table: $name: no program"; exit 2 ;;
    esac
    command+=("${words[@]:1}")
  elif [ "${words[0]}" == stream ]; then
    [ "${words[*]:1}" == cr-breaks ] || { echo "$table: $name: stream ${words[*]:1}"; exit 2; }
    cr_breaks=1
  elif [ "${words[0]}" == automake ]; then
    results='' global='' exit=''
    for word in "${words[@]:1}"; do
      case $word in
        results=*) results=$(expand "${word#results=}") ;;
        global=*) global=${word#global=} ;;
        exit=*) exit=${word#exit=} ;;
        *) echo "$table: $name: automake has no '$word'"; exit 2 ;;
      esac
    done
    verdict=1
  fi
done <"$table"
run

echo "$((runs - failures)) passed, $failures failed"
[ "$runs" -gt 0 ] || { echo "$table: no run for automake"; exit 2; }
[ "$failures" -eq 0 ]
