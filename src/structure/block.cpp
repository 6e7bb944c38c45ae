// SPDX-License-Identifier: MIT
// The parent's side of an isolated subtest: the child's block copied as it
// comes, read as a harness reads it, and finished when the child could not.
#include "structure/job.h"
#include "structure/timeout.h"

#include "stream/results.h"
#include "tap/tap.h"

#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace tap_impl {
namespace {

// A hung child gets this long to write where it hung, then is killed.
constexpr long long report_grace_ms = 3000;
// A stopped run waits this long at most for its killed children's end.
constexpr long long stop_wait_ms = 1000;

bool starts(const char *s, size_t n, const char *prefix) {
    const size_t k = strlen(prefix);
    return n >= k && memcmp(s, prefix, k) == 0;
}

// " # todo" anywhere after the number, in any case, as harnesses read it.
bool has_todo(const char *s, size_t n) {
    for (size_t i = 0; i + 6 <= n; ++i)
        if (s[i] == '#' && strncasecmp(s + i + 1, " todo", 5) == 0 && (i + 6 == n || s[i + 6] == ' '))
            return true;
    return false;
}

// Level d of the block, made when first seen.
block_level &level_at(block_reader &b, size_t d) {
    if (d >= b.room) {
        const size_t room = std::max(2 * b.room, d + 4);
        auto *grown = static_cast<block_level *>(realloc(b.levels, room * sizeof(block_level)));
        if (!grown)
            BAIL_OUT("no memory for a subtest's output");
        b.levels = grown;
        for (; b.room < room; ++b.room)
            b.levels[b.room] = block_level{};
    }
    return b.levels[d];
}

// "# Subtest: NAME" at level d: level d + 1 opens, its name kept for the
// point that closes it should the child end first.
void open_nested(block_reader &b, size_t d, const char *s, size_t n) {
    block_level &inner = level_at(b, d + 1);
    free(inner.name);
    const size_t k = n > 11 ? n - 11 : 0;
    inner = block_level{};
    inner.name = static_cast<char *>(malloc(k + 1));
    if (!inner.name)
        BAIL_OUT("no memory for a subtest's output");
    memcpy(inner.name, s + n - k, k);
    inner.name[k] = '\0';
    b.depth = d + 1;
}

void read_line(block_reader &b) {
    const char *s = b.line;
    size_t n = b.len;
    if (starts(s, n, "Bail out!"))
        b.bailed_out = true;
    if (starts(s, n, "ok ") || starts(s, n, "not ok ")) {
        b.closed = true;
        b.passed = s[0] == 'o';
        return;
    }
    // Four spaces a level: the subtest's own is 0, one open inside it 1.
    size_t spaces = 0;
    while (spaces < n && s[spaces] == ' ')
        ++spaces;
    if (spaces == 0 || spaces % 4 != 0 || spaces / 4 - 1 > b.depth)
        return;
    const size_t d = spaces / 4 - 1;
    s += spaces, n -= spaces;
    if ((n == 9 && starts(s, n, "# Subtest")) || starts(s, n, "# Subtest: "))
        return open_nested(b, d, s, n);
    block_level &level = level_at(b, d);
    if (starts(s, n, "1.."))
        level.planned = strtoll(s + 3, nullptr, 10);
    const bool failed = starts(s, n, "not ok ");
    if (failed || starts(s, n, "ok ")) {
        b.depth = d; // a point here closes whatever was open inside
        level.emitted = strtoll(s + (failed ? 7 : 3), nullptr, 10);
        if (failed && !has_todo(s, n))
            ++level.failures;
    }
}

void feed(block_reader &b, const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            read_line(b);
            b.len = 0;
            continue;
        }
        if (b.len == b.cap) {
            const size_t cap = b.cap ? 2 * b.cap : 256;
            char *grown = static_cast<char *>(realloc(b.line, cap));
            if (!grown)
                continue; // the line's tail is not needed to read it
            b.line = grown, b.cap = cap;
        }
        b.line[b.len++] = s[i];
    }
    b.mid_line = b.len > 0;
}

void hold(held_bytes &h, const char *s, size_t n) {
    if (n == 0)
        return;
    if (h.cap - h.len < n) {
        size_t cap = h.cap ? h.cap : 4096;
        while (cap - h.len < n)
            cap *= 2;
        char *grown = static_cast<char *>(realloc(h.p, cap));
        if (!grown)
            BAIL_OUT("no memory for a subtest's output");
        h.p = grown, h.cap = cap;
    }
    memcpy(h.p + h.len, s, n);
    h.len += n;
}

// What goes out next, gathered until the parent would wait: one write for
// a block that came in pieces, as a reader is best served.
held_bytes g_out[2];

// The parent's own lines go before: they came first.
void copy(job &j, bool is_out, const char *s, size_t n) {
    const int stream = is_out || j.merged ? 0 : 1;
    if (j.holding)
        return hold(j.held[stream], s, n);
    if (g_out[0].len == 0 && g_out[1].len == 0) {
        t_in_stdio = 1;
        fflush(stdout);
        t_in_stdio = 0;
    }
    hold(g_out[stream], s, n);
}

// A line the parent writes for the child: indented as the block's level.
void copy_line(job &j, size_t depth, line &l) {
    put(l, "\n", 1);
    if (l.more)
        add_more(l);
    for (size_t d = 0; d < depth; ++d)
        copy(j, true, "    ", 4);
    copy(j, true, l.p, l.len);
    l.len = 0;
}

// False once the pipe is at its end.
bool take(job &j, int fd, bool is_out) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    if (is_out)
        feed(j.block, buf, static_cast<size_t>(n));
    copy(j, is_out, buf, static_cast<size_t>(n));
    return true;
}

void close_pipe(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// At the deadline: first a stop signal, whose report says where it hung;
// then, if the report itself hangs, the end.
void stop_late(job &j) {
    if (j.timed_out) {
        kill(j.pid, SIGKILL);
        j.deadline_ms = 0;
        return;
    }
    j.timed_out = true;
    kill(j.pid, timeout_signal());
    j.deadline_ms = now_ms() + report_grace_ms;
}

void reap(job &j) {
    if (!j.reaped && waitpid(j.pid, &j.status, WNOHANG) == j.pid) {
        j.reaped = true;
        close_pipe(j.pidfd);
    }
}

// Lines at the block's level d, as its own close would write them.
void write_indented(job &j, size_t d, const char *fmt, ...) TAP_PRINTF(3, 4);
void write_indented(job &j, size_t d, const char *fmt, ...) {
    line l;
    va_list ap;
    va_start(ap, fmt);
    put_format(l, fmt, &ap);
    va_end(ap);
    copy_line(j, d + 1, l);
}

// Level d ends in a failing point saying `what`, then closes as a failed
// subtest closes.
void close_failed(job &j, size_t d, const char *what) {
    block_level &level = level_at(j.block, d);
    const long long k = level.emitted + 1;
    write_indented(j, d, "not ok %lld%s%s", k, *what ? " - " : "", what);
    if (level.planned == 0)
        write_indented(j, d, "1..%lld", level.planned = k);
    if (level.planned != k)
        write_indented(j, d, "# %lld tests planned but%s %lld executed", level.planned,
                       level.planned > k ? " only" : "", k);
    else
        write_indented(j, d, "# Failed %lld tests!", level.failures + 1);
}

// The subtest's point, as subtest_end would write it.
void write_point(job &j, const char *name) {
    line l;
    put(l, "not ok ", 7);
    put_int(l, j.number);
    if (*name) {
        put(l, " - ", 3);
        put_text(l, name);
    }
    if (j.todo[0]) {
        put(l, " # todo ", 8);
        put_text(l, j.todo);
    }
    copy_line(j, 0, l);
}

// What ended the child, as the failing point says it.
void describe_end(const job &j, char *text, size_t size) {
    if (j.timed_out)
        snprintf(text, size, "timed out after %s s", seconds_text());
    else if (j.note->how != job_note::none)
        snprintf(text, size, "%s", j.note->text);
    else if (WIFSIGNALED(j.status))
        snprintf(text, size, "Signal %d thrown", WTERMSIG(j.status));
    else
        snprintf(text, size, "exited with status %d", WEXITSTATUS(j.status));
}

// Of g_out, what is out already: a stop that comes while a write waits
// goes on from there.
size_t g_sent[2];

} // namespace

void flush_output(bool whole_lines) {
    for (int stream = 0; stream < 2; ++stream) {
        held_bytes &h = g_out[stream];
        size_t n = h.len;
        while (whole_lines && n > g_sent[stream] && h.p[n - 1] != '\n')
            --n;
        write_fd(output_fd(stream), h.p, n, g_sent[stream]);
        if (g_sent[stream] < h.len)
            memmove(h.p, h.p + g_sent[stream], h.len - g_sent[stream]);
        h.len -= g_sent[stream];
        g_sent[stream] = 0;
    }
}


void stop_children(job *const *jobs, size_t count) {
    start_stopping();
    for (size_t k = 0; k < count; ++k)
        if (!jobs[k]->reaped && kill(jobs[k]->pid, SIGKILL) == 0)
            jobs[k]->stopped = true;
    const long long end = now_ms() + stop_wait_ms;
    for (bool all = false; !all && now_ms() < end;) {
        all = true;
        for (size_t k = 0; k < count; ++k)
            reap(*jobs[k]), all &= jobs[k]->reaped;
        const timespec pause = {0, 1000000};
        if (!all)
            nanosleep(&pause, nullptr);
    }
    // A grandchild may hold a pipe open: what is in it now is all.
    for (size_t k = 0; k < count; ++k)
        for (int *fd : {&jobs[k]->out, &jobs[k]->err})
            for (pollfd p = {*fd, POLLIN, 0}; *fd >= 0 && poll(&p, 1, 0) > 0; p.fd = *fd)
                if (!take(*jobs[k], *fd, fd == &jobs[k]->out))
                    close_pipe(*fd);
}

bool job_finished(const job &j) {
    const bool killed = j.stopped && WIFSIGNALED(j.status) && WTERMSIG(j.status) == SIGKILL;
    return job_done(j) && (j.block.closed || !killed);
}

void write_whole_lines(job &j) {
    j.holding = false;
    for (int stream = 0; stream < 2; ++stream) {
        held_bytes &h = j.held[stream];
        copy(j, stream == 0, h.p, h.len);
        h.len = 0;
    }
    flush_output(true);
    g_out[0].len = g_out[1].len = 0;
    g_sent[0] = g_sent[1] = 0;
}

void start_clock(job &j, double timeout) {
    j.deadline_ms = timeout > 0 ? now_ms() + static_cast<long long>(timeout * 1000) : 0; // whole ms
}

bool job_done(const job &j) { return j.reaped && j.out < 0 && j.err < 0; }

void step_jobs(job *const *jobs, size_t count) {
    pollfd fds[2 * max_jobs];
    job *owner[2 * max_jobs];
    nfds_t n = 0;
    // The pipes' end wakes the wait; a grandchild that keeps them open
    // does not, so the child's own end is looked for now and then.
    long long wait = 50;
    for (size_t k = 0; k < count; ++k) {
        job &j = *jobs[k];
        for (int fd : {j.out, j.err})
            if (fd >= 0)
                owner[n] = &j, fds[n++] = {fd, POLLIN, 0};
        if (j.reaped && j.out < 0 && j.err < 0)
            continue;
        if (j.pidfd >= 0 && !j.reaped)
            owner[n] = &j, fds[n++] = {j.pidfd, POLLIN, 0};
        else if (j.out < 0 && j.err < 0)
            wait = 1;
        if (j.deadline_ms)
            wait = std::min(wait, std::max(0LL, j.deadline_ms - now_ms()));
    }
    flush_output(true); // a stop now leaves no line cut
    const int ready = wait_ready(fds, n, wait);
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
        if (!fds[i].revents)
            continue;
        job &j = *owner[i];
        if (fds[i].fd == j.pidfd)
            continue; // reaped below
        int &fd = fds[i].fd == j.out ? j.out : j.err;
        if (!take(j, fd, &fd == &j.out))
            close_pipe(fd);
    }
    for (size_t k = 0; k < count; ++k) {
        job &j = *jobs[k];
        bool heard = false;
        for (nfds_t i = 0; i < n; ++i)
            heard |= owner[i] == &j && fds[i].fd != j.pidfd && fds[i].revents != 0;
        const bool was_reaped = j.reaped;
        reap(j);
        if (was_reaped && !heard) { // ended, and nothing more comes
            close_pipe(j.out);
            close_pipe(j.err);
        }
        if (!j.reaped && j.deadline_ms && now_ms() >= j.deadline_ms)
            stop_late(j);
    }
}

void follow_job(job &j, double timeout) {
    start_clock(j, timeout);
    job *one = &j;
    while (!job_done(j))
        step_jobs(&one, 1);
}

bool close_job(job &j, const char *name) {
    block_reader &b = j.block;
    if (b.bailed_out) { // written once, by the child: the run ends here
        release(j);
        flush_output();
        exit(255);
    }
    if (b.closed) {
        flush_output();
        return b.passed;
    }
    char what[300];
    describe_end(j, what, sizeof what);
    if (b.mid_line)
        copy(j, true, "\n", 1);
    // The innermost open subtest takes the failing point; each one around
    // it then takes the failed point of the one inside.
    for (size_t d = b.depth + 1; d-- > 0;)
        close_failed(j, d, d == b.depth ? what : b.levels[d + 1].name);
    write_point(j, name);
    char said[400];
    const int n = snprintf(said, sizeof said, "# Subtest '%s' ended: %s\n", name, what);
    copy(j, false, said, n < 0 ? 0 : std::min(sizeof said - 1, static_cast<size_t>(n)));
    flush_output();
    return false;
}

void count_point(bool passed) {
    ++g_test.emitted;
    if (!passed && !in_todo())
        ++g_test.failures;
}

void release(job &j) {
    j.holding = false;
    for (int stream = 0; stream < 2; ++stream) {
        held_bytes &h = j.held[stream];
        copy(j, stream == 0, h.p, h.len);
        h.len = 0;
    }
    flush_output(!job_done(j)); // a running one's unended line waits for its end
}

void forget(job &j) {
    for (held_bytes &h : j.held)
        free(h.p), h = held_bytes{};
    block_reader &b = j.block;
    for (size_t d = 0; d < b.room; ++d)
        free(b.levels[d].name);
    free(b.levels);
    free(b.line);
    b = block_reader{};
}

void job_comment(job &j, const char *text) {
    line l;
    put(l, "# ", 2);
    put_text(l, text);
    copy_line(j, 0, l);
}

} // namespace tap_impl
