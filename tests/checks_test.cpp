// SPDX-License-Identifier: MIT
// The checks beyond the comparisons, from C and C++: floating point within a
// tolerance, pointers, memory and death; and line breaks in the texts of a
// diagnostic.
#include "case_table.h"

#include <string>
#include <vector>

namespace {

// The line is the one set by `#line` in checks.c, not its place in the source, so edits above a
// `#line` there leave these expectations valid.
std::string at(int line, const std::string &description = "", bool todo = false) {
    return failed_at("checks.c", line, description, todo);
}

std::string near(const std::string &got, const std::string &expected, const std::string &difference,
                 const std::string &tolerance) {
    // The labels are padded so that their colons share a column; the padding is part of what is
    // compared.
    return "#          got: '" + got + "'\n#     expected: '" + expected + "'\n#   difference: '" + difference +
           "'\n#    tolerance: '" + tolerance + "'\n";
}

const std::vector<tap_case> checks = {
    {"near_pass", {"near_pass"},
     "1..6\nok 1 - sum\nok 2 - at the tolerance\nok 3 - integers\nok 4\nok 5 - infinities alike\nok 6\n", 0},
    // Floats print as floats, long doubles as long doubles; NaN never
    // passes, an infinity only its own.
    {"near_fails", {"near_fails"}, "not ok 1 - floats\nnot ok 2\nnot ok 3 - NaN\nnot ok 4\nnot ok 5\nnot ok 6\n", 0,
     at(3000, "floats") + near("0.1", "0.2", "0.1", "0.05") + at(3001) + near("1", "1.5", "0.5", "0.25") +
         at(3002, "NaN") + near("nan", "0", "nan", "1e+300") + at(3003) + near("inf", "-inf", "inf", "1e+300") +
         at(3004) + near("inf", "1e+308", "inf", "inf") + at(3005) +
         near("2", "0.33333333333333333334", "1.6666666666666666666", "0.5")},
    {"near_in_todo", {"near_in_todo"},
     "1..1\nnot ok 1 - off by one # todo later\n" + at(3100, "off by one", true) + near("1", "2", "1", "0.5"), 0},
    // Pointers compare by address and print in hexadecimal; char pointers
    // stay strings.
    {"pointers", {"pointers"},
     "1..10\nok 1 - not found\nok 2 - found\nok 3 - the second\nok 4\nok 5 - in order\nok 6\n"
     "ok 7 - char pointers are strings\nnot ok 8 - missing\nnot ok 9\nnot ok 10\n# Failed 3 tests!\n",
     1,
     at(3200, "missing") + "#          got: 0x1000\n#     expected: NULL\n" + at(3201) +
         "#          got: NULL\n#     expected: 0xbeef0\n" + at(3202) + "#     0x1000\n#         >\n#     0xbeef0\n"},
    {"memory", {"memory"},
     "1..7\nok 1 - the first 20\nok 2\nok 3 - NULL and NULL\nok 4 - nothing\nnot ok 5 - all of it\nnot ok 6\n"
     "not ok 7\n# Failed 3 tests!\n",
     1,
     at(3300, "all of it") + "#     first difference at offset 20 of 40; bytes 12 to 27:\n"
                              "#          got: 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b\n"
                              "#     expected: 0c 0d 0e 0f 10 11 12 13 ff 15 16 17 18 19 1a 1b\n" +
         at(3303) + "#     first difference at offset 2 of 5; bytes 0 to 4:\n#          got: 00 01 02 03 04\n"
                    "#     expected: 00 01 00 03 04\n" +
         at(3304) + "#          got: not NULL\n#     expected: NULL\n"},
    {"memory_in_todo", {"memory_in_todo"},
     "1..1\nnot ok 1 # todo later\n" + at(3350, "", true) +
         "#     first difference at offset 3 of 4; bytes 0 to 3:\n#          got: 61 62 63 64\n"
         "#     expected: 61 62 63 65\n",
     0},
    // A crash, an abort, a non-zero exit and a crash inside a check each
    // pass; nothing the child writes reaches the parent's streams.
    {"death", {"death"},
     "1..5\nok 1 - before\nok 2 - crashes\nok 3 - aborts\nok 4 - exits non-zero\nok 5 - a check's crash\n", 0},
    {"death_in_todo", {"death_in_todo"},
     "1..1\nnot ok 1 # todo later\n" + at(3500, "", true) + "#     did not die: exited with status 0\n", 0},
    // A line break in any text of a diagnostic starts a comment line.
    {"line_breaks", {"line_breaks"}, "not ok 1 - one\n# two\n# three\nnot ok 2\n", 0,
     at(3600, "one\n# two\n# three") + "#          got: 'a\n# b'\n#     expected: 'a\n# b'\n" + at(3601) +
         "#                   'x\n# y'\n#     doesn't match '^z\n# '\n"},
};

// Runs each case once for every pairing of language and sink. death_fails is not among them: it
// needs a variable in its environment, for which a case has no field.
TAP_CASES(Checks, checks);

// Gives the same text as failed_at, with checks_cxx.cpp as the file.
std::string cxx_at(int line, const std::string &description = "", bool todo = false) {
    const std::string failed = todo ? "#   Failed (TODO) test" : "#   Failed test";
    if (description.empty())
        return failed + " at checks_cxx.cpp line " + std::to_string(line) + ".\n";
    return failed + " '" + description + "'\n#   at checks_cxx.cpp line " + std::to_string(line) + ".\n";
}

// The values go in as they are, so callers add the quotes where a diagnostic has them: the
// character checks pass "'x'", the containers "{1, 2}". A note adds a third line, used for the
// first difference or for differing sizes.
std::string got_expected(const std::string &got, const std::string &expected, const std::string &note = "") {
    // + binds tighter than ?:, so the choice needs its parentheses; an empty note must add no line
    // at all.
    return "#          got: " + got + "\n#     expected: " + expected + "\n" + (note.empty() ? "" : "#     " + note + "\n");
}

// Serves as both got and expected for the long vectors: they differ at index 500, well past the 28
// elements shown, and the count in brackets is of the whole container.
const std::string first_28 = "{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, "
                             "25, 26, 27, ...} (1000 elements)";

// C++ only: containers and composites, characters, exceptions.
const std::vector<tap_case> cxx_checks = {
    {"containers_pass", {"containers_pass"},
     "1..9\nok 1 - vector\nok 2\nok 3\nok 4\nok 5\nok 6\nok 7 - nullopt\nok 8 - empty\nok 9\n", 0},
    {"containers_fail", {"containers_fail"},
     "not ok 1 - vector\nnot ok 2\nnot ok 3\nnot ok 4\nnot ok 5\nnot ok 6\nnot ok 7 - long\nnot ok 8\nnot ok 9\n"
     "not ok 10\nnot ok 11\nnot ok 12\nnot ok 13 - empty\n",
     0,
     cxx_at(4000, "vector") + got_expected("{1, 2, 3, 4}", "{1, 2, 3, 5}", "first difference at [3]: got 4, expected 5") +
         cxx_at(4001) + got_expected("{1, 2, 3, 4}", "{1, 2, 3}", "sizes differ: got 4 elements, expected 3") +
         cxx_at(4002) +
         got_expected("{\"a\": 1, \"b\": 2}", "{\"a\": 1, \"b\": 3}", "first difference at [\"b\"]: got 2, expected 3") +
         cxx_at(4003) +
         got_expected("{{1, 2}, {3, 4}}", "{{1, 2}, {3, 5}}", "first difference at [1][1]: got 4, expected 5") +
         cxx_at(4004) +
         got_expected("(1, \"a\\nb\", 'c')", "(1, \"a\\tb\", 'c')",
                      "first difference at <1>: got \"a\\nb\", expected \"a\\tb\"") +
         cxx_at(4005) + got_expected("3", "nullopt") + cxx_at(4006, "long") +
         got_expected(first_28, first_28, "first difference at [500]: got 500, expected -1") + cxx_at(4007) +
         "#     {\"x\"}\n#         >\n#     {\"y\"}\n" + cxx_at(4008) +
         got_expected("{'\\n', 'a'}", "{'a'}", "first difference at [0]: got '\\n', expected 'a'") + cxx_at(4009) +
         got_expected("{(1, 0.5)}", "{(1, 0.25)}", "first difference at [0].second: got 0.5, expected 0.25") +
         cxx_at(4010) + got_expected("{65}", "{66}", "first difference at [0]: got 65, expected 66") + cxx_at(4011) +
         got_expected("{NULL}", "{\"x\"}", "first difference at [0]: got NULL, expected \"x\"") +
         cxx_at(4012, "empty") + got_expected("{}", "{1}", "sizes differ: got 0 elements, expected 1")},
    // char prints as a character, signed char as a number, float as float.
    {"characters", {"characters"}, "not ok 1 - first letter\nnot ok 2\nnot ok 3\nnot ok 4\n", 0,
     cxx_at(4100, "first letter") + got_expected("'x'", "'y'") + cxx_at(4101) + got_expected("'\\n'", "'\\t'") +
         cxx_at(4102) + got_expected("'65'", "'66'") + cxx_at(4103) + got_expected("'0.1'", "'0.2'")},
    {"exceptions", {"exceptions"},
     "1..8\nok 1 - out of range\nok 2 - derived\nok 3\nok 4 - lives 1\nnot ok 5 - wrong type\nnot ok 6\n"
     "not ok 7 - dies\nnot ok 8\n# Failed 4 tests!\n",
     1,
     cxx_at(4200, "wrong type") + got_expected("std::invalid_argument \"bad\\nvalue\"", "std::out_of_range") +
         cxx_at(4201) + got_expected("no exception thrown", "std::out_of_range") + cxx_at(4202, "dies") +
         got_expected("std::out_of_range \"index 7\"", "no exception") + cxx_at(4203) +
         got_expected("int", "no exception")},
    {"exceptions_in_todo", {"exceptions_in_todo"},
     "1..1\nnot ok 1 # todo later\n" + cxx_at(4300, "", true) +
         got_expected("no exception thrown", "std::runtime_error"),
     0},
};
// The tables these programs are in exist only in the C++ build. The C build would take
// "characters" for an unknown op and exit with 2, and "exceptions" for the op e.
const std::vector<language> cxx = {language::cxx};
TAP_CASES_IN(CxxChecks, cxx, pipe_and_file, cxx_checks);

// Merged, each failure's lines follow its result line.
const std::vector<tap_case> merged_cases = {
    {"memory", {"memory"},
     "1..7\nok 1 - the first 20\nok 2\nok 3 - NULL and NULL\nok 4 - nothing\nnot ok 5 - all of it\n" +
         at(3300, "all of it") +
         "#     first difference at offset 20 of 40; bytes 12 to 27:\n"
         "#          got: 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b\n"
         "#     expected: 0c 0d 0e 0f 10 11 12 13 ff 15 16 17 18 19 1a 1b\n"
         "not ok 6\n" +
         at(3303) + "#     first difference at offset 2 of 5; bytes 0 to 4:\n#          got: 00 01 02 03 04\n"
                    "#     expected: 00 01 00 03 04\nnot ok 7\n" +
         at(3304) + "#          got: not NULL\n#     expected: NULL\n# Failed 3 tests!\n",
     1},
};
// With this sink a case puts both streams in its stdout text and leaves stderr empty.
const std::vector<sink> merged = {sink::merged};
// Checks the order between the streams, which the separate texts in the other table cannot show:
// result lines held back in a buffer while diagnostics went out would come too late here. The
// group has its own name because it instantiates the same suite again.
TAP_CASES_IN(MergedChecks, both_languages, merged, merged_cases);

// Exits 0 and hangs: both fail, with the child's last five lines of stderr;
// the hang is bounded by TAP_DEATH_TIMEOUT.
TEST(Death, FailsWithHowTheChildEnded) {
    // Not a table case, so it has to go through the two builds itself.
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        options how;
        // Half a second keeps the test short, as the hanging child would not end by itself. The
        // value comes back in the expected message as "0.5 s".
        how.env = {"TAP_DEATH_TIMEOUT=0.5"};
        const outcome got = run({program, "death_fails"}, how);
        EXPECT_EQ(got.out, "1..3\nok 1 - before\nnot ok 2 - exits 0\nnot ok 3 - hangs\n# Failed 2 tests!\n");
        // The first child wrote seven lines, "one" to "seven": the last five start at "three", and
        // "six" has lost its \r. The second wrote nothing, so its report has no heading for last
        // lines. It was ended by SIGKILL, which still counts as a failure, because the statement
        // did not die by itself.
        EXPECT_EQ(got.err, at(3400, "exits 0") +
                               "#     did not die: exited with status 0\n#     its last lines on stderr:\n"
                               "#       three\n#       four\n#       five\n#       six\n#       seven\n" +
                               at(3401, "hangs") + "#     did not end within 0.5 s: killed by signal 9 (SIGKILL)\n");
        // EXPECT and not ASSERT, so a mismatch in one build still lets the other run.
        EXPECT_EQ(got.status, 1);
    }
}

} // namespace
