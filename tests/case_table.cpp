// SPDX-License-Identifier: MIT
#include "case_table.h"

const std::vector<language> both_languages = {language::c, language::cxx};
const std::vector<sink> pipe_and_file = {sink::pipe, sink::file};

TEST_P(Run, WritesExactBytes) {
    const auto &[lang, to, c] = GetParam();
    std::vector<std::string> argv = {lang == language::c ? TAP_CASES_C : TAP_CASES_CXX};
    argv.insert(argv.end(), c.ops.begin(), c.ops.end());
    options how;
    how.to = to;
    how.send = c.send;
    // These tables hold the TAP stream's bytes; the crash report, off here,
    // has tests of its own (report_test.cpp).
    how.env = {"TAP_CRASH_REPORT=0"};
    const outcome got = run(argv, how);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
}

std::string run_name(const testing::TestParamInfo<run_param> &info) {
    const auto &[lang, to, c] = info.param;
    const char *const sinks[] = {"pipe_", "file_", "terminal_", "merged_", "full_", "closed_"};
    return std::string(lang == language::c ? "c_" : "cxx_") + sinks[static_cast<int>(to)] + c.name;
}
