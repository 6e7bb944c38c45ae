// SPDX-License-Identifier: MIT
// Isolated subtests tell the truth: the same verdict, the same lines and
// the same status in the program's own process, in a child, and among
// several jobs, and no process of the run outlives it.
#include "run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <signal.h>
#include <cstdlib>
#include <unistd.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One program run and what it must produce. The tables fill this by position, so the order of the
// fields matters: in `1, false, true, report_on` the values land in status, cxx_only, err_starts
// and env. An env given by a case replaces the default list instead of adding to it, which is why
// cases that name a sink have to repeat TAP_CRASH_REPORT=0.
struct truth_case {
    std::string name;
    std::string program;            // truth.c's argument
    std::vector<std::string> modes; // "0" no isolation, "1" isolated, "jN" TAP_JOBS=N
    std::string out;
    std::string err;
    int status;
    bool cxx_only = false;
    bool err_starts = false; // stderr begins with `err`: a report's stack follows
    std::vector<std::string> env = {"TAP_CRASH_REPORT=0"};
    sink to = sink::pipe;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// truth_case; a failing case is then shown by its name.
void PrintTo(const truth_case &c, std::ostream *os) { *os << c.name; }

// The tables below copy these lists while the file's globals are being initialised, which happens
// top to bottom, so the lists must stay above them. Cases whose subtest dies or exits early use
// the list without "0", since they expect a parent that survives to report the ending.
const std::vector<std::string> every_mode = {"0", "1", "j1", "j2", "j3", "j8"};
const std::vector<std::string> isolated_modes = {"1", "j1", "j2", "j3", "j8"};

// Indents as a subtest's output is indented: "ok 1 - inside\n1..1\n" becomes "    ok 1 - inside\n
// 1..1\n", and a nested call gives eight spaces. Only text ending in a newline is kept; a last
// line without one is dropped.
std::string in(const std::string &text) {
    std::string out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out += "    " + text.substr(start, nl + 1 - start);
    return out;
}

// "j3" gives TAP_JOBS=3, while "0" and "1" give TAP_ISOLATE=0 and TAP_ISOLATE=1. A mode sets one
// of the two variables and leaves the other alone.
std::string mode_setting(const std::string &mode) {
    if (mode[0] == 'j')
        return "TAP_JOBS=" + mode.substr(1);
    return "TAP_ISOLATE=" + mode;
}

// The processes whose environment carries `mark`: the run's, whatever
// became of their parent.
int marked_processes(const std::string &mark) {
    int count = 0;
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent *entry = readdir(proc)) {
        // Process directories are the ones with numeric names; the rest of /proc is skipped.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int fd = open(("/proc/" + std::string(entry->d_name) + "/environ").c_str(), O_RDONLY);
        // A process may end between readdir and open, or belong to another user; either way it is
        // passed over.
        if (fd < 0)
            continue;
        std::string environ;
        char buf[4096];
        // An environment can be larger than the buffer, so it is gathered until read returns 0 or
        // fails.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            environ.append(buf, static_cast<size_t>(n));
        close(fd);
        // Entries are separated by NUL bytes. Asking for the NUL after the mark keeps a mark
        // ending in ".1" from matching one ending in ".12"; the second test accepts a mark that
        // closes the text without a NUL.
        count += environ.find(mark + '\0') != std::string::npos || environ.find(mark) + mark.size() == environ.size();
    }
    closedir(proc);
    return count;
}

// Waits a little over a second for the marked processes to be gone.
int left_behind(const std::string &mark) {
    int left = 0;
    for (int ms = 0; ms < 1500 && (left = marked_processes(mark)) > 0; ms += 10)
        usleep(10000);
    return left;
}

// The pid keeps apart test programs running at once, the counter the runs within one: process 4242
// yields "TAP_TRUTH_MARK=4242.1", then "TAP_TRUTH_MARK=4242.2". Children inherit the variable, so
// it still identifies them after their parent is gone.
std::string new_mark() {
    static int count;
    return "TAP_TRUTH_MARK=" + std::to_string(getpid()) + "." + std::to_string(++count);
}

using truth_param = std::tuple<bool, truth_case>; // C++, the case

class Truth : public testing::TestWithParam<truth_param> {};

// Runs one case in each of its modes against a single expected result, so a difference between
// modes shows up as a failure in one of them. The checks are EXPECTs, so a failing mode doesn't
// stop the later ones.
TEST_P(Truth, SameInEveryMode) {
    const bool cxx = std::get<0>(GetParam());
    const truth_case &c = std::get<1>(GetParam());
    if (c.cxx_only && !cxx)
        GTEST_SKIP() << "C++ only";
    for (const std::string &mode : c.modes) {
        SCOPED_TRACE("mode " + mode_setting(mode));
        options how;
        how.to = c.to;
        how.give_up_ms = 20000;
        how.env = c.env;
        how.env.push_back(mode_setting(mode));
        // A fresh mark for each mode, so a process left over from one mode isn't counted against
        // the next.
        const std::string mark = new_mark();
        how.env.push_back(mark);
        const outcome o = run({cxx ? TAP_TRUTH_CXX : TAP_TRUTH_C, c.program}, how);
        EXPECT_EQ(o.out, c.out);
        if (c.err_starts)
            EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
        else
            EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(left_behind(mark), 0) << "processes of the run outlived it";
    }
}

const std::string after_fork = "1..3\nok 1 - before fork\nok 2 - forked and waited\n# Subtest: after fork\n" +
                               in("ok 1 - inside\n1..1\n") + "ok 3 - after fork\n";

const std::vector<truth_case> forked = {
    {"fork_before_subtest", "fork_then_subtest", every_mode, after_fork, "", 0},
    {"child_runs_during_subtest", "child_alive_then_subtest", {"0", "1"},
     "1..2\n# Subtest: while it runs\n" + in("ok 1 - inside\n1..1\n") + "ok 1 - while it runs\nok 2 - from the child\n",
     "", 0},
};

// Text that merely looks like a result must not decide a verdict. In the first case "ok then,
// parsing" stays unindented and uncounted, so the signal becomes point 1. In the second, the inner
// subtest is point 1 and the indented "ok 2" is point 2, so the early exit becomes point 3 under
// the plan 1..3; the program's own "ok 1 - outer" doesn't replace the real "not ok 1 - outer".
// Exit status 0 still fails a subtest that didn't finish.
const std::vector<truth_case> judged_by_end = {
    {"ok_chatter_then_abort", "chatter_then_abort", isolated_modes,
     "1..1\n# Subtest: parser\nok then, parsing\n" + in("not ok 1 - Signal 6 thrown\n1..1\n# Failed 1 tests!\n") +
         "not ok 1 - parser\n# Failed 1 tests!\n",
     "# Subtest 'parser' ended: Signal 6 thrown\n", 1},
    {"nested_point_chatter_then_exit", "nested_chatter_then_exit", isolated_modes,
     "1..1\n# Subtest: outer\n" + in("# Subtest: inner\n" + in("ok 1 - fine\n1..1\n") + "ok 1 - inner\n") +
         "    ok 2 - said by the program\nok 1 - outer\n" +
         in("not ok 3 - exited with status 0\n1..3\n# Failed 1 tests!\n") + "not ok 1 - outer\n# Failed 1 tests!\n",
     "# Subtest 'outer' ended: exited with status 0\n", 1},
    {"bail_out_words", "bail_out_chatter", every_mode,
     "1..2\n# Subtest: says bail out\nBail out! only words\n" + in("ok 1 - goes on\n1..1\n") +
         "ok 1 - says bail out\nok 2 - after it\n",
     "", 0},
};

const std::vector<std::string> report_on = {"TAP_CRASH_REPORT=1"};

// The run's own "ok 1 - of the run" comes before the crash in both cases, yet the report speaks of
// the crashed subtest's points alone: "ok 1 - inside" in the first, none yet in the second. The
// stack after these lines varies, hence err_starts.
const std::vector<truth_case> reports = {
    {"last_point_of_the_subtest", "crash_after_points", isolated_modes,
     "1..2\nok 1 - of the run\n# Subtest: crashes\n" +
         in("ok 1 - inside\nnot ok 2 - Signal 11 thrown\n1..2\n# Failed 1 tests!\n") +
         "not ok 2 - crashes\n# Failed 1 tests!\n",
     "# Signal 11 (SIGSEGV, Segmentation fault): raised by the process itself\n"
     "# Last point written in subtest 'crashes': ok 1 - inside\n",
     1, false, true, report_on},
    {"no_point_of_the_subtest", "crash_before_points", isolated_modes,
     "1..2\nok 1 - of the run\n# Subtest: crashes\n" + in("not ok 1 - Signal 11 thrown\n1..1\n# Failed 1 tests!\n") +
         "not ok 2 - crashes\n# Failed 1 tests!\n",
     "# Signal 11 (SIGSEGV, Segmentation fault): raised by the process itself\n"
     "# No point written yet in subtest 'crashes'\n",
     1, false, true, report_on},
};

// Builds the expectation for a subtest name of the given length whose child aborts after one
// point. With one pipe for both streams the "ended" line belongs in out, right after the verdict;
// otherwise it is all of err. The sizes fall on either side of the 4096 bytes Linux writes to a
// pipe atomically. The suffix keeps the two 5000-byte cases from sharing a test name.
truth_case long_name(size_t length, sink to) {
    const std::string name(length, 'n');
    const std::string ended = "# Subtest '" + name + "' ended: Signal 6 thrown\n";
    const bool merged = to == sink::merged;
    return {"name_of_" + std::to_string(length) + (merged ? "_bytes_one_pipe" : "_bytes"),
            "long_name_" + std::to_string(length), isolated_modes,
            "1..2\n# Subtest: " + name + "\n" +
                in("ok 1 - first\nnot ok 2 - Signal 6 thrown\n1..2\n# Failed 1 tests!\n") + "not ok 1 - " + name + "\n" +
                (merged ? ended : "") + "ok 2 - after\n# Failed 1 tests!\n",
            merged ? "" : ended, 1, false, false, {"TAP_CRASH_REPORT=0"}, to};
}

const std::vector<truth_case> long_names = {long_name(500, sink::merged), long_name(5000, sink::merged),
                                            long_name(5000, sink::pipe)};

// No stdout at all: every job count says so the same way, and nothing else.
const std::vector<truth_case> no_stdout = {
    {"stdout_closed", "two_subtests", every_mode, "",
     "tap: the test results could not be written to standard output: Bad file descriptor\n", 1, false, false,
     {"TAP_CRASH_REPORT=0"}, sink::closed},
    {"stdout_closed_child_dies", "chatter_then_abort", isolated_modes, "",
     "# Subtest 'parser' ended: Signal 6 thrown\n"
     "tap: the test results could not be written to standard output: Bad file descriptor\n",
     1, false, false, {"TAP_CRASH_REPORT=0"}, sink::closed},
};

// The parent ends from outside while its children run: each child ends
// with it, within about a second.
struct orphan_case {
    std::string name;
    std::string script; // run by sh, the program as $0
    std::string mode;
};

void PrintTo(const orphan_case &c, std::ostream *os) { *os << c.name; }

void kill_marked(const std::string &mark) {
    DIR *proc = opendir("/proc");
    while (const dirent *entry = proc ? readdir(proc) : nullptr) {
        const std::string path = "/proc/" + std::string(entry->d_name) + "/environ";
        const int fd = entry->d_name[0] >= '0' && entry->d_name[0] <= '9' ? open(path.c_str(), O_RDONLY) : -1;
        if (fd < 0)
            continue;
        std::string environ(1 << 16, '\0');
        const ssize_t n = read(fd, &environ[0], environ.size());
        close(fd);
        if (n > 0 && environ.find(mark) != std::string::npos)
            kill(atoi(entry->d_name), SIGKILL);
    }
    if (proc)
        closedir(proc);
}

// The script with nothing of this process's open but /dev/null: a process
// it leaves behind holds no pipe of ours. Its status, or -1 if it had to be
// killed after 20 s.
int run_script(const std::string &script, const char *program, const std::vector<std::string> &env) {
    const pid_t pid = fork();
    if (pid == 0) {
        // putenv keeps the pointer, not a copy; the strings belong to the caller's vector, which
        // lives on in this child until the exec.
        for (const std::string &setting : env)
            putenv(const_cast<char *>(setting.c_str()));
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        // Closes each descriptor from 3 up, including `null` itself and the pipes inherited from
        // the test program.
        syscall(SYS_close_range, 3, ~0U, 0);
        execl("/bin/sh", "sh", "-c", script.c_str(), program, static_cast<char *>(nullptr));
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the test program, and 127 makes the caller's status check fail.
        _exit(127);
    }
    int status = 0;
    for (int ms = 0; waitpid(pid, &status, WNOHANG) == 0; ms += 10) {
        if (ms >= 20000) {
            // This ends the shell alone; what it started is left for kill_marked. The waitpid
            // after it reaps the shell.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Orphans : public testing::TestWithParam<std::tuple<bool, orphan_case>> {};

TEST_P(Orphans, NoChildOutlivesItsParent) {
    const bool cxx = std::get<0>(GetParam());
    const orphan_case &c = std::get<1>(GetParam());
    const std::string mark = new_mark();
    const int status = run_script(c.script, cxx ? TAP_TRUTH_CXX : TAP_TRUTH_C,
                                  {mark, mode_setting(c.mode), "TAP_CRASH_REPORT=0"});
    EXPECT_EQ(status, 0);
    // Count first, then kill: the other way round there would be nothing left to find. The kill
    // keeps survivors from running on after the test.
    const int left = left_behind(mark);
    kill_marked(mark);
    EXPECT_EQ(left, 0) << "processes of the run outlived it";
}

// The scripts exit with 0 whatever becomes of the program: a pipeline takes the status of head,
// and a plain wait returns 0. In the first pair head leaves after two lines and the program loses
// its reader; in the second the parent gets SIGKILL, which it can't catch, so it has no chance to
// stop its children itself.
const std::vector<orphan_case> orphan_cases = {
    {"reader_gone_jobs", "\"$0\" slow_subtests | head -2 >/dev/null", "j3"},
    {"reader_gone_isolated", "\"$0\" slow_subtests | head -2 >/dev/null", "1"},
    {"parent_killed_jobs", "\"$0\" slow_subtests >/dev/null 2>&1 & sleep 1.5; kill -9 $!; wait", "j3"},
    {"parent_killed_isolated", "\"$0\" slow_subtests >/dev/null 2>&1 & sleep 1.5; kill -9 $!; wait", "1"},
};

INSTANTIATE_TEST_SUITE_P(ParentEnds, Orphans, testing::Combine(testing::Bool(), testing::ValuesIn(orphan_cases)),
                         [](const testing::TestParamInfo<std::tuple<bool, orphan_case>> &info) {
                             return std::string(std::get<0>(info.param) ? "cxx_" : "c_") + std::get<1>(info.param).name;
                         });

// A later subtest's body reads an earlier one's verdict: the same in every
// mode; under jobs the later body waits for the parent to judge the earlier.
const std::string subtest_a = "# Subtest: A\n" + in("ok 1 - fine\n1..1\n") + "ok 1 - A\n";
// Both cases are C++ only, so their C halves are skipped. In the first, C fails on purpose: the
// check "ok 4 - C failed" passes, but the run still ends with status 1.
const std::vector<truth_case> verdicts = {
    {"verdict_read_by_a_later_body", "verdict_read_later", every_mode,
     "1..4\n" + subtest_a + "# Subtest: B\n" + in("ok 1 - A passed\n1..1\n") + "ok 2 - B\n# Subtest: C\n" +
         in("not ok 1 - fails\n1..1\n# Failed 1 tests!\n") + "not ok 3 - C\nok 4 - C failed\n# Failed 1 tests!\n",
     "", 1, true},
    {"verdict_of_a_subtest_still_running", "verdict_of_a_slow_one", every_mode,
     "1..2\n# Subtest: A\n" + in("ok 1 - passes late\n1..1\n") + "ok 1 - A\n# Subtest: B\n" +
         in("ok 1 - A passed\n1..1\n") + "ok 2 - B\n",
     "", 0, true},
};

// Gives names such as "cxx_bail_out_words". googletest accepts only letters, digits and
// underscores here and wants each name unique within its group, so the names in the tables must
// keep to that.
std::string case_name(const testing::TestParamInfo<truth_param> &info) {
    return std::string(std::get<0>(info.param) ? "cxx_" : "c_") + std::get<1>(info.param).name;
}

#define TRUTH_CASES(group, table) \
    INSTANTIATE_TEST_SUITE_P(group, Truth, testing::Combine(testing::Bool(), testing::ValuesIn(table)), case_name)

TRUTH_CASES(Forked, forked);
TRUTH_CASES(JudgedByEnd, judged_by_end);
TRUTH_CASES(Reports, reports);
TRUTH_CASES(LongNames, long_names);
TRUTH_CASES(NoStdout, no_stdout);
TRUTH_CASES(Verdicts, verdicts);

} // namespace
