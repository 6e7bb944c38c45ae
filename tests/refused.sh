#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A comparison of a type that the library cannot hold exactly must not
# compile, nor a cmp_ok with an operator other than the six relations, nor a
# C++ description's value that has no printf conversion; the compiler's
# message must say why. Each snippet is compiled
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

# refused COMPILER FLAGS TYPE CHECK WHY: CHECK uses a value `v` of TYPE;
# WHY is a fixed string, or with `~` before it an extended regular expression.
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
  local match=(grep -qF -- "$why")
  [[ $why == '~'* ]] && match=(grep -qE -- "${why#\~}")
  if [ $status -ne 0 ] && "${match[@]}" <<<"$out"; then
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
  # cmp_ok takes ==, !=, <, <=, > or >=; any other operator does not compile.
  [[ $flags == *c99* || $flags == *89* ]] && op_why=tap_cmp_ok_takes_one_of_the_operators_eq_ne_lt_le_gt_ge ||
    op_why="tap: cmp_ok takes one of the operators ==, !=, <, <=, > and >="
  for op in '&' '+' '-' '%' '>>' '&&' '||' '*'; do
    refused "$cc" "$flags" int "cmp_ok(v, $op, 2)" "$op_why"
    refused "$cc" "$flags" int "cmp_ok(v, $op, 2, \"x\")" "$op_why"
  done
  refused "$cc" "$flags" int 'cmp_ok(1, =, 2)' "~lvalue required|not assignable"
  refused "$cc" "$flags" int 'cmp_ok(v, ===, 2)' "~expected expression"
done

for flags in "-std=c++11 -Wall" "-std=gnu++17 -Wall"; do
  for type in __int128 "unsigned __int128" __float128; do
    refused "$cxx" "$flags" "$type" 'is(v, v, nullptr)' "$cxx_why"
    refused "$cxx" "$flags" "$type" 'cmp_ok(1, <, v, nullptr)' "$cxx_why"
  done
  refused "$cxx" "$flags" int 'isnt(v, "text", nullptr)' "tap: a string cannot be compared with a number"
  # A wrong operator in cmp_ok, with and without a description.
  for check in 'cmp_ok(v, =, 2)' 'cmp_ok(v, =, 2, "x")' 'cmp_ok(v, &, 2)' 'cmp_ok(v, +, 2, "x")'; do
    refused "$cxx" "$flags" int "$check" "~no match for .operator|invalid operands|no viable overloaded|cannot convert|no member named 'c'"
  done
  refused "$cxx" "$flags" int 'cmp_ok(v, ===, 2)' "~expected primary-expression|expected expression"
  # A value after a description with no printf conversion.
  conversion_why="tap: a value after a description must have a printf conversion"
  for check in 'struct w {}; is(v, 1, "%d", w())' 'is(v, 1, "%s %d", "x", std::pair<int, int>())' \
    'like("a", "a", "%s", std::make_tuple(1))' 'cmp_ok(v, <, 2, "%p", &std::abort)' 'isnt(v, 2, "%d", __int128())'; do
    refused "$cxx" "$flags" int "$check" "$conversion_why"
  done
done

echo "$checked checked, $failures failed"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
