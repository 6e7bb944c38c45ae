// SPDX-License-Identifier: MIT
// Subtests: indented runs of their own, counted as one point each.
#include "case_table.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

// Compares the full stdout, stderr and exit status of the subtest programs with texts written out
// here. in(depth, text) builds the lines of a nested level, so an expected text reads like the
// run, from the heading through the inner lines to the parent's point. The case tables go to the
// TAP_CASES macros, while filtering has a fixture of its own because it must set TAP_SUBTEST for
// the program. The strings stand before the tables that use them, since globals of one source file
// are initialised from top to bottom.
const std::string example =
    "1..2\n# Subtest: parser 1\n" + in(1, "1..2\nok 1 - header\nnot ok 2 - body\n# Failed 1 tests!\n") +
    "not ok 1 - parser 1\n# Subtest: late\n" + in(1, "ok 1 - a\n1..1\n") + "ok 2 - late\n# Failed 1 tests!\n";

const std::string three_deep =
    "1..2\n# Subtest: outer\n" +
    in(1, "1..2\nok 1 - o1\n# Subtest: middle 2\n") +
    in(2, "# Subtest: inner\n") +
    in(3, "1..3\nok 1 - i1\nnot ok 2 - i2 # todo inner todo\nnot ok 3 - i3\n# Failed 1 tests!\n") +
    in(2, "not ok 1 - inner # todo middle todo\nok 2 - m2\n1..2\n") +
    in(1, "ok 2 - middle 2\n") + "ok 1 - outer\n# Subtest: short\n" +
    in(1, "1..3\nok 1\n# 3 tests planned but only 1 executed\n") + "not ok 2 - short\n# Failed 1 tests!\n";

const std::string compared_out =
    "1..1\n# Subtest: compared\n" + in(1, "not ok 1 - three is four\n# Subtest: deeper\n") +
    in(2, "not ok 1\nnot ok 2 - in todo # todo later\n#   Failed (TODO) test 'in todo'\n"
          "#   at subtest.c line 3007.\n#          got: '1'\n#     expected: '2'\n1..2\n# Failed 1 tests!\n") +
    in(1, "not ok 2 - deeper\n1..2\n# Failed 2 tests!\n") + "not ok 1 - compared\n# Failed 1 tests!\n";
const std::string compared_err =
    in(1, "#   Failed test 'three is four'\n#   at subtest.c line 3003.\n#          got: '3'\n"
          "#     expected: '4'\n") +
    in(2, "#   Failed test at subtest.c line 3005.\n#                   'hello'\n#     doesn't match '^x'\n");

// The four threads write the same text, so the result does not depend on which thread gets which
// number.
std::string thread_points() {
    std::string points;
    for (int i = 1; i <= 2000; ++i)
        points += "ok " + std::to_string(i) + " - from a thread\n";
    return points;
}

const std::vector<tap_case> subtests = {
    {"example", {"p2", "{:parser 1", "p2", "o1:header", "o0:body", "}", "{:late", "o1:a", "}", "x"}, example, 1},
    {"three_deep_with_todo_at_each_level", {"three_deep"}, three_deep, 1},
    {"plan_met_and_missed", {"{:met", "p1", "o1", "}", "{:over", "p1", "o1", "o1", "}", "x"},
     "# Subtest: met\n" + in(1, "1..1\nok 1\n") + "ok 1 - met\n# Subtest: over\n" +
         in(1, "1..1\nok 1\nok 2\n# 1 tests planned but 2 executed\n") + "not ok 2 - over\n1..2\n# Failed 1 tests!\n",
     1},
    {"todo_marks_the_parent_point", {"t:soon", "{:a", "o0", "}", "e", "x"},
     "# Subtest: a\n" + in(1, "not ok 1\n1..1\n# Failed 1 tests!\n") + "not ok 1 - a # todo soon\n1..1\n", 0},
    {"returns_and_empty_subtest", {"returns"},
     "# Subtest: a\n" + in(1, "ok 1\n1..1\n") + "ok 1 - a\n# Subtest: b\n" + in(1, "not ok 1\n1..1\n# Failed 1 tests!\n") +
         "not ok 2 - b\n# Subtest: c\n" + in(1, "# No tests run!\n") + "not ok 3 - c\n# subtest_end() with no subtest open\n# 1 1 0 0 0\n1..3\n"
         "# Failed 2 tests!\n" + misused(1),
     1},
    {"comparisons_inside", {"comparisons_inside"}, compared_out, 1, compared_err},
    {"bail_out_two_deep_is_not_indented", {"bail_out_two_deep"},
     "1..2\nok 1 - before\n# Subtest: one\n" + in(1, "# Subtest: two\n") + in(2, "ok 1 - inside\n") +
         "Bail out! no server at depth 2\n",
     255},
    {"crash_two_deep_is_not_indented", {"crash_two_deep"},
     "1..2\n# Subtest: one\n" + in(1, "ok 1 - first\n# Subtest: two\n") + in(2, "# about to crash\n") + bail(SIGABRT),
     255},
    {"skip_all_inside_ends_the_run", {"skip_all_inside"},
     "1..3\nok 1 - before\n# Subtest: outer\n" + in(1, "ok 1 - o1\n# Subtest: skipped\n") +
         in(2, "ok 1 - not counted\n1..0 # skip no network\n") + in(1, "ok 2 - skipped # skip no network\n1..2\n") +
         "ok 2 - outer\n# 3 tests planned but only 2 executed\n",
     1},
    {"texts_with_line_breaks_and_no_name", {"texts_inside"},
     "# Subtest: two\n# lines\n" + in(1, "# a\n# b\nok 1 - x\n# y\nok 2 # skip why\n1..2\n") +
         "ok 1 - two\n# lines\n# Subtest\n" + in(1, "ok 1\n1..1\n") + "ok 2\n1..2\n",
     0},
    {"left_open_closes_at_exit_status", {"left_open"},
     "# Subtest: open\n" + in(1, "# Subtest: still open\n") + in(2, "ok 1\n1..1\n") + in(1, "ok 1 - still open\n1..1\n") +
         "ok 1 - open\n1..1\n",
     0},
    {"end_without_start_is_said_and_fails", {"}", "o1", "x"},
     "# subtest_end() with no subtest open\nok 1\n1..1\n" + misused(1), 1},
    {"threads_write_to_the_innermost", {"threads_inside"},
     "1..1\n# Subtest: threads\n" + in(1, "1..2000\n" + thread_points()) + "ok 1 - threads\n", 0},
};

TAP_CASES(Subtests, subtests);

// C++ only: subtest(name, callable).
const std::vector<tap_case> callable_cases = {
    {"callable", {"callable"},
     "1..3\n# Subtest: with a std::string\n" + in(1, "ok 1 - a\n# Subtest: nested\n") + in(2, "ok 1 - b\n1..1\n") +
         in(1, "ok 2 - nested\n1..2\n") + "ok 1 - with a std::string\n# Subtest: failing\n" +
         in(1, "1..2\nnot ok 1 - c\n# 2 tests planned but only 1 executed\n") + "not ok 2 - failing\n# Subtest: skipped\n" +
         in(1, "ok 1 - written\n1..0 # skip no disk\n") + "ok 3 - skipped # skip no disk\n# 1 0 1 0\n# Failed 1 tests!\n",
     1},
    {"callable_left_open", {"callable_left_open"},
     "# Subtest: outer\n" + in(1, "# Subtest: inner\n") + in(2, "ok 1\n1..1\n") + in(1, "ok 1 - inner\n1..1\n") +
         "ok 1 - outer\n1..1\n",
     0},
    {"callable_object_without_name", {"callable_object"},
     "# Subtest\n" + in(1, "ok 1 - called once\n1..1\n") + "ok 1\n# 1\n1..1\n", 0},
};
// The callable programs are only in the C++ table, so these cases name their language instead of
// running in C as well.
const std::vector<language> cxx = {language::cxx};
TAP_CASES_IN(CallableSubtests, cxx, pipe_and_file, callable_cases);

// TAP_SUBTEST selects top-level subtests by name.
struct selection_case {
    std::string name;
    // Also decides the languages: "selection" runs in both, other names in C++ only.
    std::string program;
    // Regular expression handed over in TAP_SUBTEST. It may match a part of the name, as "writ"
    // does for "writer".
    std::string pattern;
    std::string out;
    int status;
};

// The block of one chosen subtest, `number` being its top-level point. "parser inside" appears
// under writer and errors too, even where the pattern does not match it, because nested subtests
// are not filtered.
std::string selected(const std::string &name, int number) {
    return "# Subtest: " + name + "\n" + in(1, "ok 1 - " + name + " works\n# Subtest: parser inside\n") +
           in(2, "ok 1\n1..1\n") + in(1, "ok 2 - parser inside\n1..2\n") + "ok " + std::to_string(number) + " - " +
           name + "\n";
}

// A subtest left out still takes a number as a skip, without a heading, so the final plan stays
// 1..3 whatever the pattern.
std::string not_selected(const std::string &name, int number) {
    return "ok " + std::to_string(number) + " - " + name + " # skip not selected\n";
}

// The text after "does not compile:" is the message of the C library's regcomp, here in glibc's
// wording; another C library may word it differently.
const std::vector<selection_case> selections = {
    {"some_match", "selection", "^(parser|errors)$",
     selected("parser", 1) + not_selected("writer", 2) + selected("errors", 3) + "1..3\n", 0},
    // A typo in the pattern must not give a green run.
    {"none_match_fails_the_run", "selection", "nothing",
     not_selected("parser", 1) + not_selected("writer", 2) + not_selected("errors", 3) +
         "1..3\n# TAP_SUBTEST 'nothing' selected no subtest\n",
     1},
    {"bad_pattern", "selection", "(", "Bail out! TAP_SUBTEST '(' does not compile: Unmatched ( or \\(\n", 255},
    {"callable_not_called", "callable_selection", "writ",
     not_selected("parser", 1) + "# Subtest: writer\n" + in(1, "ok 1\n1..1\n") + "ok 2 - writer\n# 1 ran\n1..2\n", 0},
};

class Selection : public testing::TestWithParam<std::tuple<language, selection_case>> {};

TEST_P(Selection, RunsOnlyTheSelected) {
    const auto &[lang, c] = GetParam();
    options how;
    how.env = {"TAP_SUBTEST=" + c.pattern};
    // The C and C++ builds are separate executables that take the program name as argument, so
    // both can share one expected text.
    const outcome got = run({lang == language::c ? TAP_CASES_C : TAP_CASES_CXX, c.program}, how);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, c.status);
}

// Pairs each selection with the languages that have its program: three "selection" rows in C and
// C++ and one callable row in C++ only, 7 runs in total.
std::vector<std::tuple<language, selection_case>> selection_runs() {
    std::vector<std::tuple<language, selection_case>> runs;
    for (const selection_case &c : selections)
        for (language lang : both_languages)
            if (c.program == "selection" || lang == language::cxx)
                runs.emplace_back(lang, c);
    return runs;
}

// The prefix keeps names unique when a row runs in both languages, as in c_some_match and
// cxx_some_match; GoogleTest rejects duplicates.
std::string selection_name(const testing::TestParamInfo<std::tuple<language, selection_case>> &info) {
    return std::string(std::get<0>(info.param) == language::c ? "c_" : "cxx_") + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Subtests, Selection, testing::ValuesIn(selection_runs()), selection_name);

} // namespace
