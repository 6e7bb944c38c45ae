// SPDX-License-Identifier: MIT
// The parent's side of an isolated subtest: the child's block copied as it
// comes, read as a harness reads it, and finished when the child could not.
#include "structure/job.h"
#include "structure/timeout.h"
#include "structure/sigchld.h"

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

namespace tap_impl {
namespace {

// A hung child gets this long to write where it hung, then is killed.
constexpr long long report_grace_ms = 3000;
// A stopped run waits this long at most for its killed children's end.
constexpr long long stop_wait_ms = 1000;

// Room for n more bytes after what h holds.
char *room(held_bytes &h, size_t n) {
    if (h.cap - h.len < n) {
        size_t cap = h.cap ? h.cap : 4096;
        while (cap - h.len < n)
            cap *= 2;
        char *grown = static_cast<char *>(realloc(h.p, cap));
        if (!grown)
            BAIL_OUT("no memory for a subtest's output");
        h.p = grown, h.cap = cap;
    }
    return h.p + h.len;
}

void hold_heapless(held_bytes &h, const char *s, size_t n);

void hold(held_bytes &h, const char *s, size_t n) {
    if (n == 0)
        return;
    if (heapless() && h.cap - h.len < n)
        return hold_heapless(h, s, n);
    memcpy(room(h, n), s, n);
    h.len += n;
}

// What goes out next. A child writes its block a line at a time; the lines
// are gathered until a pipe's worth is there, or they have waited a moment,
// or the block ends: one write for a block that came in pieces, as a
// reader is best served.
held_bytes g_out[2];
long long g_out_since; // when the first of them came
constexpr size_t gather_bytes = 4096;
constexpr long long gather_ms = 20;

size_t gathered() { return g_out[0].len + g_out[1].len; }

// On the signal path, with no heap: the bytes go out to make room for
// more. Once some find none (a reader that takes nothing), they and all
// that comes after them are left out: what is kept ends in whole lines.
bool g_leaving_out;

void make_room(held_bytes &h) {
    if (h.len == h.cap && (&h == &g_out[0] || &h == &g_out[1]))
        flush_output(true);
}

void hold_heapless(held_bytes &h, const char *s, size_t n) {
    make_room(h);
    g_leaving_out |= h.cap - h.len < n;
    if (!g_leaving_out)
        memcpy(h.p + h.len, s, n), h.len += n;
}

// Where the job's bytes of a stream go: held back with the job, or out.
// cppcheck-suppress constParameter ; the bytes held with it are written
held_bytes &bytes_for(job &j, bool is_out) {
    const int stream = is_out || j.merged ? 0 : 1;
    if (j.holding)
        return j.held[stream];
    if (gathered() == 0)
        g_out_since = now_ms();
    return g_out[stream];
}

// What enters g_out goes out in program order: the JUnit file reads it there.
void seen_if_out(const held_bytes &h, const char *s, size_t n) {
    if (&h == &g_out[0] || &h == &g_out[1])
        junit_passed_on(&h == &g_out[0], s, n);
}

void copy(job &j, bool is_out, const char *s, size_t n) {
    held_bytes &h = bytes_for(j, is_out);
    seen_if_out(h, s, n);
    hold(h, s, n);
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
// Read straight to where the bytes go.
bool take(job &j, int fd, bool is_out) {
    constexpr size_t piece = 4096;
    static char left_out[piece]; // read, and read as a harness would, but with no room to keep
    held_bytes &h = bytes_for(j, is_out);
    size_t want = piece;
    char *at;
    if (heapless()) {
        make_room(h);
        g_leaving_out |= h.cap == h.len;
        at = g_leaving_out ? left_out : h.p + h.len;
        want = g_leaving_out ? piece : std::min(piece, h.cap - h.len);
    } else {
        at = room(h, piece);
    }
    const ssize_t n = read(fd, at, want);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    if (is_out)
        feed(j.block, at, static_cast<size_t>(n));
    if (at != left_out) {
        seen_if_out(h, at, static_cast<size_t>(n));
        h.len += static_cast<size_t>(n);
    }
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

// ECHILD: another thread of the program waited for any child and took this
// one's status; what its block says is all there is.
void reap(job &j) {
    if (j.reaped)
        return;
    const pid_t got = waitpid(j.pid, &j.status, WNOHANG);
    if (got == j.pid || (got < 0 && errno == ECHILD)) {
        if (got < 0)
            j.status = 0;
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
    char closing[closing_size];
    write_indented(j, d, "# %s", closing_text(closing, level.planned, k, level.failures + 1));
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

// What the job held back goes out with what is gathered, and the rest of
// its block as it comes.
void unhold(job &j) {
    j.holding = false;
    for (int stream = 0; stream < 2; ++stream) {
        held_bytes &h = j.held[stream];
        copy(j, stream == 0, h.p, h.len);
        h.len = 0;
    }
}

// A whole block's lines join what the stream itself holds when they fit in
// its buffer, as the parent's own lines would: then a block costs no write
// of its own. A terminal's stream, line-buffered, gets them at once.
void pass_on() {
    held_bytes &h = g_out[0];
    if (h.len > 0 && g_sent[0] == 0 && output_fd(0) == STDOUT_FILENO && !g_shared && !stopping() &&
        put_without_write(h.p, h.len))
        h.len = 0;
    flush_output();
}

} // namespace

void flush_output(bool whole_lines) {
    for (int stream = 0; stream < 2; ++stream) {
        held_bytes &h = g_out[stream];
        size_t n = h.len;
        while (whole_lines && n > g_sent[stream] && h.p[n - 1] != '\n')
            --n;
        if (stream == 0 && n > g_sent[0])
            flush_stream(); // the parent's own lines came first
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
    return job_done(j) && (job_closed(j) || !killed);
}

void write_whole_lines(job &j) {
    unhold(j);
    flush_output(true);
    g_out[0].len = g_out[1].len = 0;
    g_sent[0] = g_sent[1] = 0;
}

void start_clock(job &j, double timeout) {
    j.deadline_ms = timeout > 0 ? now_ms() + static_cast<long long>(timeout * 1000) : 0; // whole ms
}

bool job_done(const job &j) { return j.reaped && j.out < 0 && j.err < 0; }

void step_jobs(job *const *jobs, size_t count) {
    if (__builtin_expect(g_out[1].cap == 0, 0)) // room the signal path finds, with no heap
        room(g_out[0], 4096), room(g_out[1], 4096);
    for (size_t k = 0; k < count; ++k)
        reserve_line(jobs[k]->block);
    pollfd fds[3 * max_jobs]; // each job's stdout, stderr and process descriptor
    job *owner[3 * max_jobs];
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
    if (gathered() >= gather_bytes || (gathered() > 0 && now_ms() - g_out_since >= gather_ms))
        flush_output(true); // whole lines: a stop in the wait leaves no line cut
    else if (gathered() > 0)
        wait = std::min(wait, std::max(0LL, g_out_since + gather_ms - now_ms()));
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
        bool heard = false, ended = j.pidfd < 0; // without a descriptor, asked each time
        for (nfds_t i = 0; i < n; ++i) {
            heard |= owner[i] == &j && fds[i].fd != j.pidfd && fds[i].revents != 0;
            ended |= owner[i] == &j && fds[i].fd == j.pidfd && fds[i].revents != 0;
        }
        const bool was_reaped = j.reaped;
        if (ended)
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
    if (job_bailed_out(j)) { // written once, by the child: the run ends here
        release(j);
        flush_output();
        exit(255);
    }
    if (job_closed(j)) {
        pass_on();
        return j.note->passed;
    }
    char what[300];
    describe_end(j, what, sizeof what);
    if (b.mid_line)
        copy(j, true, "\n", 1);
    // The innermost open subtest takes the failing point; each one around
    // it then takes the failed point of the one inside.
    for (size_t d = b.depth + 1; d-- > 0;)
        close_failed(j, d, d == b.depth ? what : b.levels[d + 1].name ? b.levels[d + 1].name : "");
    write_point(j, name);
    line said; // as long as the name, and always ended
    put(said, "# Subtest '", 11);
    put_text(said, name);
    put(said, "' ended: ", 9);
    put_text(said, what);
    put(said, "\n", 1);
    if (said.more)
        add_more(said);
    copy(j, false, said.p, said.len);
    pass_on();
    return false;
}

void count_point(bool passed) {
    ++g_test.emitted;
    if (!passed && !in_todo())
        ++g_test.failures;
}

void release(job &j) {
    unhold(j);
    flush_output(!job_done(j)); // a running one's unended line waits for its end
}

void forget(job &j) {
    if (j.holds_sigchld) {
        j.holds_sigchld = false;
        release_sigchld();
    }
    for (held_bytes &h : j.held)
        free(h.p), h = held_bytes{};
    forget_block(j.block);
}

void job_comment(job &j, const char *text) {
    line l;
    put(l, "# ", 2);
    put_text(l, text);
    copy_line(j, 0, l);
}

} // namespace tap_impl
