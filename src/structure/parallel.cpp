// SPDX-License-Identifier: MIT
// TAP_JOBS: up to N isolated subtests run at once, and the output is the
// same bytes as one at a time. The first job in program order writes as it
// goes; the later ones hold their blocks until it is their turn. The
// parent's own lines meanwhile go to memory files in place of its stdout
// and stderr, marked at each job's start, so that each goes out between
// the blocks it was written between.
#include "structure/parallel.h"

#include "stream/results.h"
#include "structure/isolate.h"
#include "tap/tap.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace tap_impl {
namespace {

struct slot {
    job j;
    char *name;
    long id;
    off_t marks[2]; // the parent's output written before the job started
    bool closing;   // its block is being finished: a stop only writes what is left of it
};

slot g_slots[max_jobs];
size_t g_first, g_count; // running or waiting to be written, in program order

// Verdicts of the latest subtests, for subtest()'s handles; one is read
// long after its job at most by a program that keeps it that long. Each
// is (id + 1) * 2 + passed once the parent has judged that job, in memory
// the children share: a later subtest's body, in a child of its own, reads
// an earlier one's verdict as the parent gave it, and waits for it while
// that subtest runs. No wait can close a circle: a job's verdict depends
// only on jobs before it, whose bodies cannot wait for a later one.
constexpr long kept_verdicts = 4096;
long long *g_verdicts;
long g_next_id;

bool judged(long id, int &passed) {
    const long long v = __atomic_load_n(&g_verdicts[id % kept_verdicts], __ATOMIC_ACQUIRE);
    passed = static_cast<int>(v & 1);
    return v >> 1 == id + 1;
}

int g_real[2] = {-1, -1}; // the stdout and stderr the run writes to
int g_memory[2] = {-1, -1};
off_t g_copied[2]; // of the memory files, what is out already
size_t g_copy_sent[2]; // and of the piece being written, for a stop that comes in its wait
bool g_merged;
bool g_ending; // a job bailed out: what follows it is not written

void flush_parent() {
    t_in_stdio = 1;
    fflush(stdout);
    fflush(stderr);
    t_in_stdio = 0;
}

// The parent's own output, up to where `marks` say.
void copy_parent(const off_t *marks) {
    flush_output();
    for (int stream = 0; stream < (g_merged ? 1 : 2); ++stream) {
        char buf[4096];
        off_t &copied = g_copied[stream];
        size_t &sent = g_copy_sent[stream];
        for (copied += static_cast<off_t>(sent), sent = 0; copied < marks[stream]; copied += static_cast<off_t>(sent), sent = 0) {
            const size_t want = std::min(sizeof buf, static_cast<size_t>(marks[stream] - copied));
            const ssize_t n = pread(g_memory[stream], buf, want, copied);
            if (n <= 0)
                break;
            write_fd(g_real[stream], buf, static_cast<size_t>(n), sent);
            junit_passed_on(stream == 0, buf, sent);
            if (sent < static_cast<size_t>(n))
                break; // the reader of a stopped run takes nothing more
        }
    }
}

void current_marks(off_t *marks) {
    flush_parent();
    for (int stream = 0; stream < 2; ++stream)
        marks[stream] = g_memory[stream] >= 0 ? lseek(g_memory[stream], 0, SEEK_END) : 0;
}

void redirect() {
    if (g_real[0] >= 0)
        return;
    if (!g_verdicts) {
        void *shared = mmap(nullptr, kept_verdicts * sizeof *g_verdicts, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            BAIL_OUT("no shared memory for parallel subtests: %s", strerror(errno));
        g_verdicts = static_cast<long long *>(shared);
    }
    flush_parent();
    g_merged = same_output();
    for (int stream = 0; stream < 2; ++stream) {
        if (stream == 1 && g_merged) {
            g_real[1] = g_real[0];
            break;
        }
        g_real[stream] = fcntl(stream + 1, F_DUPFD_CLOEXEC, 3);
        g_memory[stream] = memfd_create(stream == 0 ? "tap stdout" : "tap stderr", MFD_CLOEXEC);
        if (g_real[stream] < 0 || g_memory[stream] < 0)
            BAIL_OUT("no memory file for parallel subtests: %s", strerror(errno));
    }
    dup2(g_memory[0], STDOUT_FILENO);
    dup2(g_memory[g_merged ? 0 : 1], STDERR_FILENO);
    g_junit_own_later = true;
    atexit(finish_jobs);
}

void close_outputs() {
    for (int stream = 0; stream < 2; ++stream) {
        if (g_memory[stream] >= 0)
            close(g_memory[stream]);
        if (g_real[stream] >= 0 && !(stream == 1 && g_merged))
            close(g_real[stream]);
        g_memory[stream] = g_real[stream] = -1;
    }
}

slot &at(size_t k) { return g_slots[(g_first + k) % max_jobs]; }

void drop_first() {
    slot &s = at(0);
    forget(s.j);
    free(s.name);
    g_first = (g_first + 1) % max_jobs;
    --g_count;
}

// The first job in program order, ended: its block, closed, goes out.
void pass_first() {
    slot &s = at(0);
    s.closing = true;
    if (s.j.holding) {
        copy_parent(s.marks);
        release(s.j);
    }
    if (job_bailed_out(s.j))
        g_ending = true;
    const bool passed = close_job(s.j, s.name);
    if (!passed && !s.j.todo[0])
        ++g_test.failures;
    __atomic_store_n(&g_verdicts[s.id % kept_verdicts], (s.id + 1) * 2 + passed, __ATOMIC_RELEASE);
    drop_first();
}

// Writes what can be written: the first job's block as it comes, each
// one that has ended closed and gone, the next one's turn after it.
void advance() {
    while (g_count > 0) {
        slot &s = at(0);
        if (s.j.holding) {
            copy_parent(s.marks);
            release(s.j);
        }
        if (!job_done(s.j))
            return;
        pass_first();
    }
    off_t marks[2];
    current_marks(marks);
    flush_output();
    copy_parent(marks);
}

void restore_output() {
    dup2(g_real[0], STDOUT_FILENO);
    dup2(g_real[1], STDERR_FILENO);
    g_junit_own_later = false;
}

// One wait for whatever comes first from the running jobs.
void step() {
    job *jobs[max_jobs];
    size_t n = 0;
    for (size_t k = 0; k < g_count; ++k)
        if (!job_done(at(k).j))
            jobs[n++] = &at(k).j;
    if (n > 0)
        step_jobs(jobs, n);
    advance();
}

size_t running() {
    size_t n = 0;
    for (size_t k = 0; k < g_count; ++k)
        n += !job_done(at(k).j);
    return n;
}

} // namespace

int output_fd(int stream) { return g_real[stream] >= 0 ? g_real[stream] : stream + 1; }

job &next_job(long jobs, job_note *notes) {
    redirect();
    while (running() >= static_cast<size_t>(jobs) || g_count == max_jobs)
        step();
    slot &s = at(g_count);
    s = slot{};
    s.j.note = notes + (&s - g_slots);
    current_marks(s.marks);
    s.j.holding = true;
    return s.j;
}

int started_job(const char *name) {
    slot &s = at(g_count++);
    s.name = strdup(name);
    s.id = g_next_id++;
    ++g_test.emitted; // the subtest's number is taken now; its verdict comes later
    advance();
    return static_cast<int>(2 + s.id % (INT32_MAX - 2));
}

int job_verdict(int handle) {
    if (handle < 2)
        return handle;
    const long id = handle - 2;
    if (id + kept_verdicts < g_next_id)
        BAIL_OUT("the verdict of a subtest read after %ld more subtests: keep it sooner", kept_verdicts);
    int passed;
    const timespec pause = {0, 1000000};
    if (isolated_child()) { // the parent judges it; a stop or a timeout ends this child as it waits
        while (!judged(id, passed))
            nanosleep(&pause, nullptr);
        return passed;
    }
    const stop_guard guard;
    while (!judged(id, passed))
        step();
    return passed;
}

void finish_jobs() {
    if (g_real[0] < 0)
        return;
    const stop_guard guard;
    while (g_count > 0 && !g_ending)
        step();
    if (g_ending)
        for (size_t k = 0; k < g_count; ++k)
            kill(at(k).j.pid, SIGKILL);
    flush_parent();
    if (!g_ending) {
        off_t marks[2];
        current_marks(marks);
        copy_parent(marks);
    }
    restore_output();
    close_outputs();
}

void stop_jobs() {
    if (g_real[0] < 0)
        return;
    job *jobs[max_jobs];
    for (size_t k = 0; k < g_count; ++k)
        jobs[k] = &at(k).j;
    stop_children(jobs, g_count);
    while (g_count > 0 && !g_ending && (at(0).closing || (!job_bailed_out(at(0).j) && job_finished(at(0).j)))) {
        if (!at(0).closing) {
            pass_first();
            continue;
        }
        flush_output(true); // the stop came while its last lines went out
        drop_first();
    }
    off_t marks[2] = {0, 0};
    for (int stream = 0; stream < 2; ++stream)
        marks[stream] = g_memory[stream] >= 0 ? lseek(g_memory[stream], 0, SEEK_END) : 0;
    if (g_count > 0 && !g_ending) { // the first unfinished one: what came before it, and its whole lines
        if (at(0).j.holding)
            copy_parent(at(0).marks);
        write_whole_lines(at(0).j);
    } else if (!g_ending) {
        copy_parent(marks);
    }
    // The parent's lines still in its buffer came after the unfinished
    // block, or are written by the stop itself once the output is back.
    if (g_count > 0 || g_ending)
        __fpurge(stdout);
    restore_output();
    g_real[0] = g_real[1] = -1;
}

void leave_jobs() {
    if (g_count == 0 && g_memory[0] < 0 && g_memory[1] < 0 && g_real[0] < 0 && g_real[1] < 0)
        return; // nothing to close, and no page of ours written after the fork
    for (size_t k = 0; k < g_count; ++k) {
        job &j = at(k).j;
        if (j.out >= 0)
            close(j.out);
        if (j.err >= 0)
            close(j.err);
    }
    close_outputs();
    g_count = 0;
}

} // namespace tap_impl
