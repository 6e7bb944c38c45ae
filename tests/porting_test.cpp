// SPDX-License-Identifier: MIT
// The programs of porting.c, each in a fresh process, as C and as C++:
// stdout and stderr byte for byte, and the status.
#include "run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Bits rather than plain values: in_both is 1 | 2, and the test masks a row's languages with the
// bit of the build at hand.
enum { in_c = 1, in_cxx = 2, in_both = 3 };

// A row says which builds it applies to, how to start the program and what it must write. The
// members from err on have defaults, so a plain row ends at its status and thereby demands an
// empty standard error.
struct porting_case {
    std::string name;
    int languages;
    // The path of the binary is not part of this; the test puts it in front.
    std::vector<std::string> argv; // the program's name, then more arguments
    std::string out;
    int status;
    std::string err = "";
    std::vector<std::string> env = {};
    // When set, the same binary is started whichever language the test asks for, so such a row
    // should name a single language, or it would run twice under two names.
    const char *program = nullptr; // else porting.c's, as C or C++
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of porting_case. Without it a failure would come with a dump of the object's
// bytes.
void PrintTo(const porting_case &c, std::ostream *os) { *os << c.name; }

std::string todo_at(const std::string &description, const std::string &file, int line) {
    return "#   Failed (TODO) test '" + description + "'\n#   at " + file + " line " + std::to_string(line) + ".\n";
}
// The same report for a failure that counts, which goes to standard error, so it belongs in a
// row's err.
std::string at(const std::string &description, const std::string &file, int line) {
    return "#   Failed test '" + description + "'\n#   at " + file + " line " + std::to_string(line) + ".\n";
}

// Each check's line, then its verdict as a comment: 1 passed, 0 failed.
const std::string verdicts_out =
    "1..18\nok 1 - is # todo verdicts\n# 1\nnot ok 2 - is # todo verdicts\n" + todo_at("is", "porting.c", 101) +
    "#          got: '1'\n#     expected: '2'\n# 0\nok 3 - isnt # todo verdicts\n# 1\n"
    "not ok 4 - isnt # todo verdicts\n" + todo_at("isnt", "porting.c", 103) +
    "#          got: 'hello'\n#     expected: anything else\n# 0\nok 5 - cmp_ok # todo verdicts\n# 1\n"
    "not ok 6 - cmp_ok # todo verdicts\n" + todo_at("cmp_ok", "porting.c", 105) +
    "#     '2'\n#         <\n#     '1'\n# 0\nok 7 - like # todo verdicts\n# 1\nnot ok 8 - like # todo verdicts\n" +
    todo_at("like", "porting.c", 107) +
    "#                   'hello'\n#     doesn't match '^w'\n# 0\nok 9 - unlike # todo verdicts\n# 1\n"
    "not ok 10 - unlike # todo verdicts\n" + todo_at("unlike", "porting.c", 109) +
    "#                   'hello'\n#           matches '^h'\n# 0\n"
    "ok 11 - is_near # todo verdicts\n# 1\nnot ok 12 - is_near # todo verdicts\n" +
    todo_at("is_near", "porting.c", 111) +
    "#          got: '1'\n#     expected: '2'\n#   difference: '1'\n#    tolerance: '0.5'\n# 0\n"
    "ok 13 - is_mem # todo verdicts\n# 1\nnot ok 14 - is_mem # todo verdicts\n" +
    todo_at("is_mem", "porting.c", 113) +
    "#     first difference at offset 3 of 4; bytes 0 to 3:\n#          got: 68 65 6c 6c\n"
    "#     expected: 68 65 6c 70\n# 0\nok 15 - dies_ok # todo verdicts\n# 1\n"
    "not ok 16 - dies_ok # todo verdicts\n" + todo_at("dies_ok", "porting.c", 115) +
    "#     did not die: exited with status 0\n# 0\n"
    "ok 17 - tap_is # todo verdicts\n# 1\nnot ok 18 - tap_cmp_ok # todo verdicts\n" +
    todo_at("tap_cmp_ok", "porting.c", 117) + "#          got: '3'\n#     expected: anything else\n# 0\n";

const std::vector<porting_case> cases = {
    // Every check returns its verdict, 1 passed and 0 failed.
    {"verdicts", in_both, {"verdicts"}, verdicts_out, 0},
    {"cxx_verdicts", in_cxx, {"cxx_verdicts"},
     "1..6\nok 1 - throws_ok # todo verdicts\n# 1\nnot ok 2 - throws_ok # todo verdicts\n" +
         todo_at("throws_ok", "porting.cpp", 1001) +
         "#          got: no exception thrown\n#     expected: std::runtime_error\n# 0\n"
         "ok 3 - lives_ok # todo verdicts\n# 1\nnot ok 4 - lives_ok # todo verdicts\n" +
         todo_at("lives_ok", "porting.cpp", 1003) +
         "#          got: std::logic_error \"y\"\n#     expected: no exception\n# 0\n"
         "ok 5 - is # todo verdicts\n# 1\nnot ok 6 - is # todo verdicts\n" + todo_at("is", "porting.cpp", 1005) +
         "#          got: 'a'\n#     expected: 'b'\n# 0\n",
     0},
    // A failed check guards what follows it.
    {"guards", in_both, {"guards"},
     "1..3\nok 1 - here is there\nok 2 - here reads\nnot ok 3 - gone is there\n# Failed 1 tests!\n", 1,
     at("gone is there", "porting.c", 202) + "#          got: NULL\n#     expected: anything else\n"},
    // void * compares and prints as an address, char * as text, and
    // is_ptr takes char pointers by address.
    {"addresses", in_both, {"addresses"},
     "1..14\nok 1 - the same object # todo addresses\nok 2 - two objects alike # todo addresses\n"
     "ok 3 - beside an int pointer # todo addresses\nnot ok 4 - two void pointers # todo addresses\n" +
         todo_at("two void pointers", "porting.c", 303) +
         "#          got: 0x1000\n#     expected: 0xbeef0\nnot ok 5 - NULL # todo addresses\n" +
         todo_at("NULL", "porting.c", 304) +
         "#          got: 0x1000\n#     expected: NULL\nnot ok 6 - NULL is NULL # todo addresses\n" +
         todo_at("NULL is NULL", "porting.c", 305) +
         "#          got: NULL\n#     expected: anything else\nok 7 - in order # todo addresses\n"
         "ok 8 - char pointers are text # todo addresses\nok 9 - a NULL string # todo addresses\n"
         "not ok 10 - a NULL string is no text # todo addresses\n" +
         todo_at("a NULL string is no text", "porting.c", 309) +
         "#          got: NULL\n#     expected: 'text'\nok 11 - the same chars # todo addresses\n"
         "not ok 12 - chars by address # todo addresses\n" + todo_at("chars by address", "porting.c", 311) +
         "#          got: 0x2000\n#     expected: 0x3000\n"
         "ok 13 - chars at NULL # todo addresses\nok 14 - tap_is_ptr # todo addresses\n",
     0},
    // is_near_rel: within a share of the larger magnitude; NaN never, an
    // infinity only its own; the relative difference beside the tolerance.
    {"relative", in_both, {"relative"},
     "1..12\nok 1 - within 1 percent # todo relative\nok 2 - tiny numbers # todo relative\n"
     "ok 3 - zero is zero # todo relative\nok 4 - infinities alike # todo relative\n"
     "ok 5 # todo relative\nnot ok 6 - outside 1 percent # todo relative\n" +
         todo_at("outside 1 percent", "porting.c", 405) +
         "#          got: '1e+02'\n#     expected: '102'\n#   difference: '2'\n"
         "#     relative: '0.0196078431372549'\n#    tolerance: '0.01'\nnot ok 7 # todo relative\n"
         "#   Failed (TODO) test at porting.c line 406.\n#          got: '100'\n#     expected: '101'\n"
         "#   difference: '1'\n#     relative: '0.009900990099009901'\n#    tolerance: '0.001'\n"
         "not ok 8 - nothing is near zero # todo relative\n" + todo_at("nothing is near zero", "porting.c", 407) +
         "#          got: '1e-300'\n#     expected: '0'\n#   difference: '1e-300'\n#     relative: '1'\n"
         "#    tolerance: '0.5'\nnot ok 9 - NaN # todo relative\n" + todo_at("NaN", "porting.c", 408) +
         "#          got: 'nan'\n#     expected: 'nan'\n#   difference: 'nan'\n#    tolerance: '1'\n"
         "not ok 10 - against NaN # todo relative\n" + todo_at("against NaN", "porting.c", 409) +
         "#          got: '1'\n#     expected: 'nan'\n#   difference: 'nan'\n#    tolerance: '1'\n"
         "not ok 11 - infinity # todo relative\n" + todo_at("infinity", "porting.c", 410) +
         "#          got: 'inf'\n#     expected: '1e+308'\n#   difference: 'inf'\n#    tolerance: '1'\n"
         "not ok 12 - tap_is_near_rel # todo relative\n" + todo_at("tap_is_near_rel", "porting.c", 411) +
         "#          got: '2'\n#     expected: '1'\n#   difference: '1'\n#     relative: '0.5'\n"
         "#    tolerance: '0.25'\n",
     0},
};

const std::string runner_out =
    "1..4\n# Subtest: late\n    ok 1 - before\n    1..0 # skip enough\nok 1 - late # skip enough\n# 1\n"
    "# Subtest: all\n    1..0 # skip nothing here\nok 2 - all # skip nothing here\n# 1\n"
    "# Subtest: nested\n    # Subtest: inner\n        1..0 # skip nothing here\n"
    "    ok 1 - inner # skip nothing here\n    # inner 1\n    ok 2 - after the inner one\n    1..2\n"
    "ok 3 - nested\n# 1\n# Subtest: failed\n    not ok 1 - failed # todo inner\n"
    "    not ok 2 - failed for real\n    1..0 # skip too late\nnot ok 4 - failed\n# 0\n# Failed 1 tests!\n";
const std::string example_out = "1..2\n# Subtest: skips\n    1..0 # skip not today\nok 1 - skips # skip not today\n"
                                "# Subtest: passes\n    ok 1 - context\n    1..1\nok 2 - passes\n";

// The same bytes in one process, isolated, and under jobs.
std::vector<porting_case> in_every_mode(const std::vector<porting_case> &base) {
    // Three rows come out for each one that goes in, with out, err and status unchanged, so
    // isolation and jobs are held to the very bytes of the plain run.
    std::vector<porting_case> all;
    for (const porting_case &c : base)
        for (const char *mode : {"", "TAP_ISOLATE=1", "TAP_JOBS=2"}) {
            porting_case m = c;
            // The empty mode leaves the row as it is. The others replace the row's env instead of
            // adding to it, so a base row cannot bring variables of its own into them.
            if (*mode) {
                m.env = {mode};
                m.name += mode[4] == 'I' ? "_isolated" : "_jobs";
            }
            all.push_back(m);
        }
    return all;
}
// skip_all and subtest_skip in a C++ body, "alive N" the guards left
// undestroyed: none when built with exceptions.
std::string unwound(int a, int b, int c, int d, int e) {
    // The arguments are the counts in printing order: after skip_all, after subtest_skip, inside
    // nested once inner has ended, after nested, and after failed. With unwinding they are 0, 0,
    // 1, 0, 0, the 1 being nested's own guard, still in scope. With jumps the guards add up: 1,
    // then 2; nested adds its own and inner's for 4, returns normally and destroys its own for 3,
    // and failed leaves one more for 4.
    const auto n = [](int v) { return std::to_string(v); };
    return "1..4\n# Subtest: skip_all\n    ok 1 - made\n    1..0 # skip no network\n"
           "ok 1 - skip_all # skip no network\n# verdict 1, alive " + n(a) + "\n# Subtest: subtest_skip\n"
           "    1..0 # skip enough\nok 2 - subtest_skip # skip enough\n# verdict 1, alive " + n(b) + "\n"
           "# Subtest: nested\n    # Subtest: inner\n        1..0 # skip inner\n"
           "    ok 1 - inner # skip inner\n    # inside, alive " + n(c) + "\n    1..1\nok 3 - nested\n# alive " +
           n(d) + "\n# Subtest: failed\n    not ok 1 - failed\n    1..0 # skip too late\nnot ok 4 - failed\n"
           "# verdict 0, alive " + n(e) + "\n# Failed 1 tests!\n";
}

// These rows end subtest bodies early, and each runs in all three modes. The example takes no
// argument, so its argv is empty and only the binary's path is passed.
const std::vector<porting_case> runs = in_every_mode({
    {"runner", in_both, {"runner"}, runner_out, 1},
    {"subtest_run_example", in_c, {}, example_out, 0, "", {}, TAP_SUBTEST_RUN_EXAMPLE},
    {"unwind_destroys", in_cxx, {"destroys"}, unwound(0, 0, 1, 0, 0), 1, "", {}, TAP_UNWIND_CXX},
    {"unwind_through_checks", in_cxx, {"through_checks"},
     "1..1\n# Subtest: in lives_ok\n    1..0 # skip from a check\nok 1 - in lives_ok # skip from a check\n"
     "# alive 0\n",
     0, "", {}, TAP_UNWIND_CXX},
});
// Without exceptions the body is jumped out of: its objects stay.
const std::vector<porting_case> jumps = {
    {"noexcept_jumps", in_cxx, {"destroys"}, unwound(1, 2, 4, 3, 4), 1, "", {}, TAP_UNWIND_NOEXCEPT},
};

// The bool is true for C++, and its place in the tuple must match the order of the Combine calls
// below.
class Porting : public testing::TestWithParam<std::tuple<bool, porting_case>> {};

TEST_P(Porting, WritesExactBytes) {
    const bool cxx = std::get<0>(GetParam());
    const porting_case &c = std::get<1>(GetParam());
    // Combine pairs each row with both languages, so the unwanted half is dropped here: for a row
    // marked in_cxx, the C test computes 2 & 1, which is 0, and skips.
    if (!(c.languages & (cxx ? in_cxx : in_c)))
        GTEST_SKIP() << "not in this language";
#ifdef TAP_ASAN
    // Without exceptions the jump leaves the body's objects undestroyed:
    // the leak these rows count is one LeakSanitizer reports.
    if (c.program && std::string(c.program) == TAP_UNWIND_NOEXCEPT)
        GTEST_SKIP() << "LeakSanitizer reports the leak the jump leaves";
#endif
    // A program of the row's own comes first; only without one does the language choose between
    // the two builds of porting.c.
    std::vector<std::string> argv = {c.program ? c.program : cxx ? TAP_PORTING_CXX : TAP_PORTING_C};
    // The row's arguments go after the path, so the program name lands in argv[1], where main
    // looks for it.
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    options how;
    how.env = c.env;
    // No pattern is applied to what comes back, unlike in ownership_test.cpp, so a program used
    // here must not print process ids or anything else that varies.
    const outcome got = run(argv, how);
    // Three separate EXPECTs, so wrong output does not hide a wrong status.
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
}

// Shared by the three instantiations. A row's name must consist of letters, digits and
// underscores, and the prefix separates its two languages, as in cxx_runner_jobs.
std::string case_name(const testing::TestParamInfo<std::tuple<bool, porting_case>> &info) {
    return std::string(std::get<0>(info.param) ? "cxx_" : "c_") + std::get<1>(info.param).name;
}
// Five rows in two languages make ten tests, of which c_cxx_verdicts is skipped. The first
// argument must differ between the instantiations, since GoogleTest puts it in front of the
// suite's name to tell them apart.
INSTANTIATE_TEST_SUITE_P(Cases, Porting, testing::Combine(testing::Bool(), testing::ValuesIn(cases)), case_name);
INSTANTIATE_TEST_SUITE_P(Runs, Porting, testing::Combine(testing::Bool(), testing::ValuesIn(runs)), case_name);
// Kept out of in_every_mode(), so the jumped-out-of body is checked in the plain mode only.
INSTANTIATE_TEST_SUITE_P(Jumps, Porting, testing::Combine(testing::Bool(), testing::ValuesIn(jumps)), case_name);

} // namespace
