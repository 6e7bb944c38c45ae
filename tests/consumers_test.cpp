// SPDX-License-Identifier: MIT
// The consumers built under each language standard and with names of their
// own (consumers.cmake): each run's exact bytes and status.
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct consumer {
    // It is the file name below that directory and also the test's name, so it must be unique and
    // hold only letters, digits and underscores.
    std::string program; // in TAP_CONSUMERS
    std::string out;
};

// GoogleTest finds this overload through the parameter's own namespace, so it has to stay beside
// the struct; without it a failing test would print the parameter as raw bytes.
void PrintTo(const consumer &c, std::ostream *os) { *os << c.program; }

// Points 1 to 3, the same for the C and the C++ consumers.
const std::string common = "ok 1 - plain ok\nok 2\nok 3 # skip not here\n# a note\n";

const std::string comparisons =
    "ok 4 - is\nok 5\nok 6 - NULL is NULL\nok 7 - isnt\nok 8 - cmp_ok <\nok 9\nok 10\nok 11\nok 12 - like\n"
    "ok 13\nok 14 - tap_is\n"
    "not ok 15 - tap_cmp_ok # todo not yet\n#   Failed (TODO) test 'tap_cmp_ok'\n#   at standards.c line 100.\n"
    "#     '5'\n#         >\n#     '6'\n"
    "not ok 16 # todo not yet\n#   Failed (TODO) test at standards.c line 101.\n"
    "#          got: NULL\n#     expected: anything else\n"
    "not ok 17 # todo not yet\n#   Failed (TODO) test at standards.c line 102.\n"
    "#                   'hello world'\n#     doesn't match '^w'\n"
    "not ok 18 - tap_unlike # todo not yet\n#   Failed (TODO) test 'tap_unlike'\n#   at standards.c line 103.\n"
    "#                   'hello world'\n#           matches 'o'\n"
    "ok 19 - is_near float\nok 20\nok 21\nok 22 - is_mem\nok 23\nok 24\n";

// Three common points and 21 comparisons make the 24 of the plan; the C++ text adds 12 more for
// 36.
const std::string c = "1..24\n" + common + comparisons;

// A description with no values after it is plain text in C++.
const std::string cxx = "1..36\n" + common + comparisons +
                        "ok 25 - 50% done\nok 26 - 100% different, %d%%\nok 27 - % d %s\nok 28 - %n%s%s\n"
                        "ok 29 - values 2\nok 30 - values 2.500000 0.5 text 4 x\nok 31 - pair\nok 32 - throws_ok\n"
                        "ok 33\nok 34\nok 35 - ok of a std::string\n"
                        "# Subtest: subtest\n    ok 1\n    1..1\nok 36 - subtest\n";

// Programs with names of their own, linked with the static and the shared library.
const std::string own_c = "1..11\nok 1 - own is\nok 2 - own member is\nok 3 - own like\nok 4 - tap_is\nok 5\n"
                          "ok 6 - tap_cmp_ok\nok 7 - tap_like\nok 8 - own skip\nok 9 # skip tap_skip\n"
                          "ok 10 - own globals # todo tap_todo_start\n"
                          "# Subtest: tap_subtest_start\n    # tap_diag\n    ok 1\n    1..1\n"
                          "ok 11 - tap_subtest_start\n";
// The subtest's inner lines are indented by four spaces and carry their own plan, while its result
// takes the next outer number, 9.
const std::string own_cxx = "1..9\nok 1 - member like\nok 2 - member is\nok 3 - member unlike\n"
                            "ok 4 - members plan, ok, skip, diag, subtest\nok 5 - no own names\n"
                            "ok 6 - short ok of a std::string\nok 7 - is\nok 8 - like\n"
                            "# Subtest: subtest\n    ok 1 - is_near\n    1..1\nok 9 - subtest\n";
const std::string own_free_cxx = "1..9\nok 1 - member like\nok 2 - member is\nok 3 - member unlike\n"
                                 "ok 4 - members plan, ok, skip, diag, subtest\nok 5 - own is, like and skip\n"
                                 "ok 6 - own globals\nok 7 - tap_is\nok 8 - tap_like\n"
                                 "# Subtest: tap_subtest\n    ok 1 - tap_is_near\n    1..1\nok 9 - tap_subtest\n";

// Programs that share one string must write identical bytes, whatever the standard or the kind of
// library they were built with.
const std::vector<consumer> consumers = {
    {"c90", c},
    {"gnu90", c},
    {"c99", c},
    {"c11", c},
    {"c17", c},
    {"cxx11", cxx},
    {"cxx14", cxx},
    {"cxx17", cxx},
    {"cxx20", cxx},
    {"own_names_c", own_c},
    {"own_names_c_shared", own_c},
    {"own_names_cxx", own_cxx},
    {"own_names_cxx_shared", own_cxx},
    {"own_free_names_cxx", own_free_cxx},
    {"own_free_names_cxx_shared", own_free_cxx},
    {"float_types", "1..7\nok 1 - _Float16\nok 2 - _Float16 ordered\nok 3 - _Float32\nok 4 - _Float32 is not double\n"
                    "ok 5 - _Float64\nok 6 - _Float32x\nnot ok 7 - _Float16 tenth # todo shown exactly\n"
                    "#   Failed (TODO) test '_Float16 tenth'\n#   at float_types.c line 100.\n"
                    "#          got: '0.0999755859375'\n#     expected: '0.1'\n"},
};

class Consumer : public testing::TestWithParam<consumer> {};

TEST_P(Consumer, WritesExactBytes) {
    // This local name hides the global string c within the test.
    const consumer &c = GetParam();
    // Only float_types may be absent; any other consumer that is missing fails the checks below
    // instead of being skipped.
    if (c.program == "float_types" && access((std::string(TAP_CONSUMERS) + "/float_types").c_str(), X_OK) != 0)
        GTEST_SKIP() << "built by GCC 12 or later only";
    const outcome got = run({std::string(TAP_CONSUMERS) + "/" + c.program});
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// The generator names tests after their program, in place of GoogleTest's default index.
INSTANTIATE_TEST_SUITE_P(Standards, Consumer, testing::ValuesIn(consumers),
                         [](const testing::TestParamInfo<consumer> &info) { return info.param.program; });

} // namespace
