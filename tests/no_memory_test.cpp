// SPDX-License-Identifier: MIT
// Runs whose allocations fail: each line still goes out whole, in parts if
// it must, and a text's further lines stay comments.
#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#ifndef TAP_ASAN // whose allocator the program's own malloc would bypass
// As long as the text the programs fill in: 1201 bytes less the terminator. Both strings must stay
// above the table, which is built from them at startup in this order.
const std::string x1200(1200, 'x');
const std::string left_out = "# (the rest of this text is left out: no memory for it)\n";

struct no_memory {
    std::string name;
    std::string out;
};

// GoogleTest finds this by argument type and prints the name, not the object's bytes.
void PrintTo(const no_memory &c, std::ostream *os) { *os << c.name; }

// In long_formatted, "%5s" turns "a" into 5 characters, and 506 more make 511 before the cut.
const std::vector<no_memory> runs = {
    {"long_description", "1..2\nok 1 - " + x1200 + "\nok 2 - " + x1200 + "|7\n"},
    {"long_format", "1..1\nok 1 - " + x1200 + "\n"},
    {"long_formatted", "1..1\nok 1 -     a" + x1200.substr(0, 506) + "\n" + left_out},
    {"long_diag", "1..1\n# " + x1200 + "\nok 1 - after\n"},
    {"long_in_subtest", "1..1\n# Subtest: inner\n    ok 1 - " + x1200 + "\n    1..1\nok 1 - inner\n"},
    {"line_break", "1..1\nnot ok 1 - parser # todo later\n# handles input\n"},
    {"line_break_in_subtest",
     "1..1\n# Subtest: inner\n    ok 1 - parser\n    # ok 1 - handles input\n    1..1\nok 1 - inner\n"},
    {"long_line_break", "1..1\nok 1 - a\n# b\n" + left_out},
};

class NoMemory : public testing::TestWithParam<no_memory> {};

TEST_P(NoMemory, LinesStayWhole) {
    for (const char *program : {TAP_NO_MEMORY_C, TAP_NO_MEMORY_CXX}) {
        // The same bytes are expected whether the output is a pipe or a file.
        for (sink to : {sink::pipe, sink::file}) {
            options how;
            how.to = to;
            const outcome got = run({program, GetParam().name}, how);
            EXPECT_EQ(got.out, GetParam().out) << program;
            EXPECT_EQ(got.err, "") << program;
            EXPECT_EQ(got.status, 0) << program;
        }
    }
}

// Names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Allocations, NoMemory, testing::ValuesIn(runs),
                         [](const testing::TestParamInfo<no_memory> &info) { return info.param.name; });
#endif

} // namespace
