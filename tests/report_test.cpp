// SPDX-License-Identifier: MIT
// The crash report on stderr: the stream's bytes and the status stay as
// they were, and the report names the signal, where the run was, and the
// stack by function, with file and line when the program has them. Stacks
// differ between compilers, so the trace is checked by the names that must
// be there, in order, not byte for byte.
#include "case_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct program {
    const char *name;
    const char *path;
    bool debug_info;
};

const program programs[] = {
    {"c", TAP_REPORTS_C, true},
    {"cxx", TAP_REPORTS_CXX, true},
    {"c_nodebug", TAP_REPORTS_C_NODEBUG, false},
    {"cxx_nodebug", TAP_REPORTS_CXX_NODEBUG, false},
};

// The line of reports.c that carries "line: NAME".
int source_line(const std::string &marker) {
    std::ifstream source(TAP_REPORTS_SOURCE);
    int number = 0;
    for (std::string line; std::getline(source, line);)
        if (++number, line.find("line: " + marker + " ") != std::string::npos)
            return number;
    return 0;
}

// "#   #3 name at file:line" or "#   #3 name in module+0x…": the name,
// without a C++ parameter list.
struct frame_line {
    std::string name;
    std::string rest;
};

std::vector<frame_line> frames_of(const std::string &err) {
    std::vector<frame_line> frames;
    for (const std::string &line : lines_of(err)) {
        if (!starts_with(line, "#   #"))
            continue;
        const size_t name_at = line.find(' ', 5) + 1;
        size_t end = line.find(" at ", name_at);
        if (end == std::string::npos)
            end = line.find(" in ", name_at);
        std::string name = line.substr(name_at, end == std::string::npos ? std::string::npos : end - name_at);
        name = name.substr(0, name.find('('));
        frames.push_back({name, end == std::string::npos ? "" : line.substr(end + 4)});
    }
    return frames;
}

// "a|b": either name. The library's short names are aliases of the same
// code as its long ones, and without debug information addr2line may give
// either.
bool is_named(const frame_line &frame, const std::string &names) {
    return ("|" + names + "|").find("|" + frame.name + "|") != std::string::npos;
}

// Where `names` appear among the frames, in this order; empty when they do not.
std::vector<size_t> find_in_order(const std::vector<frame_line> &frames, const std::vector<std::string> &names) {
    std::vector<size_t> at;
    size_t i = 0;
    for (const std::string &name : names) {
        while (i < frames.size() && !is_named(frames[i], name))
            ++i;
        if (i == frames.size())
            return {};
        at.push_back(i++);
    }
    return at;
}

// How many calls of `name` the stack holds: a frame and the functions
// inlined into it are one return address, and "the same frame N more
// times" repeats all of them.
long long calls_of(const std::string &err, const std::string &name) {
    long long calls = 0, in_frame = 0, last_frame = 0;
    for (const std::string &line : lines_of(err)) {
        if (starts_with(line, "#   #")) {
            in_frame += frames_of(line + "\n")[0].name == name;
            if (line.find(" (inlined)") == std::string::npos) {
                calls += in_frame;
                last_frame = in_frame;
                in_frame = 0;
            }
        } else if (starts_with(line, "#   ... the same frame ")) {
            calls += last_frame * std::stoll(line.substr(sizeof "#   ... the same frame " - 1));
        }
    }
    return calls;
}

// A compiler's copies of a function carry its name and a suffix; the
// report gives the name.
bool has_clone_suffix(const std::string &name) {
    for (const char *suffix : {".constprop.", ".isra.", ".part.", ".cold", ".lto_priv.", "[clone "})
        if (name.find(suffix) != std::string::npos)
            return true;
    return false;
}

std::string first_line_of(const std::string &command) {
    std::string text;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        if (fgets(buf, sizeof buf, p))
            text = buf;
        pclose(p);
    }
    return text.substr(0, text.find('\n'));
}

struct report_case {
    std::string name;
    std::string out;
    int status;
    std::string signal_line;            // the report's first line; a prefix when it ends with a space
    std::vector<std::string> where;     // lines that follow it, exact or a prefix ending with a space
    std::vector<std::string> frames;    // function names, innermost first
    std::string fault_line;             // with -g, the first frame's place is reports.c at this marker
    int send = 0;
    long long calls = 0;                // the stack holds this many calls of frames[0], if set
};

void PrintTo(const report_case &c, std::ostream *os) { *os << c.name; }

const std::string bail_11 = before + "Bail out! Signal 11 thrown\n";
const std::string segv_at_0 = "# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at 0x0";
const std::string last_point = "# Last point written: ok 1 - before";
const std::vector<std::string> three_deep = {"third_call", "second_call", "first_call"};

std::vector<std::string> with(std::string first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
}

const std::vector<report_case> cases = {
    {"null_write", bail_11, 255, segv_at_0, {last_point}, with("write_through_null", three_deep),
     "write_through_null"},
    {"abort", before + "Bail out! Signal 6 thrown\n", 255, "# Signal 6 (SIGABRT, Aborted): raised by the process itself",
     {last_point}, with("call_abort", three_deep), "call_abort"},
    {"named_thread", bail_11, 255, segv_at_0, {"# Thread worker (id ", last_point},
     with("write_through_null", with("third_call", {"second_call", "first_call", "crash_in_thread"})),
     "write_through_null"},
    {"crash_in_ok", bail_11, 255,
     "# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at 0x10",
     {last_point, "# Inside ok for point 2"}, {"tap_ok|ok", "format_bad_string"}, ""},
    // The comparison's own file and line, as the call's macro gave them.
    {"crash_in_comparison", bail_11, 255,
     "# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at 0x10",
     {last_point, "# Inside is (==) for point 2, at " TAP_REPORTS_SOURCE " line " +
                      std::to_string(source_line("compare_bad_string"))},
     {"tap_cmp", "compare_bad_string"}, ""},
    {"stack_overflow", bail_11, 255, "# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at ",
     {last_point, "#   ... the same frame "}, {"recurse_forever", "overflow_the_stack"}, ""},
#ifndef TAP_ASAN // which reports the write to a freed block itself
    {"broken_heap", bail_11, 255, segv_at_0, {last_point}, with("write_through_null", three_deep),
     "write_through_null"},
#endif
    {"stopped", before, killed(SIGTERM), "# Signal 15 (SIGTERM, Terminated): sent by process ", {last_point},
     {"wait_for_the_harness"}, "wait_for_the_harness", SIGTERM},
    // A call through a bad pointer: the address, then the caller.
    {"call_null", bail_11, 255, segv_at_0, {last_point, "#   #0 0x0"}, with("call_wild", three_deep), "call_wild"},
    {"call_8", bail_11, 255, "# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at 0x8",
     {"#   #0 0x8"}, with("call_wild", three_deep), "call_wild"},
    {"call_1000", bail_11, 255, "# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at 0x1000",
     {"#   #0 0x1000"}, with("call_wild", three_deep), "call_wild"},
    // Under AddressSanitizer 0xdeadbeef is in its shadow gap: mapped, with no access.
    {"call_deadbeef", bail_11, 255, "# Signal 11 (SIGSEGV, Segmentation fault): ",
     {"#   #0 0xdeadbeef"}, with("call_wild", three_deep), "call_wild"},
    {"return_to_deadbeef", bail_11, 255, "# Signal 11 (SIGSEGV, Segmentation fault): ", {"#   #0 0xdeadbeef"},
     {"0xdeadbeef"}, ""},
#ifndef TAP_ASAN // which reports the overflow itself
    // The return address overwritten: the unwinder stops where it cannot read.
    {"smashed_stack", bail_11, 255, "# Signal 11 (SIGSEGV, Segmentation fault): ",
     {last_point, "#   ... the stack goes on, not read further: the unwinder met an address it cannot read"},
     {"overflow_a_buffer"}, ""},
#endif
    // Two million calls, whatever frames and copies the compiler made of
    // them: the count is exact, and the outer frames are there.
    {"deep_recursion", before + "# deep\nBail out! Signal 11 thrown\n", 255, segv_at_0, {"#   ... the same frame "},
     {"go_deep", "go_deep", "deep_thread"}, "go_deep", 0, 2000000},
    {"deep_overflow", before + "# deep\nBail out! Signal 11 thrown\n", 255,
     "# Signal 11 (SIGSEGV, Segmentation fault): ", {"#   ... the same frame "}, {"dive", "dive", "overflow_thread"},
     ""},
    // A thread's name with a line break stays on its "# " line.
    {"forged_thread_name", bail_11, 255, segv_at_0, {"# Thread x\\nok 3 - forged (id "},
     with("write_through_null", three_deep), "write_through_null"},
};

bool has_line(const std::vector<std::string> &lines, const std::string &expected) {
    for (const std::string &line : lines)
        if (expected.back() == ' ' ? starts_with(line, expected) : line == expected)
            return true;
    return false;
}

// A handler that runs on a thread with a stack as big as deep_recursion's
// draws AddressSanitizer's own three-line warning about that stack.
std::string without_asan_warning(const std::string &err) {
#ifdef TAP_ASAN
    std::string kept;
    for (const std::string &line : lines_of(err))
        if (line.find("WARNING: ASan is ignoring requested __asan_handle_no_return") == std::string::npos &&
            line != "False positive error reports may follow" &&
            line != "For details see https://github.com/google/sanitizers/issues/189")
            kept += line + "\n";
    return kept;
#else
    return err;
#endif
}

class Report : public testing::TestWithParam<std::tuple<program, report_case>> {};

TEST_P(Report, SaysWhereAndHow) {
    const auto &[p, c] = GetParam();
    options how;
    how.send = c.send;
    outcome got = run({p.path, c.name}, how);
    got.err = without_asan_warning(got.err);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.status, c.status);

    const std::vector<std::string> lines = lines_of(got.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(c.signal_line.back() == ' ' ? starts_with(lines[0], c.signal_line) : lines[0] == c.signal_line)
        << got.err;
    for (const std::string &line : lines)
        EXPECT_TRUE(starts_with(line, "# ")) << line;
    for (const std::string &expected : c.where)
        EXPECT_TRUE(has_line(lines, expected)) << expected << "\n" << got.err;

    const std::vector<frame_line> frames = frames_of(got.err);
    for (const std::string &line : lines)
        EXPECT_FALSE(starts_with(line, "#   #") && has_clone_suffix(line)) << got.err;
    if (c.calls) {
        EXPECT_EQ(calls_of(got.err, c.frames[0]), c.calls) << got.err;
    }
    const std::vector<size_t> at = find_in_order(frames, c.frames);
    ASSERT_FALSE(at.empty()) << got.err;
    if (c.fault_line.empty())
        return;
    const frame_line &faulting = frames[at[0]];
    if (p.debug_info) {
        // The C++ programs include reports.c, and addr2line may name either file.
        const std::string line = ":" + std::to_string(source_line(c.fault_line));
        EXPECT_TRUE(faulting.rest.find("/reports.c" + line) != std::string::npos ||
                    faulting.rest.find("/reports.cpp" + line) != std::string::npos)
            << line << "\n" << got.err;
    } else {
        // Module and offset, as addr2line takes them.
        const size_t plus = faulting.rest.rfind('+');
        ASSERT_NE(plus, std::string::npos) << got.err;
        const std::string module = faulting.rest.substr(0, plus);
        EXPECT_EQ(module, p.path);
        const std::string name =
            first_line_of("addr2line -f -C -e " + module + " " + faulting.rest.substr(plus + 1));
        EXPECT_EQ(name.substr(0, name.find('(')), c.fault_line);
    }
}

std::string report_name(const testing::TestParamInfo<std::tuple<program, report_case>> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Crashes, Report, testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(cases)),
                         report_name);

// The environment's controls, and what the report does when it cannot
// name the frames.
struct controlled {
    const char *name;
    std::vector<std::string> env;
    std::string program;
    std::string out;
    int status;
    bool report;
    int send = 0;
};

void PrintTo(const controlled &c, std::ostream *os) { *os << c.name; }

const std::vector<controlled> controls = {
    {"report_off", {"TAP_CRASH_REPORT=0"}, "null_write", bail_11, 255, false},
    {"report_off_for_stops", {"TAP_CRASH_REPORT=0"}, "stopped", before, killed(SIGTERM), false, SIGTERM},
    {"report_on", {"TAP_CRASH_REPORT=1"}, "null_write", bail_11, 255, true},
    {"crash_as_bail_out", {"TAP_CRASH=bail"}, "null_write", bail_11, 255, true},
    {"crash_as_failure", {"TAP_CRASH=fail"}, "null_write", before + "not ok 2 - Signal 11 thrown\n", 255, true},
    {"crash_in_a_point_as_failure", {"TAP_CRASH=fail"}, "crash_in_ok", before + "not ok 2 - Signal 11 thrown\n", 255,
     true},
    {"crash_as_failure_without_report", {"TAP_CRASH=fail", "TAP_CRASH_REPORT=0"}, "abort",
     before + "not ok 2 - Signal 6 thrown\n", 255, false},
};

class Control : public testing::TestWithParam<std::tuple<program, controlled>> {};

TEST_P(Control, DoesWhatItSays) {
    const auto &[p, c] = GetParam();
    options how;
    how.env = c.env;
    how.send = c.send;
    const outcome got = run({p.path, c.program}, how);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.status, c.status);
    if (c.report)
        EXPECT_TRUE(starts_with(got.err, "# Signal ")) << got.err;
    else
        EXPECT_EQ(got.err, "");
}

std::string control_name(const testing::TestParamInfo<std::tuple<program, controlled>> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Environment, Control,
                         testing::Combine(testing::Values(programs[0], programs[1]), testing::ValuesIn(controls)),
                         control_name);

// The bail-out line goes out before the report, so a merged stream reads
// in order and stays valid TAP.
TEST(ReportOrder, AfterTheBailOut) {
    for (const char *path : {TAP_REPORTS_C, TAP_REPORTS_CXX}) {
        const outcome got = run({path, "null_write"}, sink::merged);
        EXPECT_TRUE(starts_with(got.out, bail_11 + segv_at_0 + "\n")) << got.out;
        EXPECT_EQ(got.status, 255);
    }
}

// A directory on PATH with an addr2line that never answers, or none at all:
// the frames still come, as module and offset, and the run ends as before.
class NoSymbolizer : public testing::TestWithParam<const char *> {};

TEST_P(NoSymbolizer, WritesModuleAndOffset) {
    char dir[] = "/tmp/tap_report_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fake = std::string(dir) + "/addr2line";
    if (std::string(GetParam()) == "stalls") {
        std::ofstream(fake) << "#!/bin/sh\nexec sleep 30\n";
        ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    }
    options how;
    how.env = {std::string("PATH=") + dir};
    const outcome got = run({TAP_REPORTS_C, "null_write"}, how);
    unlink(fake.c_str());
    rmdir(dir);
    EXPECT_EQ(got.out, bail_11);
    EXPECT_EQ(got.status, 255);
    EXPECT_TRUE(starts_with(got.err, segv_at_0 + "\n")) << got.err;
    EXPECT_NE(got.err.find("#   #0 " TAP_REPORTS_C "+0x"), std::string::npos) << got.err;
}

INSTANTIATE_TEST_SUITE_P(Symbolizer, NoSymbolizer, testing::Values("missing", "stalls"));

} // namespace
