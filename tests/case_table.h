// SPDX-License-Identifier: MIT
// Tables of whole test runs: each case runs the test program (built as C and
// as C++) in a fresh process and checks stdout and stderr byte for byte and
// the status it ended with.
#pragma once

#include "run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

struct tap_case {
    std::string name;
    std::vector<std::string> ops; // see cases.c
    std::string out;
    int status;
    std::string err = "";
    int send = 0; // a signal sent once the program stops itself
};

// Keeps test names readable in CTest's listing.
inline void PrintTo(const tap_case &c, std::ostream *os) { *os << c.name; }

inline std::string bail(int signal_number) {
    return "Bail out! Signal " + std::to_string(signal_number) + " thrown\n";
}

const std::string before = "1..3\nok 1 - before\n";

enum class language { c, cxx };
using run_param = std::tuple<language, sink, tap_case>;

class Run : public testing::TestWithParam<run_param> {};

std::string run_name(const testing::TestParamInfo<run_param> &info);

#define TAP_CASES_IN(group, languages, sinks, table)                                                \
    INSTANTIATE_TEST_SUITE_P(group, Run,                                                           \
                             testing::Combine(testing::ValuesIn(languages), testing::ValuesIn(sinks), \
                                              testing::ValuesIn(table)),                           \
                             run_name)

extern const std::vector<language> both_languages;
extern const std::vector<sink> pipe_and_file;

#define TAP_CASES(group, table) TAP_CASES_IN(group, both_languages, pipe_and_file, table)
