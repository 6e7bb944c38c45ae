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

// Indents each line of `text` by `levels` subtest levels, one if not said.
inline std::string in(int levels, const std::string &text) {
    const std::string pad(4 * static_cast<size_t>(levels), ' ');
    std::string out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out += pad + text.substr(start, nl + 1 - start);
    return out;
}
inline std::string in(const std::string &text) { return in(1, text); }

// The comment at the end of a run that misused the library.
inline std::string misused(int count) {
    return "# The run failed: " + std::to_string(count) + " misused calls or late points, said in comments above\n";
}

// The diagnostic of a failed check in `file` at `line`.
inline std::string failed_at(const std::string &file, int line, const std::string &description = "",
                             bool todo = false) {
    const std::string failed = todo ? "#   Failed (TODO) test" : "#   Failed test";
    const std::string place = "at " + file + " line " + std::to_string(line) + ".\n";
    if (description.empty())
        return failed + " " + place;
    return failed + " '" + description + "'\n#   " + place;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

inline bool starts_with(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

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
