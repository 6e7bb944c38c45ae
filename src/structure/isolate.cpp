// SPDX-License-Identifier: MIT
// Isolated subtests: each top-level subtest in a child process of its own.
// The parent forks, skips the body and copies the child's block; the child
// runs the body and ends where the subtest closes.
#include "structure/isolate.h"

#include "stream/env.h"
#include "stream/results.h"
#include "structure/job.h"
#include "structure/parallel.h"
#include "structure/sigchld.h"
#include "structure/timeout.h"
#include "crash/stack.h"
#include "tap/tap.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace tap_impl {

bool g_isolating_fork;

namespace {

// With isolation on and no TAP_TIMEOUT, a subtest may run this long: a
// hang then costs a minute, not the run, yet a slow machine or a build
// under a sanitizer or valgrind still has room.
constexpr double default_timeout = 60;

int g_asked = -1; // tap_isolate's choice
bool g_child;
int g_verdict = 1;
job_note *g_note; // shared with the children, made at the first one
// The one subtest a run without TAP_JOBS is following, for a stop.
job *g_following;
const char *g_following_name;
bool g_following_repeats; // its block is one of a TAP_REPEAT's, held

bool isolation_on() {
    const run_settings &s = settings();
    if (s.isolate >= 0)
        return s.isolate == 1;
    return g_asked == 1 || s.jobs > 0 || s.repeat > 0;
}

double timeout_seconds() {
    const double t = settings().timeout;
    return t >= 0 ? t : default_timeout;
}

// A closed stdout or stderr would be the lowest free descriptor, and the
// first pipe made would take its place: the run's lines would go into it.
// A descriptor open for reading only takes the place, and writes to it
// still fail as writes to a closed one do (EBADF).
void reserve_standard_descriptors() {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0)
        BAIL_OUT("no pipe for an isolated subtest: %s", strerror(errno));
}

// The C library's calls a child makes that its parent may never have made,
// made once here on a stream of its own: a program linked for lazy binding
// then looks each up once, not once in every child.
const char *volatile g_text = "x\n";
volatile size_t g_bound;

void bind_child_calls() {
    static char sink[64];
    FILE *f = fmemopen(sink, sizeof sink, "w");
    if (!f)
        return;
    setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    g_bound = fwrite_unlocked(g_text, 1, strlen(g_text), f) + __fpending(f);
    fflush(f);
    __fpurge(f);
    fclose(f);
    g_bound = static_cast<size_t>(dup2(STDOUT_FILENO, STDOUT_FILENO)) + (pthread_self() != 0);
}

void become_child(int out[2], int err[2], job_note *note, const char *name) {
    g_child = true;
    g_note = note;
    open_stops();
    leave_jobs();
    leave_run(); // a run of children before this subtest is the parent's, its lock too
    dup2(out[1], STDOUT_FILENO);
    dup2(err ? err[1] : out[1], STDERR_FILENO);
    for (int *ends : {out, err})
        if (ends)
            close(ends[0]), close(ends[1]);
    __fpurge(stdout); // the parent's lines, which the parent writes
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    g_last_point = last_point{}; // the report's last point is this subtest's
    g_last_point.subtest = name;
    armed_in_child(); // this process's crashes are its own now
}

} // namespace

// One file (a terminal, a file, a pipe both go to): the child's lines keep
// their order between the two.
bool same_output() {
    struct stat out, err;
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

bool isolated_child() { return g_child; }

int isolated_verdict() { return g_verdict; }

namespace {

// A child ends with its parent, however the parent ends (a harness's
// SIGKILL, a SIGPIPE from a reader gone): none runs on under init. The
// kernel sends the signal when the thread that forked ends, so the child
// asks for it only where that thread outlives it: one that waits for it,
// or the main thread, whose end is the process's. A job forked by another
// thread, which may end first, goes without.
void end_with_parent(pid_t parent, bool forker_lasts) {
    if (!forker_lasts)
        return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        raise(SIGKILL); // the parent ended before the request
}

// Forks the child of a run of the subtest; false in the child.
bool launch(job &j, const char *name, bool waits = true) {
    j.number = g_test.emitted + 1;
    memcpy(j.todo, g_test.todo_reason, sizeof j.todo);
    if (!j.note)
        j.note = g_note;
    *j.note = job_note{}; // before the fork: a child killed at once has said nothing
    int out[2], err[2];
    const bool merged = same_output();
    make_pipe(out);
    if (!merged)
        make_pipe(err);
    hold_sigchld();
    j.holds_sigchld = true;
    g_isolating_fork = true;
    const pid_t parent = getpid();
    const bool forker_lasts = waits || syscall(SYS_gettid) == parent;
    const pid_t pid = fork();
    g_isolating_fork = false;
    if (pid < 0)
        BAIL_OUT("cannot fork for subtest '%s': %s", name, strerror(errno));
    if (pid == 0) {
        end_with_parent(parent, forker_lasts);
        sigchld_as_the_program_had_it();
        become_child(out, merged ? nullptr : err, j.note, name);
        return false;
    }
    close(out[1]);
    if (!merged)
        close(err[1]);
    j.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    j.pid = pid;
    j.out = out[0];
    j.err = merged ? -1 : err[0];
    j.merged = merged;
    return true;
}

// TAP_REPEAT: the runs' blocks are held; the first failing run's goes out,
// or the first run's when none failed, and the subtest has one point.
bool run_repeated(const char *name, long runs) {
    job kept = {}, j;
    long failed = 0, first = 0;
    for (long run = 1; run <= runs; ++run) {
        j = job{}; // a run forgotten leaves its end behind: how it was reaped, its descriptors
        j.holding = true;
        if (!launch(j, name))
            return false;
        g_following = &j, g_following_repeats = true;
        follow_job(j, timeout_seconds());
        g_following = nullptr;
        const bool passed = close_job(j, name);
        if ((!passed && failed++ == 0) || run == 1) {
            forget(kept);
            kept = j;
            j = job{};
            first = passed ? 0 : run;
        } else {
            forget(j);
        }
    }
    if (failed > 0) {
        char text[100];
        snprintf(text, sizeof text, "  failed %ld of %ld runs; first in run %ld", failed, runs, first);
        job_comment(kept, text);
    }
    release(kept);
    forget(kept);
    g_verdict = failed == 0;
    count_point(failed == 0);
    return true;
}

} // namespace

bool isolate_subtest(const char *name) {
    if (g_child || in_child())
        return false;
    set_timeout(timeout_seconds());
    if (!isolation_on()) {
        if (settings().timeout > 0)
            start_subtest_timer(settings().timeout);
        return false;
    }
    const stop_guard guard;
    if (!g_note) {
        reserve_standard_descriptors();
        prepare_timeouts();
        bind_child_calls();
        void *page = mmap(nullptr, max_jobs * sizeof(job_note), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            BAIL_OUT("no shared memory for isolated subtests: %s", strerror(errno));
        g_note = static_cast<job_note *>(page);
    }
    if (settings().repeat > 1)
        return run_repeated(name, settings().repeat);
    if (settings().jobs > 1) {
        job &j = next_job(settings().jobs, g_note);
        if (!launch(j, name, false))
            return false;
        start_clock(j, timeout_seconds());
        g_verdict = started_job(name);
        return true;
    }
    job j = {};
    if (!launch(j, name))
        return false;
    g_following_name = name;
    g_following = &j, g_following_repeats = false;
    follow_job(j, timeout_seconds());
    g_following = nullptr;
    g_verdict = close_job(j, name);
    count_point(g_verdict);
    forget(j);
    return true;
}

void stop_isolated() {
    if (g_child)
        return;
    start_stopping();
    stop_jobs();
    job *j = g_following;
    if (!j)
        return flush_output(true); // the stop came while a block's last lines went out
    g_following = nullptr;
    stop_children(&j, 1);
    if (g_following_repeats)
        return; // no run of it is written before all have run
    if (job_finished(*j) && !job_bailed_out(*j))
        close_job(*j, g_following_name);
    else
        write_whole_lines(*j);
}

void end_isolated_child(bool passed) {
    stop_subtest_timer();
    if (!g_child)
        return;
    t_in_stdio = 1;
    fflush(stdout);
    t_in_stdio = 0;
    g_note->passed = passed;
    g_note->closed = true;
    _exit(0);
}

void isolated_child_bails_out() {
    if (g_child)
        g_note->bailed_out = true;
}

void crash_isolated_child(int signal_number, const siginfo_t *info, const void *context) {
    drain_stream(-1);
    write_report(signal_number, info, context);
    signal(signal_number, SIG_DFL);
    raise(signal_number); // held off while the handler runs
    // cppcheck-suppress unreachableCode
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + signal_number);
}

void sanitizer_ends_isolated_child() {
    drain_stream(-1);
    g_note->how = job_note::sanitizer;
    strcpy(g_note->text, "Sanitizer error");
}

} // namespace tap_impl

using namespace tap_impl;

extern "C" {

void tap_isolate(int on) { g_asked = on ? 1 : 0; }

int tap_isolated_child(void) { return g_child; }

int tap_subtest_verdict(int handle) { return job_verdict(handle); }

} // extern "C"
