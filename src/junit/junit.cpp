// SPDX-License-Identifier: MIT
// The JUnit file: one testsuite for the program, one testcase per top-level
// point (a subtest is one), read from the run's top-level lines. Each
// testcase is written when the next begins; a crash or a stop finishes the
// pending one and closes the file from fixed buffers with write(2).
#include "junit/junit.h"

#include "junit/xml.h"
#include "tap/tap.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tap_impl {

int g_junit_fd = -1;
bool g_junit_own_later;

namespace {

// What the run said so far of one testcase, cut where it does not fit.
struct kept {
    char text[16384];
    size_t len;
    bool cut;
};

enum verdict { passed, failed, skipped, errored };

struct testcase {
    enum { none, open, done } state; // open: its subtest runs; done: its point came
    verdict how;
    char name[512];
    char message[512];
    bool had_block; // its lines began with "# Subtest: "
    kept out, err, diagnostics;
    long long start_ms;
};

testcase g_case;
// A line of each stream that has not ended yet.
char g_part[2][2048];
size_t g_part_len[2];
long long g_counts[4]; // testcases per verdict
long long g_run_start_ms;
off_t g_counts_at; // where the testsuite's counts go, over spaces left for them
off_t g_good_end;  // the end of the last whole testcase
volatile int g_busy; // a testcase is being written: a crash then cuts it off
bool g_finished;
bool g_points_ended;

constexpr size_t counts_room = 100;

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void keep(kept &k, const char *s, size_t n) {
    const size_t room = sizeof k.text - k.len;
    if (n > room)
        k.cut = true, n = room;
    memcpy(k.text + k.len, s, n);
    k.len += n;
}

void set(char (&to)[512], const char *s, size_t n) {
    n = n < sizeof to - 1 ? n : sizeof to - 1;
    memcpy(to, s, n);
    to[n] = '\0';
}

bool starts(const char *s, size_t n, const char *prefix) {
    const size_t k = strlen(prefix);
    return n >= k && memcmp(s, prefix, k) == 0;
}

// "not ok 3 - what": what failed, for the failure's message.
void failed_point(const char *s, size_t n) {
    const char *dash = static_cast<const char *>(memchr(s, '-', n));
    const size_t from = dash && dash + 2 <= s + n && dash[-1] == ' ' ? static_cast<size_t>(dash + 2 - s) : 0;
    set(g_case.message, s + from, n - from);
}

void write_kept(const char *tag, const kept &k) {
    xml_raw("      <"), xml_raw(tag), xml_raw(">");
    xml_text(k.text, k.len);
    if (k.cut)
        xml_raw("[cut: more than 16 KiB]\n");
    xml_raw("</"), xml_raw(tag), xml_raw(">\n");
}

void write_case() {
    testcase &c = g_case;
    g_busy = 1;
    ++g_counts[c.how];
    xml_raw("    <testcase name=\""), xml_text(c.name, strlen(c.name));
    xml_raw("\" classname=\""), xml_text(program_invocation_short_name, strlen(program_invocation_short_name));
    xml_raw("\" time=\""), xml_seconds(now_ms() - c.start_ms), xml_raw("\">\n");
    if (c.how != passed) {
        static const char *const tags[] = {"", "failure", "skipped", "error"};
        xml_raw("      <"), xml_raw(tags[c.how]), xml_raw(" message=\""), xml_text(c.message, strlen(c.message));
        xml_raw("\"");
        if (c.how == skipped || c.diagnostics.len == 0) {
            xml_raw("/>\n");
        } else {
            xml_raw(">");
            xml_text(c.diagnostics.text, c.diagnostics.len);
            xml_raw("</"), xml_raw(tags[c.how]), xml_raw(">\n");
        }
    }
    write_kept("system-out", c.out);
    if (c.err.len > 0)
        write_kept("system-err", c.err);
    xml_raw("    </testcase>\n");
    xml_flush(g_junit_fd);
    g_good_end = lseek(g_junit_fd, 0, SEEK_CUR);
    g_busy = 0;
}

// A top-level subtest that TAP_SHARD, TAP_SUBTEST or their Bazel
// counterparts left out is not this run's testcase: another shard's, or none.
bool left_out(const testcase &c) {
    return c.how == skipped && !c.had_block && strcmp(c.message, "not selected") == 0;
}

// The pending testcase goes to the file, and the next starts empty.
void close_case() {
    if (g_case.state != testcase::none && !left_out(g_case))
        write_case();
    g_case.had_block = false;
    g_case.state = testcase::none;
    g_case.how = passed;
    g_case.name[0] = g_case.message[0] = '\0';
    g_case.out.len = g_case.err.len = g_case.diagnostics.len = 0;
    g_case.out.cut = g_case.err.cut = g_case.diagnostics.cut = false;
    g_case.start_ms = now_ms();
}

// "ok 3 - name # skip why": the point of the testcase, which its lines may
// already have opened.
void point(const char *s, size_t n) {
    if (g_case.state == testcase::done)
        close_case();
    const bool passing = starts(s, n, "ok ");
    const char *end = s + n;
    const char *p = s + (passing ? 3 : 7);
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    const char *directive = nullptr;
    for (const char *q = p; q + 2 < end && !directive; ++q)
        if (q[0] == ' ' && q[1] == '#' && q[2] == ' ')
            directive = q + 3;
    const char *name_end = directive ? directive - 3 : end;
    if (starts(p, static_cast<size_t>(name_end - p), " - "))
        set(g_case.name, p + 3, static_cast<size_t>(name_end - p - 3));
    else if (g_case.state == testcase::none)
        set(g_case.name, s + (passing ? 3 : 7), static_cast<size_t>(p - s - (passing ? 3 : 7)));
    const size_t rest = directive ? static_cast<size_t>(end - directive) : 0;
    if (directive && (starts(directive, rest, "skip") || starts(directive, rest, "SKIP"))) {
        g_case.how = skipped;
        const size_t word = rest > 5 ? 5 : rest; // "skip "
        set(g_case.message, directive + word, rest - word);
    } else if (!passing && !(directive && (starts(directive, rest, "todo") || starts(directive, rest, "TODO")))) {
        g_case.how = failed;
        if (!g_case.message[0])
            failed_point(s, n);
    }
    g_case.state = testcase::done;
}

void bail_out(const char *s, size_t n) {
    if (g_case.state == testcase::done)
        close_case();
    if (g_case.state == testcase::none)
        set(g_case.name, "Bail out!", 9);
    g_case.how = errored;
    set(g_case.message, s + 10 <= s + n ? s + 10 : s + n, n >= 10 ? n - 10 : 0);
    g_case.state = testcase::done;
}

void top_level_line(const char *s, size_t n) {
    if (starts(s, n, "# Subtest: ")) {
        close_case();
        set(g_case.name, s + 11, n - 11);
        g_case.state = testcase::open;
        g_case.had_block = true;
    } else if (starts(s, n, "ok ") || starts(s, n, "not ok ")) {
        point(s, n);
    } else if (starts(s, n, "Bail out!")) {
        bail_out(s, n);
    } else if (starts(s, n, "1..")) {
        close_case();
    }
}

// One whole line of a stream, its line end included.
void line(bool is_out, const char *s, size_t n) {
    size_t depth = 0;
    while (depth < n && s[depth] == ' ')
        ++depth;
    const char *text = s + depth;
    const size_t len = n - depth - (n > depth && s[n - 1] == '\n');
    if (is_out && depth == 0 && !g_points_ended)
        top_level_line(text, len);
    if (g_case.state == testcase::none)
        return;
    keep(is_out ? g_case.out : g_case.err, s, n);
    if (starts(text, len, "# ") && !starts(text, len, "# Subtest: "))
        keep(g_case.diagnostics, s, n);
    // The innermost failing point says what failed: a check, a signal, a timeout.
    if (is_out && depth > 0 && g_case.state == testcase::open && !g_case.message[0] && starts(text, len, "not ok "))
        failed_point(text, len);
}

void seen(int stream, const char *s, size_t n) {
    if (g_finished)
        return;
    char *part = g_part[stream];
    size_t &len = g_part_len[stream];
    for (size_t i = 0; i < n; ++i) {
        if (len < sizeof g_part[0])
            part[len++] = s[i];
        if (s[i] == '\n' || len == sizeof g_part[0]) {
            line(stream == 0, part, len);
            len = 0;
            // The rest of an overlong line is left out.
            while (s[i] != '\n' && i + 1 < n && s[i + 1] != '\n')
                ++i;
        }
    }
}

void forget_in_child() {
    if (g_junit_fd >= 0)
        close(g_junit_fd);
    g_junit_fd = -1;
}

void finish_at_exit() { junit_finish(0); }

} // namespace

void junit_open() {
    const char *name = "TAP_JUNIT";
    const char *path = getenv(name);
    if (!path) {
        name = "XML_OUTPUT_FILE"; // Bazel's
        path = getenv(name);
    }
    if (!path || g_junit_fd >= 0 || g_finished)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        BAIL_OUT("%s '%s' cannot be written: %s", name, path, strerror(errno));
    xml_flush(fd);
    xml_raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"");
    xml_text(program_invocation_short_name, strlen(program_invocation_short_name));
    xml_raw("\"");
    if (!xml_flush(fd))
        BAIL_OUT("%s '%s' cannot be written: %s", name, path, strerror(errno));
    g_counts_at = lseek(fd, 0, SEEK_CUR);
    for (size_t i = 0; i < counts_room; ++i)
        xml_raw(" ");
    xml_raw(">\n");
    xml_flush(fd);
    g_good_end = lseek(fd, 0, SEEK_CUR);
    g_junit_fd = fd;
    g_run_start_ms = g_case.start_ms = now_ms();
    pthread_atfork(nullptr, nullptr, forget_in_child);
    atexit(finish_at_exit);
}

void junit_out(const char *s, size_t n) { seen(0, s, n); }
void junit_err(const char *s, size_t n) { seen(1, s, n); }

void junit_points_end() {
    if (g_junit_fd < 0)
        return;
    close_case();
    g_points_ended = true;
}

void junit_finish(int stop_signal) {
    if (g_junit_fd < 0 || g_finished)
        return;
    g_finished = true;
    if (g_busy) { // a crash inside write_case: the testcase it wrote is cut off
        lseek(g_junit_fd, g_good_end, SEEK_SET);
        const int cut = ftruncate(g_junit_fd, g_good_end); // failing, it leaves the cut one: no worse
        (void)cut;
        g_busy = 0;
        g_case.state = testcase::none;
    }
    for (int stream = 0; stream < 2; ++stream)
        if (g_part_len[stream] > 0)
            line(stream == 0, g_part[stream], g_part_len[stream]), g_part_len[stream] = 0;
    if (g_case.state == testcase::open && g_case.how == passed) { // its point never came
        g_case.how = errored;
        char said[] = "stopped by signal   ";
        said[18] = stop_signal >= 10 ? static_cast<char>('0' + stop_signal / 10 % 10) : static_cast<char>('0' + stop_signal % 10);
        said[19] = stop_signal >= 10 ? static_cast<char>('0' + stop_signal % 10) : '\0';
        stop_signal > 0 ? set(g_case.message, said, strlen(said)) : set(g_case.message, "ended before its point", 22);
    }
    close_case();
    xml_raw("  </testsuite>\n</testsuites>\n");
    xml_flush(g_junit_fd);
    // The counts, now known, over the spaces left for them.
    xml_raw(" tests=\""), xml_number(static_cast<unsigned long long>(g_counts[0] + g_counts[1] + g_counts[2] + g_counts[3]));
    xml_raw("\" failures=\""), xml_number(static_cast<unsigned long long>(g_counts[failed]));
    xml_raw("\" errors=\""), xml_number(static_cast<unsigned long long>(g_counts[errored]));
    xml_raw("\" skipped=\""), xml_number(static_cast<unsigned long long>(g_counts[skipped]));
    xml_raw("\" time=\""), xml_seconds(now_ms() - g_run_start_ms), xml_raw("\"");
    lseek(g_junit_fd, g_counts_at, SEEK_SET);
    xml_flush(g_junit_fd);
    close(g_junit_fd);
    g_junit_fd = -1;
}

} // namespace tap_impl
