// SPDX-License-Identifier: MIT
// Comparisons: the result line as ok writes it, and on failure where and why,
// on stderr (or on stdout inside a todo block).
#include "case_table.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

// Points 4, 5, 8, 10 and 12 pass NULL as their description in compare.c, so their lines end at the
// number, without the " - " that joins a description. The text must be defined above the tables,
// since globals of one source file are initialised in the order of their definitions and the first
// row copies it.
const std::string all_pass =
    "1..12\nok 1 - ints\nok 2 - strings by content\nok 3 - NULL equals NULL\nok 4\nok 5\nok 6 - less\n"
    "ok 7 - by value, whatever the signedness\nok 8\nok 9 - an int and a double\nok 10\nok 11 - like\nok 12\n";

// The line is the one that `#line` sets in compare.c, counted on from there: wide_integers starts
// at 700, so its third check, is(-1, 1u), is at(702). A line added between two checks there shifts
// the numbers of those after it. An empty description stands for a check that was given none or
// NULL, as at(101) does for the second check of is_fails.
std::string at(int line, const std::string &description = "") { return failed_at("compare.c", line, description); }

// The caller supplies the quotes along with the value, because not everything shown is quoted: a
// NULL pointer appears as NULL, isnt expects the bare words "anything else", and a type without an
// output operator gives <unprintable>. So '3' and '4' are passed as "'3'" and "'4'".
std::string got_expected(const std::string &got, const std::string &expected) {
    // The two labels are padded to the same width, 16 characters with the "# ", so that the values
    // start in one column.
    return "#          got: " + got + "\n#     expected: " + expected + "\n";
}

const std::vector<tap_case> comparisons = {
    {"all_pass", {"all_pass"}, all_pass, 0},
    {"is_fails", {"is_fails"}, "1..2\nnot ok 1 - three is four\nnot ok 2\n# Failed 2 tests!\n", 1,
     at(100, "three is four") + got_expected("'3'", "'4'") + at(101) + got_expected("'3'", "'4'")},
    {"isnt_fails", {"isnt_fails"}, "not ok 1 - differs\nnot ok 2\nnot ok 3\n", 0,
     at(200, "differs") + got_expected("'1'", "anything else") + at(201) + got_expected("'2'", "anything else") +
         at(202) + got_expected("'2'", "'3'")},
    {"cmp_ok_orders", {"cmp_ok_orders"}, "not ok 1 - at least\nnot ok 2\n", 0,
     at(300, "at least") + "#     '5'\n#         >=\n#     '6'\n" + at(301) + "#     '5'\n#         <\n#     '4'\n"},
    {"like_fails", {"like_fails"}, "not ok 1 - starts\nnot ok 2\nnot ok 3\n", 0,
     at(400, "starts") + "#                   'hello world'\n#     doesn't match '^wor'\n" + at(401) +
         "#                   'hello world'\n#           matches 'l{2}'\n" + at(402) +
         "#                   NULL\n#     doesn't match 'x'\n"},
    {"bad_pattern", {"bad_pattern"}, "not ok 1 - bad\n", 0,
     at(500, "bad") + "#     pattern '(' does not compile: Unmatched ( or \\(\n"},
    {"strings", {"strings"}, "not ok 1\nnot ok 2\nnot ok 3\nnot ok 4\n", 0,
     at(600) + got_expected("'a'", "NULL") + at(601) + got_expected("NULL", "'a'") + at(602) +
         got_expected("'it's'", "'its'") + at(603) + "#     'b'\n#         <\n#     'a'\n"},
    {"wide_integers", {"wide_integers"}, "not ok 1\nnot ok 2\nnot ok 3\nnot ok 4\n", 0,
     at(700) + got_expected("'18446744073709551615'", "'1'") + at(701) +
         got_expected("'-9223372036854775808'", "'0'") + at(702) + got_expected("'-1'", "'1'") + at(703) +
         got_expected("'-3'", "'-4'")},
    {"floats", {"floats"}, "not ok 1\nnot ok 2\nnot ok 3\n", 0,
     at(800) + got_expected("'0.1'", "'0.10000000149011612'") + at(801) +
         got_expected("'0.33333333333333333334'", "'0.3333333333333333'") + at(802) +
         got_expected("'inf'", "'1e+308'")},
    {"in_todo", {"in_todo"},
     "1..2\nnot ok 1 - x # todo later\n#   Failed (TODO) test 'x'\n#   at compare.c line 900.\n" +
         got_expected("'1'", "'2'") +
         "not ok 2 # todo later\n#   Failed (TODO) test at compare.c line 901.\n"
         "#                   'a'\n#     doesn't match 'b'\n",
     0},
    {"description_lines", {"description_lines"}, "not ok 1 - two\n# lines\n", 0,
     at(1000, "two\n# lines") + got_expected("'one\n# two'", "'one'")},
    {"crash_in_compare", {"crash_in_compare"}, before + bail(SIGSEGV), 255},
    // No description: the point has none, and the diagnostic says where.
    {"no_descriptions", {"no_descriptions"},
     "1..12\nok 1\nok 2\nok 3\nok 4\nok 5\nok 6\nok 7\nok 8\nok 9\nnot ok 10\nnot ok 11\nnot ok 12\n"
     "# Failed 3 tests!\n",
     1,
     at(1100) + got_expected("'3'", "'4'") + at(1101) + "#     'abc'\n#         >\n#     'b'\n" + at(1102) +
         got_expected("'1'", "'3'") + "#   difference: '2'\n#    tolerance: '1'\n"},
    // Values that differ print apart: a float beside a double in the
    // double's digits, a double beside a long double in the long double's.
    {"alike_values", {"alike_values"}, "1..4\nnot ok 1\nnot ok 2\nnot ok 3\nnot ok 4\n# Failed 4 tests!\n", 1,
     at(1200) + got_expected("'0.10000000149011612'", "'0.1'") + at(1201) +
         "#     '0.1'\n#         >=\n#     '0.10000000149011612'\n" + at(1202) +
         got_expected("'0.1'", "'0.10000000000000000555'") + at(1203) + got_expected("'0.5'", "'0.25'")},
    // is_near: integers exactly, a finite difference as a finite number.
    {"near_values", {"near_values"},
     "1..6\nnot ok 1\nnot ok 2\nnot ok 3\nnot ok 4\nnot ok 5\nnot ok 6\n# Failed 6 tests!\n", 1,
     at(1300) + got_expected("'9007199254740993'", "'9007199254740992'") +
         "#   difference: '1'\n#    tolerance: '0'\n" + at(1301) + got_expected("'18446744073709551615'", "'0'") +
         "#   difference: '18446744073709551615'\n#    tolerance: '1'\n" + at(1302) +
         got_expected("'3.4028235e+38'", "'-3.4028235e+38'") +
         "#   difference: '6.805646932770577e+38'\n#    tolerance: '1'\n" + at(1303) +
         got_expected("'1.7976931348623157e+308'", "'-1.7976931348623157e+308'") +
         "#   difference: '3.5953862697246314163e+308'\n#    tolerance: '1'\n" + at(1304) +
         got_expected("'-5'", "'2.5'") + "#   difference: '7.5'\n#    tolerance: '1'\n" + at(1305) +
         got_expected("'0.10000000149011612'", "'0.1'") +
         "#   difference: '1.4901161138336505e-09'\n#    tolerance: '0'\n"},
};

// This form names neither languages nor sinks, unlike TAP_CASES_IN below. The rows keep stdout and
// stderr in separate strings, so they say nothing about how lines of the two streams interleave.
TAP_CASES(Comparisons, comparisons);

// Merged, each failure's lines follow its result line.
const std::vector<tap_case> merged_cases = {
    {"is_fails", {"is_fails"},
     "1..2\nnot ok 1 - three is four\n" + at(100, "three is four") + got_expected("'3'", "'4'") + "not ok 2\n" +
         at(101) + got_expected("'3'", "'4'") + "# Failed 2 tests!\n",
     1},
};
// With both streams going to one place, the whole expected text stands in the stdout column and
// the stderr column is left out. Only such a run can show the order of a result line and its
// diagnostics.
const std::vector<sink> merged = {sink::merged};
// The order checked is result line, place, values, then the next result line, with the count of
// failures after everything else. A library that held back one stream while flushing the other
// would pass the separate cases and fail here.
TAP_CASES_IN(MergedComparisons, both_languages, merged, merged_cases);

// C++ only: its own types, and plain strings as texts.
const std::vector<tap_case> cxx_cases = {
    {"own_types", {"own_types"},
     "1..10\nok 1 - std::string with a literal\nok 2\nok 3\nok 4\nok 5 - nullptr is NULL\nok 6\n"
     "not ok 7 - colours\nnot ok 8\nnot ok 9\nnot ok 10\n# Failed 4 tests!\n",
     1,
     "#   Failed test 'colours'\n#   at compare_cxx.cpp line 2000.\n" + got_expected("'red'", "'green'") +
         "#   Failed test at compare_cxx.cpp line 2001.\n" + got_expected("'1'", "'2'") +
         "#   Failed test at compare_cxx.cpp line 2002.\n" + got_expected("'(1, 2)'", "'(1, 3)'") +
         "#   Failed test at compare_cxx.cpp line 2003.\n" + got_expected("<unprintable>", "<unprintable>")},
    {"plain_texts", {"plain_texts"},
     "1..4\nok 1 - plain %d text\nnot ok 2\nok 3 # skip why %s\n# a note\nnot ok 4 - in todo # todo later\n"
     "Bail out! done %s\n",
     255},
    {"plain_skip_all", {"plain_skip_all"}, "1..0 # skip no %s\n", 0},
    // The values after a description print by their own types; one that
    // does not fit its conversion is named there, and nothing crashes.
    {"safe_descriptions", {"safe_descriptions"},
     "1..23\nok 1 - size %s(int 42)\nok 2 - of widget\nok 3 - of a view and a literal\n"
     "ok 4 - -1 2 4294967295 ff FF 10 A\nok 5 -  2.50|ab    |1.500000e+00|0.1|0.5\nok 6 - 5 300 3 7\n"
     "ok 7 -    7|wi|x  |\n"
     "ok 8 - %d(const char * \"text\") %s(double 1.5) %f(int 3) %c(double 2.5)\nok 9 - %p(int 42)\n"
     "ok 10 - (null) 1\nok 11 - 1 and %s(no value)\n"
     "ok 12 - extra (unused: int 5) (unused: std::string \"widget\")\n"
     "ok 13 - %n %y 100% (unused: pointer NULL)\nok 14 - a\\0b\nok 15 - -9223372036854775808\n"
     "ok 16 - 18446744073709551615 ff\nok 17 - isnt widget\nok 18 - cmp_ok widget\nok 19 - like %s(int 1)\n"
     "ok 20 - near widget\nok 21 - mem widget\nok 22 - lives widget\nnot ok 23 - size %s(int 42)\n"
     "# Failed 1 tests!\n",
     1, "#   Failed test 'size %s(int 42)'\n#   at compare_cxx.cpp line 2100.\n" + got_expected("'3'", "'4'")},
    // A text with a NUL escaped, a long element cut with a note.
    {"texts_shown", {"texts_shown"}, "1..4\nnot ok 1\nnot ok 2\nnot ok 3\nnot ok 4\n# Failed 4 tests!\n", 1,
     "#   Failed test at compare_cxx.cpp line 2200.\n" + got_expected("\"a\\0b\"", "\"a\\0c\"") +
         "#   Failed test at compare_cxx.cpp line 2201.\n" + got_expected("'a\\0b'", "\"a\\0b\"") +
         "#   Failed test at compare_cxx.cpp line 2202.\n" +
         got_expected("{\"" + std::string(99, 'x') + "...} (element 0 cut at 100 of 152 bytes)", "{\"y\"}") +
         "#     first difference at [0]: got \"" + std::string(150, 'x') + "\", expected \"y\"\n" +
         "#   Failed test at compare_cxx.cpp line 2203.\n" +
         got_expected("{\"a\", \"" + std::string(98, 'z') + "...} (element 1 cut at 99 of 132 bytes)",
                      "{\"a\"}") +
         "#     sizes differ: got 2 elements, expected 1\n"},
    {"cxx_no_descriptions", {"cxx_no_descriptions"}, "1..4\nok 1\nok 2\nok 3\nnot ok 4\n# Failed 1 tests!\n", 1,
     "#   Failed test at compare_cxx.cpp line 2300.\n#          got: int\n#     expected: no exception\n"},
};
// The programs behind these cases use scoped enums, std::string and lambdas, which have no C
// counterpart to run.
const std::vector<language> cxx = {language::cxx};
// The merged sink is not used, because the rows above expect the diagnostics apart from the result
// lines. The cut lengths in texts_shown count the quotes: 150 x's and two quotes are 152 bytes,
// and a cut at 100 keeps one quote and 99 x's. In the next check 98 z's, a two-byte character, 30
// z's and two quotes make 132 bytes; the cut falls at 99, since a cut at 100 would split the
// two-byte character.
TAP_CASES_IN(CxxComparisons, cxx, pipe_and_file, cxx_cases);

} // namespace
