#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A comparison of a type that the library cannot hold exactly must not
# compile, and the compiler's message must say why. Each snippet is compiled
# as C (C11, and C99 and C89 where the message is a bit-field's name) and C++ (C++11
# and gnu++17), and must fail with the message; a type the compiler does not
# have is left out.
#
#   refused.sh CC CXX SOURCE_DIR
set -uo pipefail
cc=$1 cxx=$2 source_dir=$3
failures=0 checked=0

c11_why="tap: a comparison takes standard integers, floating point numbers, C strings and pointers"
c99_why="tap_cannot_compare_int128_float128_complex_or_decimal_values"
cxx_why="tap: a comparison cannot take __int128, __float128 or other extended arithmetic values"

# refused COMPILER FLAGS TYPE CHECK WHY: CHECK uses a value `v` of TYPE.
refused() {
  local compiler=$1 flags=$2 type=$3 check=$4 why=$5 lang=c
  [[ $flags == *++* ]] && lang=c++
  # shellcheck disable=SC2086
  if ! printf '%s v = 0;\nint f(void) { return (int)(v != v); }\n' "$type" |
    "$compiler" -x "$lang" $flags -c - -o /dev/null 2>/dev/null; then
    echo "left out: $compiler $flags has no $type"
    return
  fi
  local out
  # shellcheck disable=SC2086
  out=$(printf '#include "tap/tap.h"\n%s v = 0;\nvoid f(void) { %s; }\n' "$type" "$check" |
    "$compiler" -x "$lang" $flags -I"$source_dir/include" -c - -o /dev/null 2>&1)
  local status=$?
  checked=$((checked + 1))
  if [ $status -ne 0 ] && grep -qF -- "$why" <<<"$out"; then
    echo "refused: $compiler $flags: $type in $check"
  else
    echo "FAIL: $compiler $flags: $type in $check (status $status)"
    echo "$out" | head -5
    failures=$((failures + 1))
  fi
}

for flags in "-std=c11 -Wall" "-std=gnu17 -Wall" "-std=c99 -pedantic -Wall" "-std=gnu89 -pedantic -Wall"; do
  why=$c11_why string_why="tap: a string cannot be compared with a number"
  [[ $flags == *c99* || $flags == *89* ]] && why=$c99_why string_why=tap_cannot_compare_a_string_with_a_number
  # GCC's _Float16, _Float32, _Float64 and _Float32x compare exactly (float_types.c); clang's
  # _Float16 is refused.
  extra=()
  "$cc" --version | grep -q clang && extra=(_Float16)
  for type in __int128 "unsigned __int128" __float128 _Float128 _Float64x "_Complex double" _Decimal64 \
    "${extra[@]}"; do
    refused "$cc" "$flags" "$type" 'is(v, v, NULL)' "$why"
  done
  refused "$cc" "$flags" __int128 'cmp_ok(v, <, 1, NULL)' "$why"
  refused "$cc" "$flags" "unsigned __int128" 'isnt(1, v, "x")' "$why"
  refused "$cc" "$flags" int 'is(v, "text", NULL)' "$string_why"
  refused "$cc" "$flags" "int *" 'is(v, 1, NULL)' "$string_why"
  [[ $flags == *c99* || $flags == *89* ]] && pointer_why=tap_cannot_compare_a_string_with_another_pointer ||
    pointer_why="tap: a string cannot be compared with a pointer to another type"
  refused "$cc" "$flags" "int *" 'is(v, "text", NULL)' "$pointer_why"
done

for flags in "-std=c++11 -Wall" "-std=gnu++17 -Wall"; do
  for type in __int128 "unsigned __int128" __float128; do
    refused "$cxx" "$flags" "$type" 'is(v, v, nullptr)' "$cxx_why"
    refused "$cxx" "$flags" "$type" 'cmp_ok(1, <, v, nullptr)' "$cxx_why"
  done
  refused "$cxx" "$flags" int 'isnt(v, "text", nullptr)' "tap: a string cannot be compared with a number"
done

echo "$checked checked, $failures failed"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
